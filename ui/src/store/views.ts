// Keys, message references and the derived views that the screens and the
// store's actions share: one computation of "what the list shows".
import type { Folder, MessageSummary, SearchQuery } from "../bridge/types";
import type { Prefs } from "./prefs";
import type { FoldersState } from "./foldersSlice";
import type { ListsState } from "./listsSlice";
import type { ReadingState } from "./readingSlice";
import { hasCategory, isPinned } from "../mail/keywords";
import { rowsOfThreads, threadMessages, type Conversation, type ListRow } from "../mail/list/threading";

export const SEP = "\u0001";
export const listKey = (accountId: string, folder: string) => accountId + SEP + folder;
export const detailKey = (accountId: string, folder: string, uid: number) => listKey(accountId, folder) + SEP + uid;
export const messageKey = (folder: string, uid: number) => folder + SEP + uid;

export interface MessageRef {
  folder: string;
  uid: number;
}

export const sameMessage = (a: MessageRef, b: MessageRef) => a.uid === b.uid && a.folder === b.folder;
export const refOf = (m: MessageRef): MessageRef => ({ folder: m.folder, uid: m.uid });

export type Filter = "all" | "unread" | "flagged" | "toMe" | "attachments" | "highImportance";

export interface ListEntry {
  items: MessageSummary[];
  loading: boolean;
  done: boolean;
  error: string | null;
  loadedAt: number;
}

export interface ConversationState {
  id: string;
  accountId: string;
  folder: string;
  anchor: MessageRef;
  messages: MessageSummary[];
  expanded: string[];
  loading: boolean;
}

export interface SearchState {
  query: string;
  criteria: SearchQuery;
  unknown: string[];
  accountId: string;
  scope: "all" | "folder";
  folder: string | null;
  results: MessageSummary[];
  loading: boolean;
  id: number;
}

/** The part of the store's state that the views read. */
export type ViewState = { prefs: Prefs } & Pick<FoldersState, "accounts" | "folders"> & ListsState & Pick<ReadingState, "openUid" | "openFolder">;

/** The view's fields of a state, for a screen that reads them through a shallow selector. */
export function viewOf(s: ViewState): ViewState {
  return {
    prefs: s.prefs,
    accounts: s.accounts,
    folders: s.folders,
    current: s.current,
    tab: s.tab,
    filter: s.filter,
    categoryFilter: s.categoryFilter,
    lists: s.lists,
    selected: s.selected,
    anchor: s.anchor,
    openUid: s.openUid,
    openFolder: s.openFolder,
    expandedThreads: s.expandedThreads,
    search: s.search,
  };
}

/** What the listed messages depend on: the view less the selection, and of the preferences only the focused inbox. */
export type ListInput = Omit<ViewState, "prefs" | "selected" | "anchor" | "expandedThreads"> & { prefs: Pick<Prefs, "focusedInbox"> };

/** The instant a date text names, or undefined for an empty or unreadable one. */
export function instantOf(date: string | null | undefined): number | undefined {
  if (!date) return undefined;
  const t = Date.parse(date);
  return Number.isNaN(t) ? undefined : t;
}

/**
 * Oldest first by the instants the dates name, an empty or unreadable date
 * before every readable one; ties by UID. Two spellings of one moment (another
 * zone, another offset form) must not reorder a conversation, which comparing
 * the texts would.
 */
export function compareByInstant(a: Pick<MessageSummary, "date" | "uid">, b: Pick<MessageSummary, "date" | "uid">): number {
  const ta = instantOf(a.date);
  const tb = instantOf(b.date);
  if (ta === undefined || tb === undefined) {
    if (ta !== tb) return ta === undefined ? -1 : 1;
  } else if (ta !== tb) return ta - tb;
  return a.uid - b.uid;
}

/** One record per message, the second list's record winning, oldest first. */
export function mergeMessages(first: readonly MessageSummary[], second: readonly MessageSummary[]): MessageSummary[] {
  const byKey = new Map<string, MessageSummary>();
  for (const m of first) byKey.set(messageKey(m.folder, m.uid), m);
  for (const m of second) byKey.set(messageKey(m.folder, m.uid), m);
  return [...byKey.values()].sort(compareByInstant);
}

export function folderOf(state: Pick<ViewState, "folders">, accountId: string, path: string): Folder | undefined {
  return state.folders[accountId]?.find((f) => f.path === path);
}

export function currentFolder(state: Pick<ViewState, "folders" | "current">): Folder | undefined {
  return state.current ? folderOf(state, state.current.accountId, state.current.folder) : undefined;
}

export function viewAccountId(state: Pick<ViewState, "search" | "current">): string | null {
  return state.search?.accountId ?? state.current?.accountId ?? null;
}

export function inboxPath(folders: readonly Folder[] | undefined): string {
  return folders?.find((f) => f.role === "inbox")?.path ?? "INBOX";
}

