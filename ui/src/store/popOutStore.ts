// Forms in windows of their own. The main window hands a form over and keeps a
// record of it; the compose window reports back, and the main window trusts a
// report only as far as that record allows, so a forged or stale notice can
// neither delete a message nor mark one answered.
import type { MailApi } from "../bridge/mailApi";
import type { AccountView, DraftRef } from "../bridge/types";
import { errorText } from "../bridge/errors";
import { showToast } from "../format/notices";
import { askPopOutStart, decodeComposeNotice, decodeHandoff, draftKey, encodeHandoff, type ComposeNotice, type PopOutStartAnswers } from "../compose/popOut";
import type { Translate } from "../texts/translate";
import type { Prefs } from "./prefs";
import type { ComposeSource, ComposeState } from "../compose/compose";
import type { HandOverResult, PopOutWindow } from "./composeHost";
import type { createComposeActions } from "./composeStore";

/** What the main window knows of a form it handed to a window. */
interface PopOutRecord {
  accountId: string;
  source: ComposeSource | null;
  drafts: Set<string>;
}

interface PopOutHostState {
  api: MailApi | null;
  accounts: AccountView[];
  folders: Record<string, { path: string; role: string | null }[] | undefined>;
  compose: ComposeState | null;
  prefs: Prefs;
  popOut: PopOutWindow | null;
}

export interface PopOutHost {
  get(): PopOutHostState;
  set(patch: Record<string, unknown>): void;
  t: Translate;
  parts: ReturnType<typeof createComposeActions>["popOutParts"];
}

/** The window title of a form: its subject, or the new-message title. */
export function composeTitle(subject: string | null | undefined, t: Translate): string {
  const trimmed = (subject ?? "").trim();
  return trimmed === "" ? t("popOutNewTitle") : trimmed;
}

const sameSource = (a: ComposeSource, b: ComposeSource) => a.accountId === b.accountId && a.folder === b.folder && a.uid === b.uid;

export function createPopOutActions(host: PopOutHost) {
  const { get, set, t, parts } = host;
  const records = new Map<string, PopOutRecord>();
  const starts = new WeakMap<MailApi, Map<string, Promise<void>>>();

  async function handOver(form: ComposeState): Promise<HandOverResult> {
    const api = get().api;
    if (!api) return { opened: false, form };
    const record: PopOutRecord = { accountId: form.accountId, source: form.source, drafts: new Set() };
    if (form.draft) record.drafts.add(draftKey(form.accountId, form.draft));
    records.set(form.id, record);
    let handed = form;
    let opened = false;
    try {
      opened = await api.popOut.open(form.id, composeTitle(form.subject, t), async () => {
        handed = await parts.takeForHandOver(form);
        if (handed.draft) record.drafts.add(draftKey(handed.accountId, handed.draft));
        return encodeHandoff(handed);
      });
    } catch {
      opened = false;
    }
    if (!opened) {
      records.delete(form.id);
      showToast({ intent: "warning", title: t("popOutFailed") });
      return { opened: false, form: handed };
    }
    showToast({
      intent: "info",
      title: t("popOutOpenElsewhere"),
      action: { label: t("popOutBringBack"), run: () => void api.popOut.focus(form.id) },
    });
    return { opened: true, form: handed };
  }
  parts.setHandOver(handOver);

  function draftsFolder(accountId: string): string | undefined {
    return get().folders[accountId]?.find((f) => f.role === "drafts")?.path;
  }

  function known(record: PopOutRecord, accountId: string, draft: DraftRef | null): draft is DraftRef {
    return !!draft && record.drafts.has(draftKey(accountId, draft)) && draftsFolder(accountId) === draft.folder;
  }

  /** The main window's reaction to a message a compose window scheduled: as for one scheduled here. */
  function scheduledInWindow(notice: Extract<ComposeNotice, { type: "scheduled" }>): void {
    parts.scheduledReport(notice.accountId, notice.sendAt);
  }

  /** In a compose window: the scheduled form is reported, then the window closes. */
  function reportScheduled(accountId: string, sendAt: string): boolean {
    const popOut = get().popOut;
    if (!popOut) return false;
    set({ compose: null });
    void parts.notifyMain({ type: "scheduled", accountId, sendAt })!.then(() => popOut.host.close());
    return true;
  }

  /** A report of the compose window `id`; anything not as the record allows is ignored. */
  function handleComposeNotice(id: string, value: unknown): void {
    const record = records.get(id);
    if (!record) return;
    const notice = decodeComposeNotice(value);
    if (!notice || !get().accounts.some((a) => a.id === notice.accountId)) return;
    const accountId = notice.accountId;
    switch (notice.type) {
      case "draftSaved":
        if (notice.draft) record.drafts.add(draftKey(accountId, notice.draft));
        parts.refreshDrafts(accountId);
        return;
      case "draftRemoved":
        if (!known(record, accountId, notice.draft)) return;
        record.drafts.delete(draftKey(accountId, notice.draft));
        void parts.removeDraft(accountId, notice.draft).then(() => parts.refreshDrafts(accountId));
        return;
      case "sent": {
        const draft = known(record, accountId, notice.draft) ? notice.draft : null;
        const source =
          notice.source && record.source && notice.source.accountId === accountId && sameSource(notice.source, record.source) ? notice.source : null;
        records.delete(id);
        parts.afterSent({ id, accountId, mode: notice.mode, source }, draft);
        return;
      }
      case "scheduled":
        records.delete(id);
        scheduledInWindow(notice);
        return;
    }
  }

  async function startPopOut(api: MailApi, id: string, asked: PopOutStartAnswers): Promise<void> {
    set({ api, ready: false, popOut: { id, host: api.popOut }, popOutMissing: false, ribbonTab: "message", addressBook: null, addressBookFailed: false });
    // The form is checked against the accounts only once both are in.
    try {
      const accounts = await asked.accounts;
      set({ accounts });
      const form = decodeHandoff(await asked.handoff);
      if (form && form.id === id && accounts.some((a) => a.id === form.accountId)) {
        set({ compose: form });
        void parts.fetchLimit(form.accountId);
      } else set({ popOutMissing: true });
    } catch (failure) {
      showToast({ intent: "error", title: errorText(failure, t) });
      set({ popOutMissing: true });
    } finally {
      set({ ready: true });
    }
  }

  /**
   * A compose window's start; the same bridge and id share one start. The page
   * may have asked for its answers already, before the store's script was in.
   */
  function initPopOut(api: MailApi, id: string, asked?: PopOutStartAnswers): Promise<void> {
    let byId = starts.get(api);
    if (!byId) starts.set(api, (byId = new Map()));
    let start = byId.get(id);
    if (!start) byId.set(id, (start = startPopOut(api, id, asked ?? askPopOutStart(api, id))));
    return start;
  }

  return { handleComposeNotice, initPopOut, reportScheduled };
}
