import "./base.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { desktopMailApi, markTitlebar } from "./bridge/mailApi";
import { AppRoot, startWindow } from "./shell/AppRoot";
import { createMailStore } from "./store/mailStore";
import { keepFocusInModals, nameShiftTab, trackFocus, wrapTabAtEnds } from "./ui/focus";
import { holdScrollbarsUnderModals } from "./ui/scrollbars";

// Focus is remembered page-wide from the first moment, so dialogs can give it back.
nameShiftTab();
wrapTabAtEnds();
trackFocus();
keepFocusInModals();
holdScrollbarsUnderModals();
markTitlebar();

const root = document.getElementById("root");
if (root) {
  const api = desktopMailApi();
  const store = createMailStore();
  startWindow(store, api);
  createRoot(root).render(
    <StrictMode>
      <AppRoot api={api} store={store} />
    </StrictMode>,
  );
}
