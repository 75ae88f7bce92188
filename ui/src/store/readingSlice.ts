// The open message and reading: opening a message or a conversation, its
// details and the mark as read, remote content allowed per message, and
// answering read receipts.
import type { FlagChange, MessageDetail, MessageSummary } from "../bridge/types";
import { errorText } from "../bridge/errors";
import { showToast } from "../format/notices";
import { rememberReceiptAnswered, receiptAnswered } from "../mail/reading/receipts";
import type { Conversation } from "../mail/list/threading";
import type { MailState, MessageArg, StoreCore } from "./mailState";
import type { createComposeActions } from "./composeStore";
import {
  baseMessages,
  detailKey,
  mergeMessages,
  messageKey,
  refOf,
  sameMessage,
  threadsEnabled,
  viewAccountId,
  visibleThreads,
  type ConversationState,
  type MessageRef,
} from "./views";

/**
 * Runs `fn` after the page has painted what the current change shows: two
 * animation frames on. A hidden page draws no frames, so there it runs in the
 * next task.
 */
export function afterPaint(fn: () => void): void {
  const hidden = typeof document === "undefined" || document.visibilityState === "hidden";
  if (hidden || typeof requestAnimationFrame !== "function") {
    setTimeout(fn, 0);
    return;
  }
  requestAnimationFrame(() => requestAnimationFrame(() => fn()));
}

/** What this slice keeps in the state: the open message or conversation, the details loaded, and remote content allowed. */
export interface ReadingState {
  openUid: number | null;
  openFolder: string | null;
  conversation: ConversationState | null;
  details: Record<string, MessageDetail>;
  detailError: string | null;
  allowRemote: Record<string, true>;
}

export function initialReadingState(): ReadingState {
  return { openUid: null, openFolder: null, conversation: null, details: {}, detailError: null, allowRemote: {} };
}

/** The change that closes the open message and its conversation. */
export function closeOpen(): Pick<ReadingState, "openUid" | "openFolder" | "conversation"> {
  return { openUid: null, openFolder: null, conversation: null };
}

/** What this slice calls of the others. */
export interface ReadingLinks {
  findMessage(accountId: string, ref: MessageRef): MessageSummary | undefined;
  replaceRecords(accountId: string, folder: string, update: (m: MessageSummary) => MessageSummary | undefined): void;
  setFlags(messages: readonly MessageArg[], change: FlagChange): Promise<void>;
  startCompose: ReturnType<typeof createComposeActions>["actions"]["startCompose"];
}

