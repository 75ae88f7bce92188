// The two dialogs of the People screen: one person (with merging when an
// address is already saved for someone else) and one group. Both change the
// book only through the store, and stay open with the input when it fails.
import { useMemo, useRef, useState, type FormEvent } from "react";
import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Field,
  Input,
  makeStyles,
  MessageBar,
  MessageBarActions,
  MessageBarBody,
  Textarea,
  tokens,
} from "@fluentui/react-components";
import { Add16Regular, Delete16Regular, Dismiss24Regular } from "@fluentui/react-icons";
import type { Address } from "../bridge/types";
import { isolateAuto, isolateLtr } from "../format/format";
import { showToast } from "../format/notices";
import { checkPerson, groupMemberAddresses, personDisplayName, type Group, type Person } from "./addressBook";
import { useMail, useStore, useT } from "../store/context";
import { RecipientField } from "../compose/RecipientField";
import {
  draftClash,
  draftOf,
  emptyDraft,
  groupProblems,
  mergeContact,
  saveContact,
  saveGroup,
  type ContactDraft,
} from "./peopleLogic";
import type { TextKey } from "../texts/en";

const useStyles = makeStyles({
  surface: {
    width: "min(520px, calc(100vw - 24px))",
    maxWidth: "min(520px, calc(100vw - 24px))",
    maxHeight: "calc(100vh - 24px)",
    overflowY: "auto",
    "@media (max-width: 640px)": { padding: "16px" },
  },
  // The body scrolls as a whole; its parts keep their height instead of shrinking into each other.
  column: { display: "flex", flexDirection: "column", gap: "12px", "& > *": { flexShrink: 0 } },
  rows: { display: "flex", flexDirection: "column", gap: "6px" },
  row: { display: "flex", alignItems: "flex-start", gap: "4px" },
  grow: { flex: 1, minWidth: 0 },
  pair: {
    display: "flex",
    gap: "12px",
    "@media (max-width: 640px)": { flexDirection: "column" },
  },
  groupLabel: { fontWeight: tokens.fontWeightSemibold },
  members: {
    minHeight: "40px",
    padding: "2px 8px",
    borderRadius: tokens.borderRadiusMedium,
    backgroundColor: tokens.colorNeutralBackground1,
  },
  error: { color: tokens.colorPaletteRedForeground1, fontSize: tokens.fontSizeBase200 },
  hint: { color: tokens.colorNeutralForeground3, fontSize: tokens.fontSizeBase200 },
});

function EditorFrame({
  title,
  onClose,
  onSubmit,
  busy,
  children,
}: {
  title: string;
  onClose: () => void;
  onSubmit: () => void;
  busy: boolean;
  children: React.ReactNode;
}) {
  const { t } = useT();
  const styles = useStyles();
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSubmit();
  };
  return (
    <Dialog modalType="modal" open onOpenChange={(_, data) => !data.open && onClose()}>
      <DialogSurface className={styles.surface}>
        <form onSubmit={submit} noValidate>
          <DialogBody>
            <DialogTitle
              action={<Button appearance="subtle" aria-label={t("close")} icon={<Dismiss24Regular />} onClick={onClose} />}
            >
              {title}
            </DialogTitle>
            <DialogContent className={styles.column}>{children}</DialogContent>
            <DialogActions>
              {/* focusable while busy: a control that loses focus inside a modal dialog takes the dialog out of reach */}
              <Button appearance="primary" type="submit" disabledFocusable={busy}>
                {t("save")}
              </Button>
              <Button onClick={onClose}>{t("cancel")}</Button>
            </DialogActions>
          </DialogBody>
        </form>
      </DialogSurface>
    </Dialog>
  );
}

type ListField = "emails" | "phones";

