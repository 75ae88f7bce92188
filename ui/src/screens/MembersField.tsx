// A list of addresses typed or chosen from the address book and the recent
// contacts, shown as removable chips. Takes the props of the compose form's
// recipient field, so that one can stand in for the other.
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { Button, makeStyles, tokens } from "@fluentui/react-components";
import { Dismiss12Regular } from "@fluentui/react-icons";
import type { Address, Contact } from "../bridge/types";
import { addressLabel, isValidEmail, parseAddressList } from "../format/format";
import { addressKey, personDisplayName, type AddressBook } from "../mail/addressBook";
import { useMail, useStore } from "../store/context";
import { PersonAvatar } from "./common";

export const MAX_SUGGESTIONS = 8;

/** People and recent contacts for a query, address book first, each address once. */
export function memberSuggestions(book: AddressBook | null, contacts: readonly Contact[], query: string): Address[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [];
  const out: Address[] = [];
  const add = (a: Address) => {
    if (out.length < MAX_SUGGESTIONS && !out.some((o) => addressKey(o.email) === addressKey(a.email))) out.push(a);
  };
  for (const p of book?.people ?? []) {
    const matches = p.name.toLowerCase().includes(q) || p.company.toLowerCase().includes(q);
    for (const e of p.emails) if (matches || e.toLowerCase().includes(q)) add({ name: personDisplayName(p), email: e });
  }
  for (const c of contacts) add({ name: c.name, email: c.email });
  return out;
}

/** The value with new addresses appended, each address once. */
export function addAddresses(value: readonly Address[], added: readonly Address[]): Address[] {
  const out = [...value];
  for (const a of added) if (!out.some((o) => addressKey(o.email) === addressKey(a.email))) out.push(a);
  return out;
}

