// Putting a template into the message being written.
import type { Editor } from "@tiptap/core";
import { sanitizeFragment } from "../../format/sanitize";
import { findSignature } from "./signature";

/** Inserts at the selection; a selected signature block keeps its place after the template. */
export function insertTemplateHtml(editor: Editor, html: string): void {
  const clean = sanitizeFragment(html);
  const found = findSignature(editor);
  const { from, to } = editor.state.selection;
  if (found && from === found.pos && to === found.pos + found.size) editor.chain().focus().insertContentAt(found.pos, clean).run();
  else editor.chain().focus().insertContent(clean).run();
}