/** The search results while a search is shown, else the current folder's loaded list. */
export function baseMessages(state: Pick<ViewState, "search" | "current" | "lists">): MessageSummary[] {
  if (state.search) return state.search.results;
  if (!state.current) return [];
  return state.lists[listKey(state.current.accountId, state.current.folder)]?.items ?? [];
}

export function focusedSplit(state: ListInput): boolean {
  return !state.search && !!state.prefs.focusedInbox && currentFolder(state)?.role === "inbox";
}

export function visibleMessages(state: ListInput): MessageSummary[] {
  let items = baseMessages(state);
  if (state.search) return items;
  if (focusedSplit(state)) {
    const bulk = state.tab === "other";
    items = items.filter((m) => !!m.isBulk === bulk);
  }
  if (items.some((m) => isPinned(m.flags))) {
    items = [...items.filter((m) => isPinned(m.flags)), ...items.filter((m) => !isPinned(m.flags))];
  }
  return items;
}

export function messageFilter(state: ListInput): (m: MessageSummary) => boolean {
  const accountId = viewAccountId(state);
  const email = state.accounts.find((a) => a.id === accountId)?.email.toLowerCase();
  const category = state.categoryFilter;
  const quick = (m: MessageSummary): boolean => {
    switch (state.filter) {
      case "unread":
        return !m.flags.seen;
      case "flagged":
        return m.flags.flagged;
      case "toMe":
        return !!email && [...(m.to ?? []), ...(m.cc ?? [])].some((a) => (a.email ?? "").toLowerCase() === email);
      case "attachments":
        return m.hasAttachments;
      case "highImportance":
        return m.importance === "high";
      default:
        return true;
    }
  };
  return (m) => quick(m) && (category === null || hasCategory(m.flags.keywords, category));
}

export function isOpen(state: Pick<ViewState, "openUid" | "openFolder">, m: MessageRef): boolean {
  return state.openUid === m.uid && state.openFolder === m.folder;
}

export function filteredMessages(state: ListInput): MessageSummary[] {
  const pass = messageFilter(state);
  return visibleMessages(state).filter((m) => pass(m) || isOpen(state, m));
}

export function threadsEnabled(state: ViewState): boolean {
  if (!state.prefs.conversationView || state.search || !state.current) return false;
  return currentFolder(state)?.role !== "drafts";
}

// The conversations of the last list threaded. Threading a folder of a
// thousand messages takes tens of milliseconds, and every click and answer
// asks for the visible threads several times (the store's action, the list,
// the reading pane) while the messages stay the same objects: they are
// threaded once. Threading the same records again would give the same
// conversations, ids included.
let lastThreaded: { base: MessageSummary[]; split: boolean; tab: ViewState["tab"]; threads: Conversation<MessageSummary>[] } | null = null;

function threadsOfVisible(state: ListInput): Conversation<MessageSummary>[] {
  const base = baseMessages(state);
  const split = focusedSplit(state);
  const last = lastThreaded;
  if (last && last.base === base && last.split === split && (!split || last.tab === state.tab)) return last.threads;
  const threads = threadMessages(visibleMessages(state));
  lastThreaded = { base, split, tab: state.tab, threads };
  return threads;
}

export function visibleThreads(state: ListInput): Conversation<MessageSummary>[] {
  const pass = messageFilter(state);
  const threads = threadsOfVisible(state).filter((t) =>
    t.messages.some((m) => pass(m) || isOpen(state, m)),
  );
  if (!threads.some((t) => t.pinned)) return threads;
  return [...threads.filter((t) => t.pinned), ...threads.filter((t) => !t.pinned)];
}

export function threadRows(state: ViewState): ListRow<MessageSummary>[] {
  return rowsOfThreads(visibleThreads(state), state.expandedThreads);
}

/** The message that counts for the keyboard: the single selected one, else the anchor, else the first. */
function countingMessage(state: ViewState): MessageRef | undefined {
  if (state.selected.length === 0) return undefined;
  if (state.selected.length === 1) return state.selected[0];
  return state.anchor && state.selected.some((s) => sameMessage(s, state.anchor!)) ? state.anchor : state.selected[0];
}

export function selectionRowIndex(state: ViewState, rows: readonly ListRow<MessageSummary>[]): number {
  const m = countingMessage(state);
  if (!m) return -1;
  if (state.selected.length === 1) {
    const i = rows.findIndex((r) => r.kind === "message" && sameMessage(r.message, m));
    if (i >= 0) return i;
  }
  return rows.findIndex((r) => r.kind === "thread" && r.thread.messages.some((x) => sameMessage(x, m)));
}

export function selectionSet(selected: readonly MessageRef[]): Set<string> {
  return new Set(selected.map((s) => messageKey(s.folder, s.uid)));
}
