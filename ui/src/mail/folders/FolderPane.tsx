// The navigation pane: favourites and each account's folder tree, with counts,
// a context menu, inline creation and drag and drop.
import { Fragment, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useRestoreFocusTarget } from "@fluentui/react-components";
import { ChevronDown16Regular, ChevronLeft16Regular, ChevronRight16Regular } from "@fluentui/react-icons";
import type { Folder } from "../../bridge/types";
import { folderLabel, localNumber } from "../../format/format";
import { flattenFolderTree, siblingPaths, type TreeRow } from "../../format/folderTree";
import type { Favorite } from "../../store/prefs";
import { useMail, useStore, useT } from "../../store/context";
import { isMenuKey, menuKeyPoint, pointAt } from "../../ui/focus";
import { accountSeparator, positionAmong, type DraggedFolder, type PaneList } from "./folderLogic";
import { useFolderStyles as useStyles } from "./folderStyles";
import { FolderItem, itemKey, type FolderTree } from "./FolderItem";
import { FolderMenu, NewFolderItem, type MenuFor } from "./FolderMenu";

const headKey = (section: string) => `head\u0001${section}`;
const createKey = (accountId: string) => `create\u0001${accountId}`;

/** One item of the pane's tree in display order: section heads, folders and the create items. */
export interface TreeEntry {
  key: string;
  level: number;
  /** the key of the item one level up, none for a section head */
  parent: string | null;
  /** for a section head: whether its list is shown */
  expanded?: boolean;
}

export type TreeMove = { focus: string } | { toggle: string } | null;

/** What a key does in the tree, as the keyboard pattern of a tree view has it: Up and Down walk the
 * shown items, Home and End go to the ends, the opening arrow opens a section or goes to the first
 * child, the closing arrow closes a section or goes to the parent. In right-to-left the two swap. */
export function treeKeyMove(entries: TreeEntry[], at: string, key: string, dir: "ltr" | "rtl"): TreeMove {
  const i = entries.findIndex((e) => e.key === at);
  if (i < 0 || entries.length === 0) return null;
  const me = entries[i];
  const opening = dir === "rtl" ? "ArrowLeft" : "ArrowRight";
  const closing = dir === "rtl" ? "ArrowRight" : "ArrowLeft";
  const focus = (j: number) => (j >= 0 && j < entries.length && j !== i ? { focus: entries[j].key } : null);
  switch (key) {
    case "ArrowDown":
      return focus(i + 1);
    case "ArrowUp":
      return focus(i - 1);
    case "Home":
      return focus(0);
    case "End":
      return focus(entries.length - 1);
    case opening:
      if (me.expanded === false) return { toggle: me.key };
      return entries[i + 1] && entries[i + 1].level > me.level ? focus(i + 1) : null;
    case closing:
      if (me.expanded === true) return { toggle: me.key };
      return me.parent ? { focus: me.parent } : null;
    default:
      return null;
  }
}

