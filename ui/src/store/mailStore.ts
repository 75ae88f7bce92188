// The window's one state store: what the screens show and every action that
// changes it. Changes show at once and are put back when the native call fails;
// answers that arrive after the user moved on are dropped.
import { useSyncExternalStore } from "react";
import type { MailApi } from "../bridge/mailApi";
import type {
  AccountPatch,
  AccountView,
  FlagChange,
  Folder,
  MailEvent,
  MailRules,
  MailRulesResult,
  MessageDetail,
  MessageSummary,
  SearchQuery,
  SyncState,
} from "../bridge/types";
import { normalizeAddressBook, type AddressBook } from "../people/addressBook";
import { errorText, isCommandError } from "../bridge/errors";
import { showToast } from "../format/notices";
import { addressLabel, folderLabel, localNumber, noticeDateTime } from "../format/format";
import {
  dropAccountOrder,
  dropLevelOrder,
  flattenFolderTree,
  moveFavoriteBy,
  moveFavoriteNextTo,
  moveFolderBy,
  moveFolderNextTo,
  removeFromFolderOrder,
  renameInFolderOrder,
  sameFavorite,
  TOP_LEVEL,
  type Side,
} from "../format/folderTree";
import {
  accountCategories,
  applyFlagChange,
  categoryKeyword,
  categoryNameTaken,
  hasKeyword,
  isCategoryColor,
  isPinned,
  isValidCategoryName,
  PINNED_KEYWORD,
  type Category,
} from "../mail/keywords";
import { rememberReceiptAnswered, receiptAnswered } from "../mail/reading/receipts";
import {
  formatSearchText,
  hasSearchContent,
  isSearchDate,
  normalizeSearchQuery,
  parseSearchText,
  rememberSearch,
  unknownSearchFilters,
} from "../mail/search/search";
import { messageToOpen, normalizeMessageId, type Conversation } from "../mail/list/threading";
import { textsFor, type Translate } from "../texts/translate";
import { loadPrefs, mergePrefs, savePrefs, type Favorite, type Prefs } from "./prefs";
import { createComposeActions, initialComposeFields, type ComposeFields, type ComposeHost, type PopOutWindow } from "./composeStore";
import { createPopOutActions } from "./popOutStore";
import {
  baseMessages,
  detailKey,
  filteredMessages,
  folderOf,
  inboxPath,
  listKey,
  mergeMessages,
  messageKey,
  refOf,
  sameMessage,
  SEP,
  threadsEnabled,
  viewAccountId,
  visibleThreads,
  type ConversationState,
  type Filter,
  type ListEntry,
  type MessageRef,
  type SearchState,
  type ViewState,
} from "./views";

export const PAGE_SIZE = 50;
export const STALE_LIST_MS = 30_000;

export interface MailState extends ViewState, ComposeFields {
  api: MailApi | null;
  ready: boolean;
  view: "mail" | "people";
  conversation: ConversationState | null;
  details: Record<string, MessageDetail>;
  detailError: string | null;
  allowRemote: Record<string, true>;
  settingsOpen: boolean;
  addAccountOpen: boolean;
  templatesOpen: boolean;
  categoriesDialog: { accountId: string; mode: "new" | "manage"; apply: MessageRef[] } | null;
  snoozeDialog: { accountId: string; refs: MessageRef[] } | null;
  signaturesFor: string | null;
  autoReplyFor: string | null;
  rulesFor: string | null;
  settingsReturn: boolean;
  mailRules: Record<string, MailRulesResult>;
  addressBook: AddressBook | null;
  addressBookFailed: boolean;
  sync: Record<string, SyncState>;
  ribbonTab: "home" | "view" | "message" | "insert" | "help";
  popOut: PopOutWindow | null;
  popOutMissing: boolean;
  t: Translate;
}

/** A message given to an action: a reference, a whole record, or a bare UID. */
export type MessageArg = MessageRef | number;

type Listener = () => void;

function emptyList(): ListEntry {
  return { items: [], loading: false, done: false, error: null, loadedAt: 0 };
}

const noop = () => undefined;

