// Pictures in messages, signatures and templates live inside the HTML as base64
// data addresses, made from files by the picture file module. This module puts
// pictures into an editor, changes their size and alternative text, and
// reports the pictures that cannot be used.
import type { NodeSelection, Selection } from "@tiptap/pm/state";
import type { Editor } from "@tiptap/core";
import { isCommandError } from "../../bridge/errors";
import { formatSize } from "../../format/format";
import { showToast } from "../../format/notices";
import { escapeHtml } from "../../format/sanitize";
import { textsFor } from "../../texts/translate";
import { PICTURE_FILE_MAX, PictureTooLarge, readPictureFile, type Picture } from "../../format/pictureFile";

/** Pictures put into an editor are shown at most this wide. */
export const PICTURE_INSERT_WIDTH = 400;
/** A signature's picture written into its source view is at most this wide. */
const PARAGRAPH_PICTURE_WIDTH = 200;

export type PictureSize = "small" | "medium" | "large" | "original";
export type PictureWidths = Readonly<Record<Exclude<PictureSize, "original">, number>>;
export const PICTURE_SIZES: readonly PictureSize[] = ["small", "medium", "large", "original"];
export const MESSAGE_PICTURE_WIDTHS: PictureWidths = { small: 200, medium: 400, large: 600 };
export const SIGNATURE_PICTURE_WIDTHS: PictureWidths = { small: 120, medium: 200, large: 320 };

function documentLang(): string {
  return typeof document !== "undefined" && document.documentElement.lang === "en" ? "en" : "ar";
}

/** One error notice for a picture that cannot be used. */
export function reportPictureFailure(failure: unknown, lang: string = documentLang()): void {
  const t = textsFor(lang);
  let max: number | null = null;
  if (failure instanceof PictureTooLarge) max = failure.max || PICTURE_FILE_MAX;
  else if (isCommandError(failure) && failure.code === "tooLarge") max = PICTURE_FILE_MAX;
  const title = max !== null ? t("sigPictureTooLarge", { max: formatSize(max, lang) }) : t("sigPictureFailed");
  showToast({ intent: "error", title });
}

/** A paragraph holding one picture, as the signature editor's source view writes it. */
export function pictureParagraph(picture: Picture, alt: string): string {
  const width = picture.width ? Math.min(picture.width, PARAGRAPH_PICTURE_WIDTH) : PARAGRAPH_PICTURE_WIDTH;
  const height = picture.width && picture.height ? Math.round((picture.height * width) / picture.width) : null;
  return (
    `<p><img src="${escapeHtml(picture.src)}" alt="${escapeHtml(alt)}" width="${width}"` +
    (height !== null ? ` height="${height}"` : "") +
    "></p>"
  );
}

const numberOf = (value: unknown): number | null => {
  if (value === null || value === undefined || value === "") return null;
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : null;
};

function insertedAttrs(picture: Picture): Record<string, unknown> {
  if (!picture.width) return { src: picture.src };
  const width = Math.min(picture.width, PICTURE_INSERT_WIDTH);
  const height = picture.height ? Math.round((picture.height * width) / picture.width) : null;
  return height !== null ? { src: picture.src, width, height } : { src: picture.src, width };
}

/**
 * Puts pictures into the editor: at the position (clamped to the document),
 * else before the signature block when the block itself is selected, else at
 * the cursor.
 */
export function insertPictures(editor: Editor | null | undefined, pictures: readonly Picture[], position?: number | null): void {
  if (!editor || editor.isDestroyed || pictures.length === 0) return;
  const nodes = pictures.map((p) => ({ type: "image", attrs: insertedAttrs(p) }));
  if (position !== null && position !== undefined) {
    const at = Math.max(0, Math.min(Math.round(position), editor.state.doc.content.size));
    editor.chain().focus().insertContentAt(at, nodes).run();
    return;
  }
  const selection = editor.state.selection;
  if (selectedNode(selection)?.type.name === "signature") {
    editor.chain().focus().insertContentAt(selection.from, { type: "paragraph", content: nodes }).run();
    return;
  }
  editor.chain().focus().insertContent(nodes).run();
}

export interface SelectedPicture {
  src: string;
  alt: string | null;
  width: number | null;
  height: number | null;
  /** The picture element as shown. */
  element: HTMLImageElement | null;
  pos: number;
}

// The node of a node selection, the only kind of selection that has one. Told
// apart without the selection classes, which would bring the whole editor
// library into the window's first script.
function selectedNode(selection: Selection): NodeSelection["node"] | null {
  return (selection as Partial<NodeSelection>).node ?? null;
}

export function selectedPicture(editor: Editor | null | undefined): SelectedPicture | null {
  if (!editor || editor.isDestroyed) return null;
  const selection = editor.state.selection;
  const node = selectedNode(selection);
  if (node?.type.name !== "image") return null;
  const attrs = node.attrs;
  const dom = editor.view.nodeDOM(selection.from);
  const element =
    dom instanceof HTMLImageElement ? dom : dom instanceof HTMLElement ? dom.querySelector("img") : null;
  const alt = typeof attrs.alt === "string" && attrs.alt !== "" ? attrs.alt : null;
  return { src: String(attrs.src ?? ""), alt, width: numberOf(attrs.width), height: numberOf(attrs.height), element, pos: selection.from };
}

function updatePicture(editor: Editor, pos: number, attrs: Record<string, unknown>): void {
  editor.chain().focus().setNodeSelection(pos).updateAttributes("image", attrs).setNodeSelection(pos).run();
}

/** Sets the selected picture's width with a proportional height; null is its original size. */
export function setPictureWidth(editor: Editor | null | undefined, width: number | null): void {
  const picture = selectedPicture(editor);
  if (!editor || !picture) return;
  if (width === null) {
    updatePicture(editor, picture.pos, { width: null, height: null });
    return;
  }
  let ratio: number | null = null;
  if (picture.width && picture.height) ratio = picture.height / picture.width;
  else if (picture.element && picture.element.naturalWidth > 0 && picture.element.naturalHeight > 0)
    ratio = picture.element.naturalHeight / picture.element.naturalWidth;
  updatePicture(editor, picture.pos, { width, height: ratio === null ? null : Math.round(width * ratio) });
}

export function setPictureAlt(editor: Editor | null | undefined, text: string): void {
  const picture = selectedPicture(editor);
  if (!editor || !picture) return;
  const alt = text.trim();
  updatePicture(editor, picture.pos, { alt: alt === "" ? null : alt });
}

/** The named size of a width: original without one, else the size of that width, else none. */
export function pictureSizeOf(width: number | string | null | undefined, widths: PictureWidths): PictureSize | null {
  if (width === null || width === undefined || width === "") return "original";
  const n = Number(width);
  for (const size of ["small", "medium", "large"] as const) if (widths[size] === n) return size;
  return null;
}

/** Reads the files as pictures, inserts all that could be read at once, then reports the first failure. */
export async function insertPictureFiles(
  editor: Editor | null | undefined,
  files: readonly Blob[],
  position?: number | null,
): Promise<void> {
  const results = await Promise.allSettled(files.map((f) => readPictureFile(f)));
  const pictures = results.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
  insertPictures(editor, pictures, position);
  const failed = results.find((r) => r.status === "rejected");
  if (failed && failed.status === "rejected") reportPictureFailure(failed.reason);
}
