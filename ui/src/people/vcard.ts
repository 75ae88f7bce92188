// vCard files: a tolerant reader for what other programs write (2.1, 3.0 and
// 4.0 alike) and a writer of vCard 3.0 (RFC 2426, folding and escaping as in
// RFC 6350).
import { personDisplayName, splitName, type Person } from "./addressBook";
import { collapseSpaces, finishContact, type FileContact, type ParseResult } from "./contactRecord";

const ENCODING_WORDS = new Set(["quoted-printable", "base64", "b", "8bit", "7bit"]);

/** The index of the first `ch` outside double quotes, or -1. */
function indexOutsideQuotes(text: string, ch: string): number {
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (c === ch && !quoted) return i;
  }
  return -1;
}

function splitOutsideQuotes(text: string, ch: string): string[] {
  const out: string[] = [];
  let quoted = false;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (c === ch && !quoted) {
      out.push(text.slice(start, i));
      start = i + 1;
    }
  }
  out.push(text.slice(start));
  return out;
}

/**
 * Logical lines: folded continuations joined, and quoted-printable soft breaks
 * too. Pieces are gathered and joined once, and the property part is found by
 * one scan that goes on where it stopped, so a long run of soft breaks costs
 * what its length costs.
 */
export function unfoldLines(text: string): string[] {
  const lines = text.replace(/^\uFEFF/, "").split(/\r\n|\n|\r/);
  const out: string[] = [];
  let i = 0;
  while (i < lines.length) {
    const pieces = [lines[i++]];
    // where the scan for the colon that ends the property part stands
    let scanPiece = 0;
    let scanAt = 0;
    let quoted = false;
    let head: string | null = null;
    let headParts: string[] = [];
    const findHead = () => {
      while (head === null && scanPiece < pieces.length) {
        const piece = pieces[scanPiece];
        for (; scanAt < piece.length; scanAt++) {
          const c = piece[scanAt];
          if (c === '"') quoted = !quoted;
          else if (c === ":" && !quoted) {
            headParts.push(piece.slice(0, scanAt));
            head = headParts.join("");
            headParts = [];
            return;
          }
        }
        headParts.push(piece);
        scanPiece += 1;
        scanAt = 0;
      }
    };
    const endsWithEquals = () => {
      for (let k = pieces.length - 1; k >= 0; k--) if (pieces[k] !== "") return pieces[k].endsWith("=");
      return false;
    };
    for (;;) {
      while (i < lines.length && /^[ \t]/.test(lines[i])) pieces.push(lines[i++].slice(1));
      if (i < lines.length && endsWithEquals()) {
        findHead();
        if (head !== null && /quoted-printable/i.test(head)) {
          // the soft break's "=" goes; an empty piece never ends with one
          for (let k = pieces.length - 1; k >= 0; k--) {
            if (pieces[k] !== "") {
              pieces[k] = pieces[k].slice(0, -1);
              break;
            }
          }
          pieces.push(lines[i++]);
          continue;
        }
      }
      break;
    }
    out.push(pieces.length === 1 ? pieces[0] : pieces.join(""));
  }
  return out;
}

export interface VcardProperty {
  name: string;
  params: Map<string, string[]>;
  value: string;
}

/** One property line, or null for a line without a ":" or with a bad name. */
export function parseProperty(line: string): VcardProperty | null {
  const colon = indexOutsideQuotes(line, ":");
  if (colon < 0) return null;
  const pieces = splitOutsideQuotes(line.slice(0, colon), ";");
  const rawName = pieces[0].trim();
  const name = rawName.slice(rawName.lastIndexOf(".") + 1);
  if (!/^[A-Za-z][A-Za-z0-9-]*$/.test(name)) return null;
  const params = new Map<string, string[]>();
  for (const piece of pieces.slice(1)) {
    const eq = piece.indexOf("=");
    let key: string;
    let value: string;
    if (eq < 0) {
      key = ENCODING_WORDS.has(piece.trim().toLowerCase()) ? "ENCODING" : "TYPE";
      value = piece;
    } else {
      key = piece.slice(0, eq).trim().toUpperCase();
      value = piece.slice(eq + 1);
    }
    const values = splitOutsideQuotes(value, ",").map((v) => v.trim().replace(/^"/, "").replace(/"$/, "").toUpperCase());
    params.set(key, [...(params.get(key) ?? []), ...values]);
  }
  return { name: name.toUpperCase(), params, value: line.slice(colon + 1) };
}

function decoderFor(charset: string | undefined): TextDecoder {
  if (charset) {
    try {
      return new TextDecoder(charset);
    } catch {
      // A character set this platform does not know: read as UTF-8.
    }
  }
  return new TextDecoder("utf-8");
}

const hexValue = (c: number) =>
  c >= 48 && c <= 57 ? c - 48 : c >= 65 && c <= 70 ? c - 55 : c >= 97 && c <= 102 ? c - 87 : -1;

function quotedPrintableBytes(text: string): Uint8Array {
  // a UTF-16 unit is at most three bytes of UTF-8, an escape one byte for three units
  const out = new Uint8Array(text.length * 3);
  let size = 0;
  let encoder: TextEncoder | null = null;
  // ASCII is written byte by byte: a call into the encoder per short run of
  // plain text between escapes costs more than the run in the web view
  for (let i = 0; i < text.length; ) {
    const c = text.charCodeAt(i);
    if (c === 61 && i + 2 < text.length) {
      const high = hexValue(text.charCodeAt(i + 1));
      const low = high < 0 ? -1 : hexValue(text.charCodeAt(i + 2));
      if (low >= 0) {
        out[size++] = high * 16 + low;
        i += 3;
        continue;
      }
    }
    if (c < 128) {
      out[size++] = c;
      i += 1;
      continue;
    }
    let end = i + 1;
    while (end < text.length && text.charCodeAt(end) >= 128) end++;
    encoder ??= new TextEncoder();
    size += encoder.encodeInto(text.slice(i, end), out.subarray(size)).written;
    i = end;
  }
  return out.subarray(0, size);
}

