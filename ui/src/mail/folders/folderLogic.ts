// Folder pane decisions that do not draw: counts, drop acceptance and where
// the drop line goes.
import type { Folder } from "../../bridge/types";
import type { TreeRow } from "../../format/folderTree";

export type PaneList = "favorites" | "tree";

export interface DraggedFolder {
  list: PaneList;
  accountId: string;
  path: string;
}

/** The count an item shows, or 0 for none. */
export function folderCount(folder: Pick<Folder, "role" | "total" | "unread">): number {
  if (folder.role === "drafts" || folder.role === "snoozed") return folder.total;
  if (folder.role === "sent" || folder.role === "trash" || folder.role === "archive") return 0;
  return folder.unread;
}

/** Whether a dragged folder may land next to this item. */
export function acceptsFolderDrop(
  dragged: DraggedFolder | null,
  target: DraggedFolder,
  rows: readonly TreeRow[] | undefined,
): boolean {
  if (!dragged || dragged.list !== target.list) return false;
  if (dragged.accountId === target.accountId && dragged.path === target.path) return false;
  if (target.list === "favorites") return true;
  if (dragged.accountId !== target.accountId || !rows) return false;
  const a = rows.find((r) => r.folder.path === dragged.path);
  const b = rows.find((r) => r.folder.path === target.path);
  return !!a && !!b && a.level === b.level;
}

/** The row under which an "after" line is drawn: the target's last descendant. */
export function lastDescendantIndex(rows: readonly TreeRow[], index: number): number {
  const depth = rows[index].depth;
  let last = index;
  for (let i = index + 1; i < rows.length && rows[i].depth > depth; i++) last = i;
  return last;
}

export function sideOf(offsetY: number, height: number): "before" | "after" {
  return offsetY < height / 2 ? "before" : "after";
}

/** Place (from 1) and number of places of a folder among its siblings. */
export function positionAmong(paths: readonly string[], path: string): { n: number; total: number } {
  return { n: paths.indexOf(path) + 1, total: paths.length };
}
