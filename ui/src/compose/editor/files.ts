// Files dropped on the compose form or pasted into its body: which become
// inline pictures and which attachments, reading attachments into base64
// within their limit, and keeping the web view from opening a file dropped
// anywhere else in the window.
import type { Editor } from "@tiptap/core";
import type { UiAttachment } from "../../bridge/types";
import { formatSize, isolateAuto } from "../../format/format";
import { showToast } from "../../format/notices";
import { textsFor } from "../../texts/translate";
import { insertPictureFiles } from "./pictures";

/** An attached file may hold at most this many bytes. */
export const ATTACHMENT_FILE_MAX = 104_857_600;

export class FileTooLarge extends Error {
  constructor(readonly max: number) {
    super("file too large");
    this.name = "FileTooLarge";
  }
}

export type DropTarget = "body" | "other";

const PICTURE_TYPES = new Set(["image/png", "image/jpg", "image/jpeg", "image/gif", "image/webp", "image/bmp", "image/svg+xml"]);
const PICTURE_NAME = /\.(?:png|jpe?g|gif|webp|bmp|svg)$/i;

type Transfer = Pick<DataTransfer, "types" | "files" | "items"> | null | undefined;

export function carriesFiles(transfer: Transfer): boolean {
  return !!transfer && Array.from(transfer.types ?? []).includes("Files");
}

export function filesOf(transfer: Transfer): File[] {
  if (!transfer) return [];
  const files = Array.from(transfer.files ?? []);
  if (files.length > 0) return files;
  return Array.from(transfer.items ?? []).flatMap((item) => {
    if (item.kind !== "file") return [];
    const file = item.getAsFile();
    return file ? [file] : [];
  });
}

/** During a drag only the items' types are known: may this drag hold a picture? */
export function mayHoldPictures(transfer: Transfer): boolean {
  const items = Array.from(transfer?.items ?? []).filter((i) => i.kind === "file");
  if (items.length === 0) return true;
  return items.some((i) => i.type === "" || PICTURE_TYPES.has(i.type.toLowerCase()));
}

export function isPictureFile(file: Pick<File, "type" | "name">): boolean {
  if (file.type) return PICTURE_TYPES.has(file.type.toLowerCase());
  return PICTURE_NAME.test(file.name);
}

/** A picture file without a type gets one from its name, so it can be read as a picture. */
function typedPicture(file: File): File {
  if (file.type) return file;
  const ext = (/\.([a-z]+)$/i.exec(file.name)?.[1] ?? "").toLowerCase();
  const type = ext === "svg" ? "image/svg+xml" : ext === "jpg" ? "image/jpeg" : `image/${ext}`;
  return new File([file], file.name, { type, lastModified: file.lastModified });
}

export function splitFiles(files: readonly File[], target: DropTarget): { pictures: File[]; attachments: File[] } {
  if (target !== "body") return { pictures: [], attachments: [...files] };
  const pictures: File[] = [];
  const attachments: File[] = [];
  for (const f of files) (isPictureFile(f) ? pictures : attachments).push(f);
  return { pictures: pictures.map(typedPicture), attachments };
}

const REMOTE_PICTURE = /<img\b[^>]*\bsrc\s*=\s*["']?\s*https?:/i;

/**
 * The picture files of a paste, or none when the paste also carries a web
 * picture or text: then the editor pastes the content itself.
 */
export function pastedPictures(clipboard: Pick<DataTransfer, "getData" | "files" | "items" | "types"> | null | undefined): File[] {
  if (!clipboard) return [];
  const html = clipboard.getData("text/html") ?? "";
  if (REMOTE_PICTURE.test(html)) return [];
  if ((clipboard.getData("text/plain") ?? "").trim() !== "") return [];
  return filesOf(clipboard).filter(isPictureFile).map(typedPicture);
}

function base64Of(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const text = String(reader.result ?? "");
      resolve(text.slice(text.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error("unreadable"));
    reader.readAsDataURL(file);
  });
}

export async function readAttachmentFile(file: File): Promise<UiAttachment & { size: number; dataBase64: string }> {
  if (file.size > ATTACHMENT_FILE_MAX) throw new FileTooLarge(ATTACHMENT_FILE_MAX);
  return {
    filename: file.name,
    mimeType: file.type || "application/octet-stream",
    size: file.size,
    dataBase64: await base64Of(file),
  };
}

/** The part of the store that holds the form being written. */
export interface AttachmentHost {
  getState(): { compose: { attachments: UiAttachment[] } | null };
  updateCompose(fields: { attachments: UiAttachment[] }): void;
}

export function addAttachments(host: AttachmentHost, attachments: readonly UiAttachment[]): void {
  const form = host.getState().compose;
  if (!form || attachments.length === 0) return;
  host.updateCompose({ attachments: [...form.attachments, ...attachments] });
}

function documentLang(): string {
  return typeof document !== "undefined" && document.documentElement.lang === "en" ? "en" : "ar";
}

/**
 * Pictures dropped on the body go into it at the position; every other file
 * is attached. Each file that cannot be attached gets its own notice, the
 * pictures one for the whole drop.
 */
export async function dropFilesIntoCompose(
  host: AttachmentHost,
  editor: Editor | null | undefined,
  files: readonly File[],
  target: DropTarget,
  position?: number | null,
  lang: string = documentLang(),
): Promise<void> {
  const { pictures, attachments } = splitFiles(files, editor ? target : "other");
  const inserting = pictures.length > 0 ? insertPictureFiles(editor, pictures, position) : Promise.resolve();
  const t = textsFor(lang);
  const read: UiAttachment[] = [];
  for (const file of attachments) {
    try {
      read.push(await readAttachmentFile(file));
    } catch (failure) {
      const name = isolateAuto(file.name);
      showToast({
        intent: "error",
        title:
          failure instanceof FileTooLarge
            ? t("attachTooLarge", { name, max: formatSize(failure.max, lang) })
            : t("attachReadFailed", { name }),
      });
    }
  }
  addAttachments(host, read);
  await inserting;
}

const isFileInput = (target: EventTarget | null) =>
  target instanceof HTMLInputElement && target.type === "file";

/**
 * Drags and drops of files that no drop zone took are refused, so the web view
 * never opens or navigates to a dropped file. Returns the function that
 * removes the guard.
 */
export function guardWindowFileDrops(win: Window): () => void {
  const guard = (event: DragEvent) => {
    if (event.defaultPrevented || !carriesFiles(event.dataTransfer) || isFileInput(event.target)) return;
    event.preventDefault();
    if (event.type === "dragover" && event.dataTransfer) event.dataTransfer.dropEffect = "none";
  };
  win.addEventListener("dragover", guard);
  win.addEventListener("drop", guard);
  return () => {
    win.removeEventListener("dragover", guard);
    win.removeEventListener("drop", guard);
  };
}
