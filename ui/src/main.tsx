import "./base.css";
import { composeIdOf, desktopMailApi, markTitlebar } from "./bridge/mailApi";
import { askPopOutStart } from "./compose/popOut";
import { keepFocusInModals, nameShiftTab, trackFocus, wrapTabAtEnds } from "./ui/focus";
import { holdScrollbarsUnderModals } from "./ui/scrollbars";

// Focus is remembered page-wide from the first moment, so dialogs can give it back.
nameShiftTab();
wrapTabAtEnds();
trackFocus();
keepFocusInModals();
holdScrollbarsUnderModals();
markTitlebar();

// The main window and a compose window load the script of their own window
// only: a compose window then parses neither the mail list nor the screens
// behind it, and gets its form and editor in the same load as the rest. Its
// accounts and form are asked for first, answered while that script loads.
const root = document.getElementById("root");
if (root) {
  const api = desktopMailApi();
  const composeId = composeIdOf(window.location.search);
  if (composeId === null) void import("./shell/AppRoot").then((m) => m.showMainWindow(root, api));
  else {
    const asked = askPopOutStart(api, composeId);
    void import("./compose/ComposeRoot").then((m) => m.showComposeWindow(root, api, composeId, asked));
  }
}
