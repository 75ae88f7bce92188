// The editors of templates and signatures: the message editor's starter set
// without headings, quotes, code and rules, with font sizes and no highlight.
import type { KeyboardEvent } from "react";
import type { AnyExtension } from "@tiptap/core";
import HardBreak from "@tiptap/extension-hard-break";
import StarterKit from "@tiptap/starter-kit";
import { Color, FontSize, TextStyle } from "@tiptap/extension-text-style";
import TextAlign from "@tiptap/extension-text-align";
import { PictureImage } from "./extensions";
import { pictureImage } from "./pictureNode";

// Ctrl+Enter sends the message behind these editors' dialogs, so here it
// neither breaks a line nor sends: the editor claims it, the dialog keeps it.
const FragmentLineBreak = HardBreak.extend({
  addKeyboardShortcuts() {
    return { "Shift-Enter": () => this.editor.commands.setHardBreak(), "Mod-Enter": () => true };
  },
});

/** For the dialog around a template or signature editor: Ctrl+Enter or Cmd+Enter goes no further. */
export function keepModEnter(e: KeyboardEvent): void {
  if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
    e.preventDefault();
    e.stopPropagation();
  }
}

/** A signature picture keeps exactly its stored size: no size style. */
const SignaturePicture = pictureImage({ sizeStyle: false });

function fragmentExtensions(picture: AnyExtension): AnyExtension[] {
  return [
    StarterKit.configure({
      link: { openOnClick: false, autolink: true },
      heading: false,
      blockquote: false,
      code: false,
      codeBlock: false,
      horizontalRule: false,
      hardBreak: false,
    }),
    FragmentLineBreak,
    TextStyle.configure({ mergeNestedSpanStyles: true }),
    Color,
    FontSize,
    TextAlign.configure({ types: ["paragraph"] }),
    picture,
  ];
}

export const templateExtensions = () => fragmentExtensions(PictureImage);
export const signatureExtensions = () => fragmentExtensions(SignaturePicture);

/** The font sizes of both editors; "normal" carries no size at all. */
export const FONT_SIZES = { small: "12px", normal: null, large: "18px" } as const;
