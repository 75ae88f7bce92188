// Starts a window: the store, language, direction and theme, then the layout.
import { useEffect, useMemo, useState } from "react";
import { FluentProvider, webDarkTheme, webLightTheme, type Theme } from "@fluentui/react-components";
import { composeIdOf, type MailApi } from "../bridge/mailApi";
import { applyDocumentLanguage, uiDir } from "../texts/translate";
import { createMailStore, type MailStore } from "../store/mailStore";
import { StoreContext, useMail, useStore } from "../store/context";
import { ToastHost } from "./ToastHost";
import { DarkContext, UI_FONT_FAMILY } from "../ui/common";
import { AppShell } from "./AppShell";
import { deferredPart } from "../ui/deferred";
import { ConfirmDialog } from "../ui/dialogs";
import { showToast } from "../format/notices";
import { errorText } from "../bridge/errors";
import { guardWindowFileDrops } from "../compose/editor/files";

// A compose window's layout (the form and its editor) is not in the first
// script, which the main window parses; a compose window fetches it at start.
const ComposeLayout = deferredPart(() => import("../compose/ComposeWindow").then((m) => m.ComposeWindowLayout));

// The stock themes name fonts of other systems; these are the fonts of this one.
const LIGHT: Theme = { ...webLightTheme, fontFamilyBase: UI_FONT_FAMILY, fontFamilyNumeric: UI_FONT_FAMILY };
const DARK: Theme = { ...webDarkTheme, fontFamilyBase: UI_FONT_FAMILY, fontFamilyNumeric: UI_FONT_FAMILY };

function useSystemDark(): boolean {
  const query = useMemo(
    () => (typeof window !== "undefined" && window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null),
    [],
  );
  const [dark, setDark] = useState(() => !!query?.matches);
  useEffect(() => {
    if (!query) return;
    const on = (e: MediaQueryListEvent) => setDark(e.matches);
    query.addEventListener?.("change", on);
    return () => query.removeEventListener?.("change", on);
  }, [query]);
  return dark;
}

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

function Themed({ store, children }: { store: MailStore; children: React.ReactNode }) {
  const lang = useMail((s) => s.prefs.lang);
  const theme = useMail((s) => s.prefs.theme);
  const t = useMail((s) => s.t);
  const pendingSends = useMail((s) => s.pendingSends);
  const systemDark = useSystemDark();
  const dark = theme === "dark" || (theme === "system" && systemDark);
  useEffect(() => {
    applyDocumentLanguage(lang);
    document.documentElement.style.colorScheme = dark ? "dark" : "light";
  }, [lang, dark]);
  useEffect(() => {
    const onHide = () => void store.flushPendingSends();
    window.addEventListener("pagehide", onHide);
    return () => window.removeEventListener("pagehide", onHide);
  }, [store]);
  return (
    <FluentProvider
      theme={dark ? DARK : LIGHT}
      dir={uiDir(lang)}
      style={{ height: "100%", textAlign: "start" }}
    >
      <DarkContext.Provider value={dark}>
        {children}
        <ToastHost t={t} lang={lang} pendingSends={pendingSends} onUndoSend={store.undoSend} />
      </DarkContext.Provider>
    </FluentProvider>
  );
}

/** Refuses a drag of files anywhere that did not take it, so the view never navigates to a file. */
function useWindowDragGuard() {
  useEffect(() => guardWindowFileDrops(window), []);
}

const started = new WeakMap<MailStore, MailApi>();

/**
 * Starts a window's store on the bridge once: the main window's accounts and
 * first page, or a compose window's hand-off. The page calls it before its
 * first render, so the first commands leave while React builds the tree.
 */
export function startWindow(store: MailStore, api: MailApi, composeId: string | null = composeIdOf(window.location.search)): void {
  if (started.get(store) === api) return;
  started.set(store, api);
  if (composeId === null) void store.init(api);
  else {
    void store.initPopOut(api, composeId);
    void ComposeLayout.load();
  }
}

export function AppRoot({ api, store: given }: { api: MailApi; store?: MailStore }) {
  const store = useMemo(() => given ?? createMailStore(), [given]);
  const [composeId] = useState(() => composeIdOf(window.location.search));
  useWindowDragGuard();
  useEffect(() => startWindow(store, api, composeId), [api, store, composeId]);
  return (
    <StoreContext.Provider value={store}>
      <Themed store={store}>
        {composeId === null ? (
          <>
            <AppShell />
            <QuitGuard />
          </>
        ) : (
          <ComposeLayout.Part />
        )}
      </Themed>
    </StoreContext.Provider>
  );
}