/** Whether the text ends a list item: a comma or semicolon outside an open quote. */
export function endsItem(text: string): boolean {
  if (!/[,;]\s*$/.test(text)) return false;
  const quotes = (text.replace(/\\./g, "").match(/"/g) ?? []).length;
  return quotes % 2 === 0;
}

const useStyles = makeStyles({
  frame: {
    display: "flex",
    flexWrap: "wrap",
    alignItems: "center",
    gap: "4px",
    minHeight: "32px",
    position: "relative",
  },
  chip: {
    display: "inline-flex",
    alignItems: "center",
    gap: "4px",
    maxWidth: "260px",
    padding: "1px 2px",
    paddingInlineStart: "2px",
    borderRadius: tokens.borderRadiusCircular,
    backgroundColor: tokens.colorNeutralBackground3,
    fontSize: tokens.fontSizeBase200,
  },
  chipText: { overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" },
  bad: { color: tokens.colorPaletteRedForeground1 },
  input: {
    flex: 1,
    minWidth: "160px",
    border: "none",
    outline: "none",
    background: "transparent",
    color: tokens.colorNeutralForeground1,
    font: "inherit",
    padding: "4px 2px",
  },
  // In the flow, under the input: a dialog's scrolling body would clip a list laid over it.
  list: {
    flexBasis: "100%",
    margin: 0,
    padding: "4px 0",
    listStyle: "none",
    backgroundColor: tokens.colorNeutralBackground1,
    boxShadow: tokens.shadow16,
    borderRadius: tokens.borderRadiusMedium,
  },
  option: { display: "flex", alignItems: "center", gap: "8px", padding: "6px 12px", cursor: "pointer" },
  active: { backgroundColor: tokens.colorSubtleBackgroundSelected },
  secondary: { fontSize: tokens.fontSizeBase200, color: tokens.colorNeutralForeground3 },
});

export function MembersField({
  value,
  onChange,
  autoFocus,
  label,
}: {
  value: Address[];
  onChange: (value: Address[]) => void;
  autoFocus?: boolean;
  label: string;
}) {
  const store = useStore();
  const styles = useStyles();
  const book = useMail((s) => s.addressBook);
  const api = useMail((s) => s.api);
  const [query, setQuery] = useState("");
  const [contacts, setContacts] = useState<Contact[]>([]);
  const [active, setActive] = useState(0);
  const [open, setOpen] = useState(false);
  const asked = useRef("");
  const listId = useId();

  useEffect(() => {
    const q = query.trim();
    asked.current = q;
    if (q === "") {
      setContacts([]);
      return;
    }
    void store.loadAddressBook();
    api?.listContacts(q).then(
      (found) => {
        if (asked.current === q) setContacts(found.slice(0, MAX_SUGGESTIONS));
      },
      () => undefined,
    );
  }, [query, api, store]);

  const all = useMemo(() => memberSuggestions(book, contacts, query), [book, contacts, query]);
  const shown = all.filter((s) => !value.some((v) => v.email === s.email));

  const add = (added: Address[]) => {
    if (added.length) onChange(addAddresses(value, added));
    setQuery("");
    setActive(0);
  };
  const choose = (a: Address) => {
    setOpen(false);
    add([a]);
  };
  const remove = (index: number) => onChange(value.filter((_, i) => i !== index));

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      if (!shown.length) return;
      e.preventDefault();
      setOpen(true);
      setActive((i) => (i + (e.key === "ArrowDown" ? 1 : shown.length - 1)) % shown.length);
    } else if ((e.key === "Enter" || e.key === "Tab") && query.trim() !== "") {
      if (open && shown[active]) {
        e.preventDefault();
        choose(shown[active]);
      } else if (all.length === 0) {
        if (e.key === "Enter") e.preventDefault();
        add(parseAddressList(query));
      } else if (e.key === "Enter") {
        // the query stays for the suggestions; it never submits the form
        e.preventDefault();
      }
    } else if (e.key === "Escape" && open) {
      e.stopPropagation();
      setOpen(false);
    } else if (e.key === "Backspace" && query === "" && value.length) {
      remove(value.length - 1);
    }
  };

  return (
    <div className={styles.frame} role="group" aria-label={label}>
      {value.map((a, i) => (
        <span key={`${a.email}\u0001${i}`} className={styles.chip} title={a.email}>
          <PersonAvatar name={a.name} address={a.email} size={20} />
          <span dir="auto" className={`${styles.chipText} ${isValidEmail(a.email) ? "" : styles.bad}`}>
            {addressLabel(a)}
          </span>
          <Button
            size="small"
            appearance="transparent"
            icon={<Dismiss12Regular />}
            aria-label={addressLabel(a)}
            style={{ minWidth: 20, width: 20, height: 20 }}
            onClick={() => remove(i)}
          />
        </span>
      ))}
      <input
        className={styles.input}
        aria-label={label}
        role="combobox"
        aria-expanded={open && shown.length > 0}
        aria-controls={listId}
        autoComplete="off"
        autoFocus={autoFocus}
        value={query}
        onChange={(e) => {
          const text = e.target.value;
          if (endsItem(text)) add(parseAddressList(text));
          else {
            setQuery(text);
            setActive(0);
            setOpen(true);
          }
        }}
        onKeyDown={onKey}
        onBlur={() => {
          setOpen(false);
          if (query.trim() !== "") add(parseAddressList(query));
        }}
      />
      {open && shown.length > 0 && (
        <ul id={listId} role="listbox" aria-label={label} className={styles.list}>
          {shown.map((s, i) => (
            <li
              key={s.email}
              role="option"
              aria-selected={i === active}
              className={`${styles.option} ${i === active ? styles.active : ""}`}
              onMouseDown={(e) => {
                e.preventDefault();
                choose(s);
              }}
              onMouseEnter={() => setActive(i)}
            >
              <PersonAvatar name={s.name} address={s.email} size={28} />
              <span style={{ display: "flex", flexDirection: "column", minWidth: 0 }}>
                <span dir="auto">{addressLabel(s)}</span>
                <span dir="ltr" className={styles.secondary}>
                  {s.email}
                </span>
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
