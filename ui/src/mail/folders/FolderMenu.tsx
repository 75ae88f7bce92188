// The folder pane's context menu (for a folder, or for an account's head) with
// the dialogs it opens, and the item that makes a new folder in place.
import { Input, Menu, MenuDivider, MenuItem, MenuList, MenuPopover, tokens, type PositioningVirtualElement } from "@fluentui/react-components";
import { Add20Regular, Mail20Regular } from "@fluentui/react-icons";
import type { Folder } from "../../bridge/types";
import type { TreeRow } from "../../format/folderTree";
import { useStore, useT } from "../../store/context";
import { useConfirm, usePrompt } from "../../ui/dialogs";
import { useMailImportExport } from "../../files/MailImportExportDialog";
import { accountSeparator, hasSubfolders, type PaneList } from "./folderLogic";
import { showToast } from "../../format/notices";
import type { Translate } from "../../texts/translate";
import { useFolderStyles as useStyles } from "./folderStyles";
import type { Prefs } from "../../store/prefs";

export interface MenuFor {
  target: PositioningVirtualElement;
  list: PaneList;
  accountId: string;
  folder?: Folder;
  head?: boolean;
}

const nextTurn = () => new Promise((r) => setTimeout(r, 0));

// A name holding the account's separator would make folders inside folders
// on the server: said here, before the server is asked.
export const folderNameCheck = (t: Translate, separator: string | null) => (text: string) =>
  text.trim() === "" ? t("folderNameRequired") : separator && text.includes(separator) ? t("folderNameSeparator", { sep: separator }) : null;

export function FolderMenu({
  menu,
  onClose,
  folders,
  trees,
  places,
  placeKey,
  isFavorite,
  folderOrder,
  onMove,
}: {
  menu: MenuFor | null;
  onClose: () => void;
  folders: Record<string, Folder[]>;
  trees: Record<string, TreeRow[]>;
  places: (list: PaneList, accountId: string, path: string) => string[];
  placeKey: (list: PaneList, accountId: string, path: string) => string;
  isFavorite: (accountId: string, path: string) => boolean;
  folderOrder: Prefs["folderOrder"];
  onMove: (list: PaneList, accountId: string, folder: Folder, step: number) => void;
}) {
  const store = useStore();
  const { t } = useT();
  const { prompt, promptDialog } = usePrompt(t);
  const { confirm, confirmDialog } = useConfirm(t);
  const mailFiles = useMailImportExport();

  const runMenu = async (what: string) => {
    const m = menu;
    if (!m?.folder) return;
    const { accountId, folder, list } = m;
    await nextTurn();
    if (what === "fav") store.toggleFavorite(accountId, folder.path);
    else if (what === "read") void store.markFolderRead(accountId, folder.path);
    else if (what === "create") {
      const validate = folderNameCheck(t, folder.delimiter ?? accountSeparator(folders[accountId]));
      const name = await prompt({ title: t("createFolder"), label: t("newFolderName"), confirmLabel: t("folderCreateButton"), validate });
      if (name) void store.createFolder(accountId, name.trim(), folder.path);
    } else if (what === "rename") {
      const validate = folderNameCheck(t, folder.delimiter ?? accountSeparator(folders[accountId]));
      const name = await prompt({ title: t("renameFolderTitle"), label: t("newFolderName"), initialValue: folder.name, confirmLabel: t("renameFolder"), validate });
      if (name && name.trim() !== folder.name) void store.renameFolder(accountId, folder.path, name.trim());
    } else if (what === "delete") {
      const below = hasSubfolders(folders[accountId] ?? [], folder.path, folder.delimiter);
      const body = t(below ? "deleteFolderWithSubfolders" : "deleteFolderConfirm", { name: folder.name });
      const yes = await confirm({ title: t("deleteFolder"), body, confirmLabel: t("delete") });
      if (yes) void store.deleteFolder(accountId, folder.path);
    } else if (what === "up" || what === "down") onMove(list, accountId, folder, what === "up" ? -1 : 1);
    else if (what === "sort") store.sortSubfolders(accountId, folder.path);
  };

  const menuFolder = menu?.folder;
  const menuPlaces = menu && menuFolder ? places(menu.list, menu.accountId, menuFolder.path) : [];
  const menuAt = menu && menuFolder ? menuPlaces.indexOf(placeKey(menu.list, menu.accountId, menuFolder.path)) : -1;
  const hasChildren = !!menu && !!menuFolder && (trees[menu.accountId] ?? []).some((r) => r.level === menuFolder.path);

  return (
    <>
      <Menu open={!!menu} onOpenChange={(_, d) => !d.open && onClose()} positioning={{ target: menu?.target as never }}>
        <MenuPopover>
          {menu?.head ? (
            <MenuList>
              <MenuItem disabled={!folderOrder[menu.accountId]} onClick={() => store.resetFolderOrder(menu.accountId)}>
                {t("folderResetOrder")}
              </MenuItem>
            </MenuList>
          ) : menuFolder ? (
            <MenuList>
              <MenuItem onClick={() => void runMenu("fav")}>
                {isFavorite(menu!.accountId, menuFolder.path) ? t("removeFromFavorites") : t("addToFavorites")}
              </MenuItem>
              <MenuItem icon={<Mail20Regular />} onClick={() => void runMenu("read")}>
                {t("markRead")}
              </MenuItem>
              {menuFolder.selectable && (
                <>
                  <MenuItem onClick={() => void mailFiles.importMail(menu!.accountId, menuFolder)}>{t("ioImportMenu")}</MenuItem>
                  <MenuItem onClick={() => void mailFiles.exportFolder(menu!.accountId, menuFolder)}>{t("ioExportMenu")}</MenuItem>
                </>
              )}
              {!menuFolder.role && (
                <>
                  <MenuItem onClick={() => void runMenu("create")}>{t("createFolder")}</MenuItem>
                  <MenuItem onClick={() => void runMenu("rename")}>{t("renameFolder")}</MenuItem>
                  <MenuItem onClick={() => void runMenu("delete")}>{t("deleteFolder")}</MenuItem>
                </>
              )}
              <MenuDivider />
              <MenuItem disabled={menuAt <= 0} onClick={() => void runMenu("up")}>
                {t("folderMoveUp")}
              </MenuItem>
              <MenuItem disabled={menuAt < 0 || menuAt >= menuPlaces.length - 1} onClick={() => void runMenu("down")}>
                {t("folderMoveDown")}
              </MenuItem>
              {menu!.list === "tree" && hasChildren && <MenuItem onClick={() => void runMenu("sort")}>{t("folderSortAz")}</MenuItem>}
            </MenuList>
          ) : null}
        </MenuPopover>
      </Menu>
      {promptDialog}
      {confirmDialog}
      {mailFiles.dialog}
    </>
  );
}

