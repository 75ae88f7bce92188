// Flags, moves and deletes: new records shown everywhere at once and put back
// when the command fails, pins, marking a folder read, taking messages out of
// view with the next one opened, moving with undo, deleting, archiving, junk,
// and snoozing.
import type { FlagChange, MessageSummary } from "../bridge/types";
import { errorText, isCommandError } from "../bridge/errors";
import { showToast } from "../format/notices";
import { folderLabel, localNumber, noticeDateTime } from "../format/format";
import { applyFlagChange, isPinned, PINNED_KEYWORD } from "../mail/keywords";
import { messageToOpen, normalizeMessageId, type Conversation } from "../mail/list/threading";
import type { MailState, MessageArg, StoreCore } from "./mailState";
import {
  baseMessages,
  filteredMessages,
  folderOf,
  inboxPath,
  listKey,
  messageKey,
  refOf,
  sameMessage,
  SEP,
  threadsEnabled,
  viewAccountId,
  visibleThreads,
  type MessageRef,
} from "./views";
import { closeOpen } from "./readingSlice";

/** What this slice calls of the others. */
export interface ChangesLinks {
  createFolder(accountId: string, name: string, parent?: string): Promise<string | null>;
  findMessage(accountId: string, ref: MessageRef): MessageSummary | undefined;
  openConversation(thread: Conversation<MessageSummary>, msg: MessageSummary, selectAllOfThread: boolean): void;
  openMessage(uid: number | null, path?: string): void;
  refreshFolders(accountId: string): Promise<void>;
  refreshList(accountId: string, path: string): Promise<void>;
  resolve(messages: readonly MessageArg[]): MessageRef[];
  setFolderCounts(accountId: string, path: string, dTotal: number, dUnread: number): void;
  updateBadge(): void;
}

