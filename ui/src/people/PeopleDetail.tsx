// The People screen's detail card: a saved contact with its actions, groups
// and recent mail, or an address seen in mail that is not saved.
import { useEffect, useMemo, useState } from "react";
import { Button, Text } from "@fluentui/react-components";
import { Delete20Regular, Edit20Regular, Mail20Regular, PersonAdd20Regular, Star20Filled, Star20Regular } from "@fluentui/react-icons";
import type { Address, MessageSummary } from "../bridge/types";
import { isolateAuto, isolateLtr, listDate, subjectLabel } from "../format/format";
import { showToast } from "../format/notices";
import { groupsOfPerson, personDisplayName, type AddressBook, type Person } from "./addressBook";
import { useMail, useStore, useT } from "../store/context";
import type { MailStore } from "../store/mailStore";
import { PersonAvatar, startEdge } from "../ui/common";
import { useConfirm } from "../ui/dialogs";
import { deletePerson, recentMessages, telHref, toggleFavorite } from "./peopleLogic";
import { usePeopleStyles as useStyles } from "./peopleStyles";

/** Send email: the mail workspace, a new message, and the recipients set without marking it edited. */
export async function writeTo(store: MailStore, to: Address[]): Promise<void> {
  store.setView("mail");
  await store.startCompose("new");
  store.updateCompose({ to, dirty: false });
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

export function PersonDetail({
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

export function AddressDetail({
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
