// Starts a compose window's page. Its script holds only what the window shows:
// the ribbon, the form and its editor come with it in one load, and the mail
// list, reading pane, People and settings of the main window are never parsed.
import { StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import type { MailApi } from "../bridge/mailApi";
import { createMailStore } from "../store/mailStore";
import type { PopOutStartAnswers } from "./popOut";
import { WindowFrame } from "../shell/WindowFrame";
import { ComposeWindowLayout } from "./ComposeWindow";

/**
 * The compose window `id`'s page, with the answers its start asked for (asked
 * here when not given): they come in while React builds the tree.
 */
export function showComposeWindow(element: HTMLElement, api: MailApi, id: string, asked?: PopOutStartAnswers): Root {
  const store = createMailStore();
  void store.initPopOut(api, id, asked);
  const root = createRoot(element);
  root.render(
    <StrictMode>
      <WindowFrame store={store}>
        <ComposeWindowLayout />
      </WindowFrame>
    </StrictMode>,
  );
  return root;
}
