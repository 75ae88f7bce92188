// Reading a large contacts file with the interface's vCard reader: a 5 MB
// file of one card whose note fills it, written as vCard 2.1 quoted-printable
// with a soft break every 76 characters, and as vCard 3.0 folded lines
// without soft breaks.
// The reader runs on the interface's thread, so its time is how long the
// window stands still. Run from ui/:  npx vite-node ../bench/ui/bench_vcard_read.ts [MB]
import { readVcard } from "../../ui/src/people/vcard";

const megabytes = Number(process.argv[2] ?? 5);
const size = megabytes * 1024 * 1024;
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
function fileOf(write: (text: string) => string): { file: string; text: string } {
  const sample = 100_000;
  const ratio = write(note(sample)).length / sample;
  const text = note(Math.floor(size / ratio));
  return { file: write(text), text };
}

const files = [
  ["vCard 2.1, quoted-printable soft breaks", fileOf((t) => card("2.1", "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:" + quotedPrintable(t)))],
  ["vCard 3.0, folded lines", fileOf((t) => card("3.0", "NOTE:" + folded(t)))],
] as const;

for (const [kind, { file, text }] of files) {
  const runs: number[] = [];
  let notes = 0;
  for (let r = 0; r < 3; r++) {
    const start = performance.now();
    const result = readVcard(file);
    runs.push(performance.now() - start);
    notes = result.contacts[0]?.notes.length ?? 0;
  }
  if (notes !== text.trim().length) throw new Error(`${kind}: note read as ${notes} characters, expected ${text.trim().length}`);
  const best = Math.min(...runs);
  console.log(`${kind}: ${(file.length / 1024 / 1024).toFixed(1)} MB file, best of 3 ${(best / 1000).toFixed(3)} s`);
}
