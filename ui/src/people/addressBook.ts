// The address book's meaning: the native side only stores the document.
import type { Address } from "../bridge/types";
import { isValidEmail } from "../format/format";

export interface Person {
  id: string;
  name: string;
  emails: string[];
  phones: string[];
  company: string;
  jobTitle: string;
  notes: string;
  favorite: boolean;
}

export interface Group {
  id: string;
  name: string;
  members: string[];
}

export interface AddressBook {
  people: Person[];
  groups: Group[];
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function newBookId(prefix: "p" | "g"): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return `${prefix}-${uuid.replace(/-/g, "").slice(0, 12)}`;
  let s = "";
  while (s.length < 12) s += Math.floor(Math.random() * 36).toString(36);
  return `${prefix}-${s}`;
}

export const addressKey = (email: string) => email.trim().toLowerCase();
export const phoneKey = (phone: string) => phone.replace(/[^0-9+]/g, "");
export const nameKey = (name: string) => name.trim().replace(/\s+/g, " ").toLowerCase();

function samePhone(a: string, b: string): boolean {
  const ka = phoneKey(a);
  const kb = phoneKey(b);
  if (ka === "" || kb === "") return a.trim().toLowerCase() === b.trim().toLowerCase();
  return ka === kb;
}

export function uniqueEmails(list: readonly string[]): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const e of list) {
    const t = e.trim();
    if (t === "" || seen.has(addressKey(t))) continue;
    seen.add(addressKey(t));
    out.push(t);
  }
  return out;
}

export function uniquePhones(list: readonly string[]): string[] {
  const out: string[] = [];
  for (const p of list) {
    const t = p.trim();
    if (t !== "" && !out.some((q) => samePhone(q, t))) out.push(t);
  }
  return out;
}

export function normalizeAddressBook(value: unknown): AddressBook {
  if (!isRecord(value)) return { people: [], groups: [] };
  const used = new Set<string>();
  const claim = (id: unknown, prefix: "p" | "g") => {
    let chosen = typeof id === "string" ? id.trim() : "";
    if (chosen === "" || used.has(chosen)) {
      do chosen = newBookId(prefix);
      while (used.has(chosen));
    }
    used.add(chosen);
    return chosen;
  };
  const people: Person[] = [];
  for (const p of Array.isArray(value.people) ? value.people : []) {
    if (!isRecord(p)) continue;
    const person = {
      name: text(p.name),
      emails: uniqueEmails(texts(p.emails)),
      phones: uniquePhones(texts(p.phones)),
      company: text(p.company),
      jobTitle: text(p.jobTitle),
      notes: text(p.notes),
      favorite: p.favorite === true,
    };
    if (person.name === "" && person.emails.length === 0) continue;
    people.push({ id: claim(p.id, "p"), ...person });
  }
  const groups: Group[] = [];
  for (const g of Array.isArray(value.groups) ? value.groups : []) {
    if (!isRecord(g) || text(g.name) === "") continue;
    groups.push({ id: claim(g.id, "g"), name: text(g.name), members: uniqueEmails(texts(g.members)) });
  }
  return { people, groups };
}

export function personDisplayName(p: Pick<Person, "name" | "emails" | "phones">): string {
  return p.name.trim() || p.emails[0] || p.phones[0] || "";
}

export function findPersonByEmail(book: AddressBook, email: string): Person | undefined {
  const k = addressKey(email);
  if (k === "") return undefined;
  return book.people.find((p) => p.emails.some((e) => addressKey(e) === k));
}

export function findAddressOwner(book: AddressBook, emails: readonly string[], exceptId?: string): Person | undefined {
  const keys = new Set(emails.map(addressKey).filter((k) => k !== ""));
  return book.people.find((p) => p.id !== exceptId && p.emails.some((e) => keys.has(addressKey(e))));
}

