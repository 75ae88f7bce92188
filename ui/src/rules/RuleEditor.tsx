// The editor of one rule: its name, its conditions and actions, and whether
// the rules after it still run.
import { useEffect, useRef, useState } from "react";
import { Button, Checkbox, Field, Input, MessageBar, MessageBarBody, Radio, RadioGroup, Text } from "@fluentui/react-components";
import { Add20Regular, Delete20Regular } from "@fluentui/react-icons";
import type { Folder, MailRule, RuleAction, RuleCondition, RuleField, RuleOp } from "../bridge/types";
import { useT } from "../store/context";
import { Tip } from "../ui/common";
import { AccountLine, useNarrow } from "./RulesFrame";
import { ActionParameter, Choice } from "./RuleChoices";
import {
  ACTION_KEYS,
  blankAction,
  blankCondition,
  changeActionType,
  checkRuleDraft,
  cleanRule,
  FIELD_KEYS,
  hasProblems,
  OP_KEYS,
  RULE_ACTION_TYPES,
  RULE_FIELDS,
  RULE_OPS,
  type ActionType,
} from "./rulesLogic";
import type { TextKey } from "../texts/en";

export type Editing = { draft: MailRule; original: MailRule; isNew: boolean };

export function RuleEditor({
  accountId,
  editing,
  busy,
  error,
  folders,
  order,
  onChange,
  onCancel,
  onSave,
}: {
  accountId: string;
  editing: Editing;
  busy: boolean;
  error: string | null;
  folders: Folder[] | undefined;
  order: Record<string, string[]> | undefined;
  onChange: (draft: MailRule) => void;
  onCancel: () => void;
  onSave: (rule: MailRule) => Promise<void>;
}) {
  const { t } = useT();
  const narrow = useNarrow(600);
  const [tried, setTried] = useState(false);
  const draft = editing.draft;
  const problems = checkRuleDraft(draft);
  const shown = (key: TextKey | undefined) => (tried && key ? t(key) : undefined);
  const set = (patch: Partial<MailRule>) => onChange({ ...draft, ...patch });
  const setCondition = (i: number, patch: Partial<RuleCondition>) =>
    set({ conditions: draft.conditions.map((c, j) => (j === i ? { ...c, ...patch } : c)) });
  const setAction = (i: number, action: RuleAction) => set({ actions: draft.actions.map((a, j) => (j === i ? action : a)) });
  // the editor stands where the list was: the button that opened it is gone
  const nameField = useRef<HTMLInputElement>(null);
  useEffect(() => nameField.current?.focus({ preventScroll: true }), []);

  const save = async () => {
    if (busy) return;
    setTried(true);
    if (hasProblems(checkRuleDraft(draft))) return;
    await onSave(cleanRule(draft));
  };

  const conditionGrid: React.CSSProperties = narrow
    ? { display: "grid", gridTemplateColumns: "minmax(0, 150px) minmax(0, 170px) 32px", gap: 6, alignItems: "start" }
    : { display: "grid", gridTemplateColumns: "150px 170px minmax(0, 1fr) 32px", gap: 6, alignItems: "start" };
  const actionGrid: React.CSSProperties = narrow
    ? { display: "grid", gridTemplateColumns: "minmax(0, 190px) 32px", gap: 6, alignItems: "start" }
    : { display: "grid", gridTemplateColumns: "190px minmax(0, 1fr) 32px", gap: 6, alignItems: "start" };
  const wide: React.CSSProperties = narrow ? { gridColumn: "1 / -1", gridRow: 2 } : {};

  return (
    <>
      <div data-rule-editor="" style={{ display: "flex", flexDirection: "column", gap: 14, overflowY: "auto", minHeight: 0, flex: "1 1 auto", padding: "2px 4px" }}>
        <AccountLine accountId={accountId} />
        {error && (
          <MessageBar intent="error" data-rules-error="">
            <MessageBarBody>{error}</MessageBarBody>
          </MessageBar>
        )}
        <Field label={t("ruleName")} validationState={shown(problems.name) ? "error" : "none"} validationMessage={shown(problems.name)}>
          <Input ref={nameField} value={draft.name} dir="auto" disabled={busy} data-rule-field="name" onChange={(_, d) => set({ name: d.value })} />
        </Field>

        <section style={{ display: "flex", flexDirection: "column", gap: 8 }} aria-label={t("ruleConditions")}>
          <Text as="h3" weight="semibold" style={{ margin: 0 }}>
            {t("ruleConditions")}
          </Text>
          {draft.conditions.length >= 2 && (
            <RadioGroup
              layout="horizontal"
              disabled={busy}
              value={draft.matchAll ? "all" : "any"}
              onChange={(_, d) => set({ matchAll: d.value === "all" })}
              style={{ flexWrap: "wrap" }}
            >
              <Radio value="all" label={t("ruleMatchAll")} />
              <Radio value="any" label={t("ruleMatchAny")} />
            </RadioGroup>
          )}
          {draft.conditions.length === 0 && <Text>{t("ruleNoConditions")}</Text>}
          {draft.conditions.map((c, i) => (
            <div key={i} style={conditionGrid} data-rule-condition={i}>
              <Choice
                label={t("ruleField")}
                field="field"
                value={c.field}
                choices={RULE_FIELDS.map((f) => [f, t(FIELD_KEYS[f])] as const)}
                onChange={(v) => setCondition(i, { field: v as RuleField })}
              />
              <Choice
                label={t("ruleOp")}
                field="op"
                value={c.op}
                choices={RULE_OPS.map((o) => [o, t(OP_KEYS[o])] as const)}
                onChange={(v) => setCondition(i, { op: v as RuleOp })}
              />
              <Field
                style={wide}
                validationState={shown(problems.conditions[i]) ? "error" : "none"}
                validationMessage={shown(problems.conditions[i])}
              >
                <Input
                  aria-label={t("ruleValue")}
                  value={c.value}
                  dir="auto"
                  disabled={busy}
                  data-rule-field="value"
                  onChange={(_, d) => setCondition(i, { value: d.value })}
                />
              </Field>
              <Tip content={t("ruleRemoveCondition")} relationship="label">
                <Button
                  appearance="subtle"
                  icon={<Delete20Regular />}
                  data-rule-remove-condition=""
                  onClick={() => set({ conditions: draft.conditions.filter((_, j) => j !== i) })}
                />
              </Tip>
            </div>
          ))}
          <div>
            <Button icon={<Add20Regular />} disabled={busy} data-rule-add-condition="" onClick={() => set({ conditions: [...draft.conditions, blankCondition()] })}>
              {t("ruleAddCondition")}
            </Button>
          </div>
        </section>

        <section style={{ display: "flex", flexDirection: "column", gap: 8 }} aria-label={t("ruleActions")}>
          <Text as="h3" weight="semibold" style={{ margin: 0 }}>
            {t("ruleActions")}
          </Text>
          {tried && problems.actions && (
            <MessageBar intent="error" data-rule-actions-error="">
              <MessageBarBody>{t(problems.actions)}</MessageBarBody>
            </MessageBar>
          )}
          {draft.actions.map((a, i) => (
            <div key={i} style={actionGrid} data-rule-action={i}>
              <Choice
                label={t("ruleActionType")}
                field="type"
                value={a.type}
                choices={RULE_ACTION_TYPES.map((type) => [type, t(ACTION_KEYS[type])] as const)}
                onChange={(v) => setAction(i, changeActionType(a, v as ActionType))}
              />
              <div style={{ ...wide, minWidth: 0 }}>
                <ActionParameter
                  action={a}
                  busy={busy}
                  problem={shown(problems.actionItems[i])}
                  folders={folders}
                  order={order}
                  onChange={(next) => setAction(i, next)}
                />
              </div>
              <Tip content={t("ruleRemoveAction")} relationship="label">
                <Button
                  appearance="subtle"
                  icon={<Delete20Regular />}
                  data-rule-remove-action=""
                  onClick={() => set({ actions: draft.actions.filter((_, j) => j !== i) })}
                />
              </Tip>
            </div>
          ))}
          <div>
            <Button icon={<Add20Regular />} disabled={busy} data-rule-add-action="" onClick={() => set({ actions: [...draft.actions, blankAction()] })}>
              {t("ruleAddAction")}
            </Button>
          </div>
        </section>

        <Checkbox checked={draft.stop} label={t("ruleStop")} data-rule-field="stop" onChange={(_, d) => set({ stop: d.checked === true })} />
      </div>
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
        <Button appearance="primary" disabledFocusable={busy} data-rule-save="" onClick={() => void save()}>
          {t("save")}
        </Button>
        <Button disabledFocusable={busy} data-rule-cancel="" onClick={onCancel}>
          {t("cancel")}
        </Button>
      </div>
    </>
  );
}
