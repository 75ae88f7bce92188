// The search filters panel under the search box's filters button.
import { useState } from "react";
import { Button, Checkbox, Field, Input, makeStyles, Popover, PopoverSurface, PopoverTrigger, Radio, RadioGroup, Text, tokens } from "@fluentui/react-components";
import { Options20Regular } from "@fluentui/react-icons";
import { activeCriteria, formatSearchText, hasSearchContent, normalizeSearchQuery, parseSearchText, type NormalQuery } from "./search";
import { useMail, useStore, useT } from "../../store/context";
import { DateField } from "../../ui/DateTimeFields";
import { Tip } from "../../ui/common";
import type { TextKey } from "../../texts/en";

const useStyles = makeStyles({
  dates: {
    display: "grid",
    gridTemplateColumns: "minmax(0, 1fr) minmax(0, 1fr)",
    gap: "10px",
    "@media (max-width: 480px)": { gridTemplateColumns: "minmax(0, 1fr)" },
  },
});

export interface PanelForm {
  from: string;
  to: string;
  subject: string;
  body: string;
  since: string;
  before: string;
  hasAttachments: boolean;
  unread: boolean;
  flagged: boolean;
  scope: "all" | "folder";
}

export function formFromText(text: string, scope: "all" | "folder"): PanelForm {
  const q = parseSearchText(text);
  return {
    from: q.from ?? "",
    to: q.to ?? "",
    subject: q.subject ?? "",
    body: q.body ?? "",
    since: q.since ?? "",
    before: q.before ?? "",
    hasAttachments: !!q.hasAttachments,
    unread: !!q.unread,
    flagged: !!q.flagged,
    scope,
  };
}

/** The free text of the typed search plus the panel's fields. */
export function panelCriteria(typed: string, form: PanelForm): NormalQuery {
  return normalizeSearchQuery({
    text: parseSearchText(typed).text,
    from: form.from,
    to: form.to,
    subject: form.subject,
    body: form.body,
    since: form.since || undefined,
    before: form.before || undefined,
    hasAttachments: form.hasAttachments || undefined,
    unread: form.unread || undefined,
    flagged: form.flagged || undefined,
  });
}

/** The messages under the two dates, or null for none. */
export function dateErrors(form: Pick<PanelForm, "since" | "before">, invalid: { since: boolean; before: boolean }) {
  const since: TextKey | null = invalid.since ? "dateInvalid" : null;
  let before: TextKey | null = invalid.before ? "dateInvalid" : null;
  if (!before && !since && form.since && form.before && form.before < form.since) before = "advDateOrder";
  return { since, before };
}

export function SearchPanel({ typed, setTyped, onOpen: opened }: { typed: string; setTyped: (text: string) => void; onOpen: () => void }) {
  const store = useStore();
  const { t, lang } = useT();
  const search = useMail((s) => s.search);
  const hasFolder = useMail((s) => !!s.current);
  const styles = useStyles();
  const [open, setOpen] = useState(false);
  const [form, setForm] = useState<PanelForm>(() => formFromText("", "all"));
  const [invalid, setInvalid] = useState({ since: false, before: false });
  const [tried, setTried] = useState(false);
  const active = activeCriteria(parseSearchText(typed)).length > 0;
  const errors = dateErrors(form, invalid);
  const set = (patch: Partial<PanelForm>) => setForm((f) => ({ ...f, ...patch }));

  const onOpen = (next: boolean) => {
    if (next) {
      opened();
      setForm(formFromText(typed, search?.scope ?? "all"));
      setInvalid({ since: false, before: false });
      setTried(false);
    }
    setOpen(next);
  };
  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    setTried(true);
    if (errors.since || errors.before) return;
    const criteria = panelCriteria(typed, form);
    setOpen(false);
    if (hasSearchContent(criteria)) {
      setTyped(formatSearchText(criteria, lang));
      void store.runSearch(criteria, form.scope);
    }
  };
  const clear = () => {
    setForm({ ...formFromText("", form.scope) });
    const free = parseSearchText(typed).text;
    setTyped(free);
    if (store.getState().search) void store.runSearch({ text: free }, store.getState().search!.scope);
  };

  const text = (key: "from" | "to" | "subject" | "body", label: string) => (
    <Field label={label}>
      <Input dir="auto" value={form[key]} onChange={(_, d) => set({ [key]: d.value } as Partial<PanelForm>)} />
    </Field>
  );

  return (
    <Popover open={open} onOpenChange={(_, d) => onOpen(d.open)} positioning={{ position: "below", align: "end" }} withArrow trapFocus>
      <PopoverTrigger disableButtonEnhancement>
        <Tip content={t("advFilters")} relationship="label">
          <Button
            appearance="transparent"
            icon={<Options20Regular />}
            style={{ position: "absolute", insetInlineEnd: 1, top: "50%", transform: "translateY(-50%)", width: 32, height: 32, minWidth: 32, color: active ? tokens.colorBrandForeground1 : undefined }}
          />
        </Tip>
      </PopoverTrigger>
      <PopoverSurface>
        <form
          onSubmit={submit}
          noValidate
          style={{ width: "min(440px, calc(100vw - 32px))", maxHeight: "calc(100vh - 96px)", overflowY: "auto", display: "flex", flexDirection: "column", gap: 10 }}
        >
          <Text weight="semibold" size={400}>
            {t("advFilters")}
          </Text>
          <Field label={t("advScope")}>
            <RadioGroup layout="horizontal" value={form.scope} onChange={(_, d) => set({ scope: d.value as "all" | "folder" })}>
              <Radio value="all" label={t("advScopeAll")} />
              <Radio value="folder" label={t("advScopeFolder")} disabled={!hasFolder} />
            </RadioGroup>
          </Field>
          {text("from", t("from"))}
          {text("to", t("to"))}
          {text("subject", t("subject"))}
          {text("body", t("advKeywords"))}
          <div className={styles.dates}>
            <Field label={t("advDateFrom")} validationMessage={tried && errors.since ? t(errors.since) : undefined}>
              <DateField value={form.since} max={form.before || undefined} onChange={(v) => set({ since: v })} onInvalid={(b) => setInvalid((x) => ({ ...x, since: b }))} lang={lang} t={t} />
            </Field>
            <Field label={t("advDateTo")} validationMessage={tried && errors.before ? t(errors.before) : undefined}>
              <DateField value={form.before} min={form.since || undefined} onChange={(v) => set({ before: v })} onInvalid={(b) => setInvalid((x) => ({ ...x, before: b }))} lang={lang} t={t} />
            </Field>
          </div>
          <div style={{ display: "flex", flexWrap: "wrap", gap: 4 }}>
            <Checkbox label={t("hasAttachments")} checked={form.hasAttachments} onChange={(_, d) => set({ hasAttachments: !!d.checked })} />
            <Checkbox label={t("unread")} checked={form.unread} onChange={(_, d) => set({ unread: !!d.checked })} />
            <Checkbox label={t("flagged")} checked={form.flagged} onChange={(_, d) => set({ flagged: !!d.checked })} />
          </div>
          <Text size={200} style={{ color: tokens.colorNeutralForeground3 }}>
            {t("advTip")}
          </Text>
          <div style={{ display: "flex", justifyContent: "flex-end", gap: 8, position: "sticky", bottom: 0, background: tokens.colorNeutralBackground1, paddingTop: 4 }}>
            <Button onClick={clear}>{t("advClear")}</Button>
            <Button type="submit" appearance="primary">
              {t("advSearch")}
            </Button>
          </div>
        </form>
      </PopoverSurface>
    </Popover>
  );
}
