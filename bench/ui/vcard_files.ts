// The contacts files both vCard benchmarks read: one card whose note fills
// the file, written as vCard 2.1 quoted-printable with a soft break every 76
// characters, and as vCard 3.0 folded lines without soft breaks.
const LINE = 76;

function note(length: number): string {
  const words = "café au lait في الصباح 2026 ";
  return words.repeat(Math.ceil(length / words.length)).slice(0, length);
}

function quotedPrintable(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let encoded = "";
  for (const b of bytes) encoded += b >= 33 && b <= 126 && b !== 61 ? String.fromCharCode(b) : "=" + b.toString(16).toUpperCase().padStart(2, "0");
  const lines: string[] = [];
  for (let i = 0; i < encoded.length; ) {
    let end = Math.min(i + LINE - 1, encoded.length);
    // never split an =XX escape
    const cut = encoded.lastIndexOf("=", end);
    if (end < encoded.length && cut > end - 3 && cut >= i) end = cut;
    lines.push(encoded.slice(i, end));
    i = end;
  }
  return lines.join("=\r\n");
}

function folded(text: string): string {
  const escaped = text.replace(/\\/g, "\\\\").replace(/,/g, "\\,").replace(/;/g, "\\;");
  const lines: string[] = [];
  for (let i = 0; i < escaped.length; i += LINE - 1) lines.push(escaped.slice(i, i + LINE - 1));
  return lines.join("\r\n ");
}

function card(version: string, noteLine: string): string {
  return ["BEGIN:VCARD", `VERSION:${version}`, "FN:Priya Raman", "EMAIL:priya@example.org", noteLine, "END:VCARD", ""].join("\r\n");
}

/** A file of about `size` characters: the note's length scaled from a small sample. */
function fileOf(size: number, write: (text: string) => string): { file: string; text: string } {
  const sample = 100_000;
  const ratio = write(note(sample)).length / sample;
  const text = note(Math.floor(size / ratio));
  return { file: write(text), text };
}

export type VcardKind = "softBreaks" | "folded";

export const KIND_NAMES: Record<VcardKind, string> = {
  softBreaks: "vCard 2.1, quoted-printable soft breaks",
  folded: "vCard 3.0, folded lines",
};

/** The file of that kind and about that many megabytes, with the note it must read back as. */
export function vcardFile(kind: VcardKind, megabytes: number): { file: string; text: string } {
  const size = megabytes * 1024 * 1024;
  return kind === "softBreaks"
    ? fileOf(size, (t) => card("2.1", "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:" + quotedPrintable(t)))
    : fileOf(size, (t) => card("3.0", "NOTE:" + folded(t)));
}
