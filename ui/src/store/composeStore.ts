// The compose side of the store: the form being written, drafts, sending with
// an undo delay and the size check. Every draft save, draft removal and send
// of the window runs on one chain, so a send always deletes the draft saved
// last and a reopened form replaces that same draft.
import type { MailApi, PopOutBridge } from "../bridge/mailApi";
import type { AccountView, DraftRef, FlagChange, MessageDetail, MessageSummary, UiOutgoing } from "../bridge/types";
import { errorText, isCommandError } from "../bridge/errors";
import { showToast, type Notice } from "../format/notices";
import { formatSize, isolateLtr, isValidEmail, noticeDateTime } from "../format/format";
import { composeContent, holdsNothingWritten, type ComposeMode, type ComposeState } from "../compose/compose";
import { unparkPictures } from "../format/sanitize";
import { directedHtml, directedText } from "../compose/outgoing";
import { effectiveSizeLimit, estimateMessageSize, sizeVerdict } from "../compose/sizeEstimate";
import { joinList, uiDir, type Translate } from "../texts/translate";
import type { ComposeNotice } from "../compose/popOut";
import type { Prefs } from "./prefs";
import { baseMessages, detailKey, listKey, sameMessage, type ConversationState, type MessageRef } from "./views";

export interface PendingSend {
  id: string;
  compose: ComposeState;
  deadline: number;
}

/** Set in a compose window: its compose id and the bridge to the main window. */
export interface PopOutWindow {
  id: string;
  host: PopOutBridge;
}

/** A hand-over's outcome: whether the window opened, and the form as it was handed (or given). */
export interface HandOverResult {
  opened: boolean;
  form: ComposeState;
}

export interface SizeDialogState {
  size: number;
  max: number;
  known: boolean;
  hasAttachments: boolean;
}

/** What the compose side reads and writes of the window's store. */
export interface ComposeFields {
  compose: ComposeState | null;
  pendingSends: PendingSend[];
  sizeDialog: SizeDialogState | null;
  limits: Record<string, number | null>;
}

interface ComposeHostState extends ComposeFields {
  api: MailApi | null;
  accounts: AccountView[];
  prefs: Prefs;
  details: Record<string, MessageDetail>;
  conversation: ConversationState | null;
  lists: Record<string, { items: MessageSummary[] } | undefined>;
  folders: Record<string, { path: string; role: string | null }[] | undefined>;
  current: { accountId: string; folder: string } | null;
  search: { accountId: string } | null;
  ribbonTab: string;
  view: string;
  popOut: PopOutWindow | null;
  /** The messages whose remote pictures the user allowed (absent in a compose window). */
  allowRemote?: Record<string, true>;
}

export interface ComposeHost {
  get(): ComposeHostState;
  set(patch: Partial<ComposeHostState>): void;
  t: Translate;
  now(): number;
  refreshFolders(accountId: string): Promise<void>;
  refreshList(accountId: string, path: string): Promise<void>;
  fetchConversation(c: ConversationState): Promise<void>;
  /** Puts new records of messages of one folder everywhere they are shown. */
  replaceRecords(accountId: string, folder: string, update: (m: MessageSummary) => MessageSummary | undefined): void;
  /** Takes one message out of its folder's list. */
  dropFromList(accountId: string, folder: string, uid: number): void;
  /** Takes one message out of its list, the details, the search results and the selection, closing it when open. */
  dropFromView(accountId: string, ref: MessageRef): void;
  /**
   * In a compose window: tells the main window that the form was scheduled
   * and closes the window, answering true; the main window answers false.
   */
  reportScheduled?(accountId: string, sendAt: string): boolean;
}

export type ComposeArg = MessageRef | number;

/** A compose id: letters and digits, base 36, unique enough among the windows. */
export function newComposeId(): string {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => (b % 36).toString(36)).join("");
}

