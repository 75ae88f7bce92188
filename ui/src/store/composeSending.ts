// Sending the form: the recipients and size checks, the undo delay, and what
// follows a send that went through or failed.
import type { DraftRef, FlagChange } from "../bridge/types";
import { errorText } from "../bridge/errors";
import { showToast } from "../format/notices";
import { formatSize, isolateLtr, isValidEmail } from "../format/format";
import type { ComposeState } from "../compose/compose";
import { effectiveSizeLimit, estimateMessageSize, sizeVerdict } from "../compose/sizeEstimate";
import { joinList } from "../texts/translate";
import { listKey } from "./views";
import type { ComposeHost, PendingSend } from "./composeHost";
import type { ComposeChain } from "./composeDrafts";

export function createComposeSending(host: ComposeHost, drafts: ComposeChain) {
  const { get, set, t } = host;
  const { outgoing, savedDrafts, api, enqueue, afterChain, heldDraft, previousDraft, removeStrayDraft, patchForm, notifyMain, saveStep, saveDraftNow, fetchLimit } =
    drafts;
  const timers = new Map<string, ReturnType<typeof setTimeout>>();

  function stopTimer(id: string): void {
    const timer = timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.delete(id);
  }

  function recipientsOk(form: ComposeState): boolean {
    const all = [...form.to, ...form.cc, ...form.bcc];
    if (all.length === 0) {
      showToast({ intent: "warning", title: t("noRecipients") });
      return false;
    }
    // each address keeps its own direction inside a right-to-left sentence
    const bad = all.filter((a) => !isValidEmail(a.email)).map((a) => isolateLtr(a.email));
    if (bad.length > 0) {
      showToast({ intent: "warning", title: t("invalidRecipients", { list: joinList(bad, get().prefs.lang) }) });
      return false;
    }
    return true;
  }

  async function sizeOk(form: ComposeState): Promise<boolean> {
    const limit = await fetchLimit(form.accountId);
    const size = estimateMessageSize(outgoing(form));
    const verdict = sizeVerdict(size, limit);
    const max = effectiveSizeLimit(limit);
    if (verdict === "over") {
      set({ sizeDialog: { size, max, known: typeof limit === "number" && limit > 0, hasAttachments: form.attachments.length > 0 } });
      return false;
    }
    if (verdict === "near") {
      const lang = get().prefs.lang;
      showToast({ intent: "warning", title: t("sizeLimitNear", { size: formatSize(size, lang), max: formatSize(max, lang) }) });
    }
    return true;
  }

  // The open form, marked as sending, once its recipients and its size pass;
  // null when there is none, it is already on its way, or a check stopped it.
  async function formToSend(): Promise<ComposeState | null> {
    const form = get().compose;
    if (!form || form.sending) return null;
    if (!recipientsOk(form)) return null;
    patchForm(form.id, { sending: true });
    if (!(await sizeOk(form))) {
      patchForm(form.id, { sending: false });
      return null;
    }
    return form;
  }

  async function sendCompose(): Promise<boolean> {
    const form = await formToSend();
    if (!form) return false;
    const live = get().compose;
    const record: ComposeState = { ...(live && live.id === form.id ? live : form), sending: false };
    const seconds = get().prefs.undoSendSeconds;
    if (seconds > 0) {
      queueSend(record, seconds);
      return true;
    }
    return sendNow(record, false);
  }

  function queueSend(record: ComposeState, seconds: number): void {
    const pending: PendingSend = { id: record.id, compose: record, deadline: host.now() + seconds * 1000 };
    const closing = get().compose?.id === record.id;
    set({ pendingSends: [...get().pendingSends, pending], ...(closing ? { compose: null, ribbonTab: "home" } : {}) });
    timers.set(record.id, setTimeout(() => void sendPending(record.id), seconds * 1000));
    void enqueue(() => saveStep(record)).catch(() => undefined);
  }

  function takePending(id: string): PendingSend | undefined {
    const pending = get().pendingSends.find((p) => p.id === id);
    stopTimer(id);
    if (pending) set({ pendingSends: get().pendingSends.filter((p) => p.id !== id) });
    return pending;
  }

  async function sendPending(id: string): Promise<boolean> {
    const pending = takePending(id);
    return pending ? sendNow(pending.compose, true) : false;
  }

  async function sendNow(record: ComposeState, pending: boolean): Promise<boolean> {
    const outcome = await enqueue(async () => {
      const live = get().compose;
      const form = pending ? record : live && live.id === record.id ? live : record;
      const held = heldDraft(form);
      const draft = previousDraft(form);
      try {
        await api().send(form.accountId, outgoing(form), draft);
        await removeStrayDraft(form, held);
        return { form, draft, failure: null as unknown };
      } catch (failure) {
        return { form, draft, failure: failure ?? new Error("send") };
      }
    });
    if (outcome.failure !== null) {
      showToast({ intent: "error", title: t("sendFailed"), body: errorText(outcome.failure, t) });
      if (pending) await reopen(outcome.form);
      else patchForm(outcome.form.id, { sending: false });
      return false;
    }
    afterSent(outcome.form, outcome.draft);
    return true;
  }

  async function reopen(form: ComposeState): Promise<void> {
    const cur = get().compose;
    if (cur && cur.dirty && !cur.sending && cur.id !== form.id) await saveDraftNow();
    else await afterChain();
    if (!get().accounts.some((a) => a.id === form.accountId)) return;
    set({
      compose: { ...form, draft: previousDraft(form), sending: false, dirty: true },
      ribbonTab: "message",
      view: "mail",
    });
  }

  function afterSent(form: Pick<ComposeState, "id" | "accountId" | "mode" | "source">, draft: DraftRef | null): void {
    savedDrafts.delete(form.id);
    const popOut = get().popOut;
    if (popOut) {
      if (get().compose?.id === form.id) set({ compose: null });
      // The window closes only once the main window has the report.
      void notifyMain({ type: "sent", accountId: form.accountId, mode: form.mode, source: form.source, draft })!.then(() => popOut.host.close());
      return;
    }
    if (get().compose?.id === form.id) set({ compose: null, ribbonTab: "home" });
    showToast({ intent: "success", title: t("sentToast") });
    const source = form.source;
    if (source && get().accounts.some((a) => a.id === source.accountId)) {
      const change: FlagChange = form.mode === "forward" ? { forwarded: true } : { answered: true };
      host.replaceRecords(source.accountId, source.folder, (m) =>
        m.uid === source.uid ? { ...m, flags: { ...m.flags, ...(form.mode === "forward" ? { forwarded: true } : { answered: true }) } } : undefined,
      );
      get()
        .api?.setFlags(source.accountId, source.folder, [source.uid], change)
        .catch(() => undefined);
    }
    const accountId = form.accountId;
    // The sent draft is gone from the server: a pane showing it closes as for a deleted message.
    if (draft) host.dropFromView(accountId, draft);
    void host.refreshFolders(accountId).then(() => {
      const sent = get().folders[accountId]?.find((f) => f.role === "sent");
      if (sent && get().lists[listKey(accountId, sent.path)]) void host.refreshList(accountId, sent.path);
    });
    const c = get().conversation;
    if (c && c.accountId === accountId) void host.fetchConversation(c);
  }

  function undoSend(id: string): void {
    const pending = takePending(id);
    if (!pending) return;
    void reopen(pending.compose).then(() => showToast({ intent: "info", title: t("sendUndone") }));
  }

  async function flushPendingSends(): Promise<void> {
    await Promise.all(get().pendingSends.map((p) => sendPending(p.id)));
  }

  return { recipientsOk, sizeOk, formToSend, sendCompose, sendPending, afterSent, undoSend, flushPendingSends, stopTimer };
}

export type ComposeSending = ReturnType<typeof createComposeSending>;
