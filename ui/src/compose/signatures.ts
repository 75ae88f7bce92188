// Reading an account's signature set, with the older single text signature.
import { formatSize, localNumber, textDirection } from "../format/format";
import type { Translate } from "../texts/translate";
import { escapeHtml, sanitizeFragment } from "../format/sanitize";

export interface SignatureItem {
  id: string;
  name: string;
  html: string;
}

export interface SignatureSet {
  items: SignatureItem[];
  defaultNew: string | null;
  defaultReply: string | null;
}

export const LEGACY_SIGNATURE_ID = "sig-legacy";

// The signature bar asks for one signature to be chosen when the signatures
// dialog opens. Kept here rather than with the dialog, so that the form, which
// every compose window loads, does not load the dialog's editor with it.
let request: { accountId: string; signatureId: string } | null = null;

export function requestSignature(accountId: string, signatureId: string): void {
  request = { accountId, signatureId };
}

/** The requested signature of this account, forgotten once read. */
export function takeSignatureRequest(accountId: string): string | null {
  const r = request;
  request = null;
  return r && r.accountId === accountId ? r.signatureId : null;
}

export function readSignatureSet(account: { signatures?: unknown; signature?: unknown } | null | undefined): SignatureSet {
  const stored = account?.signatures;
  if (typeof stored === "object" && stored !== null && Array.isArray((stored as { items?: unknown }).items)) {
    const s = stored as { items: unknown[]; defaultNew?: unknown; defaultReply?: unknown };
    const items: SignatureItem[] = [];
    for (const e of s.items) {
      if (typeof e !== "object" || e === null) continue;
      const item = e as Record<string, unknown>;
      if (typeof item.id !== "string" || typeof item.html !== "string") continue;
      items.push({ id: item.id, name: typeof item.name === "string" ? item.name : "", html: item.html });
    }
    const pick = (v: unknown) => (typeof v === "string" && items.some((i) => i.id === v) ? v : null);
    return { items, defaultNew: pick(s.defaultNew), defaultReply: pick(s.defaultReply) };
  }
  const text = typeof account?.signature === "string" ? account.signature.trim() : "";
  if (text === "") return { items: [], defaultNew: null, defaultReply: null };
  const html = `<p>${text.split(/\r?\n/).map(escapeHtml).join("<br>")}</p>`;
  return {
    items: [{ id: LEGACY_SIGNATURE_ID, name: "", html }],
    defaultNew: LEGACY_SIGNATURE_ID,
    defaultReply: LEGACY_SIGNATURE_ID,
  };
}

export function defaultSignature(set: SignatureSet, kind: "new" | "reply"): SignatureItem | undefined {
  const id = kind === "new" ? set.defaultNew : set.defaultReply;
  return set.items.find((i) => i.id === id);
}

// ---- editing a set ----------------------------------------------------------

/** The interface refuses larger sets itself; the native side stops at 2 MiB. */
export const SIGNATURE_SET_LIMIT = 1_433_600;

export const utf8Length = (text: string) => new TextEncoder().encode(text).length;

export const signatureSetTooLarge = (set: SignatureSet) => utf8Length(JSON.stringify(set)) > SIGNATURE_SET_LIMIT;

/** An id of the form "sig-" or "tpl-" and eight random base-36 characters. */
export function randomId(prefix: string): string {
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return prefix + [...bytes].map((b) => (b % 36).toString(36)).join("");
}

export function signatureDisplayName(set: Pick<SignatureSet, "items">, id: string, t: Translate, lang: string): string {
  const at = set.items.findIndex((i) => i.id === id);
  const own = at >= 0 ? set.items[at].name.trim() : "";
  return own || t("sigNumbered", { n: localNumber(at + 1, lang) });
}

/** A picture's own name: the file name without its last extension, 40 characters at most. */
export function pictureName(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return (dot > 0 ? fileName.slice(0, dot) : fileName).slice(0, 40);
}

/** The direction of a signature's editing area, from the first letter of its text. */
export function signatureDirection(html: string): "rtl" | "ltr" | undefined {
  return textDirection(new DOMParser().parseFromString(html, "text/html").body.textContent ?? "");
}

/** A fragment holds neither a picture nor any text that is not blank. */
export function isBlankFragment(html: string): boolean {
  const doc = new DOMParser().parseFromString(html, "text/html");
  return !doc.body.querySelector("img") && (doc.body.textContent ?? "").trim() === "";
}

/** The set as it will be saved: every body cleaned, and how many of them are now blank. */
export function cleanedForSave(set: SignatureSet): { set: SignatureSet; blank: number } {
  const items = set.items.map((i) => ({ ...i, html: sanitizeFragment(i.html) }));
  return { set: { ...set, items }, blank: items.filter((i) => isBlankFragment(i.html)).length };
}

/** Drops the blank signatures, and the defaults that named them. */
export function withoutBlank(set: SignatureSet): SignatureSet {
  const items = set.items.filter((i) => !isBlankFragment(i.html));
  const keep = (id: string | null) => (id !== null && items.some((i) => i.id === id) ? id : null);
  return { items, defaultNew: keep(set.defaultNew), defaultReply: keep(set.defaultReply) };
}

/** Removes one signature; a default that named it becomes null. */
export function withoutSignature(set: SignatureSet, id: string): SignatureSet {
  const clear = (d: string | null) => (d === id ? null : d);
  return { items: set.items.filter((i) => i.id !== id), defaultNew: clear(set.defaultNew), defaultReply: clear(set.defaultReply) };
}

/** Appends a signature; the first one of a set becomes the default for both kinds. */
export function withSignature(set: SignatureSet, item: SignatureItem): SignatureSet {
  const first = set.items.length === 0;
  return {
    items: [...set.items, item],
    defaultNew: first ? item.id : set.defaultNew,
    defaultReply: first ? item.id : set.defaultReply,
  };
}

// ---- source text with picture placeholders ----------------------------------

const DATA_PICTURE = /data:image\/[A-Za-z0-9.+-]+;base64,([A-Za-z0-9+/=]{100,})/g;
// What a placeholder looks like, whoever wrote it.
const ANY_PLACEHOLDER = /data:image\/[A-Za-z0-9.+-]+;base64,… \([^)]*\)/g;

/** The placeholders made for one signature, each with the data address it stands for. */
export type PicturePlaceholders = Map<string, string>;

/** The source text with every long picture address shortened to a placeholder. */
export function sourceWithPlaceholders(html: string, lang: string, known: PicturePlaceholders = new Map()): { source: string; placeholders: PicturePlaceholders } {
  const placeholders: PicturePlaceholders = new Map(known);
  const byData = new Map<string, string>();
  for (const [p, d] of placeholders) byData.set(d, p);
  const source = html.replace(DATA_PICTURE, (whole, body: string) => {
    const had = byData.get(whole);
    if (had) return had;
    const prefix = whole.slice(0, whole.length - body.length);
    const size = formatSize(Math.floor((body.length * 3) / 4), lang);
    let placeholder = `${prefix}… (${size})`;
    for (let n = 2; placeholders.has(placeholder); n++) placeholder = `${prefix}… (${size}, #${localNumber(n, lang)})`;
    placeholders.set(placeholder, whole);
    byData.set(whole, placeholder);
    return placeholder;
  });
  return { source, placeholders };
}

/** The HTML of an edited source text: known placeholders back as their pictures, others empty. */
export function restorePlaceholders(source: string, placeholders: PicturePlaceholders): string {
  return source.replace(ANY_PLACEHOLDER, (p) => placeholders.get(p) ?? "");
}
