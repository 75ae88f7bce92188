// Reading a large contacts file with the interface's vCard reader: a 5 MB
// file of each kind of vcard_files.ts.
// The reader runs on the interface's thread, so its time is how long the
// window stands still. Run from ui/:  npx vite-node ../bench/ui/bench_vcard_read.ts [MB]
// (bench/bench_vcard_webview.py reads the same files in the client's web view.)
import { readVcard } from "../../ui/src/people/vcard";
import { KIND_NAMES, vcardFile, type VcardKind } from "./vcard_files";

const megabytes = Number(process.argv[2] ?? 5);

for (const kind of Object.keys(KIND_NAMES) as VcardKind[]) {
  const { file, text } = vcardFile(kind, megabytes);
  const runs: number[] = [];
  let notes = 0;
  for (let r = 0; r < 3; r++) {
    const start = performance.now();
    const result = readVcard(file);
    runs.push(performance.now() - start);
    notes = result.contacts[0]?.notes.length ?? 0;
  }
  if (notes !== text.trim().length) throw new Error(`${KIND_NAMES[kind]}: note read as ${notes} characters, expected ${text.trim().length}`);
  const best = Math.min(...runs);
  console.log(`${KIND_NAMES[kind]}: ${(file.length / 1024 / 1024).toFixed(1)} MB file, best of 3 ${(best / 1000).toFixed(3)} s`);
}
