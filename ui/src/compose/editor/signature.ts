// The signature block of a message being written: one unit in the editor, so
// it can be swapped, removed or refreshed without touching the text around it.
import { Node, type Editor } from "@tiptap/core";
import { signatureBlock } from "../compose";
import { sanitizeFragment } from "../../format/sanitize";
import type { SignatureItem } from "../signatures";

const CACHE_LIMIT = 8;
const cleaned = new Map<string, string>();

/** The cleaned form of a signature's HTML, from a cache of the last eight. */
export function cleanSignatureHtml(html: string): string {
  const hit = cleaned.get(html);
  if (hit !== undefined) {
    cleaned.delete(html);
    cleaned.set(html, hit);
    return hit;
  }
  const value = sanitizeFragment(html);
  cleaned.set(html, value);
  if (cleaned.size > CACHE_LIMIT) cleaned.delete(cleaned.keys().next().value!);
  return value;
}

/** The keys the cache holds, oldest first (for tests). */
export const signatureCacheKeys = () => [...cleaned.keys()];

export const SignatureNode = Node.create({
  name: "signature",
  group: "block",
  atom: true,
  selectable: true,
  draggable: false,
  addAttributes() {
    return {
      id: { default: "", parseHTML: (el) => el.getAttribute("data-signature") ?? "", renderHTML: () => ({}) },
      html: { default: "", parseHTML: (el) => el.innerHTML, renderHTML: () => ({}) },
    };
  },
  parseHTML() {
    return [{ tag: "div[data-signature]", priority: 100 }];
  },
  renderHTML({ node }) {
    const holder = document.createElement("div");
    holder.setAttribute("data-signature", String(node.attrs.id ?? ""));
    holder.setAttribute("dir", "auto");
    holder.innerHTML = cleanSignatureHtml(String(node.attrs.html ?? ""));
    return holder;
  },
});

export interface FoundSignature {
  pos: number;
  size: number;
  id: string;
  html: string;
}

export function findSignature(editor: Editor): FoundSignature | null {
  let found: FoundSignature | null = null;
  editor.state.doc.descendants((node, pos) => {
    if (found) return false;
    if (node.type.name === "signature") {
      found = { pos, size: node.nodeSize, id: String(node.attrs.id ?? ""), html: String(node.attrs.html ?? "") };
      return false;
    }
    return true;
  });
  return found;
}

export const hasSignature = (editor: Editor) => findSignature(editor) !== null;
export const currentSignatureId = (editor: Editor) => findSignature(editor)?.id ?? null;

export function signatureElement(editor: Editor): HTMLElement | null {
  if (editor.isDestroyed) return null;
  const found = findSignature(editor);
  if (!found) return null;
  const el = editor.view.nodeDOM(found.pos);
  return el instanceof HTMLElement ? el : null;
}

export function setSignature(editor: Editor, item: SignatureItem | null | undefined, options: { onlyReplace?: boolean } = {}): void {
  const text = signatureBlock(item ?? null);
  const found = findSignature(editor);
  if (found) {
    const range = { from: found.pos, to: found.pos + found.size };
    if (text === "") editor.chain().deleteRange(range).run();
    else editor.chain().insertContentAt(range, text).run();
    return;
  }
  if (!item || options.onlyReplace) return;
  editor.chain().focus().insertContent(text).run();
}

export function refreshSignature(editor: Editor, item: SignatureItem): boolean {
  const found = findSignature(editor);
  if (!found || found.id !== item.id) return false;
  if (cleanSignatureHtml(found.html) === cleanSignatureHtml(item.html)) return false;
  setSignature(editor, item, { onlyReplace: true });
  return true;
}

/** Pasted HTML never becomes a second signature block. */
export function stripSignatureMarks(html: string): string {
  if (!/data-signature/i.test(html)) return html;
  const doc = new DOMParser().parseFromString(html, "text/html");
  doc.querySelectorAll("[data-signature]").forEach((el) => el.removeAttribute("data-signature"));
  return doc.body.innerHTML;
}
