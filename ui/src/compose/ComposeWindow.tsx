// The body of a compose window: the ribbon over the form, or the view of a
// window whose message is being sent or never arrived; and its close guard.
import { useEffect } from "react";
import { Button, Spinner, Text, tokens } from "@fluentui/react-components";
import { errorText } from "../bridge/errors";
import { waitOrAsk, type ComposeCloseReason } from "../bridge/mailApi";
import { showToast } from "../format/notices";
import type { MailStore } from "../store/mailStore";
import { composeTitle } from "../store/popOutStore";
import { useMail, useStore, useT } from "../store/context";
import { EmptyEnvelope } from "../ui/common";
import { ComposeFrame } from "./ComposeForm";
import { useConfirm } from "../ui/dialogs";
import { Ribbon } from "../ribbon/Ribbon";

export interface CloseQuestions {
  /** "Save this message as a draft?": true saves and closes, false keeps editing. */
  save(): Promise<boolean>;
  /** "Still sending — quit anyway?", asked while waiting messages go out. */
  quit(): Promise<boolean>;
}

/**
 * Decides a compose window's close: true lets it close. Changes are saved
 * first; when that save fails the window stays open with the failure shown,
 * since closing would lose what the user wrote.
 */
export async function composeCloseWork(store: MailStore, reason: ComposeCloseReason, ask: CloseQuestions): Promise<boolean> {
  const form = store.getState().compose;
  if (form?.sending) return false;
  if (form?.dirty) {
    if (reason === "user" && !(await ask.save())) return false;
    const failed = await store.saveDraftNow();
    if (failed) {
      showToast({ intent: "error", title: errorText(failed.failure, store.getState().t) });
      return false;
    }
  }
  await waitOrAsk(() => store.flushPendingSends(), reason === "user" ? ask.quit : undefined);
  return true;
}

function CentredView({ children }: { children: React.ReactNode }) {
  return (
    <div style={{ height: "100%", display: "flex", flexDirection: "column", alignItems: "center", justifyContent: "center", gap: 12, padding: 24, textAlign: "center" }}>
      {children}
    </div>
  );
}

function MissingView() {
  const { t } = useT();
  const popOut = useMail((s) => s.popOut);
  return (
    <CentredView>
      <EmptyEnvelope />
      <Text as="h2" weight="semibold" size={500} style={{ margin: 0 }}>
        {t("popOutMissingTitle")}
      </Text>
      <Text style={{ maxWidth: 420, color: tokens.colorNeutralForeground3 }}>{t("popOutMissingBody")}</Text>
      <Button appearance="primary" onClick={() => void popOut?.host.close()}>
        {t("close")}
      </Button>
    </CentredView>
  );
}

function SendingView() {
  const store = useStore();
  const { t } = useT();
  const pending = useMail((s) => s.pendingSends[0]);
  return (
    <CentredView>
      <div role="status" style={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 12 }}>
        <Spinner size="small" />
        <Text as="h2" weight="semibold" size={500} style={{ margin: 0 }}>
          {t("popOutSendingTitle")}
        </Text>
        <Text style={{ color: tokens.colorNeutralForeground3 }}>{t("popOutSendingBody")}</Text>
      </div>
      {pending && (
        <Button aria-label={t("undoSendLabel")} onClick={() => store.undoSend(pending.id)}>
          {t("undo")}
        </Button>
      )}
    </CentredView>
  );
}

export function ComposeWindowLayout() {
  const store = useStore();
  const { t } = useT();
  const hasForm = useMail((s) => s.compose !== null);
  const subject = useMail((s) => s.compose?.subject);
  const missing = useMail((s) => s.popOutMissing);
  const ready = useMail((s) => s.ready);
  const popOut = useMail((s) => s.popOut);
  const { confirm, confirmDialog } = useConfirm(t);
  const title = composeTitle(subject, t);

  useEffect(() => {
    document.title = title;
    void popOut?.host.setTitle(title);
  }, [title, popOut]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Enter" || !(e.ctrlKey || e.metaKey) || !store.getState().compose) return;
      e.preventDefault();
      void store.sendCompose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [store]);

  useEffect(() => {
    if (!popOut) return;
    const tt = () => store.getState().t;
    return popOut.host.guardClose((reason) =>
      composeCloseWork(store, reason, {
        save: () => confirm({ title: tt()("popOutCloseTitle"), body: tt()("popOutCloseBody"), confirmLabel: tt()("saveDraft"), cancelLabel: tt()("keepEditing") }),
        quit: () => confirm({ title: tt()("quitSendingTitle"), body: tt()("quitSendingBody"), confirmLabel: tt()("quitAnyway"), cancelLabel: tt()("keepWaiting") }),
      }),
    );
  }, [popOut, store, confirm]);

  const dimmed = !hasForm && missing;
  return (
    <div
      style={{
        height: "100%",
        display: "flex",
        flexDirection: "column",
        gap: 8,
        padding: 8,
        boxSizing: "border-box",
        overflow: "hidden",
        backgroundColor: tokens.colorNeutralBackground3,
      }}
    >
      <div
        inert={dimmed ? true : undefined}
        aria-hidden={dimmed ? true : undefined}
        style={dimmed ? { opacity: 0.5, pointerEvents: "none" } : undefined}
      >
        <Ribbon />
      </div>
      <section
        aria-label={t("tabMessage")}
        data-compose-window=""
        style={{ flex: 1, minHeight: 0, background: tokens.colorNeutralBackground1, borderRadius: tokens.borderRadiusLarge, overflow: "hidden" }}
      >
        {hasForm ? (
          <ComposeFrame />
        ) : missing ? (
          <MissingView />
        ) : ready ? (
          <SendingView />
        ) : (
          <CentredView>
            <Spinner size="small" label={t("loading")} />
          </CentredView>
        )}
      </section>
      {confirmDialog}
    </div>
  );
}
