// The input for a list of addresses: typed text, suggestions from the address
// book and the recent contacts, chips for the chosen addresses.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Tag, TagPicker, TagPickerControl, TagPickerGroup, TagPickerInput, TagPickerList, TagPickerOption, tokens } from "@fluentui/react-components";
import { People20Regular } from "@fluentui/react-icons";
import type { Address, Contact } from "../bridge/types";
import { addressLabel, isValidEmail, parseAddressList } from "../format/format";
import { addAddresses, buildSuggestions, chooseSuggestion, readTyped, shownSuggestions } from "./recipients";
import { useMail, useStore, useT } from "../store/context";
import { PersonAvatar } from "../ui/common";

export interface RecipientFieldProps {
  value: Address[];
  onChange: (value: Address[]) => void;
  autoFocus?: boolean;
  label: string;
}

export function RecipientField({ value, onChange, autoFocus, label }: RecipientFieldProps) {
  const store = useStore();
  const { t } = useT();
  const api = useMail((s) => s.api);
  const book = useMail((s) => s.addressBook);
  const [query, setQuery] = useState("");
  const [contacts, setContacts] = useState<Contact[]>([]);
  const [open, setOpen] = useState(false);
  const asked = useRef("");
  const input = useRef<HTMLInputElement>(null);
  // Backspace in the empty input: the picker moves the focus to the last chip
  // as that chip goes, so the focus comes back to the input once it is gone.
  const refocus = useRef(false);
  useLayoutEffect(() => {
    if (!refocus.current) return;
    refocus.current = false;
    input.current?.focus();
  }, [value]);

  useEffect(() => {
    const q = query.trim();
    asked.current = q;
    if (q === "") {
      setContacts([]);
      return;
    }
    void store.loadAddressBook().catch(() => undefined);
    if (!api) return;
    api.listContacts(q).then(
      (found) => {
        if (asked.current === q) setContacts(Array.isArray(found) ? found.slice(0, 8) : []);
      },
      () => undefined,
    );
  }, [query, api, store]);

  useEffect(() => {
    if (autoFocus) input.current?.focus();
  }, [autoFocus]);

  const all = useMemo(() => buildSuggestions(query, book, contacts), [query, book, contacts]);
  const shown = shownSuggestions(all, value);

  const add = (list: Address[]) => {
    if (list.length) onChange(addAddresses(value, list));
    setQuery("");
  };
  const addQuery = () => {
    if (query.trim() !== "") add(parseAddressList(query));
  };

  return (
    <TagPicker
      open={open && shown.length > 0}
      onOpenChange={(_, d) => setOpen(d.open)}
      selectedOptions={value.map((a) => a.email)}
      onOptionSelect={(_, d) => {
        const choice = all.find((s) => s.value === d.value) ?? value.find((a) => a.email === d.value);
        if (!choice) return;
        const suggestion = "kind" in choice ? choice : { kind: "address" as const, value: choice.email, name: choice.name, email: choice.email };
        onChange(chooseSuggestion(value, suggestion, book, contacts));
        setQuery("");
      }}
      appearance="filled-lighter"
      size="medium"
    >
      <TagPickerControl expandIcon={null} aria-label={label} style={{ minHeight: 32, minWidth: 0, border: "none", background: "transparent", flex: 1 }}>
        <TagPickerGroup aria-label={label} style={{ minWidth: 0, maxWidth: "100%" }}>
          {value.map((a) => (
            <Tag
              key={a.email}
              value={a.email}
              shape="rounded"
              size="small"
              title={a.email}
              media={<PersonAvatar name={a.name} address={a.email} size={20} />}
              // A chip is never wider than its field: a long name ends in an ellipsis, at
              // the end of the name's own direction.
              primaryText={{ dir: "auto", style: { minWidth: 0, overflow: "hidden", textOverflow: "ellipsis" } }}
              style={{ maxWidth: "min(260px, 100%)", minWidth: 0, gridTemplateColumns: "auto minmax(0, 1fr) auto", ...(isValidEmail(a.email) ? {} : { color: tokens.colorPaletteRedForeground1 }) }}
              data-invalid={isValidEmail(a.email) ? undefined : ""}
            >
              {addressLabel(a)}
            </Tag>
          ))}
        </TagPickerGroup>
        <TagPickerInput
          ref={input}
          aria-label={label}
          value={query}
          style={{ minWidth: 80 }}
          onChange={(e) => {
            const typed = readTyped(e.target.value);
            if ("add" in typed) add(typed.add);
            else {
              setQuery(typed.query);
              setOpen(true);
            }
          }}
          onKeyDown={(e) => {
            if ((e.key === "Enter" || e.key === "Tab") && query.trim() !== "" && all.length === 0) {
              if (e.key === "Enter") e.preventDefault();
              addQuery();
            } else if (e.key === "Backspace" && query === "" && value.length > 0) {
              refocus.current = true;
              onChange(value.slice(0, -1));
            }
          }}
          onBlur={() => {
            addQuery();
            setOpen(false);
          }}
        />
      </TagPickerControl>
      <TagPickerList>
        {shown.map((s) =>
          s.kind === "group" ? (
            <TagPickerOption
              key={s.value}
              value={s.value}
              text={s.group.name}
              media={
                <span style={{ width: 28, height: 28, display: "inline-flex", alignItems: "center", justifyContent: "center", borderRadius: 4, background: tokens.colorBrandBackground2, color: tokens.colorBrandForeground1 }}>
                  <People20Regular />
                </span>
              }
              secondaryContent={t("ctMembersCount", { n: s.group.members.length })}
            >
              {s.group.name}
            </TagPickerOption>
          ) : (
            <TagPickerOption
              key={s.value}
              value={s.value}
              text={s.name || s.email}
              media={<PersonAvatar name={s.name || s.email} address={s.email} size={28} />}
              secondaryContent={<span dir="ltr">{s.email}</span>}
            >
              <span dir="auto">{s.name || s.email}</span>
            </TagPickerOption>
          ),
        )}
      </TagPickerList>
    </TagPicker>
  );
}
