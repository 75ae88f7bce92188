// The accounts and their folders: counts and the badge, creating, renaming and
// deleting folders, favourites and the user's folder order, adding, changing
// and forgetting accounts.
import type { AccountPatch, AccountView, Folder, SyncState } from "../bridge/types";
import { isCommandError } from "../bridge/errors";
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
import type { StoreCore } from "./mailState";
import { newestAnswers } from "./answerOrder";
import type { createComposeActions } from "./composeStore";
import type { Favorite, Prefs } from "./prefs";
import { folderOf, inboxPath, SEP } from "./views";
import { errorText } from "../bridge/errors";
import { folderLabel } from "../format/format";
import { showToast } from "../format/notices";
import { folderRefusalKey, hasSubfolders, type FolderRefused } from "../mail/folders/folderLogic";

/** What this slice keeps in the state: the accounts, their folders and how each account's connection stands. */
export interface FoldersState {
  accounts: AccountView[];
  folders: Record<string, Folder[]>;
  sync: Record<string, SyncState>;
}

export function initialFoldersState(): FoldersState {
  return { accounts: [], folders: {}, sync: {} };
}

/** What this slice calls of the others. */
export interface FoldersLinks {
  selectFolder(accountId: string, path: string, keepView?: boolean): void;
  forgetComposeAccount: ReturnType<typeof createComposeActions>["forgetComposeAccount"];
}

