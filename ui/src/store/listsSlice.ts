// The message lists and what the list shows: choosing a folder, loading and
// refreshing its pages, the references actions are given, the selection, the
// tab and filters, and search.
import type { MessageSummary, SearchQuery } from "../bridge/types";
import { errorText } from "../bridge/errors";
import { showToast } from "../format/notices";
import {
  formatSearchText,
  hasSearchContent,
  isSearchDate,
  normalizeSearchQuery,
  parseSearchText,
  rememberSearch,
  unknownSearchFilters,
} from "../mail/search/search";
import { messageToOpen } from "../mail/list/threading";
import type { MailState, MessageArg, StoreCore } from "./mailState";
import { newestAnswers } from "./answerOrder";
import type { Conversation } from "../mail/list/threading";
import { closeOpen } from "./readingSlice";
import {
  baseMessages,
  filteredMessages,
  inboxPath,
  listKey,
  refOf,
  sameMessage,
  threadsEnabled,
  visibleThreads,
  type Filter,
  type ListEntry,
  type MessageRef,
  type SearchState,
} from "./views";

export const PAGE_SIZE = 50;

/**
 * A refreshed page with the records that came back as they were replaced by
 * the ones shown: the list draws a row again only when its record is a new
 * object, and a refresh (after every change the watcher reports) otherwise
 * drew the whole page again.
 */
export function keepUnchanged(shown: readonly MessageSummary[], page: MessageSummary[]): MessageSummary[] {
  const byUid = new Map(shown.map((m) => [m.uid, m]));
  return page.map((m) => {
    const old = byUid.get(m.uid);
    return old && old.folder === m.folder && JSON.stringify(old) === JSON.stringify(m) ? old : m;
  });
}
export const STALE_LIST_MS = 30_000;

function emptyList(): ListEntry {
  return { items: [], loading: false, done: false, error: null, loadedAt: 0 };
}

/** What this slice keeps in the state: the folder shown, its pages, the selection, the tab and filters, and the search. */
export interface ListsState {
  current: { accountId: string; folder: string } | null;
  tab: "focused" | "other";
  filter: Filter;
  categoryFilter: string | null;
  lists: Record<string, ListEntry>;
  selected: MessageRef[];
  anchor: MessageRef | null;
  expandedThreads: string[];
  search: SearchState | null;
}

export function initialListsState(): ListsState {
  return { current: null, tab: "focused", filter: "all", categoryFilter: null, lists: {}, selected: [], anchor: null, expandedThreads: [], search: null };
}

/** What this slice calls of the others. */
export interface ListsLinks {
  refreshFolders(accountId: string): Promise<void>;
  openMessage(uid: number | null, path?: string): void;
  openConversation(thread: Conversation<MessageSummary>, msg: MessageSummary, selectAllOfThread: boolean): void;
}

