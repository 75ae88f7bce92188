// One rule of the rules dialog's list: its switch, its name and summary, and
// the menu that edits, moves or deletes it.
import { Button, Menu, MenuItem, MenuList, MenuPopover, MenuTrigger, Switch, Text, tokens } from "@fluentui/react-components";
import { MoreHorizontal20Regular } from "@fluentui/react-icons";
import type { MailRule } from "../bridge/types";
import { useT } from "../store/context";
import { Tip } from "../ui/common";
import { ruleDisplayName } from "./rulesLogic";

export function RuleRow({
  rule,
  summary,
  first,
  last,
  busy,
  onToggle,
  onMove,
  onEdit,
  onDelete,
}: {
  rule: MailRule;
  summary: string;
  first: boolean;
  last: boolean;
  busy: boolean;
  onToggle: () => void;
  onMove: (by: -1 | 1) => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const { t } = useT();
  const name = ruleDisplayName(rule, t);
  return (
    <div
      role="listitem"
      data-rule-row={rule.id}
      style={{
        display: "flex",
        alignItems: "center",
        gap: 8,
        padding: "8px 8px",
        border: `1px solid ${tokens.colorNeutralStroke2}`,
        borderRadius: tokens.borderRadiusMedium,
        minWidth: 0,
      }}
    >
      <Switch checked={rule.enabled} aria-label={t("ruleEnabled", { name })} data-rule-switch="" onChange={onToggle} />
      <div style={{ flex: 1, minWidth: 0, opacity: rule.enabled ? 1 : 0.6, display: "flex", flexDirection: "column", gap: 2 }}>
        <Text weight="semibold" dir="auto" data-rule-name="" style={{ overflowWrap: "anywhere" }}>
          {name}
        </Text>
        <Text size={200} data-rule-summary="" style={{ color: tokens.colorNeutralForeground2, overflowWrap: "anywhere" }}>
          {summary}
        </Text>
      </div>
      <Menu>
        <MenuTrigger disableButtonEnhancement>
          <Tip content={t("rulesMoreFor", { name })} relationship="label">
            <Button appearance="subtle" icon={<MoreHorizontal20Regular />} data-rule-menu={rule.id} disabledFocusable={busy} />
          </Tip>
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            <MenuItem onClick={onEdit}>{t("ruleEdit")}</MenuItem>
            <MenuItem disabled={first} onClick={() => onMove(-1)}>
              {t("ruleMoveUp")}
            </MenuItem>
            <MenuItem disabled={last} onClick={() => onMove(1)}>
              {t("ruleMoveDown")}
            </MenuItem>
            <MenuItem onClick={onDelete}>{t("ruleDelete")}</MenuItem>
          </MenuList>
        </MenuPopover>
      </Menu>
    </div>
  );
}
