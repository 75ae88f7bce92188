// The window's store reaches the screens through one context, and with it the
// text function of the current language.
import { createContext, useContext } from "react";
import type { Translate } from "../texts/translate";
import { useMailStore, useMailStoreShallow, type MailState, type MailStore } from "./mailStore";

export const StoreContext = createContext<MailStore | null>(null);

export function useStore(): MailStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error("The mail store is not provided");
  return store;
}

/** A field (or a stable value) of the store's state; re-renders when it changes. */
export function useMail<T>(selector: (s: MailState) => T): T {
  return useMailStore(useStore(), selector);
}

/** Several fields of the store's state as one record; re-renders when any of them changes. */
export function useMailShallow<T extends object>(selector: (s: MailState) => T): T {
  return useMailStoreShallow(useStore(), selector);
}

/** The text function of the current language, and the language. */
export function useT(): { t: Translate; lang: "ar" | "en" } {
  const t = useMail((s) => s.t);
  const lang = useMail((s) => s.prefs.lang);
  return { t, lang };
}
