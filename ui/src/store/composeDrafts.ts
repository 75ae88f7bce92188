// The compose chain: every draft save, draft removal and send of the window
// runs on it, so a send always deletes the draft saved last and a reopened
// form replaces that same draft. It also knows which saved draft each form
// holds, and the accounts' size limits.
import type { MailApi } from "../bridge/mailApi";
import type { DraftRef } from "../bridge/types";
import { holdsNothingWritten, type ComposeState } from "../compose/compose";
import type { ComposeNotice } from "../compose/popOut";
import { baseMessages, listKey, type MessageRef } from "./views";
import { outgoingOf, type ComposeArg, type ComposeHost } from "./composeHost";

/** A saved draft and the account whose Drafts folder holds it. */
interface HeldDraft {
  accountId: string;
  ref: DraftRef;
}

export function createComposeChain(host: ComposeHost) {
  const { get, set } = host;
  const outgoing = (form: ComposeState) => outgoingOf(form, get().prefs.lang);
  let chain: Promise<unknown> = Promise.resolve();
  // Each saved draft with the account whose Drafts holds it: the form's From
  // may have moved on by the time a queued step runs.
  const savedDrafts = new Map<string, HeldDraft | null>();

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

  return {
    outgoing,
    savedDrafts,
    api,
    enqueue,
    afterChain,
    heldDraft,
    previousDraft,
    removeStrayDraft,
    patchForm,
    notifyMain,
    refreshDrafts,
    saveStep,
    removeDraft,
    saveDraftNow,
    fetchLimit,
    resolveRef,
  };
}

export type ComposeChain = ReturnType<typeof createComposeChain>;
