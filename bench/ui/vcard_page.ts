// The vCard reader as a script for the client's own web view
// (bench/bench_vcard_webview.py bundles it with the reader of an earlier
// revision as the baseline, and runs it in the page).
import { readVcard } from "../../ui/src/people/vcard";
import { readVcard as readBaseline } from "vcard-baseline";
import { vcardFile, type VcardKind } from "./vcard_files";

const files = new Map<string, { file: string; text: string }>();

/** Milliseconds of one read of the file of that kind and size, checked to give back its note. */
function readOnce(reader: "current" | "baseline", kind: VcardKind, megabytes: number): number {
  const key = `${kind}:${megabytes}`;
  if (!files.has(key)) files.set(key, vcardFile(kind, megabytes));
  const { file, text } = files.get(key)!;
  const read = reader === "current" ? readVcard : readBaseline;
  const start = performance.now();
  const result = read(file);
  const ms = performance.now() - start;
  const notes = result.contacts[0]?.notes.length ?? 0;
  if (notes !== text.trim().length) throw new Error(`${reader} ${kind}: note read as ${notes} characters, expected ${text.trim().length}`);
  return ms;
}

(globalThis as { __vcardBench?: unknown }).__vcardBench = {
  readOnce,
  size: (kind: VcardKind, megabytes: number) => vcardFile(kind, megabytes).file.length,
};
