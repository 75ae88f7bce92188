// What the People screen and its editors decide without drawing: the
// frequent list and its junk check, the entries of a list, recent messages of
// a contact, and the book changes the screen and the editors make.
import type { Address, Contact, MessageSummary } from "../bridge/types";
import { isValidEmail } from "../format/format";
import {
  addressKey,
  cleanPerson,
  findAddressOwner,
  findPersonByEmail,
  groupNameTaken,
  mergePerson,
  newBookId,
  personDisplayName,
  renameInGroups,
  uniqueEmails,
  type AddressBook,
  type Group,
  type Person,
} from "./addressBook";

// ---- frequently contacted ------------------------------------------------------------

/** Mail that machines send: the local part, letters and digits only, names no-reply or the mailer daemon. */
export function isAutomatedAddress(email: string): boolean {
  const at = email.indexOf("@");
  const local = (at < 0 ? email : email.slice(0, at)).replace(/[^A-Za-z0-9]/g, "").toLowerCase();
  return local.includes("noreply") || local.includes("donotreply") || local === "mailerdaemon";
}

export interface FrequentSources {
  listContacts: () => Promise<Contact[]>;
  listMessages: (accountId: string, folder: string) => Promise<MessageSummary[]>;
  search: (accountId: string, query: string) => Promise<MessageSummary[]>;
}

export const JUNK_LISTING = 100;
export const JUNK_CHECKS = 30;

const holds = (m: MessageSummary, key: string) =>
  [m.from, ...m.to, ...m.cc].some((a) => a !== null && addressKey(a.email) === key);

/**
 * The frequent list: recent contacts without automated senders and without
 * senders seen only in junk. `accounts` pairs each account with its junk
 * folder's path (null without one). Failing calls count as no data, except a
 * failing search, which keeps its address: dropping someone needs proof.
 */
export async function frequentContacts(
  sources: FrequentSources,
  accounts: readonly { id: string; junk: string | null }[],
): Promise<Contact[]> {
  const all = await sources.listContacts().catch(() => [] as Contact[]);
  const contacts = all.filter((c) => !isAutomatedAddress(c.email));
  const keys = new Set(contacts.map((c) => addressKey(c.email)));

  const junkAccounts = accounts.filter((a): a is { id: string; junk: string } => a.junk !== null);
  const listings = await Promise.all(
    junkAccounts.map((a) => sources.listMessages(a.id, a.junk).catch(() => [] as MessageSummary[])),
  );
  const noted: string[] = [];
  for (const list of listings) {
    for (const m of list) {
      const k = m.from ? addressKey(m.from.email) : "";
      if (k !== "" && keys.has(k) && !noted.includes(k)) noted.push(k);
    }
  }

  const checked = noted.slice(0, JUNK_CHECKS);
  const junkOnly = new Set<string>();
  await Promise.all(
    checked.map(async (key) => {
      const answers = await Promise.all(
        accounts.map((a) =>
          sources.search(a.id, key).then(
            (results) => results.some((m) => m.folder !== a.junk && holds(m, key)),
            () => true,
          ),
        ),
      );
      if (!answers.some(Boolean)) junkOnly.add(key);
    }),
  );
  return contacts.filter((c) => !junkOnly.has(addressKey(c.email)));
}

// ---- entries of a list ---------------------------------------------------------------

export type Selection = { kind: "person"; id: string } | { kind: "email"; email: string } | null;

export interface Entry {
  key: string;
  label: string;
  second: string;
  colorKey: string;
  favorite: boolean;
  /** The address an entry of a frequent or group list stands for. */
  email: string | null;
  person: Person | null;
}

export const selectionKey = (s: Selection) =>
  s === null ? null : s.kind === "person" ? `p:${s.id}` : `e:${addressKey(s.email)}`;

export function personEntry(person: Person): Entry {
  const work = [person.jobTitle, person.company].filter((v) => v.trim() !== "").join(" · ");
  return {
    key: `p:${person.id}`,
    label: personDisplayName(person),
    second: work || person.emails[0] || person.phones[0] || "",
    colorKey: person.emails[0] || person.name,
    favorite: person.favorite,
    email: null,
    person,
  };
}

