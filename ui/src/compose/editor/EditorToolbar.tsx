// The compact formatting bar of the template and signature editors.
import { useEffect, useState, type ReactNode } from "react";
import {
  Menu,
  MenuItemRadio,
  MenuList,
  MenuPopover,
  MenuTrigger,
  Toolbar,
  ToolbarButton,
  ToolbarDivider,
  ToolbarToggleButton,
} from "@fluentui/react-components";
import {
  Image20Regular,
  Link20Regular,
  TextAlignCenter20Regular,
  TextAlignLeft20Regular,
  TextAlignRight20Regular,
  TextBold20Regular,
  TextFontSize20Regular,
  TextItalic20Regular,
  TextUnderline20Regular,
} from "@fluentui/react-icons";
import type { Editor } from "@tiptap/core";
import { FONT_SIZES } from "./fragmentExtensions";
import { FontColorMenu, PictureOptionsMenu } from "./PictureMenus";
import type { PictureWidths } from "./pictures";
import { useT } from "../../store/context";
import { Tip } from "../../ui/common";
import { usePrompt } from "../../ui/dialogs";
import { runLinkPrompt } from "./link";

export type FontSizeName = keyof typeof FONT_SIZES;

/** The size menu's checked item: the size at the cursor, else "normal". */
export function fontSizeAt(editor: Editor | null): FontSizeName {
  const size = editor ? (editor.getAttributes("textStyle").fontSize as string | undefined) : undefined;
  return size === FONT_SIZES.small ? "small" : size === FONT_SIZES.large ? "large" : "normal";
}

export function setFontSize(editor: Editor, name: FontSizeName): void {
  const size = FONT_SIZES[name];
  const chain = editor.chain().focus();
  if (size === null) chain.unsetFontSize().run();
  else chain.setFontSize(size).run();
}

/** Start and end follow the language: in Arabic the start side is the right. */
export function alignmentSides(lang: string): ["right" | "left", "center", "right" | "left"] {
  return lang === "ar" ? ["right", "center", "left"] : ["left", "center", "right"];
}

const ALIGN = {
  left: { label: "alignLeft", icon: <TextAlignLeft20Regular /> },
  center: { label: "alignCenter", icon: <TextAlignCenter20Regular /> },
  right: { label: "alignRight", icon: <TextAlignRight20Regular /> },
} as const;

export interface EditorToolbarProps {
  editor: Editor | null;
  /** The widths of the picture options' small, medium and large presets. */
  pictureWidths: PictureWidths;
  disabled: boolean;
  /** The picture button: the native picker or a file chooser of the owner. */
  onPicture: () => void;
  /** Further buttons at the end. */
  extra?: ReactNode;
  /** Pressed states of the owner's own toggle buttons, by group. */
  checked?: Record<string, string[]>;
}

function Toggle({ group, name, label, icon, disabled, onClick }: { group: string; name: string; label: string; icon: React.ReactElement; disabled: boolean; onClick: () => void }) {
  return (
    <Tip content={label} relationship="label">
      <ToolbarToggleButton appearance="subtle" name={group} value={name} icon={icon} disabled={disabled} onClick={onClick} />
    </Tip>
  );
}

export function EditorToolbar({ editor, pictureWidths, disabled, onPicture, extra, checked: own }: EditorToolbarProps) {
  const { t, lang } = useT();
  const { prompt, promptDialog } = usePrompt(t);
  const [, redraw] = useState(0);
  useEffect(() => {
    if (!editor) return;
    const on = () => redraw((n) => n + 1);
    editor.on("transaction", on);
    return () => {
      editor.off("transaction", on);
    };
  }, [editor]);
  const off = disabled || !editor;
  const active = (name: string) => !!editor && !off && editor.isActive(name);
  const sides = alignmentSides(lang);
  const checked = {
    ...own,
    format: (["bold", "italic", "underline"] as const).filter(active),
    align: sides.filter((side) => !!editor && !off && editor.isActive({ textAlign: side })),
  };
  const run = (f: (e: Editor) => void) => () => editor && f(editor);
  const size = fontSizeAt(editor);
  return (
    <Toolbar aria-label={t("tabMessage")} size="small" checkedValues={checked} style={{ flexWrap: "wrap", gap: 2, padding: "2px 4px" }}>
      <Toggle group="format" name="bold" label={t("bold")} icon={<TextBold20Regular />} disabled={off} onClick={run((e) => e.chain().focus().toggleBold().run())} />
      <Toggle group="format" name="italic" label={t("italic")} icon={<TextItalic20Regular />} disabled={off} onClick={run((e) => e.chain().focus().toggleItalic().run())} />
      <Toggle group="format" name="underline" label={t("underline")} icon={<TextUnderline20Regular />} disabled={off} onClick={run((e) => e.chain().focus().toggleUnderline().run())} />
      <FontColorMenu editor={editor} disabled={off} toolbar />
      <Menu checkedValues={{ size: [size] }} onCheckedValueChange={(_, d) => editor && setFontSize(editor, d.checkedItems[0] as FontSizeName)}>
        <MenuTrigger disableButtonEnhancement>
          <Tip content={t("fontSize")} relationship="label">
            <ToolbarButton appearance="subtle" icon={<TextFontSize20Regular />} disabled={off} />
          </Tip>
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            <MenuItemRadio name="size" value="small">
              {t("fontSizeSmall")}
            </MenuItemRadio>
            <MenuItemRadio name="size" value="normal">
              {t("fontSizeNormal")}
            </MenuItemRadio>
            <MenuItemRadio name="size" value="large">
              {t("fontSizeLarge")}
            </MenuItemRadio>
          </MenuList>
        </MenuPopover>
      </Menu>
      <ToolbarDivider />
      {sides.map((side) => (
        <Toggle
          key={side}
          group="align"
          name={side}
          label={t(ALIGN[side].label)}
          icon={ALIGN[side].icon}
          disabled={off}
          onClick={run((e) => e.chain().focus().setTextAlign(side).run())}
        />
      ))}
      <ToolbarDivider />
      <Tip content={t("link")} relationship="label">
        <ToolbarButton appearance="subtle" icon={<Link20Regular />} disabled={off} onClick={run((e) => void runLinkPrompt(e, prompt, t))} />
      </Tip>
      <Tip content={t("sigInsertPicture")} relationship="label">
        <ToolbarButton appearance="subtle" icon={<Image20Regular />} disabled={off} onClick={onPicture} />
      </Tip>
      <PictureOptionsMenu editor={editor} widths={pictureWidths} disabled={off} toolbar />
      {extra}
      {promptDialog}
    </Toolbar>
  );
}
