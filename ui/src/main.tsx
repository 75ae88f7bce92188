import "./base.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { FluentProvider, webLightTheme } from "@fluentui/react-components";
import { trackFocus } from "./screens/focus";

// Stands in for the real root until the application shell lands: it proves the
// bundle, the style sheet and the provider load under the page's policy.
function PlaceholderRoot() {
  return (
    <FluentProvider theme={webLightTheme} dir="rtl" style={{ height: "100%" }}>
      <div />
    </FluentProvider>
  );
}

// Focus is remembered page-wide from the first moment, so dialogs can give it back.
trackFocus();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <PlaceholderRoot />
    </StrictMode>,
  );
}
