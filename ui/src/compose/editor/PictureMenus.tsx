// The picture options menu (size and alternative text of the selected picture)
// and the font colour menu of the editor toolbars and the ribbon.
import {
  Button,
  Menu,
  MenuDivider,
  MenuItem,
  MenuItemRadio,
  MenuList,
  MenuPopover,
  MenuTrigger,
  ToolbarButton,
  tokens,
} from "@fluentui/react-components";
import { ImageEdit20Regular, TextColor20Regular } from "@fluentui/react-icons";
import type { Editor } from "@tiptap/core";
import { useT } from "../../store/context";
import { Tip } from "../../ui/common";
import { usePrompt } from "../../ui/dialogs";
import { uiLocale } from "../../texts/translate";
import { PICTURE_SIZES, pictureSizeOf, selectedPicture, setPictureAlt, setPictureWidth, type PictureWidths } from "./pictures";
import type { TextKey } from "../../texts/en";

export const FONT_COLORS: readonly { color: string; key: TextKey }[] = [
  { color: "#242424", key: "colorBlack" },
  { color: "#C50F1F", key: "colorRed" },
  { color: "#CA5010", key: "colorOrange" },
  { color: "#986F0B", key: "colorGold" },
  { color: "#107C10", key: "colorGreen" },
  { color: "#0F6CBD", key: "colorBlue" },
  { color: "#5C2E91", key: "colorPurple" },
  { color: "#8A8886", key: "colorGray" },
];

const SIZE_LABELS = { small: "pictureSmall", medium: "pictureMedium", large: "pictureLarge", original: "sigPictureOriginal" } as const;

/**
 * The trigger of a toolbar (icon with tooltip) or of a row of labelled
 * commands; called, not rendered as a component, so the menu's trigger props
 * reach the button itself.
 */
function trigger({ icon, label, disabled, toolbar, compact }: { icon: React.ReactElement; label: string; disabled: boolean; toolbar?: boolean; compact?: boolean }) {
  if (toolbar)
    return (
      <Tip content={label} relationship="label">
        <ToolbarButton appearance="subtle" icon={icon} disabled={disabled} aria-label={label} />
      </Tip>
    );
  return (
    <Tip content={label} relationship={compact ? "label" : "description"}>
      <Button appearance="subtle" icon={icon} disabled={disabled} aria-label={label} style={compact ? { minWidth: 32, width: 32 } : { whiteSpace: "nowrap" }}>
        {compact ? undefined : label}
      </Button>
    </Tip>
  );
}

export function PictureOptionsMenu({
  editor,
  widths,
  disabled = false,
  toolbar,
  compact,
}: {
  editor: Editor | null | undefined;
  widths: PictureWidths;
  disabled?: boolean;
  toolbar?: boolean;
  compact?: boolean;
}) {
  const { t, lang } = useT();
  const { prompt, promptDialog } = usePrompt(t);
  const picture = selectedPicture(editor);
  const size = picture ? pictureSizeOf(picture.width, widths) : null;
  const digits = new Intl.NumberFormat(uiLocale(lang), { useGrouping: false });
  const askAlt = async () => {
    if (!editor || !picture) return;
    const text = await prompt({ title: t("pictureAlt"), label: t("pictureAltLabel"), initialValue: picture.alt ?? "", confirmLabel: t("ok") });
    if (text === null || editor.isDestroyed) return;
    editor.commands.setNodeSelection(picture.pos);
    setPictureAlt(editor, text);
  };
  return (
    <>
      <Menu
        checkedValues={{ size: size ? [size] : [] }}
        onCheckedValueChange={(_, d) => {
          const chosen = d.checkedItems[0] as keyof typeof SIZE_LABELS | undefined;
          if (!chosen || !editor) return;
          setPictureWidth(editor, chosen === "original" ? null : widths[chosen]);
        }}
      >
        <MenuTrigger disableButtonEnhancement>
          {trigger({ icon: <ImageEdit20Regular />, label: t("pictureOptions"), disabled: disabled || !picture, toolbar, compact })}
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            {PICTURE_SIZES.map((s) => (
              <MenuItemRadio
                key={s}
                name="size"
                value={s}
                secondaryContent={s === "original" ? undefined : t("sigPictureWidth", { px: digits.format(widths[s]) })}
              >
                {t(SIZE_LABELS[s])}
              </MenuItemRadio>
            ))}
            <MenuDivider />
            <MenuItem onClick={() => void askAlt()}>{t("pictureAlt")}</MenuItem>
          </MenuList>
        </MenuPopover>
      </Menu>
      {promptDialog}
    </>
  );
}

export function FontColorMenu({
  editor,
  disabled = false,
  toolbar,
  compact,
}: {
  editor: Editor | null | undefined;
  disabled?: boolean;
  toolbar?: boolean;
  compact?: boolean;
}) {
  const { t } = useT();
  return (
    <Menu>
      <MenuTrigger disableButtonEnhancement>
        {trigger({ icon: <TextColor20Regular />, label: t("fontColor"), disabled: disabled || !editor, toolbar, compact: compact ?? true })}
      </MenuTrigger>
      <MenuPopover>
        <MenuList data-pevo-font-colors="" style={{ display: "grid", gridTemplateColumns: "repeat(4, 36px)", gap: 4, minWidth: 0 }}>
          {FONT_COLORS.map(({ color, key }) => (
            <MenuItem
              key={color}
              aria-label={t(key)}
              title={t(key)}
              style={{ width: 36, height: 36, minWidth: 36, padding: 0, justifyContent: "center" }}
              onClick={() => {
                if (editor && !editor.isDestroyed) editor.chain().focus().setColor(color).run();
              }}
            >
              <span
                aria-hidden
                style={{ display: "block", width: 24, height: 24, borderRadius: tokens.borderRadiusCircular, background: color, border: `1px solid ${tokens.colorNeutralStroke1}` }}
              />
            </MenuItem>
          ))}
        </MenuList>
      </MenuPopover>
    </Menu>
  );
}
