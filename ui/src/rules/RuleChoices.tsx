// The boxes of the rule editor's rows: a choice of a short fixed list, and
// what an action takes (a folder, or an address to forward to).
import { Checkbox, Dropdown, Field, Input, Option, type PositioningShorthand } from "@fluentui/react-components";
import type { Folder, RuleAction } from "../bridge/types";
import { useT } from "../store/context";
import { ruleFolderChoices } from "./rulesLogic";

// The lists of the editor open straight below their box, or above it when
// the window has no room below, never beside it; they are the component
// library's own, so they follow the window's direction (a native list would
// open left to right in Arabic).
const BELOW_OR_ABOVE: PositioningShorthand = { position: "below", align: "start", fallbackPositions: ["above"] };

/** One choice of a short fixed list; `field` names the box for the page. */
export function Choice({
  label,
  field,
  value,
  choices,
  onChange,
}: {
  label: string;
  field: string;
  value: string;
  choices: readonly (readonly [string, string])[];
  onChange: (value: string) => void;
}) {
  return (
    <Dropdown
      aria-label={label}
      value={choices.find(([v]) => v === value)?.[1] ?? ""}
      selectedOptions={[value]}
      data-rule-field={field}
      positioning={BELOW_OR_ABOVE}
      style={{ minWidth: 0, width: "100%" }}
      onOptionSelect={(_, d) => d.optionValue !== undefined && d.optionValue !== value && onChange(d.optionValue)}
    >
      {choices.map(([v, text]) => (
        <Option key={v} value={v} data-rule-option={v}>
          {text}
        </Option>
      ))}
    </Dropdown>
  );
}

export function ActionParameter({
  action,
  busy,
  problem,
  folders,
  order,
  onChange,
}: {
  action: RuleAction;
  busy: boolean;
  problem: string | undefined;
  folders: Folder[] | undefined;
  order: Record<string, string[]> | undefined;
  onChange: (action: RuleAction) => void;
}) {
  const { t } = useT();
  const state = problem ? "error" : "none";
  if (action.type === "moveTo" || action.type === "copyTo") {
    const choices = ruleFolderChoices(folders, order, action.folder, t);
    const chosen = choices.find((c) => c.path === action.folder);
    return (
      <Field validationState={state} validationMessage={problem}>
        <Dropdown
          aria-label={t("ruleFolder")}
          placeholder={t("ruleChooseFolder")}
          value={chosen?.label ?? ""}
          selectedOptions={action.folder ? [action.folder] : []}
          data-rule-field="folder"
          positioning={BELOW_OR_ABOVE}
          style={{ minWidth: 0, width: "100%" }}
          onOptionSelect={(_, d) => d.optionValue !== undefined && onChange({ ...action, folder: d.optionValue })}
        >
          {choices.map((c) => (
            <Option key={c.path} value={c.path} text={c.label} data-rule-folder-option={c.path}>
              <span style={{ paddingInlineStart: c.depth * 12 }} dir="auto">
                {c.label}
              </span>
            </Option>
          ))}
        </Dropdown>
      </Field>
    );
  }
  if (action.type === "forward") {
    return (
      <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
        <Field validationState={state} validationMessage={problem}>
          <Input
            aria-label={t("ruleForwardAddress")}
            placeholder={t("ruleForwardAddress")}
            type="email"
            dir="ltr"
            value={action.to}
            disabled={busy}
            data-rule-field="forward"
            onChange={(_, d) => onChange({ ...action, to: d.value })}
          />
        </Field>
        <Checkbox
          checked={action.keepCopy}
          label={t("ruleKeepCopy")}
          data-rule-field="keepCopy"
          onChange={(_, d) => onChange({ ...action, keepCopy: d.checked === true })}
        />
      </div>
    );
  }
  return null;
}
