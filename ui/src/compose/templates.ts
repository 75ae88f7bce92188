// Message templates as the account record keeps them, and the pieces of the
// message being written that can become one.
import { sanitizeFragment, unparkPictures } from "../format/sanitize";
import { isBlankFragment, randomId, utf8Length } from "./signatures";

export interface MessageTemplate {
  id: string;
  name: string;
  subject: string;
  html: string;
}

/** The interface refuses larger lists itself; the native side stops at 1 MiB. */
export const TEMPLATE_LIST_LIMIT = 983_040;

export const newTemplateId = () => randomId("tpl-");

export function readTemplates(account: { templates?: unknown } | null | undefined): MessageTemplate[] {
  const stored = account?.templates;
  if (!Array.isArray(stored)) return [];
  const out: MessageTemplate[] = [];
  for (const e of stored) {
    if (typeof e !== "object" || e === null) continue;
    const r = e as Record<string, unknown>;
    if (typeof r.id !== "string" || typeof r.html !== "string") continue;
    out.push({
      id: r.id,
      name: typeof r.name === "string" ? r.name : "",
      subject: typeof r.subject === "string" ? r.subject : "",
      html: r.html,
    });
  }
  return out;
}

export const templateListTooLarge = (list: readonly MessageTemplate[]) => utf8Length(JSON.stringify(list)) > TEMPLATE_LIST_LIMIT;

/** A template with the same id is replaced in place; otherwise it is appended. */
export function withTemplate(list: readonly MessageTemplate[], item: MessageTemplate): MessageTemplate[] {
  return list.some((t) => t.id === item.id) ? list.map((t) => (t.id === item.id ? item : t)) : [...list, item];
}

const LINE_END = "p, div, li, h1, h2, h3, h4, h5, h6, tr, blockquote";
const PREVIEW_LENGTH = 90;

/** The template's first line of text, cut to 90 characters; null when it has none. */
export function templatePreview(html: string): string | null {
  const doc = new DOMParser().parseFromString(sanitizeFragment(html), "text/html");
  doc.body.querySelectorAll("br").forEach((br) => br.replaceWith("\n"));
  doc.body.querySelectorAll(LINE_END).forEach((el) => el.append("\n"));
  const line = (doc.body.textContent ?? "")
    .split("\n")
    .map((l) => l.replace(/\s+/g, " ").trim())
    .find((l) => l !== "");
  if (line === undefined) return null;
  return line.length > PREVIEW_LENGTH ? line.slice(0, PREVIEW_LENGTH).trimEnd() + "…" : line;
}

/**
 * The part of a message worth keeping as a template: no signature block, and
 * nothing from the separator in front of a quoted message on. Null when that
 * leaves neither a picture nor any text.
 */
export function templateHtmlOfMessage(html: string): string | null {
  // a picture blocked while the draft was edited is kept as it was written
  const doc = new DOMParser().parseFromString(unparkPictures(html), "text/html");
  doc.body.querySelectorAll("[data-signature]").forEach((el) => el.remove());
  const rule = [...doc.body.children].find((el) => el.nodeName === "HR");
  if (rule) {
    while (rule.nextSibling) rule.nextSibling.remove();
    rule.remove();
  }
  const cleaned = sanitizeFragment(doc.body.innerHTML);
  return isBlankFragment(cleaned) ? null : cleaned;
}
