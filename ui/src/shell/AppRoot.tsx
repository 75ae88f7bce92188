// Starts the main window: the store, then its layout in the window frame.
import { StrictMode, useEffect, useMemo, useState } from "react";
import { createRoot } from "react-dom/client";
import type { MailApi } from "../bridge/mailApi";
import { createMailStore, type MailStore } from "../store/mailStore";
import { useMail, useStore } from "../store/context";
import { AppShell } from "./AppShell";
import { WindowFrame } from "./WindowFrame";
import { ConfirmDialog } from "../ui/dialogs";
import { showToast } from "../format/notices";
import { errorText } from "../bridge/errors";

/**
 * The main window's close work: the inline form is saved first (a form typed
 * since its last autosave would be lost otherwise), then compose windows are
 * closed and waiting messages sent. A failed save keeps the window open.
 */
export async function mainCloseWork(store: MailStore, api: MailApi): Promise<boolean> {
  const saved = await store.saveDraftNow();
  if (saved) {
    showToast({ intent: "error", title: errorText(saved.failure, store.getState().t) });
    return false;
  }
  await api.popOut.closeAll();
  await store.flushPendingSends();
  return true;
}

/** The main window's close guard: closes compose windows, sends what is pending, asks every 15 s. */
export function QuitGuard() {
  const store = useStore();
  const api = useMail((s) => s.api);
  const t = useMail((s) => s.t);
  const [asking, setAsking] = useState<((yes: boolean) => void) | null>(null);
  useEffect(() => {
    if (!api) return;
    return api.beforeClose(
      () => mainCloseWork(store, api),
      () => new Promise<boolean>((resolve) => setAsking(() => resolve)),
    );
  }, [api, store]);
  if (!asking) return null;
  return (
    <ConfirmDialog
      t={t}
      options={{ title: t("quitSendingTitle"), body: t("quitSendingBody"), confirmLabel: t("quitAnyway"), cancelLabel: t("keepWaiting") }}
      onAnswer={(yes) => {
        setAsking(null);
        asking(yes);
      }}
    />
  );
}

const started = new WeakMap<MailStore, MailApi>();

/**
 * Starts the main window's store on the bridge once: its accounts and first
 * page. The page calls it before its first render, so the first commands
 * leave while React builds the tree.
 */
function startWindow(store: MailStore, api: MailApi): void {
  if (started.get(store) === api) return;
  started.set(store, api);
  void store.init(api);
}

/** The main window (a compose window's page starts from compose/ComposeRoot). */
export function AppRoot({ api, store: given }: { api: MailApi; store?: MailStore }) {
  const store = useMemo(() => given ?? createMailStore(), [given]);
  useEffect(() => startWindow(store, api), [api, store]);
  return (
    <WindowFrame store={store}>
      <AppShell />
      <QuitGuard />
    </WindowFrame>
  );
}

/** The main window's page. */
export function showMainWindow(root: HTMLElement, api: MailApi): void {
  const store = createMailStore();
  startWindow(store, api);
  createRoot(root).render(
    <StrictMode>
      <AppRoot api={api} store={store} />
    </StrictMode>,
  );
}
