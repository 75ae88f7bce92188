// The ribbon's writing commands: the Message tab over the compose editor, and
// the Home tab's New mail, Reply, Reply all and Forward.
import { Menu, MenuButtonProps, MenuItem, MenuList, MenuPopover, MenuTrigger, SplitButton } from "@fluentui/react-components";
import {
  ArrowForward20Regular,
  ArrowRedo20Regular,
  ArrowReply20Regular,
  ArrowReplyAll20Regular,
  ArrowUndo20Regular,
  Attach20Regular,
  ArrowDown20Regular,
  Compose20Regular,
  Highlight20Regular,
  Important20Regular,
  Link20Regular,
  MailCheckmark20Regular,
  TextAlignCenter20Regular,
  TextAlignLeft20Regular,
  TextAlignRight20Regular,
  TextBold20Regular,
  TextBulletListLtr20Regular,
  TextClearFormatting20Regular,
  TextItalic20Regular,
  TextNumberListLtr20Regular,
  TextStrikethrough20Regular,
  TextUnderline20Regular,
} from "@fluentui/react-icons";
import type { Editor } from "@tiptap/core";
import { useActiveEditor } from "../compose/editor/activeEditor";
import { runLinkPrompt } from "../compose/editor/link";
import { useMail, useMailShallow, useStore, useT } from "../store/context";
import type { MailState } from "../store/mailStore";
import { baseMessages, detailKey, type MessageRef } from "../store/views";
import { usePrompt } from "../ui/dialogs";
import { Cmd, Divider } from "../ui/ribbonParts";
import { homeTargets, type HomeInput } from "./homeTargets";
import { FontColorMenu } from "../compose/editor/PictureMenus";
import { pickAndAttach } from "./pickAttachments";

/** The message Reply, Reply all and Forward act on, and why they cannot. */
export function replyTarget(
  s: HomeInput & Pick<MailState, "conversation" | "details"> & { compose: unknown },
): { target: MessageRef | null; encrypted: boolean } {
  let target: MessageRef | null = null;
  if (s.conversation && s.openUid !== null && s.openFolder !== null && !s.compose) target = { folder: s.openFolder, uid: s.openUid };
  else {
    const { targets } = homeTargets(s);
    if (targets.length === 1) target = targets[0];
  }
  if (!target) return { target: null, encrypted: false };
  const accountId = s.search?.accountId ?? s.current?.accountId ?? "";
  const summary =
    baseMessages(s).find((m) => m.uid === target!.uid && m.folder === target!.folder) ??
    s.conversation?.messages.find((m) => m.uid === target!.uid && m.folder === target!.folder);
  const detail = s.details[detailKey(accountId, target.folder, target.uid)];
  return { target, encrypted: summary?.smime === "encrypted" || detail?.smime === "encrypted" };
}

export function HomeNewMail({ compact }: { compact: boolean }) {
  const store = useStore();
  const { t } = useT();
  const { prompt, promptDialog } = usePrompt(t);
  const createFolder = () =>
    setTimeout(async () => {
      const name = await prompt({
        title: t("createFolder"),
        label: t("newFolderName"),
        confirmLabel: t("folderCreateButton"),
        validate: (text) => (text === "" ? t("folderNameRequired") : null),
      });
      const s = store.getState();
      const accountId = s.search?.accountId ?? s.current?.accountId;
      if (name && accountId) await store.createFolder(accountId, name);
    }, 0);
  return (
    <>
      <Menu positioning="below-end">
        <MenuTrigger disableButtonEnhancement>
          {(triggerProps: MenuButtonProps) => (
            <SplitButton
              appearance="primary"
              icon={<Compose20Regular />}
              menuButton={{ ...triggerProps, "aria-label": t("newMailOptions") } as MenuButtonProps}
              primaryActionButton={{ onClick: (e: React.MouseEvent) => void store.startCompose("new", null, { popOut: e.shiftKey }), "aria-label": t("newMail") }}
              style={{ whiteSpace: "nowrap" }}
            >
              {compact ? undefined : t("newMail")}
            </SplitButton>
          )}
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            <MenuItem onClick={() => void store.startCompose("new")}>{t("newMail")}</MenuItem>
            <MenuItem onClick={createFolder}>{t("createFolder")}</MenuItem>
          </MenuList>
        </MenuPopover>
      </Menu>
      {promptDialog}
    </>
  );
}

export function HomeReplies({ compact }: { compact: boolean }) {
  const store = useStore();
  const { t } = useT();
  // The target by its parts, so the buttons draw again only when it changes.
  const picked = useMailShallow((x) => {
    const { target: m, encrypted: e } = replyTarget(x);
    return { folder: m?.folder ?? null, uid: m?.uid ?? null, encrypted: e };
  });
  const target = picked.folder !== null && picked.uid !== null ? { folder: picked.folder, uid: picked.uid } : null;
  const encrypted = picked.encrypted;
  const reason = target && encrypted ? t("smimeNoReply") : undefined;
  return (
    <>
      {([
        ["reply", <ArrowReply20Regular key="r" />],
        ["replyAll", <ArrowReplyAll20Regular key="ra" />],
        ["forward", <ArrowForward20Regular key="f" />],
      ] as const).map(([mode, icon]) => (
        <Cmd key={mode} icon={icon} label={t(mode)} compact={compact} disabled={!target} reason={reason} onClick={(e) => target && void store.startCompose(mode, target, { popOut: e.shiftKey })} />
      ))}
    </>
  );
}

