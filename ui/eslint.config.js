// The interface's lint: TypeScript's recommended rules and the rules of hooks.
// It reads the sources only, never the types, so it needs no build and runs
// beside the type check (tsc), which already judges unused names.
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

export default defineConfig(
  { ignores: ["dist/", "node_modules/"] },
  tseslint.configs.recommended,
  {
    // The rules of hooks only: the plugin's other rules judge code for an
    // optimising compiler this build does not run.
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: { "@typescript-eslint/no-unused-vars": "off" },
  },
);