export function groupsOfPerson(book: AddressBook, person: Pick<Person, "emails">): Group[] {
  const keys = new Set(person.emails.map(addressKey));
  return book.groups.filter((g) => g.members.some((m) => keys.has(addressKey(m))));
}

export function personMatches(person: Person, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return true;
  return [person.name, person.company, ...person.emails].some((v) => v.toLowerCase().includes(q));
}

const normalizeLines = (s: string) => s.replace(/\r\n?/g, "\n");

export function mergePerson(existing: Person, incoming: Omit<Person, "id" | "favorite"> & Partial<Person>): Person {
  const oldNotes = existing.notes.trim();
  const newNotes = (incoming.notes ?? "").trim();
  let notes = existing.notes;
  if (newNotes !== "" && !normalizeLines(existing.notes).includes(normalizeLines(newNotes))) {
    notes = oldNotes === "" ? newNotes : `${oldNotes}\n${newNotes}`;
  }
  return {
    id: existing.id,
    favorite: existing.favorite,
    name: existing.name.trim() || incoming.name || "",
    company: existing.company.trim() || incoming.company || "",
    jobTitle: existing.jobTitle.trim() || incoming.jobTitle || "",
    emails: uniqueEmails([...existing.emails, ...(incoming.emails ?? [])]),
    phones: uniquePhones([...existing.phones, ...(incoming.phones ?? [])]),
    notes,
  };
}

export function checkPerson(person: Pick<Person, "name" | "emails">): { empty: boolean; badEmails: number[]; ok: boolean } {
  const empty = person.name.trim() === "" && person.emails.every((e) => e.trim() === "");
  const badEmails = person.emails.flatMap((e, i) => (e.trim() !== "" && !isValidEmail(e) ? [i] : []));
  return { empty, badEmails, ok: !empty && badEmails.length === 0 };
}

export function cleanPerson(person: Person): Person {
  return {
    ...person,
    name: person.name.trim().replace(/\s+/g, " "),
    emails: uniqueEmails(person.emails),
    phones: uniquePhones(person.phones),
    company: person.company.trim(),
    jobTitle: person.jobTitle.trim(),
    notes: person.notes.trim(),
  };
}

export function groupMemberAddresses(
  group: Group,
  book: AddressBook,
  recentNames?: ReadonlyMap<string, string | null> | null,
): Address[] {
  return group.members.map((email) => {
    const owner = findPersonByEmail(book, email);
    const name = owner?.name.trim() || recentNames?.get(addressKey(email)) || null;
    return { name: name || null, email };
  });
}

export function groupNameTaken(book: AddressBook, name: string, exceptId?: string): boolean {
  const k = name.trim().toLowerCase();
  return book.groups.some((g) => g.id !== exceptId && g.name.trim().toLowerCase() === k);
}

export function renameInGroups(groups: Group[], oldEmails: readonly string[], newEmails: readonly string[]): Group[] {
  const newKeys = new Set(newEmails.map(addressKey));
  let changed = false;
  let next = groups.map((g) => ({ ...g, members: [...g.members] }));
  oldEmails.forEach((old, i) => {
    const replacement = (newEmails[i] ?? "").trim();
    const ok = addressKey(old);
    if (replacement === "" || newKeys.has(ok) || ok === addressKey(replacement)) return;
    next = next.map((g) => {
      if (!g.members.some((m) => addressKey(m) === ok)) return g;
      changed = true;
      return { ...g, members: g.members.map((m) => (addressKey(m) === ok ? replacement : m)) };
    });
  });
  if (!changed) return groups;
  return next.map((g) => ({ ...g, members: uniqueEmails(g.members) }));
}

/** The index letter of a name: its first letter without marks, upper-cased, or "#". */
export function indexLetter(name: string): string {
  const first = [
    ...name
      .trim()
      .normalize("NFD")
      .replace(/[\u064B-\u0670\u0300-\u036F]/g, ""),
  ][0];
  if (!first || !/\p{L}/u.test(first)) return "#";
  return first.toUpperCase();
}