export function MessageTab({ compact }: { compact: boolean }) {
  const store = useStore();
  const { t } = useT();
  const { editor } = useActiveEditor();
  const form = useMail((s) => s.compose);
  const { prompt, promptDialog } = usePrompt(t);
  const none = !editor;
  const run = (f: (e: Editor) => void) => () => {
    if (editor) f(editor);
  };
  const active = (name: string, attrs?: Record<string, unknown>) => (editor ? editor.isActive(name, attrs) : false);
  const aligned = (side: string) => (editor ? editor.isActive({ textAlign: side }) : false);
  const importance = form?.importance ?? "normal";
  return (
    <>
      <Cmd icon={<ArrowUndo20Regular />} label={t("undoTyping")} iconOnly disabled={none} onClick={run((e) => e.chain().focus().undo().run())} />
      <Cmd icon={<ArrowRedo20Regular />} label={t("redo")} iconOnly disabled={none} onClick={run((e) => e.chain().focus().redo().run())} />
      <Divider />
      <Cmd icon={<TextBold20Regular />} label={t("bold")} iconOnly disabled={none} active={active("bold")} onClick={run((e) => e.chain().focus().toggleBold().run())} />
      <Cmd icon={<TextItalic20Regular />} label={t("italic")} iconOnly disabled={none} active={active("italic")} onClick={run((e) => e.chain().focus().toggleItalic().run())} />
      <Cmd icon={<TextUnderline20Regular />} label={t("underline")} iconOnly disabled={none} active={active("underline")} onClick={run((e) => e.chain().focus().toggleUnderline().run())} />
      <Cmd icon={<TextStrikethrough20Regular />} label={t("strike")} iconOnly disabled={none} active={active("strike")} onClick={run((e) => e.chain().focus().toggleStrike().run())} />
      <FontColorMenu editor={editor} disabled={none} />
      <Cmd icon={<Highlight20Regular />} label={t("highlight")} compact={compact} disabled={none} active={active("highlight")} onClick={run((e) => e.chain().focus().toggleHighlight({ color: "#FFF100" }).run())} />
      <Divider />
      <Cmd icon={<TextBulletListLtr20Regular />} label={t("bullets")} compact={compact} disabled={none} active={active("bulletList")} onClick={run((e) => e.chain().focus().toggleBulletList().run())} />
      <Cmd icon={<TextNumberListLtr20Regular />} label={t("numbering")} compact={compact} disabled={none} active={active("orderedList")} onClick={run((e) => e.chain().focus().toggleOrderedList().run())} />
      <Divider />
      <Cmd icon={<TextAlignRight20Regular />} label={t("alignRight")} iconOnly disabled={none} active={aligned("right")} onClick={run((e) => e.chain().focus().setTextAlign("right").run())} />
      <Cmd icon={<TextAlignCenter20Regular />} label={t("alignCenter")} iconOnly disabled={none} active={aligned("center")} onClick={run((e) => e.chain().focus().setTextAlign("center").run())} />
      <Cmd icon={<TextAlignLeft20Regular />} label={t("alignLeft")} iconOnly disabled={none} active={aligned("left")} onClick={run((e) => e.chain().focus().setTextAlign("left").run())} />
      <Divider />
      <Cmd icon={<Link20Regular />} label={t("link")} compact={compact} disabled={none} onClick={run((e) => void runLinkPrompt(e, prompt, t))} />
      <Cmd
        icon={<TextClearFormatting20Regular />}
        label={t("clearFormatting")}
        compact={compact}
        disabled={none}
        onClick={run((e) => e.chain().focus().unsetAllMarks().clearNodes().run())}
      />
      <Divider />
      <Cmd icon={<Attach20Regular />} label={t("attachFile")} compact={compact} disabled={!form} onClick={() => void pickAndAttach(store)} />
      <Divider />
      <Cmd
        icon={<Important20Regular />}
        label={t("importanceHigh")}
        compact={compact}
        disabled={!form}
        active={importance === "high"}
        onClick={() => store.updateCompose({ importance: importance === "high" ? "normal" : "high" })}
      />
      <Cmd
        icon={<ArrowDown20Regular />}
        label={t("importanceLow")}
        compact={compact}
        disabled={!form}
        active={importance === "low"}
        onClick={() => store.updateCompose({ importance: importance === "low" ? "normal" : "low" })}
      />
      <Cmd
        icon={<MailCheckmark20Regular />}
        label={t("requestReceipt")}
        compact={compact}
        disabled={!form}
        active={!!form?.requestReadReceipt}
        onClick={() => store.updateCompose({ requestReadReceipt: !form?.requestReadReceipt })}
      />
      {promptDialog}
    </>
  );
}