export function createReadingSlice(core: StoreCore, links: ReadingLinks) {
  const { set, api, t, errorToast } = core;

  const receiptsSending = new Set<string>();

  function openAccountId(): string | null {
    return viewAccountId(core.state);
  }

  /** Resolves once the message's detail is there or has failed; the mark as read follows the body's paint. */
  async function loadDetailAndMark(accountId: string, msg: MessageSummary): Promise<void> {
    const key = detailKey(accountId, msg.folder, msg.uid);
    const stillOpen = () => core.state.openUid === msg.uid && core.state.openFolder === msg.folder;
    if (!core.state.details[key]) {
      try {
        const detail = await api().getMessage(accountId, msg.folder, msg.uid);
        if (!core.state.accounts.some((a) => a.id === accountId)) return;
        set({ details: { ...core.state.details, [key]: detail } });
      } catch (failure) {
        if (stillOpen()) set({ detailError: errorText(failure, t) });
        return;
      }
    }
    // Marking read redraws the list and the folder counts: it waits until the
    // body is drawn, and applies only if the message is still the open one.
    afterPaint(() => {
      const live = links.findMessage(accountId, msg) ?? msg;
      if (core.state.prefs.markReadOnOpen && !live.flags.seen && stillOpen() && !core.state.compose) {
        void links.setFlags([refOf(msg)], { seen: true });
      }
    });
  }

  function openMessage(uid: number | null, path?: string): void {
    if (uid === null) {
      set(closeOpen());
      return;
    }
    const accountId = openAccountId();
    if (!accountId) return;
    const msg = baseMessages(core.state).find((m) => m.uid === uid && (path === undefined || m.folder === path));
    if (!msg) return;
    if (threadsEnabled(core.state)) {
      const thread = visibleThreads(core.state).find((x) => x.messages.some((m) => sameMessage(m, msg)));
      if (thread) {
        openConversation(thread, msg, false);
        return;
      }
    }
    set({
      conversation: null,
      openUid: msg.uid,
      openFolder: msg.folder,
      selected: [refOf(msg)],
      anchor: refOf(msg),
      detailError: null,
      ...closeCleanForm(),
    });
    // A draft waiting for no send time opens as a form to go on writing.
    if (msg.flags.draft && !msg.sendAt) {
      void links.startCompose("draft", refOf(msg));
      return;
    }
    void loadDetailAndMark(accountId, msg);
  }

  /** Opening a message closes a form that has nothing unsaved; one with changes stays. */
  function closeCleanForm(): Partial<MailState> {
    const form = core.state.compose;
    return form && !form.dirty && !form.sending ? { compose: null, ribbonTab: core.state.ribbonTab === "message" || core.state.ribbonTab === "insert" ? "home" : core.state.ribbonTab } : {};
  }

  function sameConversation(c: ConversationState | null, id: string, accountId: string, folder: string) {
    return !!c && c.id === id && c.accountId === accountId && c.folder === folder;
  }

  function openConversation(thread: Conversation<MessageSummary>, msg: MessageSummary, selectAllOfThread: boolean): void {
    if (!core.state.current) return;
    const accountId = core.state.current.accountId;
    const folder = core.state.current.folder;
    const known = mergeMessages([], thread.messages);
    const key = messageKey(msg.folder, msg.uid);
    const old = core.state.conversation;
    const same = sameConversation(old, thread.id, accountId, folder);
    const conversation: ConversationState = same
      ? {
          ...old!,
          anchor: refOf(msg),
          messages: mergeMessages(old!.messages, known),
          expanded: old!.expanded.includes(key) ? old!.expanded : [...old!.expanded, key],
        }
      : { id: thread.id, accountId, folder, anchor: refOf(msg), messages: known, expanded: [key], loading: true };
    set({
      conversation,
      openUid: msg.uid,
      openFolder: msg.folder,
      selected: selectAllOfThread ? thread.messages.map(refOf) : [refOf(msg)],
      anchor: refOf(thread.latest),
      detailError: null,
      ...closeCleanForm(),
    });
    // The clicked message's body first: the conversation's searches across the
    // folders are asked once it is answered and drawn, so they neither take the
    // account's session before it nor redraw the pane while its body loads.
    const detailDone = loadDetailAndMark(accountId, msg);
    if (!same) void detailDone.then(() => afterPaint(() => void fetchConversation(conversation)));
  }

  async function fetchConversation(c: ConversationState): Promise<void> {
    try {
      const answer = await api().conversation(c.accountId, c.anchor.folder, c.anchor.uid);
      const now_ = core.state.conversation;
      if (!sameConversation(now_, c.id, c.accountId, c.folder)) return;
      set({ conversation: { ...now_!, messages: mergeMessages(answer, now_!.messages), loading: false } });
    } catch {
      const now_ = core.state.conversation;
      if (sameConversation(now_, c.id, c.accountId, c.folder)) set({ conversation: { ...now_!, loading: false } });
    }
  }

  function toggleConversationMessage(ref: MessageRef): void {
    const c = core.state.conversation;
    if (!c) return;
    const key = messageKey(ref.folder, ref.uid);
    if (c.expanded.includes(key)) {
      set({ conversation: { ...c, expanded: c.expanded.filter((k) => k !== key) } });
      return;
    }
    const msg = c.messages.find((m) => sameMessage(m, ref));
    if (!msg) return;
    set({ conversation: { ...c, expanded: [...c.expanded, key] }, openUid: msg.uid, openFolder: msg.folder, detailError: null });
    void loadDetailAndMark(c.accountId, msg);
  }

  function allowRemoteFor(key: string): void {
    set({ allowRemote: { ...core.state.allowRemote, [key]: true } });
  }

  async function answerReadReceipt(message: MessageRef, send: boolean, quiet = false, confirmed?: string): Promise<boolean> {
    const accountId = viewAccountId(core.state) ?? core.state.conversation?.accountId;
    if (!accountId) return false;
    const email = core.state.accounts.find((a) => a.id === accountId)?.email ?? "";
    const key = detailKey(accountId, message.folder, message.uid);
    const messageId = core.state.details[key]?.messageId ?? links.findMessage(accountId, message)?.messageId ?? null;
    const markSent = () =>
      links.replaceRecords(accountId, message.folder, (m) =>
        m.uid === message.uid ? { ...m, flags: { ...m.flags, mdnSent: true } } : undefined,
      );
    if (!send) {
      rememberReceiptAnswered(email, messageId);
      void links.setFlags([message], { mdnSent: true });
      return true;
    }
    if (receiptAnswered(email, messageId)) return true;
    if (receiptsSending.has(key)) return false;
    receiptsSending.add(key);
    try {
      const result = await api().sendReadReceipt(accountId, message.folder, message.uid, confirmed ?? null);
      if (result && result.mdnStored === false) rememberReceiptAnswered(email, messageId);
      markSent();
      if (!quiet) showToast({ intent: "success", title: t("receiptSentToast") });
      return true;
    } catch (failure) {
      errorToast(failure, t("receiptFailed"));
      return false;
    } finally {
      receiptsSending.delete(key);
    }
  }

  return {
    /** The screens' actions. */
    actions: {
      openMessage,
      toggleConversationMessage,
      allowRemoteFor,
      answerReadReceipt,
    },
    openConversation,
    fetchConversation,
  };
}
