// The ordered folder tree of an account and the user's own order of folders
// and favourites. Every change function returns the very same value when
// nothing changes, so callers write the preference only on a real change.
import type { Folder } from "../bridge/types";
import { compareFolders } from "./format";

/** account id → level (parent path, "" for the top) → ordered child paths */
export type FolderOrder = Record<string, Record<string, string[]>>;
export type AccountOrder = Record<string, string[]>;

export const FOLDER_DRAG_TYPE = "application/x-mail-folder";
export const MAX_PATHS_PER_LEVEL = 5000;
export const TOP_LEVEL = "";

export interface TreeRow<F extends Folder = Folder> {
  folder: F;
  depth: number;
  level: string;
}

export interface FavoriteRef {
  accountId: string;
  path: string;
}

export type Side = "before" | "after";

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

export function cleanFolderOrder(value: unknown): FolderOrder {
  const out: FolderOrder = {};
  if (!isPlainObject(value)) return out;
  for (const [account, levels] of Object.entries(value)) {
    if (!isPlainObject(levels)) continue;
    const cleanLevels: AccountOrder = {};
    for (const [level, list] of Object.entries(levels)) {
      if (!Array.isArray(list)) continue;
      const seen = new Set<string>();
      const paths: string[] = [];
      for (const p of list) {
        if (typeof p !== "string" || p === "" || seen.has(p)) continue;
        seen.add(p);
        paths.push(p);
        if (paths.length === MAX_PATHS_PER_LEVEL) break;
      }
      if (paths.length) cleanLevels[level] = paths;
    }
    if (Object.keys(cleanLevels).length) out[account] = cleanLevels;
  }
  return out;
}

export function sortSiblingFolders<F extends Folder>(siblings: readonly F[], custom?: readonly string[] | null): F[] {
  const sorted = [...siblings].sort(compareFolders);
  if (!custom || custom.length === 0) return sorted;
  const pos = new Map<string, number>();
  custom.forEach((p, i) => {
    if (!pos.has(p)) pos.set(p, i);
  });
  const named = sorted.filter((f) => pos.has(f.path)).sort((a, b) => pos.get(a.path)! - pos.get(b.path)!);
  return [...named, ...sorted.filter((f) => !pos.has(f.path))];
}

function levelList(order: AccountOrder | undefined, level: string): string[] | undefined {
  if (!order || !Object.prototype.hasOwnProperty.call(order, level)) return undefined;
  const list = order[level];
  return Array.isArray(list) ? list : undefined;
}

export function flattenFolderTree<F extends Folder>(folders: readonly F[], order?: AccountOrder): TreeRow<F>[] {
  const paths = new Set(folders.map((f) => f.path));
  const treeParent = (f: F) =>
    f.parent && f.parent !== f.path && paths.has(f.parent) && !f.role ? f.parent : TOP_LEVEL;
  const children = new Map<string, F[]>();
  for (const f of folders) {
    const p = treeParent(f);
    if (!children.has(p)) children.set(p, []);
    children.get(p)!.push(f);
  }
  const rows: TreeRow<F>[] = [];
  const visited = new Set<F>();
  const visit = (f: F, depth: number, level: string) => {
    if (visited.has(f)) return;
    visited.add(f);
    rows.push({ folder: f, depth, level });
    const kids = children.get(f.path);
    if (!kids || f.path === TOP_LEVEL) return;
    for (const k of sortSiblingFolders(kids, levelList(order, f.path))) visit(k, depth + 1, f.path);
  };
  for (const f of sortSiblingFolders(children.get(TOP_LEVEL) ?? [], levelList(order, TOP_LEVEL))) {
    visit(f, 0, TOP_LEVEL);
  }
  for (const f of [...folders].sort(compareFolders)) visit(f, 0, TOP_LEVEL);
  return rows;
}

export function siblingPaths(rows: readonly TreeRow[], path: string): { level: string; paths: string[] } | undefined {
  const row = rows.find((r) => r.folder.path === path);
  if (!row) return undefined;
  return { level: row.level, paths: rows.filter((r) => r.level === row.level).map((r) => r.folder.path) };
}

function withLevel(order: FolderOrder, accountId: string, level: string, list: string[]): FolderOrder {
  return { ...order, [accountId]: { ...(order[accountId] ?? {}), [level]: list } };
}

const sameList = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((x, i) => x === b[i]);

