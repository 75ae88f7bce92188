// A contacts file the user picked: its size limit, its bytes made text, and
// which reader it is for.
import type { TextKey } from "../texts/en";
import { readContactsCsv } from "./contactsCsv";
import type { ParseResult } from "./contactRecord";
import { readVcard } from "./vcard";

export const CONTACTS_FILE_LIMIT = 5_242_880;

/** What the import picker accepts. */
export const CONTACTS_FILE_ACCEPT = ".vcf,.vcard,.csv,text/vcard,text/x-vcard,text/csv";

/**
 * UTF-16 when a byte-order mark says so; else strict UTF-8; else the bytes
 * are taken as windows-1256, which decodes every byte, so older Arabic
 * exports still read.
 */
export function decodeContactsBytes(bytes: Uint8Array): string {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder("utf-16le", { ignoreBOM: true }).decode(bytes.subarray(2));
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder("utf-16be", { ignoreBOM: true }).decode(bytes.subarray(2));
  try {
    return new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes).replace(/^\uFEFF/, "");
  } catch {
    return new TextDecoder("windows-1256").decode(bytes);
  }
}

/** Whether a line among the first 4,096 characters opens a vCard. */
export function looksLikeVcard(text: string): boolean {
  const head = text.replace(/^\uFEFF/, "").slice(0, 4096);
  return head.split(/\r\n|\n|\r/).some((line) => /^\s*BEGIN:VCARD/i.test(line));
}

/** The contacts of a decoded text, or null when it is neither a vCard nor a contacts CSV. */
export function readContactsText(text: string): ParseResult | null {
  return looksLikeVcard(text) ? readVcard(text) : readContactsCsv(text);
}

export interface PickedFile {
  name: string;
  size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

/** A picked file read as contacts, or the notice that says why not; the size is judged before reading. */
export async function readContactsFile(file: PickedFile): Promise<{ result: ParseResult } | { error: TextKey }> {
  if (file.size > CONTACTS_FILE_LIMIT) return { error: "ctImportTooBig" };
  let text: string;
  try {
    text = decodeContactsBytes(new Uint8Array(await file.arrayBuffer()));
  } catch {
    return { error: "ctImportUnreadable" };
  }
  const result = readContactsText(text);
  return result ? { result } : { error: "ctImportUnknown" };
}
