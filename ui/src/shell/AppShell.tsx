// The main window's layout: splash, sign-in, or header, app bar, ribbon and panes.
import { useEffect, useState } from "react";
import { Spinner, tokens } from "@fluentui/react-components";
import { uiDir } from "../texts/translate";
import { useMail, useStore, useT } from "../store/context";
import { BrandIcon } from "../ui/common";
import { CategoriesDialog } from "../categories/Categories";
import { AppBar, AppHeader } from "./Header";
import { AddAccountDialog, SignInPage } from "./SignIn";
import { FolderPane } from "../mail/folders/FolderPane";
import { MessageList } from "../mail/list/MessageList";
import { ReadingPane } from "../mail/reading/ReadingPane";
import { Ribbon } from "../ribbon/Ribbon";
import { handleShortcut } from "./shortcuts";
import { SnoozeDialog } from "../schedule/Snooze";
import { deferredPart, preloadDeferredParts } from "../ui/deferred";
import { useConfirm } from "../ui/dialogs";
import { watchLayerKeys } from "../ui/focus";

// What the first screen never shows comes in scripts of its own (see ui/deferred).
const People = deferredPart(() => import("../people/PeopleView").then((m) => m.PeopleView));
const Settings = deferredPart(() => import("../settings/SettingsDialog").then((m) => m.SettingsDialog));
const Rules = deferredPart(() => import("../rules/RulesDialog").then((m) => m.RulesDialog));
const AutoReply = deferredPart(() => import("../rules/AutoReplyDialog").then((m) => m.AutoReplyDialog));
const Signatures = deferredPart(() => import("../compose/SignatureEditor").then((m) => m.SignatureEditorHost));
const SizeLimit = deferredPart(() => import("../compose/SizeLimitDialog").then((m) => m.SizeLimitDialog));

// The dialogs stay mounted (closed) once their scripts are in, as they were
// before: each one's focus return and closing run as they always did.
function DeferredDialogs() {
  const settings = useMail((s) => s.settingsOpen);
  const rules = useMail((s) => s.rulesFor !== null);
  const autoReply = useMail((s) => s.autoReplyFor !== null);
  const signatures = useMail((s) => s.signaturesFor !== null);
  const sizeLimit = useMail((s) => s.sizeDialog !== null);
  return (
    <>
      <Settings.Part needed={settings} />
      <SizeLimit.Part needed={sizeLimit} />
      <Rules.Part needed={rules} />
      <AutoReply.Part needed={autoReply} />
      <Signatures.Part needed={signatures} />
    </>
  );
}

// The deferred parts are fetched once the first screen is up: after the first
// rows are painted, or a little after start when no rows come (an empty inbox,
// the sign-in page).
const PRELOAD_FALLBACK_MS = 3000;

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

// The ribbon's height (its tab row and its command row), kept while it is not in yet.
const RIBBON_HEIGHT = 76;
// Once per page: the window's first frame goes without the ribbon.
let ribbonWaited = false;

/**
 * The ribbon, drawn in the frame after the window's first: that frame holds
 * the inbox's rows, which a launch waits for, and the ribbon's menus and tips
 * are much of a first render. Its place is kept meanwhile, so nothing moves.
 */
function LaunchRibbon() {
  const [shown, setShown] = useState(ribbonWaited);
  useEffect(() => {
    if (shown) return;
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => {
        ribbonWaited = true;
        setShown(true);
      }, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [shown]);
  if (shown) return <Ribbon />;
  return <div style={{ height: RIBBON_HEIGHT, flexShrink: 0, background: tokens.colorNeutralBackground1, borderRadius: tokens.borderRadiusLarge }} />;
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

/** Asks before a deletion that cannot be undone, naming how many messages go. */
function PermanentDeleteQuestion() {
  const store = useStore();
  const { t } = useT();
  const { confirm, confirmDialog } = useConfirm(t);
  useEffect(() => {
    store.setPermanentDeleteQuestion((n) =>
      confirm({ title: t("deletePermanentlyTitle"), body: t("deletePermanentlyBody", { n }), confirmLabel: t("deletePermanently"), safeDefault: true }),
    );
    return () => store.setPermanentDeleteQuestion(null);
  }, [store, confirm, t]);
  return confirmDialog;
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
    const stopWatching = watchLayerKeys(window);
    return () => {
      window.removeEventListener("keydown", onKey);
      stopWatching();
    };
  }, [store]);

  // The keyboard starts on the message list (after sign-in too) when nothing else holds the focus;
  // the list may still be loading when the view first shows, so the offer is made a few times.
  const mailShown = ready && hasAccount && view === "mail";
  useEffect(() => {
    if (!mailShown) return;
    const timers = [60, 250, 600].map((ms) =>
      setTimeout(() => {
        const active = document.activeElement;
        if (active && active !== document.body) return;
        document.querySelector<HTMLElement>("[data-message-list]")?.focus({ preventScroll: true });
      }, ms),
    );
    return () => timers.forEach(clearTimeout);
  }, [mailShown]);

  useEffect(() => {
    if (!ready) return;
    const timer = setTimeout(preloadDeferredParts, PRELOAD_FALLBACK_MS);
    return () => clearTimeout(timer);
  }, [ready]);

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
            <People.Part />
          ) : (
            <>
              <LaunchRibbon />
              <MailPanes />
            </>
          )}
        </div>
      </div>
      <AddAccountDialog />
      <CategoriesDialog />
      <SnoozeDialog />
      <PermanentDeleteQuestion />
      <DeferredDialogs />
    </div>
  );
}
