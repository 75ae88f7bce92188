// One folder of the pane's tree, in favourites or an account's tree: its
// name and count, opening it, its menu, moving it by keys, and dragging
// folders and messages onto it.
import type { Dispatch, DragEvent, KeyboardEvent, MutableRefObject, SetStateAction } from "react";
import { tokens, type PositioningVirtualElement } from "@fluentui/react-components";
import {
  Archive20Regular,
  Clock20Regular,
  Delete20Regular,
  Document20Regular,
  Folder20Regular,
  MailInbox20Regular,
  Send20Regular,
  Warning20Regular,
} from "@fluentui/react-icons";
import type { Folder, FolderRole } from "../../bridge/types";
import { folderLabel, localNumber } from "../../format/format";
import { FOLDER_DRAG_TYPE, type TreeRow } from "../../format/folderTree";
import { useStore, useT } from "../../store/context";
import { startEdge } from "../../ui/common";
import { pointAt } from "../../ui/focus";
import { acceptsFolderDrop, folderCount, lastDescendantIndex, sideOf, type DraggedFolder, type PaneList } from "./folderLogic";
import { MESSAGES_DRAG_TYPE } from "../list/listLogic";
import { useFolderStyles as useStyles } from "./folderStyles";

export const itemKey = (list: PaneList, accountId: string, path: string) => `${list}\u0001${accountId}\u0001${path}`;

const ROLE_ICON: Record<FolderRole, React.ReactElement> = {
  inbox: <MailInbox20Regular />,
  drafts: <Document20Regular />,
  sent: <Send20Regular />,
  trash: <Delete20Regular />,
  junk: <Warning20Regular />,
  archive: <Archive20Regular />,
  snoozed: <Clock20Regular />,
};

/** What every item shares with the pane: the current folder, the drag under way and the tree's keys. */
export interface FolderTree {
  searching: boolean;
  current: { accountId: string; folder: string } | null;
  dragged: DraggedFolder | null;
  setDragged: (d: DraggedFolder | null) => void;
  mark: (DraggedFolder & { side: "before" | "after" }) | null;
  setMark: (m: (DraggedFolder & { side: "before" | "after" }) | null) => void;
  msgOver: string | null;
  setMsgOver: Dispatch<SetStateAction<string | null>>;
  clearTimer: MutableRefObject<ReturnType<typeof setTimeout> | null>;
  refocus: MutableRefObject<string | null>;
  treeProps: (key: string) => object;
  onItemKey: (e: KeyboardEvent, list: PaneList, accountId: string, folder: Folder) => void;
  openMenu: (target: PositioningVirtualElement, list: PaneList, accountId: string, folder: Folder) => void;
  places: (list: PaneList, accountId: string, path: string) => string[];
}