/** An address as an entry: the saved person's name, else the recent name, else the address. */
export function addressEntry(email: string, book: AddressBook, recentNames: ReadonlyMap<string, string | null>): Entry {
  const person = findPersonByEmail(book, email) ?? null;
  const recent = recentNames.get(addressKey(email)) || "";
  if (person) {
    return {
      key: `p:${person.id}`,
      label: personDisplayName(person),
      second: person.name.trim() !== "" ? email : "",
      colorKey: email,
      favorite: person.favorite,
      email,
      person,
    };
  }
  return {
    key: `e:${addressKey(email)}`,
    label: recent || email,
    second: recent ? email : "",
    colorKey: email,
    favorite: false,
    email,
    person: null,
  };
}

export function entryMatches(entry: Entry, query: string): boolean {
  const q = query.trim().toLowerCase();
  return q === "" || entry.label.toLowerCase().includes(q) || (entry.email ?? "").toLowerCase().includes(q);
}

export const entrySelection = (entry: Entry): Selection =>
  entry.person ? { kind: "person", id: entry.person.id } : { kind: "email", email: entry.email ?? "" };

/** The selection as shown: none while the search hides it. */
export function shownSelection(selection: Selection, entries: readonly Entry[]): Selection {
  const key = selectionKey(selection);
  return key !== null && entries.some((e) => e.key === key) ? selection : null;
}

export function telHref(phone: string): string {
  return `tel:${phone.replace(/[^0-9+]/g, "")}`;
}

// ---- recent messages of a contact ----------------------------------------------------

export const RECENT_ADDRESSES = 3;
export const RECENT_KEPT = 8;

export async function recentMessages(
  search: (query: string) => Promise<MessageSummary[]>,
  emails: readonly string[],
): Promise<MessageSummary[]> {
  const found = await Promise.all(
    emails.slice(0, RECENT_ADDRESSES).map((e) => search(e).catch(() => [] as MessageSummary[])),
  );
  const seen = new Set<string>();
  const merged: MessageSummary[] = [];
  for (const m of found.flat()) {
    const k = `${m.folder}\u0001${m.uid}`;
    if (seen.has(k)) continue;
    seen.add(k);
    merged.push(m);
  }
  const time = (m: MessageSummary) => {
    const v = Date.parse(m.date);
    return Number.isNaN(v) ? 0 : v;
  };
  return merged.sort((a, b) => time(b) - time(a)).slice(0, RECENT_KEPT);
}

// ---- book changes of the screen -------------------------------------------------------

export function toggleFavorite(book: AddressBook, id: string): AddressBook {
  return { ...book, people: book.people.map((p) => (p.id === id ? { ...p, favorite: !p.favorite } : p)) };
}

/** Removes a person and, from every group, each of its addresses. */
export function deletePerson(book: AddressBook, id: string): AddressBook {
  const person = book.people.find((p) => p.id === id);
  if (!person) return book;
  const keys = new Set(person.emails.map(addressKey));
  return {
    people: book.people.filter((p) => p.id !== id),
    groups: book.groups.map((g) =>
      g.members.some((m) => keys.has(addressKey(m))) ? { ...g, members: g.members.filter((m) => !keys.has(addressKey(m))) } : g,
    ),
  };
}

export function deleteGroup(book: AddressBook, id: string): AddressBook {
  return { ...book, groups: book.groups.filter((g) => g.id !== id) };
}

/** The position the member had, for Undo; -1 when the group or the member is not there. */
export function memberPosition(book: AddressBook, groupId: string, email: string): number {
  const g = book.groups.find((x) => x.id === groupId);
  return g ? g.members.findIndex((m) => addressKey(m) === addressKey(email)) : -1;
}

export function removeMember(book: AddressBook, groupId: string, email: string): AddressBook {
  return {
    ...book,
    groups: book.groups.map((g) =>
      g.id === groupId ? { ...g, members: g.members.filter((m) => addressKey(m) !== addressKey(email)) } : g,
    ),
  };
}

/** Puts a removed member back where it was, unless the group is gone or has it again. */
export function restoreMember(book: AddressBook, groupId: string, email: string, position: number): AddressBook {
  const g = book.groups.find((x) => x.id === groupId);
  if (!g || g.members.some((m) => addressKey(m) === addressKey(email))) return book;
  const members = [...g.members];
  members.splice(Math.max(0, Math.min(position, members.length)), 0, email);
  return { ...book, groups: book.groups.map((x) => (x.id === groupId ? { ...x, members } : x)) };
}

// ---- the contact editor ------------------------------------------------------------------