/** The form as the message that leaves the client; `lang` is the interface's, whose direction the editor's area took. */
export function outgoingOf(form: ComposeState, lang: string): UiOutgoing {
  const html = directedHtml(form.html, uiDir(lang));
  return {
    to: form.to,
    cc: form.cc,
    bcc: form.bcc,
    subject: form.subject,
    html: unparkPictures(html),
    text: directedText(html),
    attachments: form.attachments,
    inReplyTo: form.inReplyTo,
    references: form.references,
    importance: form.importance,
    requestReadReceipt: form.requestReadReceipt,
  };
}

export function initialComposeFields(): ComposeFields {
  return { compose: null, pendingSends: [], sizeDialog: null, limits: {} };
}

/** A saved draft and the account whose Drafts folder holds it. */
interface HeldDraft {
  accountId: string;
  ref: DraftRef;
}

export function createComposeActions(host: ComposeHost) {
  const { get, set, t } = host;
  const outgoing = (form: ComposeState) => outgoingOf(form, get().prefs.lang);
  let chain: Promise<unknown> = Promise.resolve();
  // Each saved draft with the account whose Drafts holds it: the form's From
  // may have moved on by the time a queued step runs.
  const savedDrafts = new Map<string, HeldDraft | null>();
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  /** Hands a form to a window of its own; the main window's pop-out bookkeeping sets it. */
  let handOver: ((form: ComposeState) => Promise<HandOverResult>) | null = null;

  function api(): MailApi {
    const a = get().api;
    if (!a) throw new Error("MailApi not initialised");
    return a;
  }

  /** Queues a step on the compose chain; the answer is the step's own result. */
  function enqueue<T>(step: () => Promise<T>): Promise<T> {
    const run = chain.then(step);
    chain = run.catch(() => undefined);
    return run;
  }
  const afterChain = () => enqueue(async () => undefined);

  const heldDraft = (form: ComposeState): HeldDraft | null =>
    savedDrafts.has(form.id)
      ? (savedDrafts.get(form.id) ?? null)
      : form.draft
        ? { accountId: form.accountId, ref: form.draft }
        : null;

  /** The draft a save or send in the form's own account replaces; one held in another account is never handed there. */
  const previousDraft = (form: ComposeState): DraftRef | null => {
    const held = heldDraft(form);
    return held && held.accountId === form.accountId ? held.ref : null;
  };

  /** After the form went to its new account: the draft left in the old one is removed there. */
  async function removeStrayDraft(form: ComposeState, held: HeldDraft | null): Promise<void> {
    if (!held || held.accountId === form.accountId) return;
    const now = savedDrafts.get(form.id);
    if (!now || now.accountId === held.accountId) savedDrafts.set(form.id, null);
    await removeDraft(held.accountId, held.ref);
  }

  function patchForm(id: string, patch: Partial<ComposeState>): void {
    const cur = get().compose;
    if (cur && cur.id === id) set({ compose: { ...cur, ...patch } });
  }

  /**
   * A compose window reports instead of doing the main window's work: null in
   * the main window, else settled once the notice is out (an undelivered one is dropped).
   */
  function notifyMain(notice: ComposeNotice): Promise<void> | null {
    const popOut = get().popOut;
    if (!popOut) return null;
    return Promise.resolve()
      .then(() => popOut.host.notify(notice))
      .catch(() => undefined);
  }

  function refreshDrafts(accountId: string): void {
    void host.refreshFolders(accountId).then(() => {
      const drafts = get().folders[accountId]?.find((f) => f.role === "drafts");
      if (drafts && get().lists[listKey(accountId, drafts.path)]) void host.refreshList(accountId, drafts.path);
    });
  }

  /** A chain step that saves the form as given; the failure is the caller's to show or drop. */
  async function saveStep(form: ComposeState): Promise<void> {
    const held = heldDraft(form);
    const previous = previousDraft(form);
    const ref = await api().saveDraft(form.accountId, outgoing(form), previous);
    savedDrafts.set(form.id, ref ? { accountId: form.accountId, ref } : null);
    await removeStrayDraft(form, held);
    const cur = get().compose;
    if (cur && cur.id === form.id) {
      set({ compose: { ...cur, draft: ref ?? null, savedAt: host.now(), dirty: cur !== form && cur.dirty } });
    }
    // Awaited, so a window closing right after a save has told the main window first.
    const told = notifyMain({ type: "draftSaved", accountId: form.accountId, draft: ref ?? null });
    if (told) return told;
    // The replaced draft is gone from the server: a pane still holding it lets it go.
    const replaced = previous && !(ref && ref.folder === previous.folder && ref.uid === previous.uid) ? previous : null;
    if (replaced) host.dropFromView(form.accountId, replaced);
    refreshDrafts(form.accountId);
  }

  async function removeDraft(accountId: string, draft: DraftRef): Promise<void> {
    // A compose window may not delete messages: the main window does it for it.
    const told = notifyMain({ type: "draftRemoved", accountId, draft });
    if (told) return told;
    try {
      await api().deleteMessages(accountId, draft.folder, [draft.uid]);
      host.dropFromList(accountId, draft.folder, draft.uid);
      void host.refreshFolders(accountId);
    } catch {
      // a draft that could not be removed stays in Drafts for the user
    }
  }

  /**
   * Saves the open form when it has unsaved changes. Resolves to null when
   * there was nothing to save or the save went through, else to the failure;
   * the autosave drops that failure, the close guard shows it.
   */
  function saveDraftNow(): Promise<{ failure: unknown } | null> {
    return enqueue(async () => {
      const form = get().compose;
      if (!form || !form.dirty || form.sending) return null;
      // An opened Cc row or a typed and deleted letter is no message to keep; a draft
      // already stored is still brought up to date, so the server never holds more than the form.
      if (!heldDraft(form) && holdsNothingWritten(form)) return null;
      try {
        await saveStep(form);
        return null;
      } catch (failure) {
        return { failure };
      }
    });
  }

  function fetchLimit(accountId: string): Promise<number | null | undefined> {
    const known = get().limits;
    if (accountId in known) return Promise.resolve(known[accountId]);
    const bridge = get().api;
    if (!bridge) return Promise.resolve(undefined);
    return bridge.smtpLimits(accountId).then(
      (answer) => {
        const max = typeof answer?.maxSize === "number" && answer.maxSize > 0 ? answer.maxSize : null;
        if (get().accounts.some((a) => a.id === accountId)) set({ limits: { ...get().limits, [accountId]: max } });
        return max;
      },
      () => undefined,
    );
  }

  function resolveRef(message: ComposeArg): MessageRef | null {
    const s = get();
    if (typeof message === "number") {
      const m = baseMessages(s as never).find((x) => x.uid === message);
      return m ? { folder: m.folder, uid: m.uid } : s.current ? { folder: s.current.folder, uid: message } : null;
    }
    return message && typeof message.uid === "number" && typeof message.folder === "string" ? { folder: message.folder, uid: message.uid } : null;
  }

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

  async function sendCompose(): Promise<boolean> {
    const form = get().compose;
    if (!form || form.sending) return false;
    if (!recipientsOk(form)) return false;
    patchForm(form.id, { sending: true });
    if (!(await sizeOk(form))) {
      patchForm(form.id, { sending: false });
      return false;
    }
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
    const timer = timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.delete(id);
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

  // ---- scheduled sending ------------------------------------------------------

  async function scheduleCompose(sendAt: string): Promise<boolean> {
    const form = get().compose;
    if (!form || form.sending) return false;
    if (!recipientsOk(form)) return false;
    patchForm(form.id, { sending: true });
    if (!(await sizeOk(form))) {
      patchForm(form.id, { sending: false });
      return false;
    }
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
      const timer = timers.get(p.id);
      if (timer !== undefined) clearTimeout(timer);
      timers.delete(p.id);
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
