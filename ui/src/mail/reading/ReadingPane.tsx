// The pane that reads: one message, a conversation, a multiple selection, an
// error or the empty state. Message bodies only ever appear in the body frame.
import { Button, MessageBar, MessageBarBody, Spinner, Text, tokens } from "@fluentui/react-components";
import { Dismiss20Regular } from "@fluentui/react-icons";
import { useMailShallow, useStore, useT } from "../../store/context";
import { detailKey, threadsEnabled, viewOf, visibleThreads } from "../../store/views";
import { EmptyEnvelope } from "../../ui/common";
import { ConversationView } from "./ConversationView";
import { MessageView } from "./MessageCard";
import { deferredPart } from "../../ui/deferred";
import { useFocusListWhenClosed } from "../../ui/focus";

// The inline form and its editor come in a script of their own, fetched when first needed.
const Compose = deferredPart(() => import("../../compose/ComposeForm").then((m) => m.ComposeFrame));

/** What the pane shows, first match wins. */
export function paneMode(s: {
  compose: unknown;
  openUid: number | null;
  accountKnown: boolean;
  conversationSize: number;
  selectedCount: number;
  detailError: string | null;
}): "compose" | "conversation" | "multiple" | "error" | "message" | "empty" {
  if (s.compose) return "compose";
  const open = s.openUid !== null;
  if (open && s.accountKnown && s.conversationSize > 1) return "conversation";
  if (s.selectedCount > 1) return "multiple";
  if (open && s.detailError) return "error";
  if (open && s.accountKnown) return "message";
  return "empty";
}

function Centred({ children }: { children: React.ReactNode }) {
  return (
    <div style={{ height: "100%", display: "flex", flexDirection: "column", alignItems: "center", justifyContent: "center", gap: 12, padding: 24, textAlign: "center" }}>
      {children}
    </div>
  );
}

export function ReadingPane() {
  const store = useStore();
  const { t } = useT();
  const s = useMailShallow((x) => ({
    ...viewOf(x),
    composing: x.compose !== null,
    conversation: x.conversation,
    detailError: x.detailError,
    details: x.details,
  }));
  const accountId = s.search?.accountId ?? s.current?.accountId ?? null;
  const accountKnown = !!accountId && s.accounts.some((a) => a.id === accountId);
  const conversationSize = s.conversation?.messages.length ?? 0;
  const mode = paneMode({
    compose: s.composing,
    openUid: s.openUid,
    accountKnown,
    conversationSize,
    selectedCount: s.selected.length,
    detailError: s.detailError,
  });
  useFocusListWhenClosed(mode === "compose");
  const detail =
    accountId && s.openUid !== null && s.openFolder !== null ? s.details[detailKey(accountId, s.openFolder, s.openUid)] : undefined;
  let count = s.selected.length;
  // Whole conversations are counted only for a multiple selection: the pane
  // draws again on every change of the store, and an open message needs none.
  const threads = mode === "multiple" && count >= 2 && threadsEnabled(s) ? visibleThreads(s) : null;
  if (threads) {
    const whole = threads.filter((x) => x.messages.every((m) => s.selected.some((r) => r.uid === m.uid && r.folder === m.folder))).length;
    if (whole > 0) count = whole;
  }

  let content: React.ReactNode;
  if (mode === "compose") content = <Compose.Part />;
  else if (mode === "conversation") content = <ConversationView conversation={s.conversation!} />;
  else if (mode === "multiple")
    content = (
      <Centred>
        <EmptyEnvelope />
        <Text size={500} weight="semibold">
          {t("selectedCount", { n: count })}
        </Text>
        <div style={{ display: "flex", gap: 8 }}>
          <Button onClick={() => void store.remove(s.selected)}>{t("delete")}</Button>
          <Button onClick={() => void store.setFlags(s.selected, { seen: true })}>{t("markRead")}</Button>
          <Button appearance="subtle" onClick={() => store.clearSelection()}>
            {t("cancel")}
          </Button>
        </div>
      </Centred>
    );
  else if (mode === "error")
    content = (
      <Centred>
        <MessageBar intent="error">
          <MessageBarBody>{s.detailError}</MessageBarBody>
        </MessageBar>
      </Centred>
    );
  else if (mode === "message")
    content = detail ? (
      <MessageView accountId={accountId!} detail={detail} />
    ) : (
      <Centred>
        <Spinner size="small" label={t("loading")} />
      </Centred>
    );
  else
    content = (
      <Centred>
        <EmptyEnvelope />
        <Text size={500} weight="semibold">
          {t("selectItem")}
        </Text>
        <Text style={{ color: tokens.colorNeutralForeground3 }}>{t("nothingSelected")}</Text>
      </Centred>
    );

  const showClose = s.prefs.readingPane === "off" && !s.composing && s.openUid !== null;
  return (
    <section
      aria-label={t("readingPane")}
      tabIndex={-1}
      data-reading-pane=""
      style={{
        flex: 1,
        minWidth: 360,
        minHeight: 0,
        display: "flex",
        flexDirection: "column",
        background: tokens.colorNeutralBackground2,
        borderRadius: tokens.borderRadiusLarge,
        overflow: "hidden",
      }}
    >
      {showClose && (
        <div style={{ padding: "4px 8px" }}>
          <Button appearance="subtle" icon={<Dismiss20Regular />} aria-label={t("close")} onClick={() => store.clearSelection()} />
        </div>
      )}
      <div style={{ flex: 1, minHeight: 0 }}>{content}</div>
    </section>
  );
}