/** The last item of an account's tree: Create folder, or the field its name is typed in. */
export function NewFolderItem({
  accountId,
  separator,
  creating,
  onCreating,
  treeProps,
  onDone,
}: {
  accountId: string;
  separator: string | null;
  creating: boolean;
  onCreating: (on: boolean) => void;
  treeProps: object;
  /** the field gave way to the item again, which takes the focus back */
  onDone: () => void;
}) {
  const store = useStore();
  const styles = useStyles();
  const { t } = useT();
  return creating ? (
    <div style={{ paddingInlineStart: 26, paddingInlineEnd: 8, height: 32, display: "flex", alignItems: "center" }}>
      <Input
        size="small"
        autoFocus
        placeholder={t("newFolderName")}
        style={{ width: "100%" }}
        onBlur={() => onCreating(false)}
        onKeyDown={(e) => {
          const value = (e.target as HTMLInputElement).value;
          // the field gives way to the item again, which keeps the focus
          const refused = e.key === "Enter" && value.trim() !== "" ? folderNameCheck(t, separator)(value) : null;
          if (refused) {
            showToast({ intent: "warning", title: refused });
          } else if (e.key === "Enter" && value.trim() !== "") {
            void store.createFolder(accountId, value.trim());
            onDone();
            onCreating(false);
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onDone();
            onCreating(false);
          }
        }}
      />
    </div>
  ) : (
    <button
      type="button"
      role="treeitem"
      aria-level={2}
      {...treeProps}
      className={styles.item}
      style={{ paddingInlineStart: 26, color: tokens.colorBrandForeground1 }}
      onClick={() => onCreating(true)}
    >
      <Add20Regular />
      {t("createFolder")}
    </button>
  );
}
