// The interface's own meaning kept in IMAP keywords: a pin, the categories and
// the snooze time. Keywords compare without letter case everywhere.
import type { FlagChange, MessageFlags } from "../bridge/types";
import type { TextKey } from "../texts/en";

export const PINNED_KEYWORD = "$Pinned";
export const CATEGORY_PREFIX = "$cat_";
export const SNOOZE_PREFIX = "$snz_";
export const MAX_KEYWORD_LENGTH = 50;
export const MAX_CATEGORY_BYTES = 28;
export const FALLBACK_CATEGORY_COLOR = "#8A8886";
export const NEW_CATEGORY_COLOR = "#0F6CBD";

export type BuiltInKey = "red" | "orange" | "yellow" | "green" | "blue" | "purple";

export interface Category {
  name: string;
  color: string;
  nameKey?: BuiltInKey;
}

export interface CategoryChip {
  name: string;
  label: string;
  color: string;
  known: boolean;
}

export const BUILT_IN_CATEGORIES: readonly { nameKey: BuiltInKey; name: string; color: string; ar: string }[] = [
  { nameKey: "red", name: "Red", color: "#C50F1F", ar: "أحمر" },
  { nameKey: "orange", name: "Orange", color: "#CA5010", ar: "برتقالي" },
  { nameKey: "yellow", name: "Yellow", color: "#F2B600", ar: "أصفر" },
  { nameKey: "green", name: "Green", color: "#107C10", ar: "أخضر" },
  { nameKey: "blue", name: "Blue", color: "#0F6CBD", ar: "أزرق" },
  { nameKey: "purple", name: "Purple", color: "#8764B8", ar: "بنفسجي" },
];

export const CATEGORY_COLORS: readonly { color: string; key: TextKey }[] = [
  { color: "#C50F1F", key: "colorRed" },
  { color: "#CA5010", key: "colorOrange" },
  { color: "#F2B600", key: "colorYellow" },
  { color: "#107C10", key: "colorGreen" },
  { color: "#0F6CBD", key: "colorBlue" },
  { color: "#8764B8", key: "colorPurple" },
  { color: "#8A8886", key: "colorGray" },
  { color: "#242424", key: "colorBlack" },
];

const BASE32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const utf8 = new TextEncoder();
const strictUtf8 = new TextDecoder("utf-8", { fatal: true });

function base32(bytes: Uint8Array): string {
  let out = "";
  let buffer = 0;
  let bits = 0;
  for (const b of bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += BASE32[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
    buffer &= (1 << bits) - 1;
  }
  if (bits > 0) out += BASE32[(buffer << (5 - bits)) & 31];
  return out;
}

function unbase32(code: string): Uint8Array | undefined {
  const out: number[] = [];
  let buffer = 0;
  let bits = 0;
  for (const c of code) {
    const v = BASE32.indexOf(c);
    if (v < 0) return undefined;
    buffer = (buffer << 5) | v;
    bits += 5;
    if (bits >= 8) {
      out.push((buffer >> (bits - 8)) & 255);
      bits -= 8;
    }
    buffer &= (1 << bits) - 1;
  }
  if (bits >= 5 || buffer !== 0) return undefined;
  return Uint8Array.from(out);
}

export function categoryKeyword(name: string): string {
  return CATEGORY_PREFIX + base32(utf8.encode(name));
}

export function categoryOfKeyword(keyword: string): string | undefined {
  if (keyword.length <= CATEGORY_PREFIX.length) return undefined;
  if (keyword.slice(0, CATEGORY_PREFIX.length).toLowerCase() !== CATEGORY_PREFIX.toLowerCase()) return undefined;
  const bytes = unbase32(keyword.slice(CATEGORY_PREFIX.length).toUpperCase());
  if (!bytes) return undefined;
  try {
    return strictUtf8.decode(bytes);
  } catch {
    return undefined;
  }
}

export function isValidCategoryName(name: string): boolean {
  return name !== "" && categoryKeyword(name).length <= MAX_KEYWORD_LENGTH;
}

export function categoryRoomLeft(name: string): number {
  return MAX_CATEGORY_BYTES - utf8.encode(name).length;
}

export function isCategoryColor(value: unknown): value is string {
  return typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value);
}

const builtInByKey = (key: unknown) => BUILT_IN_CATEGORIES.find((b) => b.nameKey === key);
const builtInByName = (name: string) => BUILT_IN_CATEGORIES.find((b) => b.name === name);

export function categoryLabel(category: Pick<Category, "name" | "nameKey">, lang: string): string {
  const b = builtInByKey(category.nameKey);
  if (!b) return category.name;
  return lang === "ar" ? b.ar : b.name;
}

