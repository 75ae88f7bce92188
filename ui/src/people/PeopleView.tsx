// The People screen: navigation (favourites, all contacts, frequently
// contacted, groups), the list of the chosen entries, and the detail card.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  Button,
  makeStyles,
  Menu,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  SearchBox,
  Spinner,
  Text,
  tokens,
} from "@fluentui/react-components";
import {
  Add20Regular,
  ArrowDownload20Regular,
  ArrowUpload20Regular,
  Delete20Regular,
  Dismiss16Regular,
  Edit20Regular,
  Mail20Regular,
  MoreHorizontal20Regular,
  PeopleAdd20Regular,
  PersonAdd20Regular,
  Star20Filled,
  Star20Regular,
  Star16Filled,
} from "@fluentui/react-icons";
import type { Address, Contact, MessageSummary } from "../bridge/types";
import { isolateAuto, isolateLtr, listDate, localNumber, subjectLabel } from "../format/format";
import { showToast } from "../format/notices";
import {
  addressKey,
  groupByLetter,
  groupMemberAddresses,
  groupsOfPerson,
  personDisplayName,
  personMatches,
  type AddressBook,
  type Group,
  type Person,
} from "./addressBook";
import { useMail, useStore, useT } from "../store/context";
import type { MailStore } from "../store/mailStore";
import { CONTACTS_FILE_ACCEPT, readContactsFile } from "./contactFiles";
import type { ParseResult } from "./contactRecord";
import { EmptyEnvelope, PersonAvatar, startEdge } from "../ui/common";
import { ContactEditor, GroupEditor } from "./ContactEditors";
import { ExportDialog, ImportPreview } from "./ContactsFiles";
import { useConfirm } from "../ui/dialogs";
import { returnFocusAfterClose } from "../ui/focus";
import {
  addressEntry,
  deleteGroup,
  deletePerson,
  entryMatches,
  entrySelection,
  frequentContacts,
  JUNK_LISTING,
  memberPosition,
  personEntry,
  recentMessages,
  removeMember,
  restoreMember,
  selectionKey,
  shownSelection,
  telHref,
  toggleFavorite,
  type Entry,
  type Selection,
} from "./peopleLogic";

export type PeopleList = { kind: "all" } | { kind: "favorites" } | { kind: "frequent" } | { kind: "group"; id: string };

type OpenEditor =
  | { kind: "contact"; person: Person | null; prefill: { name: string | null; email: string } | null }
  | { kind: "group"; group: Group | null }
  | { kind: "export" }
  | null;

/** Send email: the mail workspace, a new message, and the recipients set without marking it edited. */
export async function writeTo(store: MailStore, to: Address[]): Promise<void> {
  store.setView("mail");
  await store.startCompose("new");
  store.updateCompose({ to, dirty: false });
}

