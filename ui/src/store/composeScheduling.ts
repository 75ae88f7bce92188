// Scheduled sending: the form saved as a draft with its send time, and the
// scheduled drafts' cancelling and sending at once.
import type { MessageDetail, UiOutgoing } from "../bridge/types";
import { errorText, isCommandError } from "../bridge/errors";
import { showToast } from "../format/notices";
import { noticeDateTime } from "../format/format";
import { composeContent } from "../compose/compose";
import { directedText } from "../compose/outgoing";
import { detailKey, listKey, type MessageRef } from "./views";
import type { ComposeArg, ComposeHost } from "./composeHost";
import type { ComposeChain } from "./composeDrafts";
import type { ComposeSending } from "./composeSending";

export function createComposeScheduling(host: ComposeHost, drafts: ComposeChain, sending: ComposeSending) {
  const { get, set, t } = host;
  const { outgoing, savedDrafts, api, enqueue, heldDraft, previousDraft, removeStrayDraft, patchForm, refreshDrafts, resolveRef } = drafts;
  const { formToSend } = sending;

  async function scheduleCompose(sendAt: string): Promise<boolean> {
    const form = await formToSend();
    if (!form) return false;
    const failure = await enqueue(async () => {
      const live = get().compose;
      const cur = live && live.id === form.id ? live : form;
      try {
        const held = heldDraft(cur);
        await api().saveDraft(cur.accountId, { ...outgoing(cur), sendAt }, previousDraft(cur));
        await removeStrayDraft(cur, held);
        return null;
      } catch (failure) {
        return { failure };
      }
    });
    if (failure) {
      patchForm(form.id, { sending: false });
      showToast({ intent: "error", title: t("scheduleFailed"), body: errorText(failure.failure, t) });
      return false;
    }
    savedDrafts.delete(form.id);
    if (host.reportScheduled?.(form.accountId, sendAt)) return true;
    if (get().compose?.id === form.id) set({ compose: null, ribbonTab: "home" });
    scheduledReport(form.accountId, sendAt);
    return true;
  }

  /** What the main window shows once a form was scheduled, here or in a compose window. */
  function scheduledReport(accountId: string, sendAt: string): void {
    showToast({ intent: "success", title: t("scheduledToast", { when: noticeDateTime(sendAt, get().prefs.lang) }) });
    refreshDrafts(accountId);
  }

  /** The detail of a scheduled draft of the view account, or null when it is gone or unreadable (already said). */
  async function scheduledDetail(ref: MessageRef, fresh: boolean): Promise<{ accountId: string; detail: MessageDetail } | null> {
    const s = get();
    const accountId = s.search?.accountId ?? s.current?.accountId;
    if (!accountId) return null;
    const key = detailKey(accountId, ref.folder, ref.uid);
    const known = fresh ? undefined : s.details[key];
    if (known) return { accountId, detail: known };
    try {
      const detail = await api().getMessage(accountId, ref.folder, ref.uid);
      if (!get().accounts.some((a) => a.id === accountId)) return null;
      set({ details: { ...get().details, [key]: detail } });
      return { accountId, detail };
    } catch (failure) {
      if (isCommandError(failure) && failure.code === "notFound") {
        showToast({ intent: "info", title: t("scheduledGone") });
        host.dropFromView(accountId, ref);
        void host.refreshList(accountId, ref.folder);
      } else {
        showToast({ intent: "error", title: errorText(failure, t) });
      }
      return null;
    }
  }

  /** The scheduled draft as an ordinary outgoing message, without its send time. */
  function unscheduled(accountId: string, detail: MessageDetail): UiOutgoing | null {
    const account = get().accounts.find((a) => a.id === accountId);
    if (!account) return null;
    const content = composeContent("draft", detail, account, t, get().prefs.lang);
    return {
      ...content,
      text: directedText(content.html),
      sendAt: null,
      importance: detail.importance ?? "normal",
      requestReadReceipt: !!detail.readReceiptTo,
    };
  }

  async function cancelScheduling(message: ComposeArg): Promise<void> {
    const ref = resolveRef(message);
    if (!ref) return;
    const found = await scheduledDetail(ref, false);
    const outgoing = found && unscheduled(found.accountId, found.detail);
    if (!found || !outgoing) return;
    const { accountId } = found;
    try {
      await api().saveDraft(accountId, outgoing, ref);
    } catch (failure) {
      showToast({ intent: "error", title: errorText(failure, t) });
      return;
    }
    showToast({ intent: "success", title: t("scheduledCancelledToast") });
    host.dropFromView(accountId, ref);
    await host.refreshList(accountId, ref.folder);
    void host.refreshFolders(accountId);
  }

  async function sendScheduledNow(message: ComposeArg): Promise<void> {
    const ref = resolveRef(message);
    if (!ref) return;
    const found = await scheduledDetail(ref, true);
    const outgoing = found && unscheduled(found.accountId, found.detail);
    if (!found || !outgoing) return;
    const { accountId } = found;
    try {
      await api().send(accountId, outgoing, ref);
    } catch (failure) {
      showToast({ intent: "error", title: t("sendFailed"), body: errorText(failure, t) });
      return;
    }
    showToast({ intent: "success", title: t("sentToast") });
    host.dropFromView(accountId, ref);
    void host.refreshFolders(accountId).then(() => {
      const sent = get().folders[accountId]?.find((f) => f.role === "sent");
      if (sent && get().lists[listKey(accountId, sent.path)]) void host.refreshList(accountId, sent.path);
    });
  }

  return { scheduleCompose, scheduledReport, cancelScheduling, sendScheduledNow };
}