export function createFoldersSlice(core: StoreCore, links: FoldersLinks) {
  const { set, api, setPrefs } = core;

  // ---- folders, counts and the badge -------------------------------------

  function setFolderCounts(accountId: string, path: string, dTotal: number, dUnread: number): void {
    const list = core.state.folders[accountId];
    if (!list || (dTotal === 0 && dUnread === 0)) return;
    set({
      folders: {
        ...core.state.folders,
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
    for (const a of core.state.accounts) sum += core.state.folders[a.id]?.find((f) => f.role === "inbox")?.unread ?? 0;
    return sum;
  }
  const updateBadge = () => core.state.api?.setBadge(badgeCount());

  const listings = newestAnswers();

  async function refreshFolders(accountId: string): Promise<void> {
    if (core.state.popOut) return;
    const asked = listings.ask(accountId);
    try {
      const list = await api().listFolders(accountId);
      if (!core.state.accounts.some((a) => a.id === accountId)) return;
      if (listings.overtaken(accountId, asked)) return;
      const sync = core.state.sync[accountId];
      set({
        folders: { ...core.state.folders, [accountId]: list },
        ...(sync === "offline" || sync === "error" ? { sync: { ...core.state.sync, [accountId]: "idle" } } : {}),
      });
      updateBadge();
    } catch (failure) {
      if (!core.state.accounts.some((a) => a.id === accountId)) return;
      if (listings.overtaken(accountId, asked)) return;
      const code = isCommandError(failure) ? failure.code : "";
      set({ sync: { ...core.state.sync, [accountId]: code === "auth" || code === "session" ? "error" : "offline" } });
    }
  }

  // A refused folder change: the list is read again (the folder may be gone,
  // or the name taken meanwhile), then the user is told in their language.
  async function folderFailure(accountId: string, failure: unknown, r: Omit<FolderRefused, "taken">, wanted?: string): Promise<void> {
    await refreshFolders(accountId);
    const code = isCommandError(failure) ? String(failure.code) : "";
    const taken = wanted !== undefined && !!folderOf(core.state, accountId, wanted);
    const key = folderRefusalKey(code, { ...r, taken });
    showToast({ intent: "error", title: key ? core.t(key, { name: r.name }) : errorText(failure, core.t) });
  }

  function delimiterOf(accountId: string): string {
    return core.state.folders[accountId]?.find((f) => f.delimiter)?.delimiter ?? "/";
  }

  async function createFolder(accountId: string, name: string, parent?: string): Promise<string | null> {
    const folders = core.state.folders[accountId] ?? [];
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
      await folderFailure(accountId, failure, { change: "create", name, role: null, subfolders: false }, path);
      return null;
    }
  }

  const below = (path: string, root: string, delim: string) => path === root || path.startsWith(root + delim);

  async function renameFolder(accountId: string, path: string, newName: string): Promise<void> {
    const folder = folderOf(core.state, accountId, path);
    if (!folder) return;
    const delim = folder.delimiter || "/";
    const cut = path.lastIndexOf(delim);
    const next = cut >= 0 ? path.slice(0, cut + delim.length) + newName : newName;
    if (next === path) return;
    try {
      await api().renameFolder(accountId, path, next);
    } catch (failure) {
      const subfolders = hasSubfolders(core.state.folders[accountId] ?? [], path, delim);
      const name = folderLabel(folder, core.t);
      await folderFailure(accountId, failure, { change: "rename", name, role: folder.role, subfolders }, next);
      return;
    }
    const order = renameInFolderOrder(core.state.prefs.folderOrder, accountId, path, next, delim);
    if (order !== core.state.prefs.folderOrder) setPrefs({ folderOrder: order });
    await refreshFolders(accountId);
    if (core.state.prefs.favorites) {
      const favorites = core.state.prefs.favorites.map((f) =>
        f.accountId === accountId && below(f.path, path, delim) ? { ...f, path: next + f.path.slice(path.length) } : f,
      );
      setPrefs({ favorites });
    }
    if (core.state.current?.accountId === accountId && below(core.state.current.folder, path, delim)) {
      links.selectFolder(accountId, next + core.state.current.folder.slice(path.length));
    }
  }

  async function deleteFolder(accountId: string, path: string): Promise<void> {
    const folder = folderOf(core.state, accountId, path);
    const delim = folder?.delimiter || "/";
    try {
      await api().deleteFolder(accountId, path);
    } catch (failure) {
      const subfolders = hasSubfolders(core.state.folders[accountId] ?? [], path, delim);
      const name = folder ? folderLabel(folder, core.t) : path;
      await folderFailure(accountId, failure, { change: "delete", name, role: folder?.role ?? null, subfolders });
      return;
    }
    const order = removeFromFolderOrder(core.state.prefs.folderOrder, accountId, path, delim);
    if (order !== core.state.prefs.folderOrder) setPrefs({ folderOrder: order });
    await refreshFolders(accountId);
    if (core.state.current?.accountId === accountId && below(core.state.current.folder, path, delim)) {
      links.selectFolder(accountId, inboxPath(core.state.folders[accountId]));
    }
  }

  function defaultFavorites(accounts = core.state.accounts, folders = core.state.folders): Favorite[] {
    const first = accounts[0];
    if (!first) return [];
    const list = folders[first.id] ?? [];
    return (["inbox", "sent", "drafts"] as const)
      .map((role) => list.find((f) => f.role === role))
      .filter((f): f is Folder => !!f)
      .map((f) => ({ accountId: first.id, path: f.path }));
  }
  const favorites = () => core.state.prefs.favorites ?? defaultFavorites();

  function toggleFavorite(accountId: string, path: string): void {
    const list = favorites();
    const me = { accountId, path };
    setPrefs({ favorites: list.some((f) => sameFavorite(f, me)) ? list.filter((f) => !sameFavorite(f, me)) : [...list, me] });
  }

  const rowsOf = (accountId: string) => flattenFolderTree(core.state.folders[accountId] ?? [], core.state.prefs.folderOrder[accountId]);
  function saveOrder(order: Prefs["folderOrder"]): void {
    if (order !== core.state.prefs.folderOrder && JSON.stringify(order) !== JSON.stringify(core.state.prefs.folderOrder)) {
      setPrefs({ folderOrder: order });
    }
  }
  function saveFavorites(list: readonly Favorite[]): void {
    if (JSON.stringify(list) !== JSON.stringify(favorites())) setPrefs({ favorites: [...list] });
  }
  const favoriteExists = (f: Favorite) => !!folderOf(core.state, f.accountId, f.path);

  function reorderFolder(accountId: string, path: string, step: number): void {
    saveOrder(moveFolderBy(core.state.prefs.folderOrder, accountId, rowsOf(accountId), path, step));
  }
  function dropFolder(accountId: string, dragged: string, target: string, side: Side): void {
    saveOrder(moveFolderNextTo(core.state.prefs.folderOrder, accountId, rowsOf(accountId), dragged, target, side));
  }
  function sortSubfolders(accountId: string, parent?: string): void {
    saveOrder(dropLevelOrder(core.state.prefs.folderOrder, accountId, parent ?? TOP_LEVEL));
  }
  function resetFolderOrder(accountId: string): void {
    saveOrder(dropAccountOrder(core.state.prefs.folderOrder, accountId));
  }
  function reorderFavorite(accountId: string, path: string, step: number): void {
    saveFavorites(moveFavoriteBy(favorites(), favoriteExists, { accountId, path }, step));
  }
  function dropFavorite(dragged: Favorite, target: Favorite, side: Side): void {
    saveFavorites(moveFavoriteNextTo(favorites(), dragged, target, side));
  }

  // ---- accounts and forgetting --------------------------------------------

  async function addAccount(email: string, password: string): Promise<void> {
    const account = await api().addAccount(email, password);
    if (!core.state.accounts.some((a) => a.id === account.id)) set({ accounts: [...core.state.accounts, account] });
    set({ addAccountOpen: false });
    await refreshFolders(account.id);
    links.selectFolder(account.id, inboxPath(core.state.folders[account.id]), true);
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
    const current = core.state.current?.accountId === accountId ? null : core.state.current;
    const search = core.state.search?.accountId === accountId ? null : core.state.search;
    const clearOpen = !current || (core.state.search && !search);
    set({
      accounts: core.state.accounts.filter((a) => a.id !== accountId),
      folders: drop(core.state.folders),
      sync: drop(core.state.sync),
      mailRules: drop(core.state.mailRules),
      autoReplyFor: core.state.autoReplyFor === accountId ? null : core.state.autoReplyFor,
      rulesFor: core.state.rulesFor === accountId ? null : core.state.rulesFor,
      lists: keep(core.state.lists),
      details: keep(core.state.details),
      current,
      search,
      ...links.forgetComposeAccount(accountId),
      ...(clearOpen ? { openUid: null, openFolder: null, conversation: null, selected: [], anchor: null } : {}),
    });
    const order = dropAccountOrder(core.state.prefs.folderOrder, accountId);
    if (order !== core.state.prefs.folderOrder) setPrefs({ folderOrder: order });
    if (!core.state.current && core.state.accounts.length > 0) {
      const first = core.state.accounts[0];
      links.selectFolder(first.id, inboxPath(core.state.folders[first.id]), true);
    }
    updateBadge();
  }

  function updateAccountInPlace(account: AccountView): void {
    set({ accounts: core.state.accounts.map((a) => (a.id === account.id ? account : a)) });
  }

  return {
    /** The screens' actions. */
    actions: {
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
      updateAccountInPlace,
    },
    setFolderCounts,
    updateBadge,
    forgetAccount,
  };
}
