// The window's one state store: what the screens show and every action that
// changes it. Changes show at once and are put back when the native call fails;
// answers that arrive after the user moved on are dropped. The store is made of
// slices by domain, each keeping its part of the state and its actions:
// accounts and folders, lists and views, the open message, flags, moves and
// deletes, categories, the kept documents, the dialogs, and the compose and
// pop-out sides. What a slice calls of another is named in its links, wired
// here once.
import { useRef, useSyncExternalStore } from "react";
import type { MailApi } from "../bridge/mailApi";
import type { MailEvent } from "../bridge/types";
import { errorText } from "../bridge/errors";
import { showToast } from "../format/notices";
import { addressLabel } from "../format/format";
import { textsFor, type Translate } from "../texts/translate";
import { loadPrefs, mergePrefs, savePrefs, type Prefs } from "./prefs";
import { createComposeActions } from "./composeStore";
import { initialComposeFields, type ComposeHost } from "./composeHost";
import { createPopOutActions } from "./popOutStore";
import { detailKey, inboxPath, listKey, sameMessage, type MessageRef } from "./views";
import type { MailState, StoreCore } from "./mailState";
import { createFoldersSlice, initialFoldersState } from "./foldersSlice";
import { createListsSlice, initialListsState } from "./listsSlice";
import { closeOpen, createReadingSlice, initialReadingState } from "./readingSlice";
import { createChangesSlice } from "./changesSlice";
import { createCategoriesSlice } from "./categoriesSlice";
import { createDocumentsSlice, initialDocumentsState } from "./documentsSlice";
import { createDialogsSlice, initialDialogsState } from "./dialogsSlice";

export type { MailState, MessageArg } from "./mailState";
export { PAGE_SIZE, STALE_LIST_MS } from "./listsSlice";

type Listener = () => void;

const noop = () => undefined;

export function createMailStore(initialPrefs: Prefs = loadPrefs(), now: () => number = Date.now) {
  let state: MailState = {
    api: null,
    ready: false,
    prefs: initialPrefs,
    view: "mail",
    ribbonTab: "home",
    popOut: null,
    popOutMissing: false,
    t: textsFor(initialPrefs.lang),
    ...initialFoldersState(),
    ...initialListsState(),
    ...initialReadingState(),
    ...initialDocumentsState(),
    ...initialDialogsState(),
    ...initialComposeFields(),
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
  // A slice's links call into slices made after it; they run only once every slice exists.
  const folders = createFoldersSlice(core, {
    selectFolder: (accountId, path, keepView) => lists.actions.selectFolder(accountId, path, keepView),
    forgetComposeAccount: (accountId) => compose.forgetComposeAccount(accountId),
  });
  const lists = createListsSlice(core, {
    refreshFolders: folders.actions.refreshFolders,
    openMessage: (uid, path) => reading.actions.openMessage(uid, path),
    openConversation: (thread, msg, all) => reading.openConversation(thread, msg, all),
  });
  const { resolve, findMessage } = lists;
  const reading = createReadingSlice(core, {
    findMessage,
    replaceRecords: (accountId, folder, update) => changes.replaceRecords(accountId, folder, update),
    setFlags: (messages, change) => changes.actions.setFlags(messages, change),
    startCompose: (...args) => compose.actions.startCompose(...args),
  });
  const changes = createChangesSlice(core, {
    createFolder: folders.actions.createFolder,
    findMessage,
    openConversation: reading.openConversation,
    openMessage: reading.actions.openMessage,
    refreshFolders: folders.actions.refreshFolders,
    refreshList: lists.actions.refreshList,
    resolve,
    setFolderCounts: folders.setFolderCounts,
    updateBadge: folders.updateBadge,
  });
  const categories = createCategoriesSlice(core, {
    keywordsAllowed: changes.keywordsAllowed,
    loadList: lists.actions.loadList,
    resolve,
    setFlags: changes.actions.setFlags,
    updateAccountInPlace: folders.actions.updateAccountInPlace,
  });
  const documents = createDocumentsSlice(core);
  const dialogs = createDialogsSlice(core, { resolve });
  const { setFolderCounts, updateBadge, forgetAccount } = folders;
  const { refreshFolders } = folders.actions;
  const { refreshList, loadList, selectFolder } = lists.actions;
  const { fetchConversation } = reading;
  const { replaceRecords } = changes;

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
  const compose = createComposeActions(composeHost);
  const popOutActions = createPopOutActions({
    get: () => state,
    set: (patch) => set(patch as Partial<MailState>),
    t,
    parts: compose.popOutParts,
  });

  const actions = {
    init,
    setPrefs,
    setView: (view: MailState["view"]) => set({ view }),
    setRibbonTab: (ribbonTab: MailState["ribbonTab"]) => set({ ribbonTab }),
    ...folders.actions,
    ...lists.actions,
    ...reading.actions,
    ...changes.actions,
    ...categories.actions,
    ...documents.actions,
    ...dialogs.actions,
    ...compose.actions,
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

/** Whether two records hold the same members, each the same by identity. */
export function shallowEqual<T extends object>(a: T, b: T): boolean {
  const keys = Object.keys(a) as (keyof T)[];
  return keys.length === Object.keys(b).length && keys.every((k) => Object.is(a[k], b[k]));
}

/**
 * Several fields at once: the selector builds a new record each time, and the
 * record kept from before is given again while every member is the same, so a
 * change elsewhere in the state draws nothing.
 */
export function useMailStoreShallow<T extends object>(store: MailStore, selector: (s: MailState) => T): T {
  const kept = useRef<T | null>(null);
  return useSyncExternalStore(store.subscribe, () => {
    const next = selector(store.getState());
    if (kept.current && shallowEqual(kept.current, next)) return kept.current;
    kept.current = next;
    return next;
  });
}