export type ContactDraft = Omit<Person, "id" | "favorite">;

export function emptyDraft(prefill?: { name?: string | null; email?: string | null }): ContactDraft {
  return {
    name: prefill?.name ?? "",
    emails: [prefill?.email ?? ""],
    phones: [""],
    company: "",
    jobTitle: "",
    notes: "",
  };
}

export function draftOf(person: Person): ContactDraft {
  return {
    name: person.name,
    emails: person.emails.length ? [...person.emails] : [""],
    phones: person.phones.length ? [...person.phones] : [""],
    company: person.company,
    jobTitle: person.jobTitle,
    notes: person.notes,
  };
}

/** The other saved person holding one of the draft's valid addresses, and the first such address. */
export function draftClash(
  book: AddressBook,
  draft: ContactDraft,
  editingId?: string,
): { person: Person; email: string } | null {
  const valid = draft.emails.map((e) => e.trim()).filter((e) => e !== "" && isValidEmail(e));
  const person = findAddressOwner(book, valid, editingId);
  if (!person) return null;
  const keys = new Set(person.emails.map(addressKey));
  return { person, email: valid.find((e) => keys.has(addressKey(e)))! };
}

const cleanedDraft = (draft: ContactDraft, id: string, favorite: boolean): Person =>
  cleanPerson({ ...draft, id, favorite });

/** The book with the draft saved; `id` is the person's, kept or new. */
export function saveContact(
  book: AddressBook,
  draft: ContactDraft,
  editingId: string | null,
  makeId: () => string = () => newBookId("p"),
): { book: AddressBook; id: string } {
  const old = editingId ? book.people.find((p) => p.id === editingId) : undefined;
  if (!old) {
    const person = cleanedDraft(draft, makeId(), false);
    return { book: { ...book, people: [...book.people, person] }, id: person.id };
  }
  const person = cleanedDraft(draft, old.id, old.favorite);
  return {
    book: {
      people: book.people.map((p) => (p.id === old.id ? person : p)),
      groups: renameInGroups(book.groups, old.emails, person.emails),
    },
    id: old.id,
  };
}

/**
 * Merges the draft with the other person holding its address. A new contact
 * goes into the other person (whose values win); an edited one takes the
 * other person in (the draft's values win) and the other person goes.
 */
export function mergeContact(
  book: AddressBook,
  draft: ContactDraft,
  editingId: string | null,
  otherId: string,
): { book: AddressBook; id: string } | null {
  const other = book.people.find((p) => p.id === otherId);
  if (!other) return null;
  const old = editingId ? book.people.find((p) => p.id === editingId) : undefined;
  if (!old) {
    const merged = mergePerson(other, cleanedDraft(draft, "", false));
    return { book: { ...book, people: book.people.map((p) => (p.id === other.id ? merged : p)) }, id: other.id };
  }
  const edited = cleanedDraft(draft, old.id, old.favorite || other.favorite);
  const merged = mergePerson(edited, other);
  return {
    book: {
      people: book.people.filter((p) => p.id !== other.id).map((p) => (p.id === old.id ? merged : p)),
      groups: renameInGroups(book.groups, old.emails, edited.emails),
    },
    id: old.id,
  };
}

// ---- the group editor ---------------------------------------------------------------------

export interface GroupProblems {
  name: "ctErrGroupName" | "ctErrGroupTaken" | null;
  members: "ctErrBadMembers" | null;
}

export function groupProblems(book: AddressBook, name: string, members: readonly Address[], editingId?: string): GroupProblems {
  return {
    name: name.trim() === "" ? "ctErrGroupName" : groupNameTaken(book, name, editingId) ? "ctErrGroupTaken" : null,
    members: members.some((m) => !isValidEmail(m.email)) ? "ctErrBadMembers" : null,
  };
}

export function saveGroup(
  book: AddressBook,
  editingId: string | null,
  name: string,
  members: readonly Address[],
  makeId: () => string = () => newBookId("g"),
): { book: AddressBook; id: string } {
  const exists = editingId !== null && book.groups.some((g) => g.id === editingId);
  const group: Group = { id: exists ? editingId! : makeId(), name: name.trim(), members: uniqueEmails(members.map((m) => m.email)) };
  return {
    book: { ...book, groups: exists ? book.groups.map((g) => (g.id === group.id ? group : g)) : [...book.groups, group] },
    id: group.id,
  };
}
