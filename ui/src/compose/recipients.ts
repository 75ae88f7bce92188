// What the recipient field suggests and how typed text becomes addresses.
import type { Address, Contact } from "../bridge/types";
import { parseAddressList } from "../format/format";
import { groupMemberAddresses, personDisplayName, type AddressBook, type Group } from "../people/addressBook";

export const MAX_SUGGESTIONS = 8;
export const MAX_GROUPS = 3;

export type Suggestion =
  | { kind: "group"; value: string; group: Group }
  | { kind: "address"; value: string; name: string | null; email: string };

const lower = (s: string | null | undefined) => (s ?? "").toLowerCase();

export function buildSuggestions(query: string, book: AddressBook | null, contacts: readonly Contact[]): Suggestion[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [];
  const out: Suggestion[] = [];
  const seen = new Set<string>();
  const add = (name: string | null, email: string) => {
    const key = lower(email);
    if (seen.has(key) || out.length >= MAX_SUGGESTIONS) return;
    seen.add(key);
    out.push({ kind: "address", value: email, name: name || null, email });
  };
  for (const g of book?.groups ?? []) {
    if (out.length >= MAX_GROUPS) break;
    if (lower(g.name).includes(q)) out.push({ kind: "group", value: "group:" + g.id, group: g });
  }
  for (const p of book?.people ?? []) {
    const matches = lower(p.name).includes(q) || lower(p.company).includes(q);
    for (const email of p.emails) if (matches || lower(email).includes(q)) add(personDisplayName(p), email);
  }
  for (const c of contacts) add(c.name, c.email);
  return out;
}

/** The suggestions shown: addresses already chosen are left out, groups always stay. */
export function shownSuggestions(list: readonly Suggestion[], value: readonly Address[]): Suggestion[] {
  const chosen = new Set(value.map((a) => lower(a.email)));
  return list.filter((s) => s.kind === "group" || !chosen.has(lower(s.email)));
}

export function addAddresses(value: readonly Address[], list: readonly Address[]): Address[] {
  const out = [...value];
  const have = new Set(value.map((a) => lower(a.email)));
  for (const a of list) {
    const key = lower(a.email);
    if (have.has(key)) continue;
    have.add(key);
    out.push(a);
  }
  return out;
}

/** Inside an open double quote: after dropping escaped characters, the quotes are odd. */
export function inOpenQuote(text: string): boolean {
  return (text.replace(/\\[\s\S]/g, "").match(/"/g)?.length ?? 0) % 2 === 1;
}

/** A typed text: addresses to add once it ends with a separator outside quotes, else the new query. */
export function readTyped(text: string): { add: Address[] } | { query: string } {
  if (/[,;]\s*$/.test(text) && !inOpenQuote(text)) return { add: parseAddressList(text) };
  return { query: text };
}

/** The value after choosing a suggestion (or clicking a chip, which names its address). */
export function chooseSuggestion(
  value: readonly Address[],
  choice: Suggestion,
  book: AddressBook | null,
  contacts: readonly Contact[],
): Address[] {
  if (choice.kind === "group") {
    const recent = new Map(contacts.map((c) => [lower(c.email), c.name] as const));
    return addAddresses(value, groupMemberAddresses(choice.group, book ?? { people: [], groups: [] }, recent));
  }
  if (value.some((a) => a.email === choice.email)) return value.filter((a) => a.email !== choice.email);
  return addAddresses(value, [{ name: choice.name, email: choice.email }]);
}
