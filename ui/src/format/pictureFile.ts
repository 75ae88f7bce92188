// A picture file made into a picture for the HTML of a message, signature or
// template: a base64 data address, shrunk and re-encoded where needed, within
// its limits.

export interface Picture {
  /** A data address. */
  src: string;
  width: number | null;
  height: number | null;
}

/** A picture file larger than this is refused before it is read. */
export const PICTURE_FILE_MAX = 8_388_608;
/** A finished picture whose data is larger than this is refused. */
export const PICTURE_DATA_MAX = 409_600;
/** Pictures are shrunk to at most this width. */
export const PICTURE_SHRINK_WIDTH = 600;
export const PICTURE_LOAD_WAIT_MS = 8_000;

/** The refusal of a picture that is too large, with the limit it passed. */
export class PictureTooLarge extends Error {
  constructor(readonly max: number) {
    super("picture too large");
    this.name = "PictureTooLarge";
  }
}

/** Types a browser shows as they are; anything else is redrawn. */
const KEPT_TYPES = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);
const ACCEPTED_DATA = /^data:image\/(?:png|jpe?g|gif|webp|bmp);base64,/i;

function readDataAddress(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error ?? new Error("unreadable"));
    reader.readAsDataURL(file);
  });
}

type Loaded = { img: HTMLImageElement; width: number; height: number } | "timeout" | "error";

function loadPicture(src: string, waitMs: number): Promise<Loaded> {
  return new Promise((resolve) => {
    const img = new Image();
    const done = (value: Loaded) => {
      clearTimeout(timer);
      img.onload = null;
      img.onerror = null;
      resolve(value);
    };
    const timer = setTimeout(() => done("timeout"), waitMs);
    img.onload = () => done({ img, width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => done("error");
    img.src = src;
  });
}

/** The picture drawn at most 600 px wide, or null when it cannot be drawn. */
function redraw(img: HTMLImageElement, width: number, height: number, type: string): Picture | null {
  try {
    const scale = Math.min(1, PICTURE_SHRINK_WIDTH / width);
    const w = Math.max(1, Math.round(width * scale));
    const h = Math.max(1, Math.round(height * scale));
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    const context = canvas.getContext("2d");
    if (!context) return null;
    context.drawImage(img, 0, 0, w, h);
    const src = type === "image/jpeg" ? canvas.toDataURL("image/jpeg", 0.9) : canvas.toDataURL("image/png");
    return src.startsWith("data:image/") ? { src, width: w, height: h } : null;
  } catch {
    // a canvas the picture tainted, or one too large for the engine
    return null;
  }
}

/**
 * A picture file as a picture for the editor. Fails with "not an image",
 * `PictureTooLarge` or "unsupported image".
 */
export async function readPictureFile(file: Blob): Promise<Picture> {
  const type = (file.type || "").toLowerCase();
  if (!type.startsWith("image/")) throw new Error("not an image");
  if (file.size > PICTURE_FILE_MAX) throw new PictureTooLarge(PICTURE_FILE_MAX);
  let result: Picture = { src: await readDataAddress(file), width: null, height: null };
  const loaded = await loadPicture(result.src, PICTURE_LOAD_WAIT_MS);
  // Bytes the engine cannot decode are no picture, whatever the file's type
  // says; only a picture that is merely slow is judged on its own data.
  if (loaded === "error") throw new Error("unsupported image");
  if (loaded !== "timeout") {
    const width = loaded.width > 0 ? loaded.width : null;
    const height = loaded.height > 0 ? loaded.height : null;
    result = { ...result, width, height };
    const convert =
      type === "image/svg+xml" || (width ?? 0) > PICTURE_SHRINK_WIDTH || file.size > PICTURE_DATA_MAX || !KEPT_TYPES.has(type);
    if (convert && width && height) result = redraw(loaded.img, width, height, type) ?? result;
  }
  if (!ACCEPTED_DATA.test(result.src)) throw new Error("unsupported image");
  if ((result.src.length * 3) / 4 > PICTURE_DATA_MAX) throw new PictureTooLarge(PICTURE_DATA_MAX);
  return result;
}