export function createMailStore(initialPrefs: Prefs = loadPrefs(), now: () => number = Date.now) {
  let state: MailState = {
    api: null,
    ready: false,
    prefs: initialPrefs,
    accounts: [],
    folders: {},
    current: null,
    view: "mail",
    tab: "focused",
    filter: "all",
    categoryFilter: null,
    lists: {},
    selected: [],
    anchor: null,
    openUid: null,
    openFolder: null,
    conversation: null,
    expandedThreads: [],
    details: {},
    detailError: null,
    allowRemote: {},
    search: null,
    ...initialComposeFields(),
    settingsOpen: false,
    addAccountOpen: false,
    templatesOpen: false,
    categoriesDialog: null,
    snoozeDialog: null,
    signaturesFor: null,
    autoReplyFor: null,
    rulesFor: null,
    settingsReturn: false,
    mailRules: {},
    addressBook: null,
    addressBookFailed: false,
    sync: {},
    ribbonTab: "home",
    popOut: null,
    popOutMissing: false,
    t: textsFor(initialPrefs.lang),
  };
  const listeners = new Set<Listener>();
  let unsubscribeEvents: () => void = noop;
  let unsubscribeCompose: () => void = noop;
  let searchCounter = 0;
  const receiptsSending = new Set<string>();

  const get = () => state;
  function set(patch: Partial<MailState>): void {
    state = { ...state, ...patch };
    for (const l of [...listeners]) l();
  }
  function api(): MailApi {
    if (!state.api) throw new Error("MailApi not initialised");
    return state.api;
  }
  const t: Translate = (key, params) => state.t(key, params);
  const errorToast = (failure: unknown, title?: string) =>
    showToast(title ? { intent: "error", title, body: errorText(failure, t) } : { intent: "error", title: errorText(failure, t) });

  // ---- folders, counts and the badge -------------------------------------

  function setFolderCounts(accountId: string, path: string, dTotal: number, dUnread: number): void {
    const list = state.folders[accountId];
    if (!list || (dTotal === 0 && dUnread === 0)) return;
    set({
      folders: {
        ...state.folders,
        [accountId]: list.map((f) =>
          f.path === path
            ? { ...f, total: Math.max(0, f.total + dTotal), unread: Math.max(0, f.unread + dUnread) }
            : f,
        ),
      },
    });
  }

  function badgeCount(): number {
    let sum = 0;
    for (const a of state.accounts) sum += state.folders[a.id]?.find((f) => f.role === "inbox")?.unread ?? 0;
    return sum;
  }
  const updateBadge = () => state.api?.setBadge(badgeCount());

  function setList(accountId: string, path: string, patch: Partial<ListEntry>): void {
    const key = listKey(accountId, path);
    set({ lists: { ...state.lists, [key]: { ...(state.lists[key] ?? emptyList()), ...patch } } });
  }

  async function refreshFolders(accountId: string): Promise<void> {
    if (state.popOut) return;
    try {
      const list = await api().listFolders(accountId);
      if (!state.accounts.some((a) => a.id === accountId)) return;
      const sync = state.sync[accountId];
      set({
        folders: { ...state.folders, [accountId]: list },
        ...(sync === "offline" || sync === "error" ? { sync: { ...state.sync, [accountId]: "idle" } } : {}),
      });
      updateBadge();
    } catch (failure) {
      if (!state.accounts.some((a) => a.id === accountId)) return;
      const code = isCommandError(failure) ? failure.code : "";
      set({ sync: { ...state.sync, [accountId]: code === "auth" || code === "session" ? "error" : "offline" } });
    }
  }

  function setPrefs(fields: Partial<Prefs>): void {
    const prefs = mergePrefs(state.prefs, fields);
    savePrefs(prefs);
    set({ prefs, ...(prefs.lang !== state.prefs.lang ? { t: textsFor(prefs.lang) } : {}) });
  }

  function delimiterOf(accountId: string): string {
    return state.folders[accountId]?.find((f) => f.delimiter)?.delimiter ?? "/";
  }

  async function createFolder(accountId: string, name: string, parent?: string): Promise<string | null> {
    const folders = state.folders[accountId] ?? [];
    const accountDelim = delimiterOf(accountId);
    let path: string;
    if (parent !== undefined) {
      const p = folders.find((f) => f.path === parent);
      path = parent + (p?.delimiter ?? accountDelim) + name;
    } else if (folders.some((f) => f.role && f.path.startsWith("INBOX" + accountDelim))) {
      path = "INBOX" + accountDelim + name;
    } else path = name;
    try {
      await api().createFolder(accountId, path);
      await refreshFolders(accountId);
      return path;
    } catch (failure) {
      errorToast(failure);
      return null;
    }
  }

  const below = (path: string, root: string, delim: string) => path === root || path.startsWith(root + delim);

  async function renameFolder(accountId: string, path: string, newName: string): Promise<void> {
    const folder = folderOf(state, accountId, path);
    if (!folder) return;
    const delim = folder.delimiter || "/";
    const cut = path.lastIndexOf(delim);
    const next = cut >= 0 ? path.slice(0, cut + delim.length) + newName : newName;
    if (next === path) return;
    try {
      await api().renameFolder(accountId, path, next);
    } catch (failure) {
      errorToast(failure);
      return;
    }
    const order = renameInFolderOrder(state.prefs.folderOrder, accountId, path, next, delim);
    if (order !== state.prefs.folderOrder) setPrefs({ folderOrder: order });
    await refreshFolders(accountId);
    if (state.prefs.favorites) {
      const favorites = state.prefs.favorites.map((f) =>
        f.accountId === accountId && below(f.path, path, delim) ? { ...f, path: next + f.path.slice(path.length) } : f,
      );
      setPrefs({ favorites });
    }
    if (state.current?.accountId === accountId && below(state.current.folder, path, delim)) {
      selectFolder(accountId, next + state.current.folder.slice(path.length));
    }
  }

  async function deleteFolder(accountId: string, path: string): Promise<void> {
    const delim = folderOf(state, accountId, path)?.delimiter || "/";
    try {
      await api().deleteFolder(accountId, path);
    } catch (failure) {
      errorToast(failure);
      return;
    }
    const order = removeFromFolderOrder(state.prefs.folderOrder, accountId, path, delim);
    if (order !== state.prefs.folderOrder) setPrefs({ folderOrder: order });
    await refreshFolders(accountId);
    if (state.current?.accountId === accountId && below(state.current.folder, path, delim)) {
      selectFolder(accountId, inboxPath(state.folders[accountId]));
    }
  }

  function defaultFavorites(accounts = state.accounts, folders = state.folders): Favorite[] {
    const first = accounts[0];
    if (!first) return [];
    const list = folders[first.id] ?? [];
    return (["inbox", "sent", "drafts"] as const)
      .map((role) => list.find((f) => f.role === role))
      .filter((f): f is Folder => !!f)
      .map((f) => ({ accountId: first.id, path: f.path }));
  }
  const favorites = () => state.prefs.favorites ?? defaultFavorites();

  function toggleFavorite(accountId: string, path: string): void {
    const list = favorites();
    const me = { accountId, path };
    setPrefs({ favorites: list.some((f) => sameFavorite(f, me)) ? list.filter((f) => !sameFavorite(f, me)) : [...list, me] });
  }

  const rowsOf = (accountId: string) => flattenFolderTree(state.folders[accountId] ?? [], state.prefs.folderOrder[accountId]);
  function saveOrder(order: Prefs["folderOrder"]): void {
    if (order !== state.prefs.folderOrder && JSON.stringify(order) !== JSON.stringify(state.prefs.folderOrder)) {
      setPrefs({ folderOrder: order });
    }
  }
  function saveFavorites(list: readonly Favorite[]): void {
    if (JSON.stringify(list) !== JSON.stringify(favorites())) setPrefs({ favorites: [...list] });
  }
  const favoriteExists = (f: Favorite) => !!folderOf(state, f.accountId, f.path);

  // ---- accounts and forgetting --------------------------------------------

  async function addAccount(email: string, password: string): Promise<void> {
    const account = await api().addAccount(email, password);
    if (!state.accounts.some((a) => a.id === account.id)) set({ accounts: [...state.accounts, account] });
    set({ addAccountOpen: false });
    await refreshFolders(account.id);
    selectFolder(account.id, inboxPath(state.folders[account.id]));
  }

  async function removeAccount(accountId: string): Promise<void> {
    await api().removeAccount(accountId);
    forgetAccount(accountId);
  }

  async function updateAccount(accountId: string, patch: AccountPatch): Promise<AccountView> {
    const account = await api().updateAccount(accountId, patch);
    updateAccountInPlace(account);
    return account;
  }

  function forgetAccount(accountId: string): void {
    const drop = <V>(map: Record<string, V>) => {
      const { [accountId]: _gone, ...rest } = map;
      return rest;
    };
    const keep = <V>(map: Record<string, V>) =>
      Object.fromEntries(Object.entries(map).filter(([k]) => !k.startsWith(accountId + SEP)));
    const current = state.current?.accountId === accountId ? null : state.current;
    const search = state.search?.accountId === accountId ? null : state.search;
    const clearOpen = !current || (state.search && !search);
    set({
      accounts: state.accounts.filter((a) => a.id !== accountId),
      folders: drop(state.folders),
      sync: drop(state.sync),
      mailRules: drop(state.mailRules),
      autoReplyFor: state.autoReplyFor === accountId ? null : state.autoReplyFor,
      rulesFor: state.rulesFor === accountId ? null : state.rulesFor,
      lists: keep(state.lists),
      details: keep(state.details),
      current,
      search,
      ...composeActions.forgetComposeAccount(accountId),
      ...(clearOpen ? { openUid: null, openFolder: null, conversation: null, selected: [], anchor: null } : {}),
    });
    const order = dropAccountOrder(state.prefs.folderOrder, accountId);
    if (order !== state.prefs.folderOrder) setPrefs({ folderOrder: order });
    if (!state.current && state.accounts.length > 0) {
      const first = state.accounts[0];
      selectFolder(first.id, inboxPath(state.folders[first.id]));
    }
    updateBadge();
  }

  function updateAccountInPlace(account: AccountView): void {
    set({ accounts: state.accounts.map((a) => (a.id === account.id ? account : a)) });
  }

  // ---- lists ----------------------------------------------------------------

  function closeOpen(): Partial<MailState> {
    return { openUid: null, openFolder: null, conversation: null };
  }

  function selectFolder(accountId: string, path: string): void {
    const isInbox = inboxPath(state.folders[accountId]) === path;
    set({
      current: { accountId, folder: path },
      view: "mail",
      selected: [],
      anchor: null,
      ...closeOpen(),
      search: null,
      filter: "all",
      categoryFilter: null,
      tab: isInbox ? state.tab : "focused",
    });
    const entry = state.lists[listKey(accountId, path)];
    if (!entry || (entry.loadedAt === 0 && !entry.loading)) void loadList(accountId, path);
    else if (entry.loadedAt > 0 && now() - entry.loadedAt > STALE_LIST_MS) void refreshList(accountId, path);
  }

  async function loadList(accountId: string, path: string, more = false): Promise<void> {
    const key = listKey(accountId, path);
    const entry = state.lists[key];
    if (entry?.loading || (more && entry?.done)) return;
    setList(accountId, path, { loading: true, error: null });
    const items = state.lists[key].items;
    const last = items[items.length - 1];
    try {
      const page = await api().listMessages(accountId, path, {
        beforeUid: more && last ? last.uid : null,
        limit: PAGE_SIZE,
      });
      if (!state.accounts.some((a) => a.id === accountId)) return;
      const base = state.lists[key]?.items ?? [];
      setList(accountId, path, {
        items: more ? [...base, ...page.filter((m) => !base.some((b) => b.uid === m.uid))] : page,
        loading: false,
        done: page.length < PAGE_SIZE,
        error: null,
        loadedAt: now(),
      });
    } catch (failure) {
      if (!state.accounts.some((a) => a.id === accountId)) return;
      setList(accountId, path, { loading: false, error: errorText(failure, t) });
    }
  }

  async function refreshList(accountId: string, path: string): Promise<void> {
    if (state.popOut) return;
    const key = listKey(accountId, path);
    const entry = state.lists[key];
    if (!entry || entry.loadedAt === 0) {
      if (!entry?.loading) await loadList(accountId, path);
      return;
    }
    try {
      const page = await api().listMessages(accountId, path, { beforeUid: null, limit: PAGE_SIZE });
      const now_ = state.lists[key];
      if (!now_) return;
      const short = page.length < PAGE_SIZE;
      const lowest = page.length ? Math.min(...page.map((m) => m.uid)) : Infinity;
      const items = short ? page : [...page, ...now_.items.filter((m) => m.uid < lowest)];
      setList(accountId, path, { items, done: short || now_.done, error: null, loadedAt: now() });
    } catch {
      // a background refresh keeps what is shown
    }
  }

  async function syncAll(): Promise<void> {
    await Promise.all(state.accounts.map((a) => refreshFolders(a.id)));
    if (state.current) await refreshList(state.current.accountId, state.current.folder);
  }

  async function showMessage(path: string, uid: number): Promise<void> {
    const accountId = state.current?.accountId ?? state.accounts[0]?.id;
    if (!accountId) return;
    const key = listKey(accountId, path);
    if (!state.lists[key]?.loadedAt) await loadList(accountId, path);
    selectFolder(accountId, path);
    const has = () => state.lists[key]?.items.some((m) => m.uid === uid);
    for (let i = 0; i < 6 && !has() && !state.lists[key]?.done; i++) await loadList(accountId, path, true);
    if (has()) openMessage(uid, path);
  }

  // ---- references -----------------------------------------------------------

  function resolve(messages: readonly MessageArg[]): MessageRef[] {
    const out: MessageRef[] = [];
    for (const m of messages) {
      let ref: MessageRef | undefined;
      if (typeof m === "number") {
        if (state.search) ref = state.search.results.find((r) => r.uid === m);
        else if (state.current) ref = { folder: state.current.folder, uid: m };
      } else if (m && typeof m.uid === "number" && typeof m.folder === "string") ref = m;
      if (ref && !out.some((o) => sameMessage(o, ref!))) out.push(refOf(ref));
    }
    return out;
  }

  /** The loaded record of a message: the current view, its folder's list, the conversation. */
  function findMessage(accountId: string, ref: MessageRef): MessageSummary | undefined {
    return (
      baseMessages(state).find((m) => sameMessage(m, ref)) ??
      state.lists[listKey(accountId, ref.folder)]?.items.find((m) => sameMessage(m, ref)) ??
      state.conversation?.messages.find((m) => sameMessage(m, ref))
    );
  }

  // ---- selection and reading --------------------------------------------------

  function select(uid: number, mode: "single" | "toggle" | "range", path?: string): void {
    const msg = baseMessages(state).find((m) => m.uid === uid && (path === undefined || m.folder === path));
    if (!msg) return;
    const ref = refOf(msg);
    if (mode === "single") return openMessage(uid, msg.folder);
    if (mode === "toggle") {
      const on = state.selected.some((s) => sameMessage(s, ref));
      const selected = on ? state.selected.filter((s) => !sameMessage(s, ref)) : [...state.selected, ref];
      if (selected.length === 1) return openMessage(selected[0].uid, selected[0].folder);
      set({ selected, anchor: ref, ...closeOpen() });
      return;
    }
    const rows = filteredMessages(state);
    const a = state.anchor ? rows.findIndex((m) => sameMessage(m, state.anchor!)) : -1;
    const b = rows.findIndex((m) => sameMessage(m, ref));
    if (a < 0 || b < 0) {
      set({ selected: [ref], anchor: ref, ...closeOpen() });
      return;
    }
    const [lo, hi] = a <= b ? [a, b] : [b, a];
    set({ selected: rows.slice(lo, hi + 1).map(refOf), ...closeOpen() });
  }

  function selectThread(id: string, mode: "single" | "toggle" | "range"): void {
    if (!threadsEnabled(state)) return;
    const threads = visibleThreads(state);
    const thread = threads.find((x) => x.id === id);
    if (!thread) return;
    const refs = thread.messages.map(refOf);
    if (mode === "single") return openConversation(thread, messageToOpen(thread), true);
    if (mode === "toggle") {
      const all = refs.every((r) => state.selected.some((s) => sameMessage(s, r)));
      const selected = all
        ? state.selected.filter((s) => !refs.some((r) => sameMessage(r, s)))
        : [...state.selected, ...refs.filter((r) => !state.selected.some((s) => sameMessage(s, r)))];
      const whole = threads.filter((x) => x.messages.every((m) => selected.some((s) => sameMessage(s, m))));
      if (whole.length === 1 && whole[0].messages.length === selected.length) {
        return openConversation(whole[0], messageToOpen(whole[0]), true);
      }
      set({ selected, anchor: refOf(thread.latest), ...closeOpen() });
      return;
    }
    const a = state.anchor ? threads.findIndex((x) => x.messages.some((m) => sameMessage(m, state.anchor!))) : -1;
    const b = threads.indexOf(thread);
    if (a < 0) {
      set({ selected: refs, anchor: refOf(thread.latest), ...closeOpen() });
      return;
    }
    const [lo, hi] = a <= b ? [a, b] : [b, a];
    set({ selected: threads.slice(lo, hi + 1).flatMap((x) => x.messages.map(refOf)), ...closeOpen() });
  }

  function toggleThread(id: string, unfold?: boolean): void {
    const on = state.expandedThreads.includes(id);
    const want = unfold ?? !on;
    if (want === on) return;
    set({ expandedThreads: want ? [...state.expandedThreads, id] : state.expandedThreads.filter((x) => x !== id) });
  }

  function selectAll(messages: readonly MessageRef[]): void {
    set({ selected: messages.map(refOf), ...closeOpen() });
  }
  function clearSelection(): void {
    set({ selected: [], ...closeOpen() });
  }

  function openAccountId(): string | null {
    return viewAccountId(state);
  }

  async function loadDetailAndMark(accountId: string, msg: MessageSummary): Promise<void> {
    const key = detailKey(accountId, msg.folder, msg.uid);
    const stillOpen = () => state.openUid === msg.uid && state.openFolder === msg.folder;
    if (!state.details[key]) {
      try {
        const detail = await api().getMessage(accountId, msg.folder, msg.uid);
        if (!state.accounts.some((a) => a.id === accountId)) return;
        set({ details: { ...state.details, [key]: detail } });
      } catch (failure) {
        if (stillOpen()) set({ detailError: errorText(failure, t) });
        return;
      }
    }
    const live = findMessage(accountId, msg) ?? msg;
    if (state.prefs.markReadOnOpen && !live.flags.seen && stillOpen() && !state.compose) {
      void setFlags([refOf(msg)], { seen: true });
    }
  }

  function openMessage(uid: number | null, path?: string): void {
    if (uid === null) {
      set(closeOpen());
      return;
    }
    const accountId = openAccountId();
    if (!accountId) return;
    const msg = baseMessages(state).find((m) => m.uid === uid && (path === undefined || m.folder === path));
    if (!msg) return;
    if (threadsEnabled(state)) {
      const thread = visibleThreads(state).find((x) => x.messages.some((m) => sameMessage(m, msg)));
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
      void composeActions.startCompose("draft", refOf(msg));
      return;
    }
    void loadDetailAndMark(accountId, msg);
  }

  /** Opening a message closes a form that has nothing unsaved; one with changes stays. */
  function closeCleanForm(): Partial<MailState> {
    const form = state.compose;
    return form && !form.dirty && !form.sending ? { compose: null, ribbonTab: state.ribbonTab === "message" || state.ribbonTab === "insert" ? "home" : state.ribbonTab } : {};
  }

  function sameConversation(c: ConversationState | null, id: string, accountId: string, folder: string) {
    return !!c && c.id === id && c.accountId === accountId && c.folder === folder;
  }

  function openConversation(thread: Conversation<MessageSummary>, msg: MessageSummary, selectAllOfThread: boolean): void {
    if (!state.current) return;
    const accountId = state.current.accountId;
    const folder = state.current.folder;
    const known = mergeMessages([], thread.messages);
    const key = messageKey(msg.folder, msg.uid);
    const old = state.conversation;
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
    if (!same) void fetchConversation(conversation);
    void loadDetailAndMark(accountId, msg);
  }

  async function fetchConversation(c: ConversationState): Promise<void> {
    try {
      const answer = await api().conversation(c.accountId, c.anchor.folder, c.anchor.uid);
      const now_ = state.conversation;
      if (!sameConversation(now_, c.id, c.accountId, c.folder)) return;
      set({ conversation: { ...now_!, messages: mergeMessages(answer, now_!.messages), loading: false } });
    } catch {
      const now_ = state.conversation;
      if (sameConversation(now_, c.id, c.accountId, c.folder)) set({ conversation: { ...now_!, loading: false } });
    }
  }

  function toggleConversationMessage(ref: MessageRef): void {
    const c = state.conversation;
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
    set({ allowRemote: { ...state.allowRemote, [key]: true } });
  }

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
    const lists = { ...state.lists };
    if (lists[key]) lists[key] = { ...lists[key], items: map(lists[key].items) };
    const conversation =
      state.conversation && state.conversation.accountId === accountId
        ? { ...state.conversation, messages: map(state.conversation.messages) }
        : state.conversation;
    const search =
      state.search && state.search.accountId === accountId ? { ...state.search, results: map(state.search.results) } : state.search;
    const details = { ...state.details };
    const prefix = key + SEP;
    for (const [k, d] of Object.entries(details)) {
      if (!k.startsWith(prefix)) continue;
      const n = update(d);
      if (n && n !== d) details[k] = { ...d, flags: n.flags };
    }
    set({ lists, conversation, search, details });
  }

  async function setFlags(messages: readonly MessageArg[], change: FlagChange): Promise<void> {
    const accountId = viewAccountId(state);
    if (!accountId) return;
    const refs = resolve(messages);
    if (refs.length === 0) return;
    const byFolder = new Map<string, MessageRef[]>();
    for (const r of refs) byFolder.set(r.folder, [...(byFolder.get(r.folder) ?? []), r]);
    const before = new Map<string, MessageSummary>();
    for (const r of refs) {
      const m = findMessage(accountId, r);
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
        setFolderCounts(accountId, folder, 0, d);
      }
    }
    if (unreadDelta.size) updateBadge();
    await Promise.all(
      [...byFolder].map(async ([folder, list]) => {
        try {
          await api().setFlags(accountId, folder, list.map((r) => r.uid), change);
        } catch (failure) {
          errorToast(failure);
          replaceRecords(accountId, folder, (m) => {
            const old = before.get(messageKey(m.folder, m.uid));
            return old ? { ...m, flags: old.flags } : undefined;
          });
          const d = unreadDelta.get(folder);
          if (d) {
            setFolderCounts(accountId, folder, 0, -d);
            updateBadge();
          }
          if (state.lists[listKey(accountId, folder)]) void refreshList(accountId, folder);
          void refreshFolders(accountId);
        }
      }),
    );
  }

  function keywordsAllowed(accountId: string, refs: readonly MessageRef[]): boolean {
    if (refs.some((r) => folderOf(state, accountId, r.folder)?.keywords === false)) {
      showToast({ intent: "warning", title: t("keywordsUnsupported") });
      return false;
    }
    return true;
  }

  async function togglePin(messages: readonly MessageArg[]): Promise<void> {
    const accountId = viewAccountId(state);
    if (!accountId) return;
    const refs = resolve(messages);
    if (refs.length === 0 || !keywordsAllowed(accountId, refs)) return;
    const all = refs.every((r) => isPinned(findMessage(accountId, r)?.flags));
    await setFlags(refs, all ? { removeKeywords: [PINNED_KEYWORD] } : { addKeywords: [PINNED_KEYWORD] });
  }

  async function markFolderRead(accountId: string, path: string): Promise<void> {
    const folder = folderOf(state, accountId, path);
    const uids = new Set<number>();
    const loaded = state.lists[listKey(accountId, path)]?.items ?? [];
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
    setFolderCounts(accountId, path, 0, -uids.size);
    updateBadge();
    try {
      await api().setFlags(accountId, path, [...uids], { seen: true });
    } catch (failure) {
      errorToast(failure);
      if (state.lists[listKey(accountId, path)]) void refreshList(accountId, path);
      void refreshFolders(accountId);
    }
  }

  async function answerReadReceipt(message: MessageRef, send: boolean, quiet = false, confirmed?: string): Promise<boolean> {
    const accountId = viewAccountId(state) ?? state.conversation?.accountId;
    if (!accountId) return false;
    const email = state.accounts.find((a) => a.id === accountId)?.email ?? "";
    const key = detailKey(accountId, message.folder, message.uid);
    const messageId = state.details[key]?.messageId ?? findMessage(accountId, message)?.messageId ?? null;
    const markSent = () =>
      replaceRecords(accountId, message.folder, (m) =>
        m.uid === message.uid ? { ...m, flags: { ...m.flags, mdnSent: true } } : undefined,
      );
    if (!send) {
      rememberReceiptAnswered(email, messageId);
      void setFlags([message], { mdnSent: true });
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

  // ---- removal, moves and undo -----------------------------------------------------

  function removalStep(accountId: string, refs: readonly MessageRef[]): void {
    const gone = (m: MessageRef) => refs.some((r) => sameMessage(r, m));
    const threaded = threadsEnabled(state);
    let nextMessage: MessageRef | undefined;
    let nextThreadAt = -1;
    const conv = state.conversation;
    if (threaded) {
      const threads = visibleThreads(state);
      const openThread = conv ? threads.findIndex((x) => x.id === conv.id) : -1;
      const thread = openThread >= 0 ? threads[openThread] : undefined;
      if (thread && thread.messages.every(gone)) nextThreadAt = openThread;
    } else if (state.openUid !== null && state.openFolder !== null) {
      const open = { folder: state.openFolder, uid: state.openUid };
      if (gone(open)) {
        const before = filteredMessages(state);
        const at = before.findIndex((m) => sameMessage(m, open));
        const remaining = before.filter((m) => !gone(m));
        if (remaining.length) nextMessage = refOf(remaining[Math.min(Math.max(at, 0), remaining.length - 1)]);
      }
    }
    const viewItems = baseMessages(state);
    const byFolder = new Map<string, MessageRef[]>();
    for (const r of refs) byFolder.set(r.folder, [...(byFolder.get(r.folder) ?? []), r]);
    for (const [folder, list] of byFolder) {
      const key = listKey(accountId, folder);
      const entry = state.lists[key];
      if (entry) set({ lists: { ...state.lists, [key]: { ...entry, items: entry.items.filter((m) => !gone(m)) } } });
      const unread = list.filter((r) => {
        const m = viewItems.find((x) => sameMessage(x, r)) ?? entry?.items.find((x) => sameMessage(x, r));
        return m && !m.flags.seen;
      }).length;
      setFolderCounts(accountId, folder, -list.length, -unread);
    }
    let nextThread: Conversation<MessageSummary> | undefined;
    if (nextThreadAt >= 0) {
      const remaining = visibleThreads({ ...state, openUid: null, openFolder: null, search: null });
      if (remaining.length) nextThread = remaining[Math.min(nextThreadAt, remaining.length - 1)];
    }
    const patch: Partial<MailState> = {
      search: state.search ? { ...state.search, results: state.search.results.filter((m) => !gone(m)) } : null,
      selected: nextMessage ? [nextMessage] : state.selected.filter((s) => !gone(s)),
    };
    const open = state.openUid !== null && state.openFolder !== null ? { folder: state.openFolder, uid: state.openUid } : null;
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
    updateBadge();
    if (nextMessage) openMessage(nextMessage.uid, nextMessage.folder);
    else if (nextThread) openConversation(nextThread, messageToOpen(nextThread), true);
  }

  interface UndoRecord {
    dest: string;
    highest: number;
    moved: MessageSummary[];
  }

  async function highestUid(accountId: string, path: string): Promise<number | undefined> {
    const loaded = state.lists[listKey(accountId, path)]?.items ?? [];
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
      const lang = state.prefs.lang;
      showToast({ intent: "warning", title: t("undoPartialToast", { n: localNumber(restored, lang), m: localNumber(total, lang) }) });
    }
    for (const folder of new Set([undo.dest, ...undo.moved.map((m) => m.folder)])) {
      if (state.lists[listKey(accountId, folder)]) void refreshList(accountId, folder);
    }
    void refreshFolders(accountId);
  }

  /** Takes the messages out of view, runs the command per source folder and reports. */
  async function moveOrDelete(
    accountId: string,
    refs: MessageRef[],
    dest: string | null,
    run: (folder: string, uids: number[]) => Promise<unknown>,
    success: (failed: boolean) => string,
  ): Promise<void> {
    const keep = threadsEnabled(state) && dest !== null;
    const moved = keep ? refs.map((r) => findMessage(accountId, r)).filter((m): m is MessageSummary => !!m) : [];
    removalStep(accountId, refs);
    const highest = keep && moved.length && dest ? await highestUid(accountId, dest) : undefined;
    const byFolder = new Map<string, number[]>();
    for (const r of refs) byFolder.set(r.folder, [...(byFolder.get(r.folder) ?? []), r.uid]);
    let lastFailure: unknown;
    const failedFolders = new Set<string>();
    for (const [folder, uids] of byFolder) {
      try {
        await run(folder, uids);
      } catch (failure) {
        lastFailure = failure;
        failedFolders.add(folder);
        void refreshList(accountId, folder);
      }
    }
    const undoable = moved.filter((m) => !failedFolders.has(m.folder));
    const undo =
      dest && highest !== undefined && undoable.some((m) => normalizeMessageId(m.messageId))
        ? { label: t("undo"), run: () => void runUndo(accountId, { dest, highest, moved: undoable }) }
        : undefined;
    if (lastFailure !== undefined) showToast({ intent: "error", title: errorText(lastFailure, t), action: undo });
    else showToast({ intent: "success", title: success(false), action: undo });
  }

  async function moveTo(messages: readonly MessageArg[], dest: string): Promise<void> {
    const accountId = viewAccountId(state);
    if (!accountId) return;
    const refs = resolve(messages).filter((r) => r.folder !== dest);
    if (refs.length === 0) return;
    const target = folderOf(state, accountId, dest);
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
    if (state.lists[listKey(accountId, dest)]) void refreshList(accountId, dest);
    void refreshFolders(accountId);
  }

  async function remove(messages: readonly MessageArg[]): Promise<void> {
    const accountId = viewAccountId(state);
    if (!accountId) return;
    const refs = resolve(messages);
    if (refs.length === 0) return;
    const trash = state.folders[accountId]?.find((f) => f.role === "trash");
    const toTrash = trash ? refs.filter((r) => r.folder !== trash.path) : [];
    const threaded = threadsEnabled(state);
    const allCurrent = !!state.current && refs.every((r) => r.folder === state.current!.folder);
    const n = refs.length;
    const text = () =>
      threaded && n > 1 && allCurrent ? t("deletedInFolderToast", { n }) : t("deletedToast", { n });
    // Only the messages that go to Trash can come back; the undo follows them there.
    if (trash && toTrash.length === refs.length) {
      await moveOrDelete(accountId, refs, trash.path, (folder, uids) => api().deleteMessages(accountId, folder, uids), text);
    } else {
      await moveOrDelete(accountId, refs, null, (folder, uids) => api().deleteMessages(accountId, folder, uids), text);
    }
    void refreshFolders(accountId);
    if (trash && state.lists[listKey(accountId, trash.path)]) void refreshList(accountId, trash.path);
  }

  async function archive(messages: readonly MessageArg[]): Promise<void> {
    const accountId = viewAccountId(state);
    if (!accountId) return;
    const folders = state.folders[accountId] ?? [];
    let target =
      folders.find((f) => f.role === "archive") ??
      folders.find(
        (f) =>
          f.selectable &&
          /^archives?$/i.test(f.name) &&
          (f.parent === null || (f.parent ?? "").toUpperCase() === "INBOX"),
      );
    let path = target?.path ?? null;
    if (!path) path = await createFolder(accountId, "Archive");
    if (!path) return;
    await moveTo(messages, path);
  }

  async function reportJunk(messages: readonly MessageArg[], junk: boolean): Promise<void> {
    const accountId = viewAccountId(state);
    if (!accountId) return;
    const target = state.folders[accountId]?.find((f) => f.role === (junk ? "junk" : "inbox"));
    if (target) await moveTo(messages, target.path);
  }


  // ---- snoozing ----------------------------------------------------------------

  const QUARTER_MS = 15 * 60_000;

  async function snooze(messages: readonly MessageArg[], time: Date): Promise<void> {
    const accountId = viewAccountId(state);
    if (!accountId || !(time instanceof Date) || Number.isNaN(time.getTime())) return;
    const refs = resolve(messages);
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
        void refreshList(accountId, folder);
      }
    }
    if (failure !== undefined) {
      const full = isCommandError(failure) && failure.code === "keywordsFull";
      showToast({ intent: "error", title: full ? t("snoozeKeywordsFull") : errorText(failure, t) });
    } else showToast({ intent: "success", title: t("snoozedToast", { when: noticeDateTime(until, state.prefs.lang) }) });
    await refreshFolders(accountId);
    const snoozed = state.folders[accountId]?.find((f) => f.role === "snoozed");
    if (snoozed && state.lists[listKey(accountId, snoozed.path)]) void refreshList(accountId, snoozed.path);
  }

  async function unsnooze(messages: readonly MessageArg[]): Promise<void> {
    const accountId = viewAccountId(state);
    if (!accountId) return;
    const snoozed = state.folders[accountId]?.find((f) => f.role === "snoozed");
    if (!snoozed) return;
    const refs = resolve(messages).filter((r) => r.folder === snoozed.path);
    if (refs.length === 0) return;
    removalStep(accountId, refs);
    try {
      await api().unsnooze(accountId, refs.map((r) => r.uid));
      showToast({ intent: "success", title: t("unsnoozedToast") });
    } catch (failure) {
      errorToast(failure);
      void refreshList(accountId, snoozed.path);
    }
    void refreshFolders(accountId);
    const inbox = inboxPath(state.folders[accountId]);
    if (state.lists[listKey(accountId, inbox)]) void refreshList(accountId, inbox);
  }

  // ---- categories ------------------------------------------------------------------

  const accountOf = (id: string) => state.accounts.find((a) => a.id === id);

  async function saveCategories(accountId: string, list: Category[] | null): Promise<boolean> {
    if (list) {
      const keys = new Set<string>();
      for (const c of list) {
        const name = c.name;
        const key = categoryKeyword(typeof name === "string" ? name : "");
        const ok =
          typeof name === "string" &&
          name.trim() !== "" &&
          name === name.trim() &&
          isValidCategoryName(name) &&
          !keys.has(key) &&
          isCategoryColor(c.color) &&
          /^#[0-9a-fA-F]{6}$/.test(c.color);
        if (!ok) {
          showToast({ intent: "error", title: t("categoryInvalid") });
          return false;
        }
        keys.add(key);
      }
    }
    try {
      const account = await api().updateAccount(accountId, { categories: list });
      updateAccountInPlace(account);
      return true;
    } catch (failure) {
      errorToast(failure);
      return false;
    }
  }

  function checkNewName(accountId: string, name: string, except?: Category): boolean {
    if (name === "") {
      showToast({ intent: "error", title: t("categoryNameRequired") });
      return false;
    }
    if (!isValidCategoryName(name)) {
      showToast({ intent: "error", title: t("categoryTooLong") });
      return false;
    }
    if (categoryNameTaken(accountCategories(accountOf(accountId)), name, state.prefs.lang, except ?? null)) {
      showToast({ intent: "error", title: t("categoryExists", { name }) });
      return false;
    }
    return true;
  }

  async function addCategory(accountId: string, category: { name: string; color: string }): Promise<boolean> {
    const name = category.name.trim();
    if (!checkNewName(accountId, name)) return false;
    return saveCategories(accountId, [...accountCategories(accountOf(accountId)), { name, color: category.color }]);
  }

  async function renameCategory(accountId: string, oldName: string, newName: string): Promise<boolean> {
    const name = newName.trim();
    if (name === oldName) return true;
    const list = accountCategories(accountOf(accountId));
    const old = list.find((c) => c.name === oldName);
    if (!checkNewName(accountId, name, old)) return false;
    if (!old) return false;
    const renamed = list.map((c) => (c === old ? { name, color: c.color } : c));
    if (!(await saveCategories(accountId, renamed))) return false;
    const here = state.current;
    if (here && here.accountId === accountId) {
      const key = listKey(accountId, here.folder);
      for (let i = 0; i < 40; i++) {
        const entry = state.lists[key];
        if (!entry || entry.done || entry.error) break;
        const before = entry.items.length;
        await loadList(accountId, here.folder, true);
        if ((state.lists[key]?.items.length ?? 0) <= before) break;
      }
      const oldKey = categoryKeyword(oldName);
      const tagged = (state.lists[key]?.items ?? []).filter((m) => hasKeyword(m.flags.keywords, oldKey));
      if (tagged.length) await setFlags(tagged.map(refOf), { addKeywords: [categoryKeyword(name)], removeKeywords: [oldKey] });
    }
    return true;
  }

  async function setCategory(messages: readonly MessageArg[], name: string, on: boolean): Promise<void> {
    const accountId = viewAccountId(state);
    if (!accountId) return;
    const refs = resolve(messages);
    if (refs.length === 0 || !keywordsAllowed(accountId, refs)) return;
    if (!isValidCategoryName(name)) {
      showToast({ intent: "error", title: t("categoryTooLong") });
      return;
    }
    const account = accountOf(accountId);
    if (on && account && !Array.isArray(account.categories)) {
      if (!(await saveCategories(accountId, accountCategories(account)))) return;
    }
    const keyword = categoryKeyword(name);
    await setFlags(refs, on ? { addKeywords: [keyword] } : { removeKeywords: [keyword] });
  }

  // ---- address book ------------------------------------------------------------------

  let bookLoad: { api: MailApi; promise: Promise<void> } | null = null;
  let bookSaves: Promise<unknown> = Promise.resolve();
  const BOOK_LIMIT = 5_242_880;

  async function loadAddressBook(): Promise<void> {
    const bridge = state.api;
    if (!bridge || state.addressBook) return;
    if (!bookLoad || bookLoad.api !== bridge) {
      const promise = bridge.getAddressBook().then(
        (book) => {
          if (state.api === bridge && !state.addressBook) set({ addressBook: normalizeAddressBook(book), addressBookFailed: false });
        },
        (failure) => {
          if (state.api === bridge) {
            set({ addressBookFailed: true });
            errorToast(failure);
          }
        },
      );
      bookLoad = { api: bridge, promise };
      void promise.finally(() => {
        if (bookLoad?.promise === promise) bookLoad = null;
      });
    }
    await bookLoad.promise;
  }

  async function changeAddressBook(change: (book: AddressBook) => AddressBook): Promise<boolean> {
    await loadAddressBook();
    const bridge = state.api;
    const old = state.addressBook;
    if (!bridge || !old) return false;
    const next = change(old);
    if (new TextEncoder().encode(JSON.stringify(next)).length > BOOK_LIMIT) {
      showToast({ intent: "error", title: t("ctTooLarge") });
      return false;
    }
    set({ addressBook: next });
    const run = bookSaves.then(() => bridge.saveAddressBook(next));
    bookSaves = run.catch(() => undefined);
    try {
      await run;
      return true;
    } catch (failure) {
      if (state.addressBook === next) set({ addressBook: old });
      showToast({ intent: "error", title: errorText(failure, t, { tooLarge: "ctTooLarge" }) });
      return false;
    }
  }

  // ---- mail rules -------------------------------------------------------------------------

  const rulesGeneration = new Map<string, number>();
  const bump = (id: string) => {
    const n = (rulesGeneration.get(id) ?? 0) + 1;
    rulesGeneration.set(id, n);
    return n;
  };

  async function loadMailRules(accountId: string): Promise<MailRulesResult> {
    const n = bump(accountId);
    const answer = await api().getMailRules(accountId);
    if (rulesGeneration.get(accountId) === n && accountOf(accountId)) set({ mailRules: { ...state.mailRules, [accountId]: answer } });
    return answer;
  }

  async function saveMailRules(accountId: string, rules: MailRules): Promise<void> {
    const n = bump(accountId);
    await api().saveMailRules(accountId, rules);
    if (rulesGeneration.get(accountId) === n && accountOf(accountId)) {
      set({ mailRules: { ...state.mailRules, [accountId]: { supported: true, rules, reason: null } } });
    }
  }

  /** Opening an editor from the settings dialog closes the dialog and brings it back afterwards. */
  function openEditor(field: "signaturesFor" | "autoReplyFor" | "rulesFor", accountId: string | null): void {
    if (accountId !== null) {
      set({ [field]: accountId, ...(state.settingsOpen ? { settingsOpen: false, settingsReturn: true } : {}) } as Partial<MailState>);
    } else {
      set({ [field]: null, ...(state.settingsReturn ? { settingsOpen: true, settingsReturn: false } : {}) } as Partial<MailState>);
    }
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
    const accountId = state.current?.accountId ?? state.accounts[0]?.id;
    if (!accountId) return;
    const chosen = scope ?? state.search?.scope ?? "all";
    const folder = chosen === "folder" ? (state.search?.folder ?? state.current?.folder ?? null) : null;
    const lang = state.prefs.lang;
    const unknown =
      text !== null
        ? unknownSearchFilters(text)
        : state.search && (criteria.text ?? "") === (state.search.criteria.text ?? "")
          ? state.search.unknown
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
      if (state.search?.id !== id) return;
      set({ search: { ...state.search, results, loading: false } });
      const email = state.accounts.find((a) => a.id === accountId)?.email;
      if (email) rememberSearch(email, formatSearchText(criteria, state.prefs.lang));
    } catch (failure) {
      if (state.search?.id !== id) return;
      errorToast(failure);
      set({ search: { ...state.search, loading: false } });
    }
  }

  function clearSearch(): void {
    set({ search: null, selected: [], anchor: null, ...closeOpen() });
  }

  // ---- events and start ---------------------------------------------------------------

  function onMailEvent(event: MailEvent): void {
    switch (event.type) {
      case "newMail": {
        const key = listKey(event.accountId, event.folder);
        const entry = state.lists[key];
        const have = new Set((entry?.items ?? []).map((m) => m.uid));
        const fresh = (event.messages ?? []).filter((m) => !have.has(m.uid));
        if (fresh.length === 0) return;
        if (entry) {
          const items = [...entry.items, ...fresh].sort((a, b) => b.uid - a.uid);
          set({ lists: { ...state.lists, [key]: { ...entry, items } } });
        }
        const c = state.conversation;
        if (c && c.accountId === event.accountId) void fetchConversation(c);
        setFolderCounts(event.accountId, event.folder, fresh.length, fresh.filter((m) => !m.flags.seen).length);
        updateBadge();
        const first = fresh.find((m) => !m.isBulk);
        if (first) {
          const title = t("newMailToast", { name: addressLabel(first.from) || "?" });
          const body = first.subject || t("noSubject");
          if (typeof document === "undefined" || document.hasFocus()) showToast({ intent: "info", title, body });
          else if (state.prefs.desktopNotifications) state.api?.notify(title, body);
        }
        return;
      }
      case "folderChanged":
        void refreshList(event.accountId, event.folder);
        void refreshFolders(event.accountId);
        return;
      case "scheduledSent":
        showToast({ intent: "success", title: t("scheduledSentToast", { subject: event.subject || t("noSubject") }) });
        return;
      case "scheduledFailed":
        showToast({
          intent: "warning",
          title: t("scheduledFailedToast", { subject: event.subject || t("noSubject") }),
          body: errorText({ code: event.error, message: event.message }, t),
        });
        return;
      case "syncState":
        set({ sync: { ...state.sync, [event.accountId]: event.state } });
        return;
      case "accountRemoved":
        forgetAccount(event.accountId);
        if (event.reason === "blocked") showToast({ intent: "error", title: t("err_blocked") });
        return;
    }
  }

  async function init(bridge: MailApi): Promise<void> {
    unsubscribeEvents();
    set({ api: bridge, ready: false, addressBook: null, addressBookFailed: false });
    unsubscribeEvents = bridge.onEvent(onMailEvent);
    unsubscribeCompose();
    unsubscribeCompose = bridge.popOut.listen((id, event) => popOutActions.handleComposeNotice(id, event));
    try {
      const accounts = await bridge.listAccounts();
      set({ accounts });
      // The first inbox's page is asked for beside the folder lists, not after
      // them: IMAP names every inbox "INBOX", so the path is known already.
      if (accounts[0]) void loadList(accounts[0].id, "INBOX");
      await Promise.all(accounts.map((a) => refreshFolders(a.id)));
      const first = state.accounts[0];
      if (first) selectFolder(first.id, inboxPath(state.folders[first.id]));
    } catch (failure) {
      errorToast(failure);
    } finally {
      set({ ready: true });
    }
  }

  const composeHost: ComposeHost = {
    get: () => state,
    set: (patch) => set(patch as Partial<MailState>),
    t,
    now,
    refreshFolders,
    refreshList,
    fetchConversation,
    replaceRecords,
    dropFromList(accountId, folder, uid) {
      const key = listKey(accountId, folder);
      const entry = state.lists[key];
      if (entry?.items.some((m) => m.uid === uid)) {
        set({ lists: { ...state.lists, [key]: { ...entry, items: entry.items.filter((m) => m.uid !== uid) } } });
      }
    },
    reportScheduled: (accountId, sendAt) => popOutActions.reportScheduled(accountId, sendAt),
    dropFromView(accountId, ref) {
      const gone = (m: MessageRef) => sameMessage(m, ref);
      composeHost.dropFromList(accountId, ref.folder, ref.uid);
      const { [detailKey(accountId, ref.folder, ref.uid)]: _dropped, ...details } = state.details;
      const open = state.openUid !== null && state.openFolder !== null && gone({ folder: state.openFolder, uid: state.openUid });
      set({
        details,
        search: state.search ? { ...state.search, results: state.search.results.filter((m) => !gone(m)) } : null,
        selected: state.selected.filter((m) => !gone(m)),
        ...(open ? closeOpen() : {}),
      });
    },
  };
  const composeActions = createComposeActions(composeHost);
  const popOutActions = createPopOutActions({
    get: () => state,
    set: (patch) => set(patch as Partial<MailState>),
    t,
    parts: composeActions.popOutParts,
  });

  const actions = {
    init,
    setPrefs,
    setView: (view: MailState["view"]) => set({ view }),
    setRibbonTab: (ribbonTab: MailState["ribbonTab"]) => set({ ribbonTab }),
    openAddAccount: (open: boolean) => set({ addAccountOpen: open }),
    openSettings: (open: boolean) => set({ settingsOpen: open }),
    openTemplates: (open: boolean) => set({ templatesOpen: open }),
    openCategories(mode: "new" | "manage", messages: readonly MessageArg[] = []) {
      const accountId = viewAccountId(state);
      if (accountId) set({ categoriesDialog: { accountId, mode, apply: resolve(messages) } });
    },
    closeCategories: () => set({ categoriesDialog: null }),
    openSnoozeDialog(messages: readonly MessageArg[]) {
      const accountId = viewAccountId(state);
      const refs = resolve(messages);
      if (accountId && refs.length) set({ snoozeDialog: { accountId, refs } });
    },
    closeSnoozeDialog: () => set({ snoozeDialog: null }),
    openSignatures: (accountId: string | null) => openEditor("signaturesFor", accountId),
    openAutoReply: (accountId: string | null) => openEditor("autoReplyFor", accountId),
    openRules: (accountId: string | null) => openEditor("rulesFor", accountId),
    snooze,
    unsnooze,
    saveCategories,
    addCategory,
    renameCategory,
    setCategory,
    loadAddressBook,
    changeAddressBook,
    loadMailRules,
    saveMailRules,
    setTab: (tab: MailState["tab"]) => set({ tab, selected: [], anchor: null, ...closeOpen() }),
    setFilter: (filter: Filter) => set({ filter, selected: [], anchor: null, ...closeOpen() }),
    setCategoryFilter: (categoryFilter: string | null) => set({ categoryFilter, selected: [], anchor: null, ...closeOpen() }),
    refreshFolders,
    createFolder,
    renameFolder,
    deleteFolder,
    toggleFavorite,
    defaultFavorites,
    reorderFolder(accountId: string, path: string, step: number) {
      saveOrder(moveFolderBy(state.prefs.folderOrder, accountId, rowsOf(accountId), path, step));
    },
    dropFolder(accountId: string, dragged: string, target: string, side: Side) {
      saveOrder(moveFolderNextTo(state.prefs.folderOrder, accountId, rowsOf(accountId), dragged, target, side));
    },
    sortSubfolders(accountId: string, parent?: string) {
      saveOrder(dropLevelOrder(state.prefs.folderOrder, accountId, parent ?? TOP_LEVEL));
    },
    resetFolderOrder(accountId: string) {
      saveOrder(dropAccountOrder(state.prefs.folderOrder, accountId));
    },
    reorderFavorite(accountId: string, path: string, step: number) {
      saveFavorites(moveFavoriteBy(favorites(), favoriteExists, { accountId, path }, step));
    },
    dropFavorite(dragged: Favorite, target: Favorite, side: Side) {
      saveFavorites(moveFavoriteNextTo(favorites(), dragged, target, side));
    },
    addAccount,
    removeAccount,
    updateAccount,
    updateAccountInPlace,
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
    openMessage,
    toggleConversationMessage,
    allowRemoteFor,
    setFlags,
    togglePin,
    markFolderRead,
    answerReadReceipt,
    moveTo,
    remove,
    archive,
    reportJunk,
    runSearch,
    clearSearch,
    startCompose: composeActions.startCompose,
    updateCompose: composeActions.updateCompose,
    saveDraftNow: composeActions.saveDraftNow,
    sendCompose: composeActions.sendCompose,
    undoSend: composeActions.undoSend,
    flushPendingSends: composeActions.flushPendingSends,
    discardCompose: composeActions.discardCompose,
    scheduleCompose: composeActions.scheduleCompose,
    cancelScheduling: composeActions.cancelScheduling,
    sendScheduledNow: composeActions.sendScheduledNow,
    composeScheduledReport: composeActions.scheduledReport,
    closeSizeDialog: composeActions.closeSizeDialog,
    removeAttachmentsToFit: composeActions.removeAttachmentsToFit,
    removeAttachmentToFit: composeActions.removeAttachmentToFit,
    openComposeWindow: composeActions.openComposeWindow,
    initPopOut: popOutActions.initPopOut,
  };

  return {
    getState: get,
    subscribe(listener: Listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    ...actions,
  };
}

export type MailStore = ReturnType<typeof createMailStore>;

/** Re-renders when what the selector picks changes by identity. */
export function useMailStore<T>(store: MailStore, selector: (s: MailState) => T): T {
  return useSyncExternalStore(store.subscribe, () => selector(store.getState()));
}