export function ContactEditor({
  person,
  prefill,
  onClose,
  onSaved,
}: {
  person: Person | null;
  prefill?: { name: string | null; email: string } | null;
  onClose: () => void;
  onSaved: (id: string) => void;
}) {
  const store = useStore();
  const { t } = useT();
  const styles = useStyles();
  const book = useMail((s) => s.addressBook);
  const [draft, setDraft] = useState<ContactDraft>(() => (person ? draftOf(person) : emptyDraft(prefill ?? undefined)));
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const mergeRef = useRef<HTMLButtonElement>(null);
  const rowRefs = useRef<Record<string, HTMLInputElement | null>>({});
  const focusRow = useRef<string | null>(null);

  const check = checkPerson(draft);
  const clash = useMemo(() => (book ? draftClash(book, draft, person?.id) : null), [book, draft, person]);

  const set = (patch: Partial<ContactDraft>) => setDraft((d) => ({ ...d, ...patch }));
  const setRow = (field: ListField, i: number, value: string) =>
    setDraft((d) => ({ ...d, [field]: d[field].map((v, j) => (j === i ? value : v)) }));
  const removeRow = (field: ListField, i: number) =>
    setDraft((d) => {
      const rest = d[field].filter((_, j) => j !== i);
      return { ...d, [field]: rest.length ? rest : [""] };
    });
  const addRow = (field: ListField) => {
    focusRow.current = `${field}:${draft[field].length}`;
    setDraft((d) => ({ ...d, [field]: [...d[field], ""] }));
  };
  const rowRef = (key: string) => (el: HTMLInputElement | null) => {
    rowRefs.current[key] = el;
    if (el && focusRow.current === key) {
      focusRow.current = null;
      el.focus();
    }
  };

  const run = async (work: () => Promise<string | null>, notice: TextKey) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      const id = await work();
      if (id !== null) {
        showToast({ intent: "success", title: t(notice) });
        onSaved(id);
      }
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  /** Shows the problems and moves to the first; true when there is none. */
  const checked = () => {
    setShown(true);
    if (check.ok) return true;
    if (check.empty) nameRef.current?.focus();
    else rowRefs.current[`emails:${check.badEmails[0]}`]?.focus();
    return false;
  };

  const save = () => {
    if (running.current || !checked()) return;
    if (clash) {
      mergeRef.current?.focus();
      return;
    }
    let id: string | null = null;
    void run(async () => {
      const ok = await store.changeAddressBook((b) => {
        const result = saveContact(b, draft, person?.id ?? null);
        id = result.id;
        return result.book;
      });
      return ok ? id : null;
    }, "ctSaved");
  };

  const merge = () => {
    if (!clash || running.current || !checked()) return;
    let id: string | null = null;
    void run(async () => {
      const ok = await store.changeAddressBook((b) => {
        const result = mergeContact(b, draft, person?.id ?? null, clash.person.id);
        if (!result) return b;
        id = result.id;
        return result.book;
      });
      return ok ? id : null;
    }, "ctMerged");
  };

  const rows = (field: ListField, labelKey: TextKey, removeKey: TextKey, type: "email" | "tel") =>
    draft[field].map((value, i) => {
      const bad = field === "emails" && shown && check.badEmails.includes(i);
      return (
        <div key={i} className={styles.row}>
          <Field
            className={styles.grow}
            validationState={bad ? "error" : "none"}
            validationMessage={bad ? t("ctErrBadEmail") : undefined}
          >
            <Input
              ref={rowRef(`${field}:${i}`)}
              type={type}
              dir="ltr"
              autoComplete="off"
              aria-label={t(labelKey, { n: i + 1 })}
              value={value}
              onChange={(_, d) => setRow(field, i, d.value)}
            />
          </Field>
          <Button
            appearance="subtle"
            icon={<Delete16Regular />}
            aria-label={t(removeKey, { n: i + 1 })}
            title={t(removeKey, { n: i + 1 })}
            onClick={() => removeRow(field, i)}
          />
        </div>
      );
    });

  return (
    <EditorFrame title={t(person ? "ctEditContact" : "ctNewContact")} onClose={onClose} onSubmit={save} busy={busy}>
      <Field
        label={t("ctName")}
        validationState={shown && check.empty ? "error" : "none"}
        validationMessage={shown && check.empty ? t("ctErrNeedNameOrEmail") : undefined}
      >
        <Input ref={nameRef} dir="auto" autoComplete="off" value={draft.name} onChange={(_, d) => set({ name: d.value })} />
      </Field>
      <div role="group" aria-label={t("ctEmails")} className={styles.rows}>
        <span className={styles.groupLabel}>{t("ctEmails")}</span>
        {rows("emails", "ctEmailN", "ctRemoveEmailN", "email")}
        <div>
          <Button appearance="transparent" icon={<Add16Regular />} onClick={() => addRow("emails")}>
            {t("ctAddEmail")}
          </Button>
        </div>
      </div>
      {clash && (
        <MessageBar intent="warning" layout="multiline">
          <MessageBarBody>
            {t("ctDuplicate", { email: isolateLtr(clash.email), name: isolateAuto(personDisplayName(clash.person)) })}
          </MessageBarBody>
          <MessageBarActions>
            <Button ref={mergeRef} disabledFocusable={busy} onClick={merge}>
              {t("ctMerge", { name: isolateAuto(personDisplayName(clash.person)) })}
            </Button>
          </MessageBarActions>
        </MessageBar>
      )}
      <div role="group" aria-label={t("ctPhones")} className={styles.rows}>
        <span className={styles.groupLabel}>{t("ctPhones")}</span>
        {rows("phones", "ctPhoneN", "ctRemovePhoneN", "tel")}
        <div>
          <Button appearance="transparent" icon={<Add16Regular />} onClick={() => addRow("phones")}>
            {t("ctAddPhone")}
          </Button>
        </div>
      </div>
      <div className={styles.pair}>
        <Field label={t("ctCompany")} className={styles.grow}>
          <Input dir="auto" autoComplete="off" value={draft.company} onChange={(_, d) => set({ company: d.value })} />
        </Field>
        <Field label={t("ctJobTitle")} className={styles.grow}>
          <Input dir="auto" autoComplete="off" value={draft.jobTitle} onChange={(_, d) => set({ jobTitle: d.value })} />
        </Field>
      </div>
      <Field label={t("ctNotes")}>
        <Textarea dir="auto" rows={3} resize="vertical" value={draft.notes} onChange={(_, d) => set({ notes: d.value })} />
      </Field>
    </EditorFrame>
  );
}

