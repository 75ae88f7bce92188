// Reading an account's signature set, with the older single text signature.
import { escapeHtml } from "./sanitize";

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
