// The context menu of the message list's rows: replies, flags, pins,
// categories, snoozing, archiving and deleting for the rows it was opened on.
import type { RefObject } from "react";
import { Menu, MenuDivider, MenuItem, MenuList, MenuPopover, type PositioningVirtualElement } from "@fluentui/react-components";
import {
  Archive20Regular,
  Clock20Regular,
  Delete20Regular,
  Flag20Regular,
  Mail20Regular,
  MailRead20Regular,
  Pin20Regular,
  Tag20Regular,
  ArrowForward20Regular,
  ArrowReply20Regular,
  ArrowReplyAll20Regular,
} from "@fluentui/react-icons";
import type { Folder, MessageSummary } from "../../bridge/types";
import { isPinned } from "../keywords";
import type { Conversation } from "./threading";
import { useStore, useT } from "../../store/context";
import type { ConversationState, MessageRef } from "../../store/views";
import { CategoryMenu } from "../../categories/Categories";
import { SnoozeMenu } from "../../schedule/Snooze";
import { Tip } from "../../ui/common";

export interface MenuState {
  target: PositioningVirtualElement | HTMLElement;
  refs: MessageRef[];
}

export function RowMenu({
  menu,
  onClosed,
  rowsBox,
  accountId,
  threads,
  listed,
  conversation,
  folders,
  snoozedPath,
}: {
  menu: MenuState | null;
  onClosed: () => void;
  rowsBox: RefObject<HTMLDivElement | null>;
  accountId: string;
  /** The conversations listed, or null when the list shows messages one by one. */
  threads: Conversation<MessageSummary>[] | null;
  /** The messages of the search or the folder shown. */
  listed: MessageSummary[];
  conversation: ConversationState | null;
  folders: Folder[] | undefined;
  snoozedPath: string | null;
}) {
  const store = useStore();
  const { t } = useT();
  const menuRefs = menu?.refs ?? [];
  const menuMsgs = menuRefs
    .map((r) => listed.find((m) => m.uid === r.uid && m.folder === r.folder) ?? conversation?.messages.find((m) => m.uid === r.uid && m.folder === r.folder))
    .filter((m): m is MessageSummary => !!m);
  const allRead = menuMsgs.length > 0 && menuMsgs.every((m) => m.flags.seen);
  const allFlagged = menuMsgs.length > 0 && menuMsgs.every((m) => m.flags.flagged);
  const allPinned = menuMsgs.length > 0 && menuMsgs.every((m) => isPinned(m.flags));
  const keywordsOff = menuRefs.some((r) => folders?.find((f) => f.path === r.folder)?.keywords === false);
  // Reply target: the one chosen message, or the latest of the one conversation chosen.
  const menuThread = threads && menuRefs.length > 1 ? threads.find((x) => menuRefs.every((r) => x.messages.some((m) => m.uid === r.uid && m.folder === r.folder))) : undefined;
  const replyRef: MessageRef | null = menuRefs.length === 1 ? menuRefs[0] : menuThread ? { folder: menuThread.latest.folder, uid: menuThread.latest.uid } : null;
  const replyMsg = replyRef ? (menuThread?.latest ?? menuMsgs.find((m) => m.uid === replyRef.uid && m.folder === replyRef.folder)) : undefined;
  const replyEncrypted = replyMsg?.smime === "encrypted";

  return (
    <Menu
      open={!!menu}
      onOpenChange={(_, d) => {
        if (!d.open) {
          onClosed();
          if (!document.activeElement || document.activeElement === document.body) rowsBox.current?.focus({ preventScroll: true });
        }
      }}
      positioning={{ target: menu?.target as never, position: "below", align: "start" }}
    >
      <MenuPopover>
        <MenuList>
          {([
            ["reply", <ArrowReply20Regular key="r" />],
            ["replyAll", <ArrowReplyAll20Regular key="ra" />],
            ["forward", <ArrowForward20Regular key="f" />],
          ] as const).map(([mode, icon]) => (
            <Tip key={mode} content={t("smimeNoReply")} relationship="description" visible={replyRef && replyEncrypted ? undefined : false}>
              <MenuItem icon={icon} disabled={!replyRef || replyEncrypted} onClick={() => replyRef && void store.startCompose(mode, replyRef)}>
                {t(mode)}
              </MenuItem>
            </Tip>
          ))}
          <MenuDivider />
          <MenuItem icon={allRead ? <Mail20Regular /> : <MailRead20Regular />} onClick={() => void store.setFlags(menuRefs, { seen: !allRead })}>
            {allRead ? t("markUnread") : t("markRead")}
          </MenuItem>
          <MenuItem icon={<Flag20Regular />} onClick={() => void store.setFlags(menuRefs, { flagged: !allFlagged })}>
            {allFlagged ? t("unflag") : t("flag")}
          </MenuItem>
          <Tip content={t("keywordsUnsupported")} relationship="description" visible={keywordsOff ? undefined : false}>
            <MenuItem icon={<Pin20Regular />} disabled={keywordsOff} onClick={() => void store.togglePin(menuRefs)}>
              {allPinned ? t("unpin") : t("pin")}
            </MenuItem>
          </Tip>
          {keywordsOff ? (
            <Tip content={t("keywordsUnsupported")} relationship="description">
              <MenuItem icon={<Tag20Regular />} disabled>
                {t("categorize")}
              </MenuItem>
            </Tip>
          ) : (
            <CategoryMenu refs={menuRefs} accountId={accountId} trigger={<MenuItem icon={<Tag20Regular />}>{t("categorize")}</MenuItem>} />
          )}
          {keywordsOff ? (
            <Tip content={t("keywordsUnsupported")} relationship="description">
              <MenuItem icon={<Clock20Regular />} disabled>
                {t("snooze")}
              </MenuItem>
            </Tip>
          ) : (
            <SnoozeMenu
              refs={menuRefs}
              inSnoozed={!!snoozedPath && menuRefs.length > 0 && menuRefs.every((r) => r.folder === snoozedPath)}
              trigger={<MenuItem icon={<Clock20Regular />}>{t("snooze")}</MenuItem>}
            />
          )}
          <MenuDivider />
          <MenuItem icon={<Archive20Regular />} onClick={() => void store.archive(menuRefs)}>
            {t("archive")}
          </MenuItem>
          <MenuItem icon={<Delete20Regular />} onClick={() => void store.remove(menuRefs)}>
            {t("delete")}
          </MenuItem>
        </MenuList>
      </MenuPopover>
    </Menu>
  );
}
