import { defineConfig } from "vitest/config";

// The native shell embeds every file of dist/ and serves it under a policy that
// allows only external scripts from its own origin: the entry module script,
// the chunks it imports (the parts of the window fetched when needed, see
// src/ui/deferred.tsx), one style sheet, nothing inlined.
// TSX is compiled by esbuild with the automatic JSX runtime of tsconfig.json.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["test/**/*.test.ts", "test/**/*.test.tsx"],
    setupFiles: ["test/setup.ts"],
    // A ceiling for a test that hangs, not a wait: a file's first render loads
    // the whole component library, and on a machine whose every core is busy
    // one test of the editors can take well over half a minute.
    testTimeout: 120_000,
  },
});