export function GroupEditor({
  group,
  onClose,
  onSaved,
}: {
  group: Group | null;
  onClose: () => void;
  onSaved: (id: string) => void;
}) {
  const store = useStore();
  const { t } = useT();
  const styles = useStyles();
  const book = useMail((s) => s.addressBook);
  const [name, setName] = useState(group?.name ?? "");
  const [members, setMembers] = useState<Address[]>(() => (group && book ? groupMemberAddresses(group, book) : []));
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const problems = groupProblems(book ?? { people: [], groups: [] }, name, members, group?.id);

  const save = async () => {
    if (running.current) return;
    setShown(true);
    if (problems.name) {
      nameRef.current?.focus();
      return;
    }
    if (problems.members) return;
    running.current = true;
    setBusy(true);
    let id: string | null = null;
    try {
      const ok = await store.changeAddressBook((b) => {
        const result = saveGroup(b, group?.id ?? null, name, members);
        id = result.id;
        return result.book;
      });
      if (ok && id !== null) {
        showToast({ intent: "success", title: t("ctGroupSaved") });
        onSaved(id);
      }
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const badMembers = shown && problems.members !== null;
  return (
    <EditorFrame title={t(group ? "ctEditGroup" : "ctNewGroup")} onClose={onClose} onSubmit={() => void save()} busy={busy}>
      <Field
        label={t("ctGroupName")}
        validationState={shown && problems.name ? "error" : "none"}
        validationMessage={shown && problems.name ? t(problems.name) : undefined}
      >
        <Input
          ref={nameRef}
          dir="auto"
          autoComplete="off"
          maxLength={100}
          value={name}
          onChange={(_, d) => setName(d.value.slice(0, 100))}
        />
      </Field>
      <div className={styles.rows}>
        <span className={styles.groupLabel}>{t("ctGroupMembers")}</span>
        <div
          className={styles.members}
          style={{
            border: `1px solid ${badMembers ? tokens.colorPaletteRedBorder2 : tokens.colorNeutralStroke1}`,
            borderBottomColor: badMembers ? tokens.colorPaletteRedBorder2 : tokens.colorNeutralStrokeAccessible,
          }}
        >
          <RecipientField value={members} onChange={setMembers} label={t("ctGroupMembers")} />
        </div>
        {badMembers ? (
          <span className={styles.error} role="alert">
            {t("ctErrBadMembers")}
          </span>
        ) : (
          <span className={styles.hint}>{t("ctGroupMembersHint")}</span>
        )}
      </div>
    </EditorFrame>
  );
}
