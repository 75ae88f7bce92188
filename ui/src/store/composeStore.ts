// The compose side of the store: the form being written, its hand-over to a
// window of its own, and the size dialog's ways out. The chain that saves and
// removes drafts, the sending with an undo delay and the scheduled sending are
// its parts, each in a file of its own.
import type { MessageDetail } from "../bridge/types";
import { errorText } from "../bridge/errors";
import { showToast, type Notice } from "../format/notices";
import { composeContent, type ComposeMode, type ComposeState } from "../compose/compose";
import { estimateMessageSize } from "../compose/sizeEstimate";
import { baseMessages, detailKey, sameMessage } from "./views";
import { newComposeId, type ComposeArg, type ComposeFields, type ComposeHost, type HandOverResult } from "./composeHost";
import { createComposeChain } from "./composeDrafts";
import { createComposeSending } from "./composeSending";
import { createComposeScheduling } from "./composeScheduling";

export function createComposeActions(host: ComposeHost) {
  const { get, set, t } = host;
  const drafts = createComposeChain(host);
  const { outgoing, savedDrafts, api, enqueue, heldDraft, previousDraft, removeStrayDraft, notifyMain, refreshDrafts, saveStep, removeDraft, saveDraftNow, fetchLimit, resolveRef } =
    drafts;
  const sending = createComposeSending(host, drafts);
  const { sendCompose, afterSent, undoSend, flushPendingSends } = sending;
  const { scheduleCompose, scheduledReport, cancelScheduling, sendScheduledNow } = createComposeScheduling(host, drafts, sending);
  /** Hands a form to a window of its own; the main window's pop-out bookkeeping sets it. */
  let handOver: ((form: ComposeState) => Promise<HandOverResult>) | null = null;

  async function startCompose(mode: ComposeMode, message?: ComposeArg | null, options?: { popOut?: boolean }): Promise<void> {
    const s0 = get();
    const accountId = s0.search?.accountId ?? s0.current?.accountId ?? s0.accounts[0]?.id;
    if (!accountId) return;
    const inWindow = !!options?.popOut && !s0.popOut && !!handOver;
    const cur = s0.compose;
    if (!inWindow && cur && cur.dirty && !cur.sending) await saveDraftNow();
    let detail: MessageDetail | null = null;
    if (message !== undefined && message !== null) {
      const ref = resolveRef(message);
      if (!ref) return;
      const s = get();
      const inView =
        baseMessages(s as never).some((m) => sameMessage(m, ref)) ||
        !!s.conversation?.messages.some((m) => sameMessage(m, ref));
      if (!inView) return;
      const key = detailKey(accountId, ref.folder, ref.uid);
      detail = s.details[key] ?? null;
      if (!detail) {
        try {
          detail = await api().getMessage(accountId, ref.folder, ref.uid);
        } catch (failure) {
          showToast({ intent: "error", title: errorText(failure, t) });
          return;
        }
        if (!get().accounts.some((a) => a.id === accountId)) return;
        set({ details: { ...get().details, [key]: detail } });
      }
    }
    const account = get().accounts.find((a) => a.id === accountId);
    if (!account) return;
    const s1 = get();
    const allowRemote =
      !s1.prefs.blockExternalImages || (!!detail && !!s1.allowRemote?.[detailKey(accountId, detail.folder, detail.uid)]);
    const content = composeContent(mode, detail, account, t, s1.prefs.lang, { allowRemote });
    const isDraft = mode === "draft" && !!detail;
    const form: ComposeState = {
      id: newComposeId(),
      accountId,
      mode,
      ...content,
      showCc: content.cc.length > 0,
      showBcc: content.bcc.length > 0,
      draft: isDraft ? { folder: detail!.folder, uid: detail!.uid } : null,
      source: detail && !isDraft ? { accountId, folder: detail.folder, uid: detail.uid } : null,
      importance: isDraft ? (detail!.importance ?? "normal") : "normal",
      requestReadReceipt: isDraft ? !!detail!.readReceiptTo : false,
      sending: false,
      savedAt: null,
      dirty: false,
    };
    void fetchLimit(accountId);
    if (inWindow) {
      if ((await handOver!(form)).opened) return;
      const open = get().compose;
      if (open && open.dirty && !open.sending) await saveDraftNow();
    }
    set({ compose: form, ribbonTab: "message", view: "mail" });
  }

  /** The form as handed over, after every save and send queued before it. */
  function takeForHandOver(form: ComposeState): Promise<ComposeState> {
    return enqueue(async () => {
      const held = heldDraft(form);
      const draft = previousDraft(form);
      await removeStrayDraft(form, held);
      savedDrafts.delete(form.id);
      return { ...form, draft, sending: false };
    });
  }

  async function openComposeWindow(): Promise<boolean> {
    const s = get();
    if (!s.compose || s.compose.sending || s.popOut || !handOver) return false;
    if (s.compose.dirty) await saveDraftNow();
    const form = get().compose;
    if (!form || form.sending) return false;
    set({ compose: null, ribbonTab: "home" });
    const result = await handOver(form).catch(() => ({ opened: false, form: { ...form, draft: previousDraft(form) } }));
    if (result.opened) return true;
    if (get().accounts.some((a) => a.id === form.accountId)) {
      set({ compose: { ...result.form, sending: false }, ribbonTab: "message", view: "mail" });
    }
    return false;
  }

  function updateCompose(fields: Partial<ComposeState>): void {
    const cur = get().compose;
    if (!cur) return;
    const next: ComposeState = { ...cur, ...fields, dirty: "dirty" in fields ? !!fields.dirty : true };
    if (fields.accountId !== undefined && fields.accountId !== cur.accountId) {
      // The form's draft stays known with the account that holds it.
      if (!savedDrafts.has(cur.id)) savedDrafts.set(cur.id, cur.draft ? { accountId: cur.accountId, ref: cur.draft } : null);
      set({ compose: next });
      void fetchLimit(fields.accountId);
      void enqueue(async () => {
        const live = get().compose;
        const form = live && live.id === cur.id ? live : next;
        const held = heldDraft(form);
        if (!held || held.accountId === form.accountId) return;
        if (live === form && !form.sending) {
          // The copy in the new account is stored before the old one goes, so that a
          // draft the form calls saved always stands on a server; a failed save leaves
          // the old copy where it is for the next save to replace.
          await saveStep(form).catch(() => undefined);
          return;
        }
        await removeStrayDraft(form, held);
      });
      return;
    }
    set({ compose: next });
  }

  async function discardCompose(): Promise<void> {
    const form = get().compose;
    if (!form) return;
    set({ compose: null, ribbonTab: "home" });
    await enqueue(async () => {
      const held = heldDraft(form);
      savedDrafts.delete(form.id);
      if (held && form.mode !== "draft") await removeDraft(held.accountId, held.ref);
    });
    const popOut = get().popOut;
    if (popOut) await popOut.host.close();
  }

  function closeSizeDialog(): void {
    set({ sizeDialog: null });
  }

  function removeAttachmentsToFit(): void {
    set({ sizeDialog: null });
    updateCompose({ attachments: [] });
    showToast({ intent: "info", title: t("attachmentsRemovedToast") } satisfies Notice);
  }

  function removeAttachmentToFit(index: number): void {
    const form = get().compose;
    const dialog = get().sizeDialog;
    if (!form || index < 0 || index >= form.attachments.length) return;
    const attachments = form.attachments.filter((_, i) => i !== index);
    updateCompose({ attachments });
    const next = get().compose!;
    if (dialog) set({ sizeDialog: { ...dialog, size: estimateMessageSize(outgoing(next)), hasAttachments: attachments.length > 0 } });
  }

  /** The compose side of forgetting an account: its form, its waiting messages, its limit. */
  function forgetAccount(accountId: string): Partial<ComposeFields> {
    const s = get();
    const { [accountId]: _gone, ...limits } = s.limits;
    const keep = s.pendingSends.filter((p) => p.compose.accountId !== accountId);
    for (const p of s.pendingSends) {
      if (p.compose.accountId !== accountId) continue;
      sending.stopTimer(p.id);
    }
    return {
      limits,
      pendingSends: keep,
      ...(s.compose?.accountId === accountId ? { compose: null } : {}),
    };
  }

  return {
    /** The screens' actions. */
    actions: {
      startCompose,
      updateCompose,
      saveDraftNow,
      sendCompose,
      undoSend,
      flushPendingSends,
      discardCompose,
      scheduleCompose,
      cancelScheduling,
      sendScheduledNow,
      /** The main window's answer to a compose window's "scheduled" report. */
      composeScheduledReport: scheduledReport,
      closeSizeDialog,
      removeAttachmentsToFit,
      removeAttachmentToFit,
      openComposeWindow,
    },
    /** Not an action for screens: the store's forgetting of an account calls it. */
    forgetComposeAccount: forgetAccount,
    /** Not actions for screens: the pop-out bookkeeping works through these. */
    popOutParts: {
      setHandOver(f: (form: ComposeState) => Promise<HandOverResult>) {
        handOver = f;
      },
      takeForHandOver,
      afterSent,
      removeDraft,
      refreshDrafts,
      fetchLimit,
      scheduledReport,
      notifyMain,
    },
  };
}
