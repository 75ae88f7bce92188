// The main window's layout: splash, sign-in, or header, app bar, ribbon and panes.
import { useEffect } from "react";
import { Spinner, tokens } from "@fluentui/react-components";
import { uiDir } from "../texts/translate";
import { useMail, useStore } from "../store/context";
import { BrandIcon, useT } from "./common";
import { CategoriesDialog } from "./Categories";
import { AppBar, AppHeader } from "./Header";
import { AddAccountDialog, SignInPage } from "./SignIn";
import { FolderPane } from "./FolderPane";
import { MessageList } from "./MessageList";
import { ReadingPane } from "./ReadingPane";
import { PeopleView } from "./PeopleView";
import { Ribbon } from "./Ribbon";
import { SettingsDialog } from "./SettingsDialog";
import { RulesDialog } from "./RulesDialog";
import { AutoReplyDialog } from "./AutoReplyDialog";
import { SignatureEditorHost } from "./SignatureEditor";
import { handleShortcut } from "./shortcuts";
import { SizeLimitDialog } from "./SizeLimitDialog";
import { SnoozeDialog } from "./Snooze";

export function LaunchSplash() {
  const { t } = useT();
  return (
    <div
      style={{
        height: "100%",
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: 24,
        backgroundColor: tokens.colorNeutralBackground3,
      }}
    >
      <BrandIcon size={88} title={t("appLogoLabel")} />
      <Spinner size="small" />
    </div>
  );
}

function MailPanes() {
  const folderPaneOpen = useMail((s) => s.prefs.folderPaneOpen);
  const readingPane = useMail((s) => s.prefs.readingPane);
  const open = useMail((s) => s.openUid !== null);
  const composing = useMail((s) => s.compose !== null);
  return (
    <div style={{ display: "flex", gap: 8, flex: 1, minHeight: 0, minWidth: 0 }}>
      {folderPaneOpen && <FolderPane />}
      {readingPane === "right" && (
        <>
          <MessageList />
          <ReadingPane />
        </>
      )}
      {readingPane === "bottom" && (
        <div style={{ display: "flex", flexDirection: "column", gap: 8, flex: 1, minWidth: 0, minHeight: 0 }}>
          <MessageList />
          <ReadingPane />
        </div>
      )}
      {readingPane === "off" && (open || composing ? <ReadingPane /> : <MessageList />)}
    </div>
  );
}

export function AppShell() {
  const store = useStore();
  const ready = useMail((s) => s.ready);
  const hasAccount = useMail((s) => s.accounts.length > 0);
  const view = useMail((s) => s.view);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const dir = (document.documentElement.dir as "rtl" | "ltr") || uiDir(store.getState().prefs.lang);
      handleShortcut(store, e, dir === "rtl" ? "rtl" : "ltr");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [store]);

  if (!ready) return <LaunchSplash />;
  if (!hasAccount) return <SignInPage />;
  return (
    <div
      style={{
        height: "100%",
        display: "grid",
        gridTemplateRows: "48px minmax(0, 1fr)",
        gridTemplateColumns: "minmax(0, 100%)",
        overflow: "hidden",
        backgroundColor: tokens.colorNeutralBackground3,
      }}
    >
      <AppHeader />
      <div style={{ display: "flex", minHeight: 0, minWidth: 0 }}>
        <AppBar />
        <div
          style={{
            flex: 1,
            minWidth: 0,
            display: "flex",
            flexDirection: "column",
            gap: 8,
            paddingTop: 8,
            paddingBottom: 8,
            paddingInlineEnd: 8,
          }}
        >
          {view === "people" ? (
            <PeopleView />
          ) : (
            <>
              <Ribbon />
              <MailPanes />
            </>
          )}
        </div>
      </div>
      <SettingsDialog />
      <AddAccountDialog />
      <SizeLimitDialog />
      <CategoriesDialog />
      <SnoozeDialog />
      <RulesDialog />
      <AutoReplyDialog />
      <SignatureEditorHost />
    </div>
  );
}