function base64Bytes(text: string): Uint8Array | null {
  try {
    const binary = atob(text.replace(/\s+/g, ""));
    return Uint8Array.from(binary, (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

/** The value's text after its transfer encoding and character set. */
export function decodeValue(prop: VcardProperty): string {
  const encoding = prop.params.get("ENCODING")?.[0];
  const charset = prop.params.get("CHARSET")?.[0];
  if (encoding === "QUOTED-PRINTABLE") return decoderFor(charset).decode(quotedPrintableBytes(prop.value));
  if (encoding === "BASE64" || encoding === "B") {
    const bytes = base64Bytes(prop.value);
    return bytes ? decoderFor(charset).decode(bytes) : "";
  }
  return prop.value;
}

const UNESCAPED: Record<string, string> = { n: "\n", N: "\n", ",": ",", ";": ";", "\\": "\\" };

export function unescapeValue(text: string): string {
  return text.replace(/\\([nN,;\\])/g, (_, c: string) => UNESCAPED[c]);
}

export const simpleValue = (prop: VcardProperty) => unescapeValue(decodeValue(prop)).trim();

/** A structured value's parts, split at every ";" that no backslash escapes. */
export function structuredValue(prop: VcardProperty): string[] {
  const text = decodeValue(prop);
  const parts: string[] = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "\\") i++;
    else if (text[i] === ";") {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((p) => unescapeValue(p).trim());
}

function cardContact(props: readonly VcardProperty[]): FileContact | null {
  const all = (name: string) => props.filter((p) => p.name === name);
  const first = (name: string) => props.find((p) => p.name === name);
  const emails = all("EMAIL").map((p) => simpleValue(p).replace(/^mailto:/i, "").trim());
  const phones = all("TEL").map((p) => simpleValue(p).replace(/^tel:/i, "").trim());
  const fn = first("FN");
  let name = fn ? collapseSpaces(simpleValue(fn)) : "";
  const n = first("N");
  if (name === "" && n) {
    const [family = "", given = "", additional = "", prefix = "", suffix = ""] = structuredValue(n);
    name = [prefix, given, additional, family, suffix].filter((part) => part !== "").join(" ");
  }
  const org = first("ORG");
  const title = first("TITLE");
  const note = first("NOTE");
  return finishContact({
    name,
    emails,
    phones,
    company: org ? (structuredValue(org).find((part) => part !== "") ?? "") : "",
    jobTitle: title ? simpleValue(title) : "",
    notes: note ? simpleValue(note) : "",
  });
}

export function readVcard(text: string): ParseResult {
  const contacts: FileContact[] = [];
  let skipped = 0;
  let card: VcardProperty[] | null = null;
  const end = () => {
    if (!card) return;
    const contact = cardContact(card);
    if (contact) contacts.push(contact);
    else skipped += 1;
    card = null;
  };
  for (const line of unfoldLines(text)) {
    const test = line.trim();
    if (/^BEGIN:VCARD$/i.test(test)) {
      end();
      card = [];
    } else if (/^END:VCARD$/i.test(test)) {
      end();
    } else if (card && test !== "") {
      const prop = parseProperty(line);
      if (prop) card.push(prop);
    }
  }
  end();
  return { format: "vcard", contacts, skipped };
}

// ---- writing --------------------------------------------------------------------------

export function escapeValue(text: string): string {
  return text.replace(/\\/g, "\\\\").replace(/;/g, "\\;").replace(/,/g, "\\,").replace(/\r\n|\r|\n/g, "\\n");
}

const utf8Length = (cp: number) => (cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4);

/** A line cut into 75-byte physical lines (74 after the leading space), never inside a character. */
export function foldLine(line: string): string {
  const pieces: string[] = [];
  let piece = "";
  let bytes = 0;
  let room = 75;
  for (const ch of line) {
    const size = utf8Length(ch.codePointAt(0)!);
    if (bytes + size > room) {
      pieces.push(piece);
      piece = "";
      bytes = 0;
      room = 74;
    }
    piece += ch;
    bytes += size;
  }
  pieces.push(piece);
  return pieces.join("\r\n ");
}

type Exported = Pick<Person, "name" | "emails" | "phones" | "company" | "jobTitle" | "notes">;

export function writeVcard(people: readonly Exported[]): string {
  const lines: string[] = [];
  for (const p of people) {
    const { family, given } = splitName(p.name);
    const card = ["BEGIN:VCARD", "VERSION:3.0", `N:${escapeValue(family)};${escapeValue(given)};;;`];
    card.push(`FN:${escapeValue(personDisplayName(p))}`);
    if (p.company.trim() !== "") card.push(`ORG:${escapeValue(p.company.trim())}`);
    if (p.jobTitle.trim() !== "") card.push(`TITLE:${escapeValue(p.jobTitle.trim())}`);
    for (const e of p.emails) card.push(`EMAIL;TYPE=INTERNET:${escapeValue(e)}`);
    for (const t of p.phones) card.push(`TEL:${escapeValue(t)}`);
    if (p.notes.trim() !== "") card.push(`NOTE:${escapeValue(p.notes.trim())}`);
    card.push("END:VCARD");
    lines.push(...card.map(foldLine));
  }
  return lines.length === 0 ? "" : `${lines.join("\r\n")}\r\n`;
}
