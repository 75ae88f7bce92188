// The People screen's list card: its commands, the chosen group's head, and
// the entries of the chosen list.
import { Button, Menu, MenuItem, MenuList, MenuPopover, MenuTrigger, Spinner, Text } from "@fluentui/react-components";
import {
  ArrowDownload20Regular,
  ArrowUpload20Regular,
  Delete20Regular,
  Dismiss16Regular,
  Edit20Regular,
  Mail20Regular,
  MoreHorizontal20Regular,
  PeopleAdd20Regular,
  PersonAdd20Regular,
  Star16Filled,
} from "@fluentui/react-icons";
import type { Contact } from "../bridge/types";
import { isolateAuto } from "../format/format";
import { groupMemberAddresses, type AddressBook, type Group } from "./addressBook";
import { useStore, useT } from "../store/context";
import { CONTACTS_FILE_ACCEPT } from "./contactFiles";
import { PersonAvatar, startEdge } from "../ui/common";
import { entrySelection, type Entry, type Selection } from "./peopleLogic";
import type { RefObject } from "react";
import type { OpenEditor, PeopleList } from "./PeopleView";
import { usePeopleStyles as useStyles } from "./peopleStyles";
import { writeTo } from "./PeopleDetail";

export function PeopleToolbar({
  book,
  manageRef,
  pickerRef,
  openEditor,
  onImport: pickImportFile,
  onFile,
}: {
  book: AddressBook | null;
  manageRef: RefObject<HTMLButtonElement | null>;
  pickerRef: RefObject<HTMLInputElement | null>;
  openEditor: (next: OpenEditor) => void;
  onImport: () => void;
  onFile: (file: File) => void;
}) {
  const { t } = useT();
  const styles = useStyles();
  return (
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
          if (file) onFile(file);
        }}
      />
    </div>
  );
}

export function GroupHead({
  group,
  book,
  recentNames,
  optionsRef: groupOptionsRef,
  openEditor,
  onDelete,
}: {
  group: Group;
  book: AddressBook;
  recentNames: Map<string, string | null>;
  optionsRef: RefObject<HTMLButtonElement | null>;
  openEditor: (next: OpenEditor) => void;
  onDelete: () => void;
}) {
  const store = useStore();
  const { t } = useT();
  const styles = useStyles();
  return (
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
        onClick={() => void writeTo(store, groupMemberAddresses(group, book, recentNames))}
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
            <MenuItem icon={<Delete20Regular />} onClick={onDelete}>
              {t("ctDeleteGroup")}
            </MenuItem>
          </MenuList>
        </MenuPopover>
      </Menu>
    </div>
  );
}

export function PeopleEntries({
  book,
  failed,
  list,
  frequent,
  entries,
  sections,
  baseCount,
  query,
  shownKey,
  group,
  onSelect: setSelection,
  openEditor,
  onImport: pickImportFile,
  onRemoveMember: removeFromGroup,
}: {
  book: AddressBook | null;
  failed: boolean;
  list: PeopleList;
  frequent: Contact[] | null;
  entries: Entry[];
  sections: { letter: string; items: Entry[] }[] | null;
  baseCount: number;
  query: string;
  shownKey: string | null;
  group: Group | null;
  onSelect: (selection: Selection) => void;
  openEditor: (next: OpenEditor) => void;
  onImport: () => void;
  onRemoveMember: (group: Group, entry: Entry, button: HTMLElement) => void;
}) {
  const store = useStore();
  const { t, lang } = useT();
  const styles = useStyles();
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
            onClick={(e) => removeFromGroup(group, entry, e.currentTarget)}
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

  return <>{listBody()}</>;
}