const isArabicLetter = (c: string) => /[\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF]/.test(c);

export function groupByLetter<T>(items: readonly T[], textOf: (item: T) => string, lang: string): { letter: string; items: T[] }[] {
  const own = (letter: string) => (lang === "ar" ? isArabicLetter(letter) : !isArabicLetter(letter));
  const rank = (letter: string) => (letter === "#" ? 2 : own(letter) ? 0 : 1);
  const collator = new Intl.Collator(lang === "ar" ? "ar" : "en", { sensitivity: "base", numeric: true });
  const sorted = [...items].sort((a, b) => {
    const la = indexLetter(textOf(a));
    const lb = indexLetter(textOf(b));
    return rank(la) - rank(lb) || collator.compare(textOf(a), textOf(b));
  });
  const out: { letter: string; items: T[] }[] = [];
  for (const item of sorted) {
    const letter = indexLetter(textOf(item));
    let bucket = out.find((b) => b.letter === letter);
    if (!bucket) {
      bucket = { letter, items: [] };
      out.push(bucket);
    }
    bucket.items.push(item);
  }
  return out;
}

export function splitName(name: string): { family: string; given: string } {
  const words = name.trim().split(/\s+/).filter((w) => w !== "");
  if (words.length < 2) return { family: "", given: words[0] ?? "" };
  return { family: words[words.length - 1], given: words.slice(0, -1).join(" ") };
}

export type IncomingPerson = Omit<Person, "id" | "favorite"> & Partial<Pick<Person, "id" | "favorite">>;

export function importPeople(
  book: AddressBook,
  incoming: readonly IncomingPerson[],
  makeId: () => string = () => newBookId("p"),
): { book: AddressBook; added: number; merged: number } {
  const people = book.people.map((p) => ({ ...p }));
  let added = 0;
  let merged = 0;
  const byAddress = new Map<string, Person>();
  const byName = new Map<string, Person>();
  const index = (p: Person) => {
    for (const e of p.emails) byAddress.set(addressKey(e), p);
    if (p.emails.length === 0 && p.name.trim() !== "" && !byName.has(nameKey(p.name))) byName.set(nameKey(p.name), p);
  };
  people.forEach(index);

  for (const raw of incoming) {
    const emails = uniqueEmails(raw.emails.filter((e) => isValidEmail(e)));
    const person = { ...raw, emails, phones: uniquePhones(raw.phones) };
    const matches: Person[] = [];
    for (const e of emails) {
      const owner = byAddress.get(addressKey(e));
      if (owner && !matches.includes(owner)) matches.push(owner);
    }
    const target =
      matches[0] ?? (emails.length === 0 && person.name.trim() !== "" ? byName.get(nameKey(person.name)) : undefined);
    if (target) {
      const mergedPerson = mergePerson(target, person);
      Object.assign(target, mergedPerson);
      const held = new Set(target.emails.map(addressKey));
      for (const other of matches.slice(1)) {
        const left = other.emails.filter((e) => !held.has(addressKey(e)));
        if (left.length === 0 && other.name.trim() === "") {
          // Without a name or an address the person would not survive the next
          // load: the phones, company and notes go to the person now holding
          // the addresses instead of vanishing.
          Object.assign(target, mergePerson(target, other), { favorite: target.favorite || other.favorite });
          people.splice(people.indexOf(other), 1);
        } else {
          other.emails = left;
        }
      }
      index(target);
      merged += 1;
    } else {
      const fresh: Person = {
        id: makeId(),
        name: person.name ?? "",
        emails,
        phones: person.phones,
        company: person.company ?? "",
        jobTitle: person.jobTitle ?? "",
        notes: person.notes ?? "",
        favorite: false,
      };
      people.push(fresh);
      index(fresh);
      added += 1;
    }
  }
  return { book: { people, groups: book.groups }, added, merged };
}