export function accountCategories(account: { categories?: unknown } | null | undefined): Category[] {
  const stored = account?.categories;
  if (!Array.isArray(stored)) {
    return BUILT_IN_CATEGORIES.map(({ nameKey, name, color }) => ({ nameKey, name, color }));
  }
  const out: Category[] = [];
  const seen = new Set<string>();
  for (const entry of stored) {
    if (typeof entry !== "object" || entry === null) continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.name !== "string" || e.name.trim() === "" || seen.has(e.name)) continue;
    seen.add(e.name);
    const category: Category = { name: e.name, color: isCategoryColor(e.color) ? e.color : FALLBACK_CATEGORY_COLOR };
    const keyed = builtInByKey(e.nameKey);
    const nameKey = keyed && keyed.name === e.name ? keyed.nameKey : builtInByName(e.name)?.nameKey;
    if (nameKey) category.nameKey = nameKey;
    out.push(category);
  }
  return out;
}

export function categoryNameTaken(
  categories: readonly Category[],
  newName: string,
  lang: string,
  except?: Category | null,
): boolean {
  const wanted = categoryKeyword(newName.trim());
  return categories.some(
    (c) =>
      c !== except &&
      (categoryKeyword(c.name) === wanted || categoryKeyword(categoryLabel(c, lang)) === wanted),
  );
}

/** Whether a list may be saved: trimmed, valid, unique names and proper colours. */
export function isValidCategoryList(categories: readonly Category[]): boolean {
  const names = new Set<string>();
  for (const c of categories) {
    if (typeof c.name !== "string" || c.name !== c.name.trim() || !isValidCategoryName(c.name)) return false;
    if (names.has(c.name) || !isCategoryColor(c.color)) return false;
    names.add(c.name);
  }
  return true;
}

export function categoryChips(
  keywords: readonly string[] | null | undefined,
  categories: readonly Category[],
  lang: string,
): CategoryChip[] {
  if (!keywords || keywords.length === 0) return [];
  const held = new Map<string, string>();
  for (const k of keywords) {
    const name = categoryOfKeyword(k);
    if (name !== undefined && !held.has(k.toLowerCase())) held.set(k.toLowerCase(), name);
  }
  const chips: CategoryChip[] = [];
  for (const c of categories) {
    const key = categoryKeyword(c.name).toLowerCase();
    if (!held.has(key)) continue;
    held.delete(key);
    chips.push({ name: c.name, label: categoryLabel(c, lang), color: c.color, known: true });
  }
  for (const name of held.values()) {
    const b = builtInByName(name);
    chips.push({
      name,
      label: b ? categoryLabel(b, lang) : name,
      color: FALLBACK_CATEGORY_COLOR,
      known: false,
    });
  }
  return chips;
}

export function hasKeyword(keywords: readonly string[] | null | undefined, keyword: string): boolean {
  const k = keyword.toLowerCase();
  return (keywords ?? []).some((x) => x.toLowerCase() === k);
}

export function hasCategory(keywords: readonly string[] | null | undefined, name: string): boolean {
  return hasKeyword(keywords, categoryKeyword(name));
}

export function isPinned(flags: Pick<MessageFlags, "keywords"> | null | undefined): boolean {
  return hasKeyword(flags?.keywords, PINNED_KEYWORD);
}

/** The latest snooze time of a message, in milliseconds since 1970. */
export function snoozedUntil(flags: Pick<MessageFlags, "keywords"> | null | undefined): number | undefined {
  let latest: number | undefined;
  for (const k of flags?.keywords ?? []) {
    if (k.slice(0, SNOOZE_PREFIX.length).toLowerCase() !== SNOOZE_PREFIX) continue;
    const digits = k.slice(SNOOZE_PREFIX.length);
    if (!/^[0-9]{1,12}$/.test(digits)) continue;
    const minutes = Number(digits);
    if (latest === undefined || minutes * 60_000 > latest) latest = minutes * 60_000;
  }
  return latest;
}

export function applyFlagChange(flags: MessageFlags, change: FlagChange): MessageFlags {
  const next: MessageFlags = { ...flags, keywords: [...flags.keywords] };
  for (const f of ["seen", "flagged", "answered", "forwarded", "mdnSent"] as const) {
    const v = change[f];
    if (typeof v === "boolean") next[f] = v;
  }
  if (change.addKeywords || change.removeKeywords) {
    const removed = new Set((change.removeKeywords ?? []).map((k) => k.toLowerCase()));
    const kept = flags.keywords.filter((k) => !removed.has(k.toLowerCase()));
    for (const k of change.addKeywords ?? []) if (!hasKeyword(kept, k)) kept.push(k);
    next.keywords = kept;
  }
  return next;
}