const useStyles = makeStyles({
  root: { display: "flex", gap: "8px", flex: 1, minHeight: 0, minWidth: 0 },
  nav: {
    width: "236px",
    flexShrink: 0,
    display: "flex",
    flexDirection: "column",
    gap: "2px",
    overflowY: "auto",
    paddingInlineEnd: "4px",
    "@media (max-width: 1100px)": { width: "190px" },
  },
  navHeading: {
    display: "flex",
    alignItems: "center",
    justifyContent: "space-between",
    padding: "8px 8px 4px",
    fontWeight: tokens.fontWeightSemibold,
  },
  navItem: {
    display: "flex",
    alignItems: "center",
    gap: "8px",
    width: "100%",
    minHeight: "32px",
    padding: "4px 8px",
    border: "none",
    borderRadius: tokens.borderRadiusMedium,
    background: "transparent",
    color: tokens.colorNeutralForeground1,
    font: "inherit",
    cursor: "pointer",
    textAlign: "start",
    ":hover": { backgroundColor: tokens.colorSubtleBackgroundHover },
  },
  navChosen: {
    backgroundColor: tokens.colorNeutralBackground1,
    fontWeight: tokens.fontWeightSemibold,
    boxShadow: tokens.shadow2,
    ":hover": { backgroundColor: tokens.colorNeutralBackground1 },
  },
  navLabel: { flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" },
  navCount: { color: tokens.colorNeutralForeground3, fontSize: tokens.fontSizeBase200 },
  card: {
    backgroundColor: tokens.colorNeutralBackground1,
    borderRadius: tokens.borderRadiusLarge,
    boxShadow: tokens.shadow4,
    display: "flex",
    flexDirection: "column",
    minHeight: 0,
    overflow: "hidden",
  },
  listCard: { width: "360px", flexShrink: 0, "@media (max-width: 1100px)": { width: "300px" } },
  detailCard: { flex: 1, minWidth: 0 },
  toolbar: {
    display: "flex",
    flexWrap: "wrap",
    alignItems: "center",
    gap: "8px",
    padding: "12px 12px 8px",
    "& button": { whiteSpace: "nowrap" },
  },
  search: { padding: "0 12px 8px" },
  groupHead: {
    display: "flex",
    alignItems: "center",
    gap: "8px",
    padding: "4px 12px 8px",
    borderBottom: `1px solid ${tokens.colorNeutralStroke2}`,
  },
  entries: { flex: 1, overflowY: "auto", minHeight: 0, paddingBottom: "8px" },
  sectionHead: {
    position: "sticky",
    top: 0,
    zIndex: 1,
    padding: "4px 16px",
    backgroundColor: tokens.colorNeutralBackground2,
    color: tokens.colorBrandForeground1,
    fontWeight: tokens.fontWeightSemibold,
    fontSize: tokens.fontSizeBase200,
  },
  entry: {
    display: "flex",
    alignItems: "center",
    gap: "4px",
    paddingInlineEnd: "8px",
    ":hover": { backgroundColor: tokens.colorSubtleBackgroundHover },
  },
  entrySelected: {
    backgroundColor: tokens.colorSubtleBackgroundSelected,
    ":hover": { backgroundColor: tokens.colorSubtleBackgroundSelected },
  },
  entryButton: {
    flex: 1,
    minWidth: 0,
    display: "flex",
    alignItems: "center",
    gap: "10px",
    padding: "6px 12px",
    border: "none",
    background: "transparent",
    color: tokens.colorNeutralForeground1,
    font: "inherit",
    cursor: "pointer",
    textAlign: "start",
  },
  entryText: { flex: 1, minWidth: 0, display: "flex", flexDirection: "column" },
  ellipsis: { overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" },
  second: { color: tokens.colorNeutralForeground3, fontSize: tokens.fontSizeBase200 },
  star: { color: tokens.colorPaletteMarigoldForeground1, flexShrink: 0 },
  centred: {
    display: "flex",
    flexDirection: "column",
    alignItems: "center",
    justifyContent: "center",
    gap: "12px",
    padding: "24px",
    textAlign: "center",
    color: tokens.colorNeutralForeground3,
  },
  detail: { flex: 1, overflowY: "auto", padding: "24px 32px", display: "flex", flexDirection: "column", gap: "20px" },
  detailHead: { display: "flex", alignItems: "center", gap: "20px" },
  detailActions: { display: "flex", flexWrap: "wrap", gap: "8px" },
  sectionTitle: { fontWeight: tokens.fontWeightSemibold, marginBottom: "6px" },
  values: { display: "flex", flexDirection: "column", alignItems: "flex-start", gap: "4px" },
  chips: { display: "flex", flexWrap: "wrap", gap: "6px" },
  notes: { whiteSpace: "pre-wrap", overflowWrap: "anywhere" },
  recent: {
    display: "flex",
    alignItems: "baseline",
    justifyContent: "space-between",
    gap: "12px",
    width: "100%",
    maxWidth: "640px",
    padding: "6px 8px",
    border: "none",
    borderRadius: tokens.borderRadiusMedium,
    background: "transparent",
    color: tokens.colorNeutralForeground1,
    font: "inherit",
    cursor: "pointer",
    textAlign: "start",
    ":hover": { backgroundColor: tokens.colorSubtleBackgroundHover },
  },
});

const junkOf = (folders: { path: string; role: string | null }[] | undefined) =>
  folders?.find((f) => f.role === "junk")?.path ?? null;

export function PeopleView() {
  const store = useStore();
  const { t, lang } = useT();
  const styles = useStyles();
  const api = useMail((s) => s.api);
  const book = useMail((s) => s.addressBook);
  const failed = useMail((s) => s.addressBookFailed);
  const accounts = useMail((s) => s.accounts);
  const folders = useMail((s) => s.folders);
  const currentAccount = useMail((s) => s.current?.accountId ?? s.accounts[0]?.id ?? null);
  const [list, setList] = useState<PeopleList>({ kind: "all" });
  const [selection, setSelection] = useState<Selection>(null);
  const [query, setQuery] = useState("");
  const [frequent, setFrequent] = useState<Contact[] | null>(null);
  const [recent, setRecent] = useState<Contact[]>([]);
  const [editor, setEditor] = useState<OpenEditor>(null);
  const { confirm, confirmDialog } = useConfirm(t);
  const returnTo = useRef<HTMLElement | null>(null);
  const manageRef = useRef<HTMLButtonElement>(null);
  const groupOptionsRef = useRef<HTMLButtonElement>(null);
  const entriesRef = useRef<HTMLDivElement>(null);
  const pickerRef = useRef<HTMLInputElement>(null);
  const [preview, setPreview] = useState<{ fileName: string; parsed: ParseResult } | null>(null);

  useEffect(() => {
    void store.loadAddressBook();
  }, [api, store]);

  // The frequent list, worked out again whenever the accounts or their junk folders change.
  const junkKey = JSON.stringify(accounts.map((a) => [a.id, junkOf(folders[a.id])]));
  useEffect(() => {
    if (!api) return;
    let wanted = true;
    setFrequent(null);
    let raw: Contact[] = [];
    const accs = (JSON.parse(junkKey) as [string, string | null][]).map(([id, junk]) => ({ id, junk }));
    void frequentContacts(
      {
        listContacts: async () => (raw = await api.listContacts(null)),
        listMessages: (a, f) => api.listMessages(a, f, { beforeUid: null, limit: JUNK_LISTING }),
        search: (a, q) => api.search(a, q, null),
      },
      accs,
    ).then((found) => {
      if (!wanted) return;
      setRecent(raw);
      setFrequent(found);
    });
    return () => {
      wanted = false;
    };
  }, [api, junkKey]);

  const recentNames = useMemo(() => new Map(recent.map((c) => [addressKey(c.email), c.name] as const)), [recent]);
  const recentCount = useMemo(() => new Map(recent.map((c) => [addressKey(c.email), c.count] as const)), [recent]);

  const group = list.kind === "group" ? (book?.groups.find((g) => g.id === list.id) ?? null) : null;
  useEffect(() => {
    if (list.kind === "group" && book && !group) setList({ kind: "all" });
  }, [list, book, group]);

  const { entries, sections, baseCount } = useMemo(() => {
    const none = { entries: [] as Entry[], sections: null as { letter: string; items: Entry[] }[] | null, baseCount: 0 };
    if (!book) return none;
    if (list.kind === "all" || list.kind === "favorites") {
      const base = list.kind === "all" ? book.people : book.people.filter((p) => p.favorite);
      const entries = base.filter((p) => personMatches(p, query)).map(personEntry);
      const sections = groupByLetter(entries, (e) => e.label, lang);
      return { entries: sections.flatMap((s) => s.items), sections, baseCount: base.length };
    }
    if (list.kind === "frequent") {
      const base = (frequent ?? []).map((c) => addressEntry(c.email, book, recentNames));
      return { entries: base.filter((e) => entryMatches(e, query)), sections: null, baseCount: base.length };
    }
    if (!group) return none;
    const collator = new Intl.Collator(lang, { sensitivity: "base", numeric: true });
    const base = group.members.map((m) => addressEntry(m, book, recentNames)).sort((a, b) => collator.compare(a.label, b.label));
    return { entries: base.filter((e) => entryMatches(e, query)), sections: null, baseCount: base.length };
  }, [book, list, query, lang, frequent, recentNames, group]);

  const shown = shownSelection(selection, entries);
  const shownKey = selectionKey(shown);

  const choose = (next: PeopleList) => {
    setList(next);
    setQuery("");
    setSelection(null);
  };

  // Focus goes back where it was when an editor opened, or to Manage contacts.
  const openEditor = (next: OpenEditor) => {
    returnTo.current = document.activeElement as HTMLElement | null;
    setEditor(next);
  };
  const closeEditor = useCallback(() => {
    const target = returnTo.current;
    returnFocusAfterClose(() => (target?.isConnected ? target : manageRef.current), 60);
    setEditor(null);
  }, []);

  const pickImportFile = () => {
    returnTo.current = document.activeElement as HTMLElement | null;
    pickerRef.current?.click();
  };
  const startImport = async (file: File) => {
    const read = await readContactsFile(file);
    if ("error" in read) {
      showToast({ intent: "error", title: t(read.error) });
      return;
    }
    await store.loadAddressBook();
    if (!store.getState().addressBook) return;
    setEditor(null);
    setPreview({ fileName: file.name, parsed: read.result });
  };
  const closePreview = () => {
    setPreview(null);
    closeEditor();
  };

  // The Remove button of a member's row, found again each time: a row's element
  // is made anew when a row before it goes.
  const removeButtonOf = (email: string | null | undefined) =>
    !email
      ? null
      : ([...(entriesRef.current?.querySelectorAll<HTMLElement>("[data-pevo-remove-member]") ?? [])].find((el) => el.dataset.pevoRemoveMember === email) ??
        null);

  const removeFromGroup = async (g: Group, entry: Entry, button: HTMLElement) => {
    const email = entry.email!;
    // The row goes with the focused button: the focus moves on to the next
    // member's Remove, else the previous one's, else the group's options.
    if (document.activeElement === button) {
      const at = entries.findIndex((e) => e.email === email);
      const next = entries[at + 1]?.email;
      const previous = at > 0 ? entries[at - 1].email : null;
      returnFocusAfterClose(() => removeButtonOf(next) ?? removeButtonOf(previous) ?? groupOptionsRef.current);
    }
    const position = memberPosition(store.getState().addressBook!, g.id, email);
    const ok = await store.changeAddressBook((b) => removeMember(b, g.id, email));
    if (!ok) return;
    showToast({
      intent: "info",
      title: t("ctMemberRemoved", { name: isolateAuto(entry.label) }),
      action: { label: t("undo"), run: () => void store.changeAddressBook((b) => restoreMember(b, g.id, email, position)) },
    });
  };

  const askDeleteGroup = async (g: Group) => {
    const yes = await confirm({
      title: t("ctDeleteGroupTitle"),
      body: t("ctDeleteGroupBody", { name: isolateAuto(g.name) }),
      confirmLabel: t("delete"),
    });
    if (!yes) return;
    if (await store.changeAddressBook((b) => deleteGroup(b, g.id))) {
      choose({ kind: "all" });
      showToast({ intent: "success", title: t("ctGroupDeleted") });
    }
  };

  const favouriteCount = book?.people.filter((p) => p.favorite).length ?? 0;
  const navItem = (label: string, chosen: boolean, count: number | null, onClick: () => void, key?: string) => (
    <button
      key={key}
      type="button"
      className={`${styles.navItem} ${chosen ? styles.navChosen : ""}`}
      aria-current={chosen ? "page" : undefined}
      onClick={onClick}
    >
      <span className={styles.navLabel} dir="auto" style={{ textAlign: startEdge(lang) }}>
        {label}
      </span>
      {count !== null && <span className={styles.navCount}>{localNumber(count, lang)}</span>}
    </button>
  );

  const emptyText = () => {
    if (query.trim() !== "" && baseCount > 0) return t("ctNoMatch");
    if (list.kind === "favorites") return t("ctNoFavorites");
    if (list.kind === "frequent") return t("noContacts");
    if (list.kind === "group") return t("ctNoMembers");
    return t("ctNoSaved");
  };

  const entryRow = (entry: Entry, i: number) => {
    const selected = entry.key === shownKey;
    return (
      <div key={`${entry.key}\u0001${entry.email ?? ""}\u0001${i}`} className={`${styles.entry} ${selected ? styles.entrySelected : ""}`}>
        <button
          type="button"
          className={styles.entryButton}
          aria-pressed={selected}
          data-pevo-entry={entry.key}
          onClick={() => setSelection(entrySelection(entry))}
        >
          <PersonAvatar name={entry.label} address={entry.colorKey} size={36} />
          <span className={styles.entryText} style={{ textAlign: startEdge(lang) }}>
            <span className={styles.ellipsis} dir="auto">
              {entry.label}
            </span>
            {entry.second && (
              <span className={`${styles.ellipsis} ${styles.second}`} dir="auto">
                {entry.second}
              </span>
            )}
          </span>
          {entry.favorite && <Star16Filled className={styles.star} aria-hidden />}
        </button>
        {group && (
          <Button
            appearance="subtle"
            size="small"
            icon={<Dismiss16Regular />}
            aria-label={t("ctRemoveMember", { name: isolateAuto(entry.label) })}
            title={t("ctRemoveMember", { name: isolateAuto(entry.label) })}
            data-pevo-remove-member={entry.email}
            onClick={(e) => void removeFromGroup(group, entry, e.currentTarget)}
          />
        )}
      </div>
    );
  };

  const listBody = () => {
    if (!book) {
      return failed ? (
        <div className={styles.centred} role="alert">
          <Text>{t("ctLoadFailed")}</Text>
          <Button onClick={() => void store.loadAddressBook()}>{t("ctRetry")}</Button>
        </div>
      ) : (
        <div className={styles.centred}>
          <Spinner size="small" label={t("loading")} />
        </div>
      );
    }
    if (list.kind === "frequent" && frequent === null) {
      return (
        <div className={styles.centred}>
          <Spinner size="small" label={t("loading")} />
        </div>
      );
    }
    if (entries.length === 0) {
      return (
        <div className={styles.centred}>
          <Text>{emptyText()}</Text>
          {list.kind === "all" && book.people.length === 0 && query.trim() === "" && (
            <>
              <Button appearance="primary" icon={<PersonAdd20Regular />} onClick={() => openEditor({ kind: "contact", person: null, prefill: null })}>
                {t("ctNewContact")}
              </Button>
              <Button icon={<ArrowDownload20Regular />} onClick={pickImportFile}>
                {t("ctImport")}
              </Button>
            </>
          )}
        </div>
      );
    }
    if (sections) {
      return sections.map((s) => (
        <section key={s.letter} aria-label={s.letter}>
          <div className={styles.sectionHead} role="heading" aria-level={3}>
            {s.letter}
          </div>
          {s.items.map(entryRow)}
        </section>
      ));
    }
    return entries.map(entryRow);
  };

  const person = shown?.kind === "person" ? (book?.people.find((p) => p.id === shown.id) ?? null) : null;
  const bare = shown?.kind === "email" ? shown.email : null;

  return (
    <div className={styles.root}>
      <nav className={styles.nav} aria-label={t("contacts")}>
        <div className={styles.navHeading}>
          <Text weight="semibold" size={400}>
            {t("contacts")}
          </Text>
        </div>
        {navItem(t("favorites"), list.kind === "favorites", book ? favouriteCount : null, () => choose({ kind: "favorites" }))}
        {navItem(t("allContacts"), list.kind === "all", book ? book.people.length : null, () => choose({ kind: "all" }))}
        {navItem(t("ctFrequent"), list.kind === "frequent", frequent ? frequent.length : null, () => choose({ kind: "frequent" }))}
        <div className={styles.navHeading}>
          <span>{t("ctGroups")}</span>
          <Button
            appearance="subtle"
            size="small"
            icon={<Add20Regular />}
            aria-label={t("ctNewGroup")}
            title={t("ctNewGroup")}
            onClick={() => openEditor({ kind: "group", group: null })}
          />
        </div>
        {(book?.groups ?? []).map((g) =>
          navItem(g.name, list.kind === "group" && list.id === g.id, g.members.length, () => choose({ kind: "group", id: g.id }), g.id),
        )}
      </nav>

      <section className={`${styles.card} ${styles.listCard}`} aria-label={t("people")}>
        <div className={styles.toolbar}>
          <Button appearance="primary" icon={<PersonAdd20Regular />} onClick={() => openEditor({ kind: "contact", person: null, prefill: null })}>
            {t("ctNewContact")}
          </Button>
          <Menu>
            <MenuTrigger disableButtonEnhancement>
              <Button ref={manageRef} appearance="subtle" icon={<MoreHorizontal20Regular />}>
                {t("ctManage")}
              </Button>
            </MenuTrigger>
            <MenuPopover>
              <MenuList>
                <MenuItem icon={<ArrowDownload20Regular />} onClick={pickImportFile}>
                  {t("ctImport")}
                </MenuItem>
                <MenuItem icon={<ArrowUpload20Regular />} disabled={!book || book.people.length === 0} onClick={() => openEditor({ kind: "export" })}>
                  {t("ctExport")}
                </MenuItem>
                <MenuItem icon={<PeopleAdd20Regular />} onClick={() => openEditor({ kind: "group", group: null })}>
                  {t("ctNewGroup")}
                </MenuItem>
              </MenuList>
            </MenuPopover>
          </Menu>
          <input
            ref={pickerRef}
            type="file"
            accept={CONTACTS_FILE_ACCEPT}
            hidden
            data-pevo-contacts-picker=""
            onChange={(e) => {
              const file = e.currentTarget.files?.[0];
              // Cleared, so that choosing the same file again is a change too.
              e.currentTarget.value = "";
              if (file) void startImport(file);
            }}
          />
        </div>
        <div className={styles.search}>
          <SearchBox
            style={{ width: "100%", maxWidth: "none" }}
            placeholder={t("searchPeople")}
            aria-label={t("searchPeople")}
            dismiss={{ "aria-label": t("clearSearch") } as never}
            value={query}
            onChange={(_, d) => setQuery(d.value)}
          />
        </div>
        {group && (
          <div className={styles.groupHead}>
            <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
              <Text weight="semibold" className={styles.ellipsis} dir="auto">
                {group.name}
              </Text>
              <span className={styles.second}>{t("ctMembersCount", { n: group.members.length })}</span>
            </div>
            <Button
              icon={<Mail20Regular />}
              disabled={group.members.length === 0}
              onClick={() => void writeTo(store, groupMemberAddresses(group, book!, recentNames))}
            >
              {t("sendEmail")}
            </Button>
            <Menu>
              <MenuTrigger disableButtonEnhancement>
                <Button
                  ref={groupOptionsRef}
                  appearance="subtle"
                  icon={<MoreHorizontal20Regular />}
                  aria-label={t("ctGroupOptions")}
                  title={t("ctGroupOptions")}
                />
              </MenuTrigger>
              <MenuPopover>
                <MenuList>
                  <MenuItem icon={<Edit20Regular />} onClick={() => openEditor({ kind: "group", group })}>
                    {t("ctEditGroup")}
                  </MenuItem>
                  <MenuItem icon={<Delete20Regular />} onClick={() => void askDeleteGroup(group)}>
                    {t("ctDeleteGroup")}
                  </MenuItem>
                </MenuList>
              </MenuPopover>
            </Menu>
          </div>
        )}
        <div ref={entriesRef} className={styles.entries}>
          {listBody()}
        </div>
      </section>

      <section className={`${styles.card} ${styles.detailCard}`} aria-label={person ? personDisplayName(person) : (bare ?? t("ctSelectContact"))}>
        {person && book ? (
          <PersonDetail
            person={person}
            book={book}
            accountId={currentAccount}
            onEdit={() => openEditor({ kind: "contact", person, prefill: null })}
            onGroup={(id) => choose({ kind: "group", id })}
            onDeleted={() => setSelection(null)}
            confirm={confirm}
          />
        ) : bare ? (
          <AddressDetail
            email={bare}
            name={recentNames.get(addressKey(bare)) ?? null}
            count={recentCount.get(addressKey(bare)) ?? 0}
            accountId={currentAccount}
            onSave={() => openEditor({ kind: "contact", person: null, prefill: { name: recentNames.get(addressKey(bare)) ?? null, email: bare } })}
          />
        ) : (
          <div className={styles.centred} style={{ flex: 1 }}>
            <EmptyEnvelope />
            <Text size={400}>{t("ctSelectContact")}</Text>
          </div>
        )}
      </section>

      {editor?.kind === "contact" && (
        <ContactEditor
          person={editor.person}
          prefill={editor.prefill}
          onClose={closeEditor}
          onSaved={(id) => {
            closeEditor();
            setList({ kind: "all" });
            setQuery("");
            setSelection({ kind: "person", id });
          }}
        />
      )}
      {editor?.kind === "group" && (
        <GroupEditor
          group={editor.group}
          onClose={closeEditor}
          onSaved={(id) => {
            closeEditor();
            choose({ kind: "group", id });
          }}
        />
      )}
      {editor?.kind === "export" && book && <ExportDialog people={book.people} onClose={closeEditor} />}
      {preview && (
        <ImportPreview
          fileName={preview.fileName}
          parsed={preview.parsed}
          onClose={closePreview}
          onImported={() => {
            closePreview();
            choose({ kind: "all" });
          }}
        />
      )}
      {confirmDialog}
    </div>
  );
}

/** Recent messages with the addresses, in the given account; late answers are dropped. */
function useRecentMessages(accountId: string | null, emails: readonly string[]): MessageSummary[] {
  const api = useMail((s) => s.api);
  const [found, setFound] = useState<MessageSummary[]>([]);
  const key = JSON.stringify([accountId, emails.slice(0, 3)]);
  useEffect(() => {
    setFound([]);
    const [account, list] = JSON.parse(key) as [string | null, string[]];
    if (!api || !account || list.length === 0) return;
    let wanted = true;
    void recentMessages((q) => api.search(account, q, null), list).then((r) => wanted && setFound(r));
    return () => {
      wanted = false;
    };
  }, [api, key]);
  return found;
}

function RecentMessages({ accountId, emails }: { accountId: string | null; emails: readonly string[] }) {
  const store = useStore();
  const { t, lang } = useT();
  const styles = useStyles();
  const found = useRecentMessages(accountId, emails);
  if (found.length === 0) return null;
  return (
    <div>
      <div className={styles.sectionTitle}>{t("recentMail")}</div>
      <div className={styles.values}>
        {found.map((m) => (
          <button
            key={`${m.folder}\u0001${m.uid}`}
            type="button"
            className={styles.recent}
            onClick={() => {
              store.setView("mail");
              void store.showMessage(m.folder, m.uid);
            }}
          >
            <span className={styles.ellipsis} dir="auto" style={{ textAlign: startEdge(lang) }}>
              {subjectLabel(m, t)}
            </span>
            <span className={styles.second} style={{ flexShrink: 0 }}>
              {listDate(m.date, lang)}
            </span>
          </button>
        ))}
      </div>
    </div>
  );
}

function PersonDetail({
  person,
  book,
  accountId,
  onEdit,
  onGroup,
  onDeleted,
  confirm,
}: {
  person: Person;
  book: AddressBook;
  accountId: string | null;
  onEdit: () => void;
  onGroup: (id: string) => void;
  onDeleted: () => void;
  confirm: ReturnType<typeof useConfirm>["confirm"];
}) {
  const store = useStore();
  const { t } = useT();
  const styles = useStyles();
  const api = useMail((s) => s.api);
  const name = personDisplayName(person);
  const groups = groupsOfPerson(book, person);
  const work = [person.jobTitle, person.company].filter((v) => v.trim() !== "");

  const askDelete = async () => {
    const yes = await confirm({ title: t("ctDeleteTitle"), body: t("ctDeleteBody", { name: isolateAuto(name) }), confirmLabel: t("delete") });
    if (!yes) return;
    if (await store.changeAddressBook((b) => deletePerson(b, person.id))) {
      onDeleted();
      showToast({ intent: "success", title: t("ctDeleted") });
    }
  };

  return (
    <div className={styles.detail}>
      <div className={styles.detailHead}>
        <PersonAvatar name={name} address={person.emails[0] || person.name} size={96} />
        <div style={{ minWidth: 0, display: "flex", flexDirection: "column", gap: 4 }}>
          <Text as="h2" size={600} weight="semibold" dir="auto" style={{ margin: 0, overflowWrap: "anywhere" }}>
            {name}
          </Text>
          {work.map((w, i) => (
            <Text key={i} dir="auto" className={styles.second}>
              {w}
            </Text>
          ))}
        </div>
      </div>
      <div className={styles.detailActions}>
        <Button
          appearance="primary"
          icon={<Mail20Regular />}
          disabled={person.emails.length === 0}
          onClick={() => void writeTo(store, [{ name: person.name.trim() || null, email: person.emails[0] }])}
        >
          {t("sendEmail")}
        </Button>
        <Button icon={<Edit20Regular />} onClick={onEdit}>
          {t("ctEdit")}
        </Button>
        <Button
          icon={person.favorite ? <Star20Filled /> : <Star20Regular />}
          onClick={() => void store.changeAddressBook((b) => toggleFavorite(b, person.id))}
        >
          {t(person.favorite ? "ctRemoveFavorite" : "ctAddFavorite")}
        </Button>
        <Button icon={<Delete20Regular />} onClick={() => void askDelete()}>
          {t("delete")}
        </Button>
      </div>
      {person.emails.length > 0 && (
        <div>
          <div className={styles.sectionTitle}>{t("ctEmails")}</div>
          <div className={styles.values}>
            {person.emails.map((e) => (
              <Button
                key={e}
                appearance="transparent"
                style={{ paddingInline: 0, minWidth: 0 }}
                dir="ltr"
                aria-label={t("ctEmailTo", { email: isolateLtr(e) })}
                onClick={() => void writeTo(store, [{ name: person.name.trim() || null, email: e }])}
              >
                {e}
              </Button>
            ))}
          </div>
        </div>
      )}
      {person.phones.length > 0 && (
        <div>
          <div className={styles.sectionTitle}>{t("ctPhones")}</div>
          <div className={styles.values}>
            {person.phones.map((p) => (
              <a
                key={p}
                href={telHref(p)}
                dir="ltr"
                aria-label={t("ctCall", { phone: isolateLtr(p) })}
                onClick={(ev) => {
                  ev.preventDefault();
                  api?.openLink(telHref(p));
                }}
              >
                {p}
              </a>
            ))}
          </div>
        </div>
      )}
      {groups.length > 0 && (
        <div>
          <div className={styles.sectionTitle}>{t("ctGroups")}</div>
          <div className={styles.chips}>
            {groups.map((g) => (
              <Button key={g.id} size="small" shape="circular" dir="auto" onClick={() => onGroup(g.id)}>
                {g.name}
              </Button>
            ))}
          </div>
        </div>
      )}
      {person.notes.trim() !== "" && (
        <div>
          <div className={styles.sectionTitle}>{t("ctNotes")}</div>
          <div className={styles.notes} dir="auto">
            {person.notes}
          </div>
        </div>
      )}
      <RecentMessages accountId={accountId} emails={person.emails} />
    </div>
  );
}

function AddressDetail({
  email,
  name,
  count,
  accountId,
  onSave,
}: {
  email: string;
  name: string | null;
  count: number;
  accountId: string | null;
  onSave: () => void;
}) {
  const store = useStore();
  const { t, lang } = useT();
  const styles = useStyles();
  const emails = useMemo(() => [email], [email]);
  return (
    <div className={styles.detail}>
      <div className={styles.detailHead}>
        <PersonAvatar name={name || email} address={email} size={96} />
        <div style={{ minWidth: 0, display: "flex", flexDirection: "column", gap: 4 }}>
          <Text as="h2" size={600} weight="semibold" dir="auto" style={{ margin: 0, overflowWrap: "anywhere" }}>
            {name || email}
          </Text>
          <Text dir="ltr" className={styles.second} style={{ textAlign: startEdge(lang) }}>
            {email}
          </Text>
          {count > 0 && <Text className={styles.second}>{t("emailsCount", { n: count })}</Text>}
        </div>
      </div>
      <div className={styles.detailActions}>
        <Button appearance="primary" icon={<Mail20Regular />} onClick={() => void writeTo(store, [{ name, email }])}>
          {t("sendEmail")}
        </Button>
        <Button icon={<PersonAdd20Regular />} onClick={onSave}>
          {t("ctSaveToContacts")}
        </Button>
      </div>
      <RecentMessages accountId={accountId} emails={emails} />
    </div>
  );
}
