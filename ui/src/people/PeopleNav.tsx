// The People screen's navigation: favourites, all contacts, the frequently
// contacted, and the groups, each with its count.
import { Button, Text } from "@fluentui/react-components";
import { Add20Regular } from "@fluentui/react-icons";
import type { Contact } from "../bridge/types";
import { localNumber } from "../format/format";
import { type AddressBook } from "./addressBook";
import { useT } from "../store/context";
import { startEdge } from "../ui/common";
import type { PeopleList } from "./PeopleView";
import { usePeopleStyles as useStyles } from "./peopleStyles";

export function PeopleNav({
  list,
  book,
  frequent,
  onChoose: choose,
  onNewGroup,
}: {
  list: PeopleList;
  book: AddressBook | null;
  frequent: Contact[] | null;
  onChoose: (next: PeopleList) => void;
  onNewGroup: () => void;
}) {
  const { t, lang } = useT();
  const styles = useStyles();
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
  return (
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
          onClick={onNewGroup}
        />
      </div>
      {(book?.groups ?? []).map((g) =>
        navItem(g.name, list.kind === "group" && list.id === g.id, g.members.length, () => choose({ kind: "group", id: g.id }), g.id),
      )}
    </nav>
  );
}