export function createChangesSlice(core: StoreCore, links: ChangesLinks) {
  const { set, api, t, errorToast } = core;

  // ---- flags --------------------------------------------------------------------

  /** Puts new records of some messages everywhere they are shown. */
  function replaceRecords(accountId: string, folder: string, update: (m: MessageSummary) => MessageSummary | undefined): void {
    const key = listKey(accountId, folder);
    const map = (list: MessageSummary[]) => {
      let changed = false;
      const out = list.map((m) => {
        if (m.folder !== folder) return m;
        const n = update(m);
        if (!n || n === m) return m;
        changed = true;
        return n;
      });
      return changed ? out : list;
    };
    const lists = { ...core.state.lists };
    if (lists[key]) lists[key] = { ...lists[key], items: map(lists[key].items) };
    const conversation =
      core.state.conversation && core.state.conversation.accountId === accountId
        ? { ...core.state.conversation, messages: map(core.state.conversation.messages) }
        : core.state.conversation;
    const search =
      core.state.search && core.state.search.accountId === accountId ? { ...core.state.search, results: map(core.state.search.results) } : core.state.search;
    const details = { ...core.state.details };
    const prefix = key + SEP;
    for (const [k, d] of Object.entries(details)) {
      if (!k.startsWith(prefix)) continue;
      const n = update(d);
      if (n && n !== d) details[k] = { ...d, flags: n.flags };
    }
    set({ lists, conversation, search, details });
  }

  async function setFlags(messages: readonly MessageArg[], change: FlagChange): Promise<void> {
    const accountId = viewAccountId(core.state);
    if (!accountId) return;
    const refs = links.resolve(messages);
    if (refs.length === 0) return;
    const byFolder = new Map<string, MessageRef[]>();
    for (const r of refs) byFolder.set(r.folder, [...(byFolder.get(r.folder) ?? []), r]);
    const before = new Map<string, MessageSummary>();
    for (const r of refs) {
      const m = links.findMessage(accountId, r);
      if (m) before.set(messageKey(r.folder, r.uid), m);
    }
    const unreadDelta = new Map<string, number>();
    for (const [folder, list] of byFolder) {
      const keys = new Set(list.map((r) => messageKey(r.folder, r.uid)));
      replaceRecords(accountId, folder, (m) =>
        keys.has(messageKey(m.folder, m.uid)) ? { ...m, flags: applyFlagChange(m.flags, change) } : undefined,
      );
      if (typeof change.seen === "boolean") {
        const differ = list.filter((r) => {
          const old = before.get(messageKey(r.folder, r.uid));
          return old && old.flags.seen !== change.seen;
        }).length;
        const d = change.seen ? -differ : differ;
        unreadDelta.set(folder, d);
        links.setFolderCounts(accountId, folder, 0, d);
      }
    }
    if (unreadDelta.size) links.updateBadge();
    await Promise.all(
      [...byFolder].map(async ([folder, list]) => {
        try {
          const answer = await api().setFlags(accountId, folder, list.map((r) => r.uid), change);
          const notKept = answer?.notKept ?? [];
          if (notKept.length > 0) {
            // The server took the change but had no room for these: the
            // messages show what it kept, and the user is told.
            const keys = new Set(list.map((r) => messageKey(r.folder, r.uid)));
            replaceRecords(accountId, folder, (m) =>
              keys.has(messageKey(m.folder, m.uid)) ? { ...m, flags: applyFlagChange(m.flags, { removeKeywords: notKept }) } : undefined,
            );
            showToast({ intent: "warning", title: t("keywordsNotKept") });
          }
        } catch (failure) {
          errorToast(failure);
          replaceRecords(accountId, folder, (m) => {
            const old = before.get(messageKey(m.folder, m.uid));
            return old ? { ...m, flags: old.flags } : undefined;
          });
          const d = unreadDelta.get(folder);
          if (d) {
            links.setFolderCounts(accountId, folder, 0, -d);
            links.updateBadge();
          }
          if (core.state.lists[listKey(accountId, folder)]) void links.refreshList(accountId, folder);
          void links.refreshFolders(accountId);
        }
      }),
    );
  }

  function keywordsAllowed(accountId: string, refs: readonly MessageRef[]): boolean {
    if (refs.some((r) => folderOf(core.state, accountId, r.folder)?.keywords === false)) {
      showToast({ intent: "warning", title: t("keywordsUnsupported") });
      return false;
    }
    return true;
  }

  async function togglePin(messages: readonly MessageArg[]): Promise<void> {
    const accountId = viewAccountId(core.state);
    if (!accountId) return;
    const refs = links.resolve(messages);
    if (refs.length === 0 || !keywordsAllowed(accountId, refs)) return;
    const all = refs.every((r) => isPinned(links.findMessage(accountId, r)?.flags));
    await setFlags(refs, all ? { removeKeywords: [PINNED_KEYWORD] } : { addKeywords: [PINNED_KEYWORD] });
  }

  async function markFolderRead(accountId: string, path: string): Promise<void> {
    const folder = folderOf(core.state, accountId, path);
    const uids = new Set<number>();
    const loaded = core.state.lists[listKey(accountId, path)]?.items ?? [];
    for (const m of loaded) if (!m.flags.seen) uids.add(m.uid);
    let before: number | null = null;
    try {
      for (let page = 0; page < 100 && uids.size < (folder?.unread ?? 0); page++) {
        const items = await api().listMessages(accountId, path, { beforeUid: before, limit: 200 });
        for (const m of items) if (!m.flags.seen) uids.add(m.uid);
        if (items.length < 200) break;
        before = items[items.length - 1].uid;
      }
    } catch {
      // what was collected is marked
    }
    if (uids.size === 0) return;
    replaceRecords(accountId, path, (m) =>
      uids.has(m.uid) && !m.flags.seen ? { ...m, flags: { ...m.flags, seen: true } } : undefined,
    );
    links.setFolderCounts(accountId, path, 0, -uids.size);
    links.updateBadge();
    try {
      await api().setFlags(accountId, path, [...uids], { seen: true });
    } catch (failure) {
      errorToast(failure);
      if (core.state.lists[listKey(accountId, path)]) void links.refreshList(accountId, path);
      void links.refreshFolders(accountId);
    }
  }

  // ---- removal, moves and undo -----------------------------------------------------

  function removalStep(accountId: string, refs: readonly MessageRef[]): void {
    const gone = (m: MessageRef) => refs.some((r) => sameMessage(r, m));
    const threaded = threadsEnabled(core.state);
    let nextMessage: MessageRef | undefined;
    let nextThreadAt = -1;
    const conv = core.state.conversation;
    if (threaded) {
      const threads = visibleThreads(core.state);
      const openThread = conv ? threads.findIndex((x) => x.id === conv.id) : -1;
      const thread = openThread >= 0 ? threads[openThread] : undefined;
      if (thread && thread.messages.every(gone)) nextThreadAt = openThread;
    } else if (core.state.openUid !== null && core.state.openFolder !== null) {
      const open = { folder: core.state.openFolder, uid: core.state.openUid };
      if (gone(open)) {
        const before = filteredMessages(core.state);
        const at = before.findIndex((m) => sameMessage(m, open));
        const remaining = before.filter((m) => !gone(m));
        if (remaining.length) nextMessage = refOf(remaining[Math.min(Math.max(at, 0), remaining.length - 1)]);
      }
    }
    const viewItems = baseMessages(core.state);
    const byFolder = new Map<string, MessageRef[]>();
    for (const r of refs) byFolder.set(r.folder, [...(byFolder.get(r.folder) ?? []), r]);
    for (const [folder, list] of byFolder) {
      const key = listKey(accountId, folder);
      const entry = core.state.lists[key];
      if (entry) set({ lists: { ...core.state.lists, [key]: { ...entry, items: entry.items.filter((m) => !gone(m)) } } });
      const unread = list.filter((r) => {
        const m = viewItems.find((x) => sameMessage(x, r)) ?? entry?.items.find((x) => sameMessage(x, r));
        return m && !m.flags.seen;
      }).length;
      links.setFolderCounts(accountId, folder, -list.length, -unread);
    }
    let nextThread: Conversation<MessageSummary> | undefined;
    if (nextThreadAt >= 0) {
      const remaining = visibleThreads({ ...core.state, openUid: null, openFolder: null, search: null });
      if (remaining.length) nextThread = remaining[Math.min(nextThreadAt, remaining.length - 1)];
    }
    const patch: Partial<MailState> = {
      search: core.state.search ? { ...core.state.search, results: core.state.search.results.filter((m) => !gone(m)) } : null,
      selected: nextMessage ? [nextMessage] : core.state.selected.filter((s) => !gone(s)),
    };
    const open = core.state.openUid !== null && core.state.openFolder !== null ? { folder: core.state.openFolder, uid: core.state.openUid } : null;
    if (!conv) {
      if (open && gone(open)) Object.assign(patch, closeOpen());
    } else {
      const rest = conv.messages.filter((m) => !gone(m));
      if (rest.length === 0 || nextThreadAt >= 0) Object.assign(patch, closeOpen());
      else {
        patch.conversation = { ...conv, messages: rest, expanded: conv.expanded.filter((k) => rest.some((m) => messageKey(m.folder, m.uid) === k)) };
        if (open && gone(open)) {
          const last = rest[rest.length - 1];
          patch.openUid = last.uid;
          patch.openFolder = last.folder;
        }
      }
    }
    set(patch);
    links.updateBadge();
    if (nextMessage) links.openMessage(nextMessage.uid, nextMessage.folder);
    else if (nextThread) links.openConversation(nextThread, messageToOpen(nextThread), true);
  }

  interface UndoRecord {
    dest: string;
    highest: number;
    moved: MessageSummary[];
  }

  async function highestUid(accountId: string, path: string): Promise<number | undefined> {
    const loaded = core.state.lists[listKey(accountId, path)]?.items ?? [];
    try {
      const page = await api().listMessages(accountId, path, { beforeUid: null, limit: 1 });
      return Math.max(0, ...loaded.map((m) => m.uid), ...page.map((m) => m.uid));
    } catch {
      return undefined;
    }
  }

  async function runUndo(accountId: string, undo: UndoRecord): Promise<void> {
    let restored = 0;
    let firstFailure: unknown;
    try {
      const fetched = await api().listMessages(accountId, undo.dest, {
        beforeUid: null,
        limit: Math.max(50, undo.moved.length * 2),
      });
      const pending = undo.moved.map((m) => ({ m, id: normalizeMessageId(m.messageId), used: false }));
      const back = new Map<string, number[]>();
      for (const f of fetched) {
        if (f.uid <= undo.highest) continue;
        const id = normalizeMessageId(f.messageId);
        const hit = id && pending.find((p) => !p.used && p.id === id);
        if (!hit) continue;
        hit.used = true;
        back.set(hit.m.folder, [...(back.get(hit.m.folder) ?? []), f.uid]);
      }
      for (const [folder, uids] of back) {
        try {
          await api().moveMessages(accountId, undo.dest, uids, folder);
          restored += uids.length;
        } catch (failure) {
          firstFailure ??= failure;
        }
      }
    } catch (failure) {
      firstFailure ??= failure;
    }
    const total = undo.moved.length;
    if (restored === 0) showToast({ intent: "error", title: firstFailure ? errorText(firstFailure, t) : t("undoFailed") });
    else if (restored >= total) showToast({ intent: "success", title: t("undoneToast") });
    else {
      const lang = core.state.prefs.lang;
      showToast({ intent: "warning", title: t("undoPartialToast", { n: localNumber(restored, lang), m: localNumber(total, lang) }) });
    }
    for (const folder of new Set([undo.dest, ...undo.moved.map((m) => m.folder)])) {
      if (core.state.lists[listKey(accountId, folder)]) void links.refreshList(accountId, folder);
    }
    void links.refreshFolders(accountId);
  }

  /** Takes the messages out of view, runs the command per source folder and reports. */
  async function moveOrDelete(
    accountId: string,
    refs: MessageRef[],
    dest: string | null,
    run: (folder: string, uids: number[]) => Promise<unknown>,
    success: (failed: boolean) => string,
  ): Promise<void> {
    const keep = threadsEnabled(core.state) && dest !== null;
    const moved = keep ? refs.map((r) => links.findMessage(accountId, r)).filter((m): m is MessageSummary => !!m) : [];
    removalStep(accountId, refs);
    const highest = keep && moved.length && dest ? await highestUid(accountId, dest) : undefined;
    const byFolder = new Map<string, number[]>();
    for (const r of refs) byFolder.set(r.folder, [...(byFolder.get(r.folder) ?? []), r.uid]);
    let lastFailure: unknown;
    let labelsLost = false;
    const failedFolders = new Set<string>();
    for (const [folder, uids] of byFolder) {
      try {
        const answer = (await run(folder, uids)) as { notKept?: string[] } | null | undefined;
        if (answer?.notKept?.length) labelsLost = true;
      } catch (failure) {
        lastFailure = failure;
        failedFolders.add(folder);
        void links.refreshList(accountId, folder);
      }
    }
    const undoable = moved.filter((m) => !failedFolders.has(m.folder));
    const undo =
      dest && highest !== undefined && undoable.some((m) => normalizeMessageId(m.messageId))
        ? { label: t("undo"), run: () => void runUndo(accountId, { dest, highest, moved: undoable }) }
        : undefined;
    if (lastFailure !== undefined) showToast({ intent: "error", title: errorText(lastFailure, t), action: undo });
    else if (labelsLost) showToast({ intent: "warning", title: success(false), body: t("movedKeywordsNotKept"), action: undo });
    else showToast({ intent: "success", title: success(false), action: undo });
  }

  async function moveTo(messages: readonly MessageArg[], dest: string): Promise<void> {
    const accountId = viewAccountId(core.state);
    if (!accountId) return;
    const refs = links.resolve(messages).filter((r) => r.folder !== dest);
    if (refs.length === 0) return;
    const target = folderOf(core.state, accountId, dest);
    if (target?.role === "snoozed") {
      showToast({ intent: "info", title: t("snoozedDropRefused") });
      return;
    }
    await moveOrDelete(
      accountId,
      refs,
      dest,
      (folder, uids) => api().moveMessages(accountId, folder, uids, dest),
      () => t("movedToast", { folder: target ? folderLabel(target, t) : dest }),
    );
    if (core.state.lists[listKey(accountId, dest)]) void links.refreshList(accountId, dest);
    void links.refreshFolders(accountId);
  }

  // The window's question before a deletion that cannot be undone; the main window sets it.
  let askPermanentDelete: ((n: number) => Promise<boolean>) | null = null;

  async function remove(messages: readonly MessageArg[]): Promise<void> {
    const accountId = viewAccountId(core.state);
    if (!accountId) return;
    const refs = links.resolve(messages);
    if (refs.length === 0) return;
    const trash = core.state.folders[accountId]?.find((f) => f.role === "trash");
    const toTrash = trash ? refs.filter((r) => r.folder !== trash.path) : [];
    // Deleting inside Trash, or where there is none, expunges: nothing brings those back.
    const permanent = refs.length - toTrash.length;
    if (permanent > 0 && askPermanentDelete && !(await askPermanentDelete(permanent))) return;
    const threaded = threadsEnabled(core.state);
    const allCurrent = !!core.state.current && refs.every((r) => r.folder === core.state.current!.folder);
    const n = refs.length;
    const text = () =>
      permanent === n
        ? t("deletedPermanentlyToast", { n })
        : threaded && n > 1 && allCurrent
          ? t("deletedInFolderToast", { n })
          : t("deletedToast", { n });
    // Only the messages that go to Trash can come back; the undo follows them there.
    if (trash && toTrash.length === refs.length) {
      await moveOrDelete(accountId, refs, trash.path, (folder, uids) => api().deleteMessages(accountId, folder, uids), text);
    } else {
      await moveOrDelete(accountId, refs, null, (folder, uids) => api().deleteMessages(accountId, folder, uids), text);
    }
    void links.refreshFolders(accountId);
    if (trash && core.state.lists[listKey(accountId, trash.path)]) void links.refreshList(accountId, trash.path);
  }

  async function archive(messages: readonly MessageArg[]): Promise<void> {
    const accountId = viewAccountId(core.state);
    if (!accountId) return;
    const folders = core.state.folders[accountId] ?? [];
    const target =
      folders.find((f) => f.role === "archive") ??
      folders.find(
        (f) =>
          f.selectable &&
          /^archives?$/i.test(f.name) &&
          (f.parent === null || (f.parent ?? "").toUpperCase() === "INBOX"),
      );
    let path = target?.path ?? null;
    if (!path) path = await links.createFolder(accountId, "Archive");
    if (!path) return;
    await moveTo(messages, path);
  }

  async function reportJunk(messages: readonly MessageArg[], junk: boolean): Promise<void> {
    const accountId = viewAccountId(core.state);
    if (!accountId) return;
    const target = core.state.folders[accountId]?.find((f) => f.role === (junk ? "junk" : "inbox"));
    if (target) await moveTo(messages, target.path);
  }

  // ---- snoozing ----------------------------------------------------------------

  const QUARTER_MS = 15 * 60_000;

  async function snooze(messages: readonly MessageArg[], time: Date): Promise<void> {
    const accountId = viewAccountId(core.state);
    if (!accountId || !(time instanceof Date) || Number.isNaN(time.getTime())) return;
    const refs = links.resolve(messages);
    if (refs.length === 0 || !keywordsAllowed(accountId, refs)) return;
    const until = new Date(Math.ceil(time.getTime() / QUARTER_MS) * QUARTER_MS);
    removalStep(accountId, refs);
    const byFolder = new Map<string, number[]>();
    for (const r of refs) byFolder.set(r.folder, [...(byFolder.get(r.folder) ?? []), r.uid]);
    let failure: unknown;
    for (const [folder, uids] of byFolder) {
      try {
        await api().snooze(accountId, folder, uids, until.toISOString());
      } catch (e) {
        failure = e;
        void links.refreshList(accountId, folder);
      }
    }
    if (failure !== undefined) {
      const full = isCommandError(failure) && failure.code === "keywordsFull";
      showToast({ intent: "error", title: full ? t("snoozeKeywordsFull") : errorText(failure, t) });
    } else showToast({ intent: "success", title: t("snoozedToast", { when: noticeDateTime(until, core.state.prefs.lang) }) });
    await links.refreshFolders(accountId);
    const snoozed = core.state.folders[accountId]?.find((f) => f.role === "snoozed");
    if (snoozed && core.state.lists[listKey(accountId, snoozed.path)]) void links.refreshList(accountId, snoozed.path);
  }

  async function unsnooze(messages: readonly MessageArg[]): Promise<void> {
    const accountId = viewAccountId(core.state);
    if (!accountId) return;
    const snoozed = core.state.folders[accountId]?.find((f) => f.role === "snoozed");
    if (!snoozed) return;
    const refs = links.resolve(messages).filter((r) => r.folder === snoozed.path);
    if (refs.length === 0) return;
    removalStep(accountId, refs);
    try {
      await api().unsnooze(accountId, refs.map((r) => r.uid));
      showToast({ intent: "success", title: t("unsnoozedToast") });
    } catch (failure) {
      errorToast(failure);
      void links.refreshList(accountId, snoozed.path);
    }
    void links.refreshFolders(accountId);
    const inbox = inboxPath(core.state.folders[accountId]);
    if (core.state.lists[listKey(accountId, inbox)]) void links.refreshList(accountId, inbox);
  }

  return {
    /** The screens' actions. */
    actions: {
      setFlags,
      togglePin,
      markFolderRead,
      moveTo,
      remove,
      setPermanentDeleteQuestion(ask: ((n: number) => Promise<boolean>) | null) {
        askPermanentDelete = ask;
      },
      archive,
      reportJunk,
      snooze,
      unsnooze,
    },
    replaceRecords,
    keywordsAllowed,
  };
}
