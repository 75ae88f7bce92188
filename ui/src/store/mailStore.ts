// The window's one state store: what the screens show and every action that
// changes it. Changes show at once and are put back when the native call fails;
// answers that arrive after the user moved on are dropped. The store is one
// object made of slices by domain over one state: accounts and folders, lists
// and views, the open message, flags, moves and deletes, categories, the kept
// documents, and the compose and pop-out sides.
import { useSyncExternalStore } from "react";
import type { MailApi } from "../bridge/mailApi";
import type { MailEvent } from "../bridge/types";
import { errorText } from "../bridge/errors";
import { showToast } from "../format/notices";
import { addressLabel } from "../format/format";
import { textsFor, type Translate } from "../texts/translate";
import { loadPrefs, mergePrefs, savePrefs, type Prefs } from "./prefs";
import { createComposeActions, initialComposeFields, type ComposeHost } from "./composeStore";
import { createPopOutActions } from "./popOutStore";
import { detailKey, inboxPath, listKey, sameMessage, viewAccountId, type MessageRef } from "./views";
import type { MailState, MessageArg, StoreCore, StorePeers } from "./mailState";
import { createFoldersSlice } from "./foldersSlice";
import { createListsSlice } from "./listsSlice";
import { createReadingSlice } from "./readingSlice";
import { createChangesSlice } from "./changesSlice";
import { createCategoriesSlice } from "./categoriesSlice";
import { createDocumentsSlice } from "./documentsSlice";

export type { MailState, MessageArg } from "./mailState";
export { PAGE_SIZE, STALE_LIST_MS } from "./listsSlice";

type Listener = () => void;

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

  function setPrefs(fields: Partial<Prefs>): void {
    const prefs = mergePrefs(state.prefs, fields);
    savePrefs(prefs);
    set({ prefs, ...(prefs.lang !== state.prefs.lang ? { t: textsFor(prefs.lang) } : {}) });
  }

  const core: StoreCore = {
    get state() {
      return state;
    },
    set,
    api,
    t,
    now,
    errorToast,
    setPrefs,
  };
  const peers = {} as StorePeers;
  const folders = createFoldersSlice(core, peers);
  const lists = createListsSlice(core, peers);
  const reading = createReadingSlice(core, peers);
  const changes = createChangesSlice(core, peers);
  const categories = createCategoriesSlice(core, peers);
  const documents = createDocumentsSlice(core, peers);
  const {
    setFolderCounts,
    updateBadge,
    refreshFolders,
    createFolder,
    renameFolder,
    deleteFolder,
    defaultFavorites,
    toggleFavorite,
    reorderFolder,
    dropFolder,
    sortSubfolders,
    resetFolderOrder,
    reorderFavorite,
    dropFavorite,
    addAccount,
    removeAccount,
    updateAccount,
    forgetAccount,
    updateAccountInPlace,
  } = folders;
  const {
    closeOpen,
    selectFolder,
    loadList,
    refreshList,
    syncAll,
    showMessage,
    resolve,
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
  } = lists;
  const { openMessage, toggleConversationMessage, fetchConversation, allowRemoteFor, answerReadReceipt } = reading;
  const { replaceRecords, setFlags, togglePin, markFolderRead, moveTo, remove, setPermanentDeleteQuestion, archive, reportJunk, snooze, unsnooze } = changes;
  const { saveCategories, addCategory, renameCategory, setCategory } = categories;
  const { loadAddressBook, changeAddressBook, loadMailRules, saveMailRules } = documents;

  /** Opening an editor from the settings dialog closes the dialog and brings it back afterwards. */
  function openEditor(field: "signaturesFor" | "autoReplyFor" | "rulesFor", accountId: string | null): void {
    if (accountId !== null) {
      set({ [field]: accountId, ...(state.settingsOpen ? { settingsOpen: false, settingsReturn: true } : {}) } as Partial<MailState>);
    } else {
      set({ [field]: null, ...(state.settingsReturn ? { settingsOpen: true, settingsReturn: false } : {}) } as Partial<MailState>);
    }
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
      const first = accounts[0];
      const firstPage = first ? loadList(first.id, "INBOX") : Promise.resolve();
      const folders = Promise.all(accounts.map((a) => refreshFolders(a.id)));
      // The window shows once the first inbox's rows can be painted (or its
      // folders are in, whichever comes first); the folder lists of every
      // account fill in after.
      await Promise.race([firstPage, folders]);
      if (first && state.accounts.some((a) => a.id === first.id)) selectFolder(first.id, inboxPath(state.folders[first.id]), true);
      const shown = state.current;
      set({ ready: true });
      await folders;
      // A server that lists its inbox under another name: that one is shown,
      // unless the user has already gone elsewhere.
      const inbox = first && state.folders[first.id] ? inboxPath(state.folders[first.id]) : null;
      if (first && inbox && state.current === shown && shown?.folder !== inbox) selectFolder(first.id, inbox, true);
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

  Object.assign(peers, {
    setFolderCounts,
    updateBadge,
    refreshFolders,
    createFolder,
    updateAccountInPlace,
    closeOpen,
    selectFolder,
    loadList,
    refreshList,
    resolve,
    findMessage: lists.findMessage,
    openMessage,
    openConversation: reading.openConversation,
    replaceRecords,
    setFlags,
    keywordsAllowed: changes.keywordsAllowed,
    startCompose: composeActions.startCompose,
    forgetComposeAccount: composeActions.forgetComposeAccount,
  } satisfies StorePeers);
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
    setTab,
    setFilter,
    setCategoryFilter,
    refreshFolders,
    createFolder,
    renameFolder,
    deleteFolder,
    toggleFavorite,
    defaultFavorites,
    reorderFolder,
    dropFolder,
    sortSubfolders,
    resetFolderOrder,
    reorderFavorite,
    dropFavorite,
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
    setPermanentDeleteQuestion,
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

