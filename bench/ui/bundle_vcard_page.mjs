// Bundles vcard_page.ts for the web view: node bundle_vcard_page.mjs OUT BASELINE
// where BASELINE is the source of the reader to compare with (it is read as if
// it stood beside the current reader, so its own imports resolve there).
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, "..", "..", "ui");
const esbuild = createRequire(join(ui, "package.json"))("esbuild");
const [out, baseline] = process.argv.slice(2);

await esbuild.build({
  entryPoints: [join(here, "vcard_page.ts")],
  bundle: true,
  format: "iife",
  target: "es2022",
  minify: true,
  outfile: out,
  logLevel: "error",
  plugins: [
    {
      name: "baseline",
      setup(build) {
        build.onResolve({ filter: /^vcard-baseline$/ }, () => ({ path: baseline, namespace: "baseline" }));
        build.onLoad({ filter: /.*/, namespace: "baseline" }, (args) => ({
          contents: readFileSync(args.path, "utf8"),
          loader: "ts",
          resolveDir: join(ui, "src", "people"),
        }));
      },
    },
  ],
});
