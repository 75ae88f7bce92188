import "./base.css";
import { composeIdOf, desktopMailApi, markTitlebar } from "./bridge/mailApi";
import { askPopOutStart } from "./compose/popOut";
import { keepFocusInModals, nameShiftTab, trackFocus, wrapTabAtEnds } from "./ui/focus";
import { holdScrollbarsUnderModals } from "./ui/scrollbars";
import { showMainWindow } from "./shell/AppRoot";

// Focus is remembered page-wide from the first moment, so dialogs can give it back.
nameShiftTab();
wrapTabAtEnds();
trackFocus();
keepFocusInModals();
holdScrollbarsUnderModals();
markTitlebar();

// The main window's script comes with the page, so its start waits for no
// second load. A compose window loads its own (the form and its editor) on
// top, and its accounts and form are asked for first, answered while that
// script loads.
const root = document.getElementById("root");
if (root) {
  const api = desktopMailApi();
  const composeId = composeIdOf(window.location.search);
  if (composeId === null) showMainWindow(root, api);
  else {
    const asked = askPopOutStart(api, composeId);
    void import("./compose/ComposeRoot").then((m) => m.showComposeWindow(root, api, composeId, asked));
  }
}