export function createListsSlice(core: StoreCore, links: ListsLinks) {
  const { set, api, t, now, errorToast } = core;

  let searchCounter = 0;

  function setList(accountId: string, path: string, patch: Partial<ListEntry>): void {
    const key = listKey(accountId, path);
    set({ lists: { ...core.state.lists, [key]: { ...(core.state.lists[key] ?? emptyList()), ...patch } } });
  }

  // ---- lists ----------------------------------------------------------------

  /** Shows a folder. A folder the client picks by itself (the first inbox once
   * the folders have come, another after an account went) passes keepView, so
   * a user who has moved to People meanwhile stays there. */
  function selectFolder(accountId: string, path: string, keepView = false): void {
    const isInbox = inboxPath(core.state.folders[accountId]) === path;
    set({
      current: { accountId, folder: path },
      ...(keepView ? {} : { view: "mail" as const }),
      selected: [],
      anchor: null,
      ...closeOpen(),
      search: null,
      filter: "all",
      categoryFilter: null,
      tab: isInbox ? core.state.tab : "focused",
    });
    const entry = core.state.lists[listKey(accountId, path)];
    if (!entry || (entry.loadedAt === 0 && !entry.loading)) void loadList(accountId, path);
    else if (entry.loadedAt > 0 && now() - entry.loadedAt > STALE_LIST_MS) void refreshList(accountId, path);
  }

  async function loadList(accountId: string, path: string, more = false): Promise<void> {
    const key = listKey(accountId, path);
    const entry = core.state.lists[key];
    if (entry?.loading || (more && entry?.done)) return;
    setList(accountId, path, { loading: true, error: null });
    const items = core.state.lists[key].items;
    const last = items[items.length - 1];
    try {
      const page = await api().listMessages(accountId, path, {
        beforeUid: more && last ? last.uid : null,
        limit: PAGE_SIZE,
      });
      if (!core.state.accounts.some((a) => a.id === accountId)) return;
      const base = core.state.lists[key]?.items ?? [];
      setList(accountId, path, {
        items: more ? [...base, ...page.filter((m) => !base.some((b) => b.uid === m.uid))] : page,
        loading: false,
        done: page.length < PAGE_SIZE,
        error: null,
        loadedAt: now(),
      });
    } catch (failure) {
      if (!core.state.accounts.some((a) => a.id === accountId)) return;
      setList(accountId, path, { loading: false, error: errorText(failure, t) });
    }
  }

  const refreshes = newestAnswers();

  async function refreshList(accountId: string, path: string): Promise<void> {
    if (core.state.popOut) return;
    const key = listKey(accountId, path);
    const entry = core.state.lists[key];
    if (!entry || entry.loadedAt === 0) {
      if (!entry?.loading) await loadList(accountId, path);
      return;
    }
    const asked = refreshes.ask(key);
    try {
      const page = await api().listMessages(accountId, path, { beforeUid: null, limit: PAGE_SIZE });
      const now_ = core.state.lists[key];
      if (!now_ || refreshes.overtaken(key, asked)) return;
      const short = page.length < PAGE_SIZE;
      const lowest = page.length ? Math.min(...page.map((m) => m.uid)) : Infinity;
      const fresh = keepUnchanged(now_.items, page);
      const items = short ? fresh : [...fresh, ...now_.items.filter((m) => m.uid < lowest)];
      setList(accountId, path, { items, done: short || now_.done, error: null, loadedAt: now() });
    } catch {
      // a background refresh keeps what is shown
    }
  }

  async function syncAll(): Promise<void> {
    await Promise.all(core.state.accounts.map((a) => links.refreshFolders(a.id)));
    if (core.state.current) await refreshList(core.state.current.accountId, core.state.current.folder);
  }

  async function showMessage(path: string, uid: number): Promise<void> {
    const accountId = core.state.current?.accountId ?? core.state.accounts[0]?.id;
    if (!accountId) return;
    const key = listKey(accountId, path);
    if (!core.state.lists[key]?.loadedAt) await loadList(accountId, path);
    selectFolder(accountId, path);
    const has = () => core.state.lists[key]?.items.some((m) => m.uid === uid);
    for (let i = 0; i < 6 && !has() && !core.state.lists[key]?.done; i++) await loadList(accountId, path, true);
    if (has()) links.openMessage(uid, path);
  }

  // ---- references -----------------------------------------------------------

  function resolve(messages: readonly MessageArg[]): MessageRef[] {
    const out: MessageRef[] = [];
    for (const m of messages) {
      let ref: MessageRef | undefined;
      if (typeof m === "number") {
        if (core.state.search) ref = core.state.search.results.find((r) => r.uid === m);
        else if (core.state.current) ref = { folder: core.state.current.folder, uid: m };
      } else if (m && typeof m.uid === "number" && typeof m.folder === "string") ref = m;
      if (ref && !out.some((o) => sameMessage(o, ref!))) out.push(refOf(ref));
    }
    return out;
  }

  /** The loaded record of a message: the current view, its folder's list, the conversation. */
  function findMessage(accountId: string, ref: MessageRef): MessageSummary | undefined {
    return (
      baseMessages(core.state).find((m) => sameMessage(m, ref)) ??
      core.state.lists[listKey(accountId, ref.folder)]?.items.find((m) => sameMessage(m, ref)) ??
      core.state.conversation?.messages.find((m) => sameMessage(m, ref))
    );
  }

  // ---- selection ------------------------------------------------------------------

  function select(uid: number, mode: "single" | "toggle" | "range", path?: string): void {
    const msg = baseMessages(core.state).find((m) => m.uid === uid && (path === undefined || m.folder === path));
    if (!msg) return;
    const ref = refOf(msg);
    if (mode === "single") return links.openMessage(uid, msg.folder);
    if (mode === "toggle") {
      const on = core.state.selected.some((s) => sameMessage(s, ref));
      const selected = on ? core.state.selected.filter((s) => !sameMessage(s, ref)) : [...core.state.selected, ref];
      if (selected.length === 1) return links.openMessage(selected[0].uid, selected[0].folder);
      set({ selected, anchor: ref, ...closeOpen() });
      return;
    }
    const rows = filteredMessages(core.state);
    const a = core.state.anchor ? rows.findIndex((m) => sameMessage(m, core.state.anchor!)) : -1;
    const b = rows.findIndex((m) => sameMessage(m, ref));
    if (a < 0 || b < 0) {
      set({ selected: [ref], anchor: ref, ...closeOpen() });
      return;
    }
    const [lo, hi] = a <= b ? [a, b] : [b, a];
    set({ selected: rows.slice(lo, hi + 1).map(refOf), ...closeOpen() });
  }

  function selectThread(id: string, mode: "single" | "toggle" | "range"): void {
    if (!threadsEnabled(core.state)) return;
    const threads = visibleThreads(core.state);
    const thread = threads.find((x) => x.id === id);
    if (!thread) return;
    const refs = thread.messages.map(refOf);
    if (mode === "single") return links.openConversation(thread, messageToOpen(thread), true);
    if (mode === "toggle") {
      const all = refs.every((r) => core.state.selected.some((s) => sameMessage(s, r)));
      const selected = all
        ? core.state.selected.filter((s) => !refs.some((r) => sameMessage(r, s)))
        : [...core.state.selected, ...refs.filter((r) => !core.state.selected.some((s) => sameMessage(s, r)))];
      const whole = threads.filter((x) => x.messages.every((m) => selected.some((s) => sameMessage(s, m))));
      if (whole.length === 1 && whole[0].messages.length === selected.length) {
        return links.openConversation(whole[0], messageToOpen(whole[0]), true);
      }
      set({ selected, anchor: refOf(thread.latest), ...closeOpen() });
      return;
    }
    const a = core.state.anchor ? threads.findIndex((x) => x.messages.some((m) => sameMessage(m, core.state.anchor!))) : -1;
    const b = threads.indexOf(thread);
    if (a < 0) {
      set({ selected: refs, anchor: refOf(thread.latest), ...closeOpen() });
      return;
    }
    const [lo, hi] = a <= b ? [a, b] : [b, a];
    set({ selected: threads.slice(lo, hi + 1).flatMap((x) => x.messages.map(refOf)), ...closeOpen() });
  }

  function toggleThread(id: string, unfold?: boolean): void {
    const on = core.state.expandedThreads.includes(id);
    const want = unfold ?? !on;
    if (want === on) return;
    set({ expandedThreads: want ? [...core.state.expandedThreads, id] : core.state.expandedThreads.filter((x) => x !== id) });
  }

  function selectAll(messages: readonly MessageRef[]): void {
    set({ selected: messages.map(refOf), ...closeOpen() });
  }
  function clearSelection(): void {
    set({ selected: [], ...closeOpen() });
  }

  // ---- tab and filters ------------------------------------------------------------

  function setTab(tab: MailState["tab"]): void {
    set({ tab, selected: [], anchor: null, ...closeOpen() });
  }
  function setFilter(filter: Filter): void {
    set({ filter, selected: [], anchor: null, ...closeOpen() });
  }
  function setCategoryFilter(categoryFilter: string | null): void {
    set({ categoryFilter, selected: [], anchor: null, ...closeOpen() });
  }

  // ---- search ---------------------------------------------------------------------

  async function runSearch(input: string | SearchQuery, scope?: "all" | "folder"): Promise<void> {
    const text = typeof input === "string" ? input : null;
    const criteria = text !== null ? parseSearchText(text) : normalizeSearchQuery(input as SearchQuery);
    if (!hasSearchContent(criteria)) return clearSearch();
    for (const d of [criteria.since, criteria.before]) {
      if (d && !isSearchDate(d)) {
        showToast({ intent: "error", title: t("advBadDate") });
        return;
      }
    }
    const accountId = core.state.current?.accountId ?? core.state.accounts[0]?.id;
    if (!accountId) return;
    const chosen = scope ?? core.state.search?.scope ?? "all";
    const folder = chosen === "folder" ? (core.state.search?.folder ?? core.state.current?.folder ?? null) : null;
    const lang = core.state.prefs.lang;
    const unknown =
      text !== null
        ? unknownSearchFilters(text)
        : core.state.search && (criteria.text ?? "") === (core.state.search.criteria.text ?? "")
          ? core.state.search.unknown
          : [];
    const id = ++searchCounter;
    const search: SearchState = {
      query: text ?? formatSearchText(criteria, lang),
      criteria,
      unknown,
      accountId,
      scope: chosen,
      folder,
      results: [],
      loading: true,
      id,
    };
    set({ search, selected: [], anchor: null, ...closeOpen(), view: "mail" });
    try {
      const results = await api().searchQuery(accountId, criteria, folder);
      if (core.state.search?.id !== id) return;
      set({ search: { ...core.state.search, results, loading: false } });
      const email = core.state.accounts.find((a) => a.id === accountId)?.email;
      if (email) rememberSearch(email, formatSearchText(criteria, core.state.prefs.lang));
    } catch (failure) {
      if (core.state.search?.id !== id) return;
      errorToast(failure);
      set({ search: { ...core.state.search, loading: false } });
    }
  }

  function clearSearch(): void {
    set({ search: null, selected: [], anchor: null, ...closeOpen() });
  }

  return {
    /** The screens' actions. */
    actions: {
      selectFolder,
      loadList,
      refreshList,
      syncAll,
      showMessage,
      select,
      selectThread,
      toggleThread,
      selectAll,
      clearSelection,
      setTab,
      setFilter,
      setCategoryFilter,
      runSearch,
      clearSearch,
    },
    resolve,
    findMessage,
  };
}
