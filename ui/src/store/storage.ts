// Local storage of the interface: the preferences record and the small lists
// it keeps for itself. Storage that can't be read or written never stops the
// interface: reads fall back to defaults, failed writes are dropped.

export const PREFS_KEY = "ovelta.prefs.v1";
export const OLD_PREFS_KEY = "narvo.prefs.v1";
export const DISMISSED_KEY = "ovelta.dismissedAnnouncements";
export const OLD_DISMISSED_KEY = "narvo.dismissedAnnouncements";
export const RECEIPTS_KEY = "ovelta.receiptsAnswered.v1";
export const RECENT_SEARCHES_KEY = "ovelta.recentSearches.v1";

export const RECEIPTS_LIMIT = 2000;
export const RECENT_SEARCHES_LIMIT = 8;

function storage(): Storage | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

export function readKey(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // full or refused: the value in memory still counts
  }
}

function removeKey(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // ignored like every other storage failure
  }
}

/** Reads a key, moving a value left under its older name to the current one. */
export function readWithMigration(key: string, oldKey: string): string | null {
  const current = readKey(key);
  if (current !== null) return current;
  const old = readKey(oldKey);
  if (old === null) return null;
  writeKey(key, old);
  removeKey(oldKey);
  return old;
}

function parseJson(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

// ---------------------------------------------------------------- answered read receipts

export function receiptEntry(accountEmail: string, messageId: string): string {
  return `${accountEmail.trim().toLowerCase()}\u0001${messageId.trim()}`;
}

function readReceiptList(): string[] {
  const v = parseJson(readKey(RECEIPTS_KEY));
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

export function receiptAnswered(accountEmail: string, messageId: string | null | undefined): boolean {
  if (!messageId || messageId.trim() === "") return false;
  return readReceiptList().includes(receiptEntry(accountEmail, messageId));
}

export function rememberReceiptAnswered(accountEmail: string, messageId: string | null | undefined): void {
  if (!messageId || messageId.trim() === "") return;
  const entry = receiptEntry(accountEmail, messageId);
  const list = readReceiptList().filter((e) => e !== entry);
  list.push(entry);
  writeKey(RECEIPTS_KEY, JSON.stringify(list.slice(-RECEIPTS_LIMIT)));
}

// ---------------------------------------------------------------- recent searches

const accountKey = (email: string) => email.trim().toLowerCase();

function readRecentAll(): Record<string, string[]> {
  const v = parseJson(readKey(RECENT_SEARCHES_KEY));
  const out: Record<string, string[]> = {};
  if (!isPlainObject(v)) return out;
  for (const [k, list] of Object.entries(v)) {
    if (!Array.isArray(list)) continue;
    out[k] = list
      .filter((x): x is string => typeof x === "string" && x.trim() !== "")
      .slice(0, RECENT_SEARCHES_LIMIT);
  }
  return out;
}

export function recentSearches(accountEmail: string): string[] {
  return readRecentAll()[accountKey(accountEmail)] ?? [];
}

export function rememberSearch(accountEmail: string, text: string): string[] {
  const all = readRecentAll();
  const key = accountKey(accountEmail);
  const t = text.trim();
  if (t === "") return all[key] ?? [];
  const list = [t, ...(all[key] ?? []).filter((x) => x !== t)].slice(0, RECENT_SEARCHES_LIMIT);
  all[key] = list;
  writeKey(RECENT_SEARCHES_KEY, JSON.stringify(all));
  return list;
}

export function forgetSearches(accountEmail: string): void {
  const all = readRecentAll();
  delete all[accountKey(accountEmail)];
  writeKey(RECENT_SEARCHES_KEY, JSON.stringify(all));
}

// ---------------------------------------------------------------- dismissed announcements

export function dismissedAnnouncements(): string[] {
  const v = parseJson(readWithMigration(DISMISSED_KEY, OLD_DISMISSED_KEY));
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

/** Keeps exactly the ids of the current fetch, so ids the service dropped go too. */
export function dismissAnnouncements(ids: readonly string[]): void {
  writeKey(DISMISSED_KEY, JSON.stringify([...ids]));
}
