import type { ReactNode } from "react";
import { render } from "@testing-library/react";
import { FluentProvider, webLightTheme } from "@fluentui/react-components";
import { StoreContext } from "../src/store/context";
import type { MailStore } from "../src/store/mailStore";

/** Renders ui inside the store and the theme, as the application root does.
 * With `followLanguage` the provider takes the direction of the store's language. */
export function withStore(store: MailStore, ui: ReactNode, { followLanguage = false } = {}) {
  const dir = followLanguage ? (store.getState().prefs.lang === "ar" ? "rtl" : "ltr") : undefined;
  return render(
    <StoreContext.Provider value={store}>
      <FluentProvider theme={webLightTheme} dir={dir}>
        {ui}
      </FluentProvider>
    </StoreContext.Provider>,
  );
}
