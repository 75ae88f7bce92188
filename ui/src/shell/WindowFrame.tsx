// What every window is drawn in: its store, language, direction and theme, the
// notices, and the guard against dropped files. The main window and a compose
// window each put their own layout inside.
import { useEffect, useMemo, useState } from "react";
import { FluentProvider, webDarkTheme, webLightTheme, type Theme } from "@fluentui/react-components";
import { applyDocumentLanguage, uiDir } from "../texts/translate";
import type { MailStore } from "../store/mailStore";
import { StoreContext, useMail } from "../store/context";
import { ToastHost } from "./ToastHost";
import { DarkContext, UI_FONT_FAMILY } from "../ui/common";
import { guardWindowFileDrops } from "../compose/editor/files";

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

export function WindowFrame({ store, children }: { store: MailStore; children: React.ReactNode }) {
  useWindowDragGuard();
  return (
    <StoreContext.Provider value={store}>
      <Themed store={store}>{children}</Themed>
    </StoreContext.Provider>
  );
}
