// The desktop picture dialog: the chosen files are read by the native side one
// after the other and turned into pictures for the editor, in pick order.
import { readPictureFile, type Picture } from "../format/pictureFile";
import type { PictureData } from "./types";

type Invoke = <T>(cmd: string, args?: object) => Promise<T>;

/** The file name of a path: its last segment after "/" or "\". */
export function pictureNameOf(path: string): string {
  const segment = path.split(/[/\\]/).pop() ?? "";
  return segment === "" ? "picture" : segment;
}

function bytesOf(base64: string): Uint8Array<ArrayBuffer> {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

/** Asks for pictures and prepares them; the first failure fails the whole pick. */
export async function pickPictures(invoke: Invoke): Promise<Picture[]> {
  const paths = await invoke<string[]>("pick_images");
  const pictures: Picture[] = [];
  for (const path of Array.isArray(paths) ? paths : []) {
    const data = await invoke<PictureData>("read_image_file", { path });
    const file = new File([bytesOf(data.dataBase64)], pictureNameOf(path), { type: data.mimeType });
    pictures.push(await readPictureFile(file));
  }
  return pictures;
}
