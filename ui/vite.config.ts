import { defineConfig } from "vitest/config";

// The native shell embeds dist/ and serves it under a policy that allows only
// external scripts from its own origin: one module script, one style sheet,
// nothing inlined and no code split into chunks it would have to know about.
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
        inlineDynamicImports: true,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["test/**/*.test.ts", "test/**/*.test.tsx"],
    setupFiles: ["test/setup.ts"],
    // A file's first render loads the whole component library; on a machine
    // busy with the native build that alone can pass the default 5 s.
    testTimeout: 30_000,
  },
});
