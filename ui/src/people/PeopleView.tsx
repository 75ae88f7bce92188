// The People screen: navigation (favourites, all contacts, frequently
// contacted, groups), the list of the chosen entries, and the detail card.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { SearchBox, Text } from "@fluentui/react-components";
import type { Contact } from "../bridge/types";
import { isolateAuto } from "../format/format";
import { showToast } from "../format/notices";
import { addressKey, groupByLetter, personDisplayName, personMatches, type Group, type Person } from "./addressBook";
import { useMail, useStore, useT } from "../store/context";
import { readContactsFile } from "./contactFiles";
import type { ParseResult } from "./contactRecord";
import { EmptyEnvelope } from "../ui/common";
import { ContactEditor, GroupEditor } from "./ContactEditors";
import { ExportDialog, ImportPreview } from "./ContactsFiles";
import { useConfirm } from "../ui/dialogs";
import { returnFocusAfterClose } from "../ui/focus";
import {
  addressEntry,
  deleteGroup,
  entryMatches,
  frequentContacts,
  JUNK_LISTING,
  memberPosition,
  personEntry,
  removeMember,
  restoreMember,
  selectionKey,
  shownSelection,
  type Entry,
  type Selection,
} from "./peopleLogic";
import { usePeopleStyles as useStyles } from "./peopleStyles";
import { AddressDetail, PersonDetail } from "./PeopleDetail";
import { PeopleNav } from "./PeopleNav";
import { GroupHead, PeopleEntries, PeopleToolbar } from "./PeopleListPane";

export type PeopleList = { kind: "all" } | { kind: "favorites" } | { kind: "frequent" } | { kind: "group"; id: string };

export type OpenEditor =
  | { kind: "contact"; person: Person | null; prefill: { name: string | null; email: string } | null }
  | { kind: "group"; group: Group | null }
  | { kind: "export" }
  | null;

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

  const person = shown?.kind === "person" ? (book?.people.find((p) => p.id === shown.id) ?? null) : null;
  const bare = shown?.kind === "email" ? shown.email : null;

  return (
    <div className={styles.root}>
      <PeopleNav list={list} book={book} frequent={frequent} onChoose={choose} onNewGroup={() => openEditor({ kind: "group", group: null })} />

      <section className={`${styles.card} ${styles.listCard}`} aria-label={t("people")}>
        <PeopleToolbar book={book} manageRef={manageRef} pickerRef={pickerRef} openEditor={openEditor} onImport={pickImportFile} onFile={(file) => void startImport(file)} />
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
          <GroupHead
            group={group}
            book={book!}
            recentNames={recentNames}
            optionsRef={groupOptionsRef}
            openEditor={openEditor}
            onDelete={() => void askDeleteGroup(group)}
          />
        )}
        <div ref={entriesRef} className={styles.entries}>
          <PeopleEntries
            book={book}
            failed={failed}
            list={list}
            frequent={frequent}
            entries={entries}
            sections={sections}
            baseCount={baseCount}
            query={query}
            shownKey={shownKey}
            group={group}
            onSelect={setSelection}
            openEditor={openEditor}
            onImport={pickImportFile}
            onRemoveMember={(g, entry, button) => void removeFromGroup(g, entry, button)}
          />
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