export function FolderItem({
  tree,
  list,
  accountId,
  folder,
  depth,
  index,
  rows,
}: {
  tree: FolderTree;
  list: PaneList;
  accountId: string;
  folder: Folder;
  depth: number;
  index: number;
  rows?: TreeRow[];
}) {
  const store = useStore();
  const styles = useStyles();
  const { t, lang } = useT();
  const { searching, current, dragged, setDragged, mark, setMark, msgOver, setMsgOver, clearTimer, refocus, treeProps, onItemKey, places } = tree;
    const key = itemKey(list, accountId, folder.path);
    const me: DraggedFolder = { list, accountId, path: folder.path };
    const isCurrent = !searching && current?.accountId === accountId && current.folder === folder.path;
    const count = folderCount(folder);
    let line: "top" | "bottom" | null = null;
    if (mark && mark.list === list && mark.accountId === accountId) {
      if (mark.path === folder.path && mark.side === "before") line = "top";
      if (mark.side === "after") {
        if (list === "favorites" && mark.path === folder.path) line = "bottom";
        if (list === "tree" && rows) {
          const targetAt = rows.findIndex((r) => r.folder.path === mark.path);
          if (targetAt >= 0 && lastDescendantIndex(rows, targetAt) === index) line = "bottom";
        }
      }
    }
    const indent = 26 + 16 * depth;
    const onDragOver = (e: DragEvent) => {
      const types = [...e.dataTransfer.types];
      if (types.includes(MESSAGES_DRAG_TYPE)) {
        e.preventDefault();
        e.dataTransfer.dropEffect = "move";
        setMsgOver(key);
        return;
      }
      if (types.includes(FOLDER_DRAG_TYPE) && acceptsFolderDrop(dragged, me, rows)) {
        e.preventDefault();
        e.dataTransfer.dropEffect = "move";
        if (clearTimer.current) clearTimeout(clearTimer.current);
        const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
        const side = sideOf(e.clientY - r.top, r.height);
        if (!mark || mark.path !== folder.path || mark.side !== side || mark.list !== list) setMark({ ...me, side });
      }
    };
    const onDragLeave = (e: DragEvent) => {
      if ((e.currentTarget as HTMLElement).contains(e.relatedTarget as Node)) return;
      setMsgOver((k) => (k === key ? null : k));
      if (clearTimer.current) clearTimeout(clearTimer.current);
      clearTimer.current = setTimeout(() => setMark(null), 0);
    };
    const onDrop = (e: DragEvent) => {
      e.preventDefault();
      setMsgOver(null);
      const messages = e.dataTransfer.getData(MESSAGES_DRAG_TYPE);
      if (messages) {
        try {
          const p = JSON.parse(messages) as { accountId: string; folder: string; uids: number[] };
          const here = store.getState().current;
          if (p.accountId === accountId && here?.accountId === accountId && Array.isArray(p.uids)) {
            void store.moveTo(p.uids.map((uid) => ({ folder: p.folder, uid })), folder.path);
          }
        } catch {
          // a payload of another program: nothing to move
        }
        return;
      }
      if (dragged && mark && acceptsFolderDrop(dragged, me, rows)) {
        if (list === "favorites") store.dropFavorite({ accountId: dragged.accountId, path: dragged.path }, { accountId, path: mark.path }, mark.side);
        else store.dropFolder(accountId, dragged.path, mark.path, mark.side);
        refocus.current = itemKey(list, dragged.accountId, dragged.path);
      }
      setMark(null);
      setDragged(null);
    };
    const placeList = places(list, accountId, folder.path);
    return (
      <li role="none" style={{ listStyle: "none", position: "relative" }}>
        {line && (
          <span aria-hidden style={{ position: "absolute", insetInlineStart: indent - 4, insetInlineEnd: 0, [line]: 0, height: 2, background: tokens.colorBrandBackground, zIndex: 1 }} />
        )}
        <button
          type="button"
          role="treeitem"
          aria-level={list === "favorites" ? 2 : 2 + depth}
          aria-selected={isCurrent}
          {...treeProps(key)}
          data-folder-key={key}
          title={folderLabel(folder, t)}
          aria-current={isCurrent ? "page" : undefined}
          aria-disabled={!folder.selectable || undefined}
          aria-keyshortcuts="Alt+Shift+ArrowUp Alt+Shift+ArrowDown"
          draggable
          className={[styles.item, isCurrent && styles.current, !folder.selectable && styles.disabled, msgOver === key && styles.msgDrop].filter(Boolean).join(" ")}
          style={{ paddingInlineStart: indent, opacity: dragged && dragged.list === list && dragged.path === folder.path && dragged.accountId === accountId ? 0.5 : 1 }}
          onClick={() => folder.selectable && store.selectFolder(accountId, folder.path)}
          onKeyDown={(e) => onItemKey(e, list, accountId, folder)}
          onContextMenu={(e) => {
            e.preventDefault();
            tree.openMenu(pointAt(e.clientX, e.clientY), list, accountId, folder);
          }}
          onDragStart={(e) => {
            e.dataTransfer.setData(FOLDER_DRAG_TYPE, JSON.stringify({ accountId, path: folder.path }));
            e.dataTransfer.effectAllowed = "move";
            setDragged(me);
          }}
          onDragEnd={() => {
            setDragged(null);
            setMark(null);
          }}
          onDragOver={onDragOver}
          onDragLeave={onDragLeave}
          onDrop={onDrop}
          data-place={placeList.length}
        >
          <span style={{ display: "inline-flex", flexShrink: 0 }}>{folder.role ? ROLE_ICON[folder.role] : <Folder20Regular />}</span>
          <span dir="auto" style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", textAlign: startEdge(lang) }}>
            {folderLabel(folder, t)}
          </span>
          {count > 0 && (
            <span
              style={
                folder.role === "inbox"
                  ? { fontSize: 14, fontWeight: 600, color: tokens.colorBrandForeground1 }
                  : { fontSize: 12, color: tokens.colorNeutralForeground2 }
              }
            >
              {localNumber(count, lang)}
            </span>
          )}
        </button>
      </li>
    );
}