export function FolderPane() {
  const store = useStore();
  const styles = useStyles();
  const { t, lang } = useT();
  const accounts = useMail((s) => s.accounts);
  const folders = useMail((s) => s.folders);
  const current = useMail((s) => s.current);
  const searching = useMail((s) => !!s.search);
  const prefs = useMail((s) => s.prefs);
  const [dragged, setDragged] = useState<DraggedFolder | null>(null);
  const [mark, setMark] = useState<(DraggedFolder & { side: "before" | "after" }) | null>(null);
  const [msgOver, setMsgOver] = useState<string | null>(null);
  const [creating, setCreating] = useState<string | null>(null);
  const [announce, setAnnounce] = useState("");
  // The context menu, opened without a trigger, gives the focus back to the folder it was opened on.
  const restoreTarget = useRestoreFocusTarget();
  const [menu, setMenu] = useState<MenuFor | null>(null);
  const [active, setActive] = useState<string | null>(null);
  const refocus = useRef<string | null>(null);
  const clearTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const paneRef = useRef<HTMLElement>(null);

  const trees = useMemo(() => {
    const out: Record<string, TreeRow[]> = {};
    for (const a of accounts) out[a.id] = flattenFolderTree(folders[a.id] ?? [], prefs.folderOrder[a.id]);
    return out;
  }, [accounts, folders, prefs.folderOrder]);
  const favorites: Favorite[] = prefs.favorites ?? store.defaultFavorites();
  const shownFavorites = favorites
    .map((f) => ({ fav: f, folder: folders[f.accountId]?.find((x) => x.path === f.path) }))
    .filter((x): x is { fav: Favorite; folder: Folder } => !!x.folder);

  // the shown items in order; the tree is one Tab stop, on the item last focused, else the current folder
  const entries: TreeEntry[] = [];
  const favOpen = !prefs.collapsed.includes("favorites");
  entries.push({ key: headKey("favorites"), level: 1, parent: null, expanded: favOpen });
  if (favOpen) for (const { fav } of shownFavorites) entries.push({ key: itemKey("favorites", fav.accountId, fav.path), level: 2, parent: headKey("favorites") });
  for (const a of accounts) {
    const open = !prefs.collapsed.includes(a.id);
    entries.push({ key: headKey(a.id), level: 1, parent: null, expanded: open });
    if (!open) continue;
    const parents: string[] = [];
    for (const r of trees[a.id] ?? []) {
      const key = itemKey("tree", a.id, r.folder.path);
      parents[r.depth] = key;
      entries.push({ key, level: 2 + r.depth, parent: r.depth > 0 ? (parents[r.depth - 1] ?? headKey(a.id)) : headKey(a.id) });
    }
    if (creating !== a.id) entries.push({ key: createKey(a.id), level: 2, parent: headKey(a.id) });
  }
  const currentKey =
    current && !searching
      ? entries.find((e) => e.key === itemKey("favorites", current.accountId, current.folder) || e.key === itemKey("tree", current.accountId, current.folder))?.key
      : undefined;
  const tabStop = entries.some((e) => e.key === active) ? active! : (currentKey ?? entries[0]?.key);
  const treeProps = (key: string) => ({
    ...restoreTarget,
    "data-tree-key": key,
    tabIndex: key === tabStop ? 0 : -1,
    onFocus: () => setActive(key),
  });
  const treeItem = (key: string) =>
    [...(paneRef.current?.querySelectorAll<HTMLElement>("[data-tree-key]") ?? [])].find((el) => el.getAttribute("data-tree-key") === key);
  const onTreeKey = (e: KeyboardEvent) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const at = (e.target as HTMLElement).closest?.("[data-tree-key]")?.getAttribute("data-tree-key");
    if (!at || (e.target as HTMLElement).tagName === "INPUT") return;
    const dir = document.documentElement.dir === "rtl" || (!document.documentElement.dir && lang === "ar") ? "rtl" : "ltr";
    const step = treeKeyMove(entries, at, e.key, dir);
    if (!step) {
      if (["ArrowDown", "ArrowUp", "ArrowLeft", "ArrowRight", "Home", "End"].includes(e.key)) e.preventDefault();
      return;
    }
    e.preventDefault();
    if ("toggle" in step) toggleSection(step.toggle.slice("head\u0001".length));
    else treeItem(step.focus)?.focus();
  };

  useEffect(() => {
    if (!refocus.current) return;
    treeItem(refocus.current)?.focus();
    refocus.current = null;
  });
  useEffect(() => () => void (clearTimer.current && clearTimeout(clearTimer.current)), []);

  const isFavorite = (accountId: string, path: string) => favorites.some((f) => f.accountId === accountId && f.path === path);
  const collapsed = (id: string) => prefs.collapsed.includes(id);
  const toggleSection = (id: string) =>
    store.setPrefs({ collapsed: collapsed(id) ? prefs.collapsed.filter((c) => c !== id) : [...prefs.collapsed, id] });

  const places = (list: PaneList, accountId: string, path: string): string[] =>
    list === "favorites"
      ? shownFavorites.map((x) => x.fav.accountId + "\u0001" + x.fav.path)
      : (siblingPaths(trees[accountId] ?? [], path)?.paths ?? []);
  const placeKey = (list: PaneList, accountId: string, path: string) => (list === "favorites" ? accountId + "\u0001" + path : path);

  const move = (list: PaneList, accountId: string, folder: Folder, step: number) => {
    const all = places(list, accountId, folder.path);
    const at = all.indexOf(placeKey(list, accountId, folder.path));
    if (at < 0 || at + step < 0 || at + step >= all.length) return;
    if (list === "favorites") store.reorderFavorite(accountId, folder.path, step);
    else store.reorderFolder(accountId, folder.path, step);
    const after = places(list, accountId, folder.path);
    const pos = positionAmong(after, placeKey(list, accountId, folder.path));
    setAnnounce(t("folderMoved", { name: folderLabel(folder, t), n: localNumber(pos.n, lang), total: localNumber(pos.total, lang) }));
    refocus.current = itemKey(list, accountId, folder.path);
  };

  const onItemKey = (e: KeyboardEvent, list: PaneList, accountId: string, folder: Folder) => {
    if (isMenuKey(e)) {
      e.preventDefault();
      const { x, y } = menuKeyPoint(e.currentTarget as HTMLElement);
      setMenu({ target: pointAt(x, y), list, accountId, folder });
      return;
    }
    if (e.altKey && e.shiftKey && !e.ctrlKey && !e.metaKey && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
      e.preventDefault();
      move(list, accountId, folder, e.key === "ArrowUp" ? -1 : 1);
    }
  };

  const tree: FolderTree = {
    searching,
    current,
    dragged,
    setDragged,
    mark,
    setMark,
    msgOver,
    setMsgOver,
    clearTimer,
    refocus,
    treeProps,
    onItemKey,
    openMenu: (target, list, accountId, folder) => setMenu({ target, list, accountId, folder }),
    places,
  };

  const chevron = (open: boolean) => (open ? <ChevronDown16Regular /> : lang === "ar" ? <ChevronLeft16Regular /> : <ChevronRight16Regular />);

  return (
    <nav ref={paneRef} aria-label={t("folders")} className={styles.pane}>
      <div aria-live="polite" style={{ position: "absolute", width: 1, height: 1, overflow: "hidden", clip: "rect(0 0 0 0)" }}>
        {announce}
      </div>
      <div role="tree" aria-label={t("folders")} onKeyDown={onTreeKey}>
      <button
        type="button"
        role="treeitem"
        aria-level={1}
        {...treeProps(headKey("favorites"))}
        className={styles.head}
        aria-expanded={!collapsed("favorites")}
        onClick={() => toggleSection("favorites")}
      >
        {chevron(!collapsed("favorites"))}
        {t("favorites")}
      </button>
      {!collapsed("favorites") && (
        <ul role="none" style={{ margin: 0, padding: 0 }}>
          {shownFavorites.map(({ fav, folder }, i) => (
            <FolderItem key={itemKey("favorites", fav.accountId, folder.path)} tree={tree} list="favorites" accountId={fav.accountId} folder={folder} depth={0} index={i} />
          ))}
        </ul>
      )}
      {accounts.map((a) => {
        const rows = trees[a.id] ?? [];
        const open = !collapsed(a.id);
        return (
          <Fragment key={a.id}>
            <button
              type="button"
              role="treeitem"
              aria-level={1}
              {...treeProps(headKey(a.id))}
              className={styles.head}
              aria-expanded={open}
              onClick={() => toggleSection(a.id)}
              onKeyDown={(e) => {
                if (!isMenuKey(e)) return;
                e.preventDefault();
                const { x, y } = menuKeyPoint(e.currentTarget);
                setMenu({ target: pointAt(x, y), list: "tree", accountId: a.id, head: true });
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ target: pointAt(e.clientX, e.clientY), list: "tree", accountId: a.id, head: true });
              }}
              style={{ marginTop: 8 }}
            >
              {chevron(open)}
              <span dir="ltr" style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                {a.email}
              </span>
            </button>
            {open && (
              <ul role="none" style={{ margin: 0, padding: 0 }}>
                {rows.map((r, i) => (
                  <FolderItem key={itemKey("tree", a.id, r.folder.path)} tree={tree} list="tree" accountId={a.id} folder={r.folder} depth={r.depth} index={i} rows={rows} />
                ))}
                <li role="none" style={{ listStyle: "none" }}>
                  <NewFolderItem
                    accountId={a.id}
                    separator={accountSeparator(folders[a.id])}
                    creating={creating === a.id}
                    onCreating={(on) => setCreating(on ? a.id : null)}
                    treeProps={treeProps(createKey(a.id))}
                    onDone={() => (refocus.current = createKey(a.id))}
                  />
                </li>
              </ul>
            )}
          </Fragment>
        );
      })}
      </div>
      <FolderMenu
        menu={menu}
        onClose={() => setMenu(null)}
        folders={folders}
        trees={trees}
        places={places}
        placeKey={placeKey}
        isFavorite={isFavorite}
        folderOrder={prefs.folderOrder}
        onMove={move}
      />
    </nav>
  );
}