export function moveFolderBy(
  order: FolderOrder,
  accountId: string,
  rows: readonly TreeRow[],
  path: string,
  step: number,
): FolderOrder {
  const sib = siblingPaths(rows, path);
  if (!sib) return order;
  const i = sib.paths.indexOf(path);
  const j = i + step;
  if (j < 0 || j >= sib.paths.length) return order;
  const list = [...sib.paths];
  list.splice(i, 1);
  list.splice(j, 0, path);
  return withLevel(order, accountId, sib.level, list);
}

export function moveFolderNextTo(
  order: FolderOrder,
  accountId: string,
  rows: readonly TreeRow[],
  dragged: string,
  target: string,
  side: Side,
): FolderOrder {
  if (dragged === target) return order;
  const a = siblingPaths(rows, dragged);
  const b = siblingPaths(rows, target);
  if (!a || !b || a.level !== b.level) return order;
  const list = a.paths.filter((p) => p !== dragged);
  const t = list.indexOf(target);
  list.splice(side === "after" ? t + 1 : t, 0, dragged);
  if (sameList(list, a.paths)) return order;
  return withLevel(order, accountId, a.level, list);
}

export function dropLevelOrder(order: FolderOrder, accountId: string, level: string): FolderOrder {
  const acc = order[accountId];
  if (!acc || !Object.prototype.hasOwnProperty.call(acc, level)) return order;
  const { [level]: _dropped, ...rest } = acc;
  const next = { ...order };
  if (Object.keys(rest).length) next[accountId] = rest;
  else delete next[accountId];
  return next;
}

export function dropAccountOrder(order: FolderOrder, accountId: string): FolderOrder {
  if (!Object.prototype.hasOwnProperty.call(order, accountId)) return order;
  const next = { ...order };
  delete next[accountId];
  return next;
}

const within = (path: string, root: string, delimiter: string) =>
  path === root || (delimiter !== "" && path.startsWith(root + delimiter));

export function renameInFolderOrder(
  order: FolderOrder,
  accountId: string,
  oldPath: string,
  newPath: string,
  delimiter: string | null,
): FolderOrder {
  const acc = order[accountId];
  if (!acc || oldPath === newPath) return order;
  const d = delimiter ?? "";
  const move = (p: string) => (within(p, oldPath, d) ? newPath + p.slice(oldPath.length) : p);
  const next: AccountOrder = {};
  for (const [level, list] of Object.entries(acc)) {
    next[level === TOP_LEVEL ? level : move(level)] = list.map(move);
  }
  return { ...order, [accountId]: next };
}

export function removeFromFolderOrder(
  order: FolderOrder,
  accountId: string,
  deleted: string,
  delimiter: string | null,
): FolderOrder {
  const acc = order[accountId];
  if (!acc) return order;
  const d = delimiter ?? "";
  const next: AccountOrder = {};
  for (const [level, list] of Object.entries(acc)) {
    if (level !== TOP_LEVEL && within(level, deleted, d)) continue;
    const kept = list.filter((p) => !within(p, deleted, d));
    if (kept.length) next[level] = kept;
  }
  const out = { ...order };
  if (Object.keys(next).length) out[accountId] = next;
  else delete out[accountId];
  return out;
}

export function sameFavorite(a: FavoriteRef, b: FavoriteRef): boolean {
  return a.accountId === b.accountId && a.path === b.path;
}

export function moveFavoriteBy<F extends FavoriteRef>(
  favorites: readonly F[],
  visible: (f: F) => boolean,
  fav: FavoriteRef,
  step: number,
): readonly F[] {
  const shown = favorites.filter(visible);
  const i = shown.findIndex((f) => sameFavorite(f, fav));
  const j = i + step;
  if (i < 0 || j < 0 || j >= shown.length) return favorites;
  const a = favorites.indexOf(shown[i]);
  const b = favorites.indexOf(shown[j]);
  const next = [...favorites];
  [next[a], next[b]] = [next[b], next[a]];
  return next;
}

export function moveFavoriteNextTo<F extends FavoriteRef>(
  favorites: readonly F[],
  dragged: FavoriteRef,
  target: FavoriteRef,
  side: Side,
): readonly F[] {
  if (sameFavorite(dragged, target)) return favorites;
  const i = favorites.findIndex((f) => sameFavorite(f, dragged));
  if (i < 0 || !favorites.some((f) => sameFavorite(f, target))) return favorites;
  const item = favorites[i];
  const next = favorites.filter((_, k) => k !== i);
  const t = next.findIndex((f) => sameFavorite(f, target));
  next.splice(side === "after" ? t + 1 : t, 0, item);
  return next.every((f, k) => f === favorites[k]) ? favorites : next;
}
