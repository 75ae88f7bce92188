// The rules dialog: the account's server-side rules as a list that saves every
// change at once, and the editor of one rule. The automatic reply travels in
// the same document and goes back exactly as it was loaded.
import { useEffect, useRef, useState } from "react";
import {
  Button,
  Checkbox,
  Dialog,
  DialogSurface,
  Dropdown,
  Field,
  Input,
  Menu,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  MessageBar,
  MessageBarBody,
  Option,
  type PositioningShorthand,
  Radio,
  RadioGroup,
  Switch,
  Text,
  tokens,
} from "@fluentui/react-components";
import { Add20Regular, Checkmark16Filled, Delete20Regular, MoreHorizontal20Regular } from "@fluentui/react-icons";
import type { AutoReply, Folder, MailRule, RuleAction, RuleCondition, RuleField, RuleOp } from "../bridge/types";
import { errorText } from "../bridge/errors";
import { showToast } from "../format/notices";
import { useMail, useStore, useT } from "../store/context";
import { Tip } from "../ui/common";
import { useConfirm } from "../ui/dialogs";
import { otherPopupOpen, useFocusWhenActive, useReturnFocusOnClose } from "../ui/focus";
import {
  AccountLine,
  AccountPicker,
  NotInForceBar,
  RulesFrame,
  RulesHeader,
  rulesSurfaceStyle,
  useLeaveGuard,
  useLoadRules,
  useNarrow,
} from "./RulesFrame";
import {
  ACTION_KEYS,
  blankAction,
  blankCondition,
  changeActionType,
  checkRuleDraft,
  cleanRule,
  copyRule,
  FIELD_KEYS,
  hasProblems,
  OP_KEYS,
  RULE_ACTION_TYPES,
  RULE_FIELDS,
  RULE_OPS,
  ruleDisplayName,
  ruleFolderChoices,
  ruleSummary,
  sameJson,
  startedRule,
  swapRules,
  withRule,
  type ActionType,
} from "./rulesLogic";
import type { TextKey } from "../texts/en";

const SAVED_SHOWN_MS = 4000;

type SaveStatus = "idle" | "saving" | "saved";
type Editing = { draft: MailRule; original: MailRule; isNew: boolean };

export function RulesDialog() {
  const store = useStore();
  const accountId = useMail((s) => (s.rulesFor && s.accounts.some((a) => a.id === s.rulesFor) ? s.rulesFor : null));
  const open = accountId !== null;
  useReturnFocusOnClose(open);
  const surface = useFocusWhenActive<HTMLDivElement>(open);
  const narrow = useNarrow(640);
  const handlers = useRef<{ onDismiss: (kind: string) => void }>({ onDismiss: () => store.openRules(null) });
  return (
    <Dialog
      modalType="modal"
      open={open}
      onOpenChange={(_, data) => {
        if (data.open) return;
        if (data.type === "escapeKeyDown" && otherPopupOpen(null)) return;
        handlers.current.onDismiss(data.type);
      }}
    >
      <DialogSurface ref={surface} tabIndex={-1} data-rules-dialog="" style={rulesSurfaceStyle(720, narrow)}>
        {accountId && <RulesContent key={accountId} accountId={accountId} handlers={handlers} />}
      </DialogSurface>
    </Dialog>
  );
}

function RulesContent({ accountId, handlers }: { accountId: string; handlers: React.MutableRefObject<{ onDismiss: (kind: string) => void }> }) {
  const store = useStore();
  const { t, lang } = useT();
  const { state, retry } = useLoadRules(accountId);
  const guard = useLeaveGuard(t);
  const { confirm, confirmDialog } = useConfirm(t);
  const folders = useMail((s) => s.folders[accountId]);
  const order = useMail((s) => s.prefs.folderOrder[accountId]);

  const [list, setList] = useState<MailRule[] | null>(null);
  const autoReply = useRef<AutoReply | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [busy, setBusy] = useState(false);
  const busyNow = useRef(false);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<SaveStatus>("idle");
  const [inForce, setInForce] = useState(true);
  const idleTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [focusAfter, setFocusAfter] = useState<string | null>(null);
  const addButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (state.status === "ready" && state.result.supported) {
      setList(state.result.rules.rules ?? []);
      autoReply.current = state.result.rules.autoReply;
      setInForce(state.result.inForce !== false);
    } else setList(null);
  }, [state]);
  useEffect(() => () => clearTimeout(idleTimer.current), []);

  // back on the list, the focus goes to the row of the rule just left, or to Add rule
  useEffect(() => {
    if (editing || focusAfter === null) return;
    const target =
      focusAfter === ""
        ? addButton.current
        : [...document.querySelectorAll<HTMLElement>("[data-rule-menu]")].find((el) => el.dataset.ruleMenu === focusAfter);
    target?.focus();
    setFocusAfter(null);
  }, [editing, focusAfter, list]);

  const close = () => store.openRules(null);
  const closeGuarded = async () => {
    if (await guard.confirmLeave()) close();
  };
  const leaveEditor = () => {
    const e = editing;
    guard.setDirty(false);
    setError(null);
    setEditing(null);
    setFocusAfter(e && !e.isNew ? e.original.id : "");
  };
  const leaveEditorGuarded = async () => {
    if (await guard.confirmLeave()) leaveEditor();
  };
  handlers.current.onDismiss = (kind) => {
    if (guard.asking) return;
    if (kind === "escapeKeyDown" && editing) void leaveEditorGuarded();
    else void closeGuarded();
  };
  const pick = async (id: string) => {
    if (await guard.confirmLeave()) store.openRules(id);
  };

  const saveList = async (next: MailRule[]): Promise<boolean> => {
    if (busyNow.current || !autoReply.current) return false;
    busyNow.current = true;
    setBusy(true);
    setError(null);
    clearTimeout(idleTimer.current);
    setStatus("saving");
    try {
      await store.saveMailRules(accountId, { rules: next, autoReply: autoReply.current });
      setList(next);
      // every save that succeeds ends with the program's script the one in use
      setInForce(true);
      setStatus("saved");
      idleTimer.current = setTimeout(() => setStatus("idle"), SAVED_SHOWN_MS);
      return true;
    } catch (failure) {
      setError(errorText(failure, t));
      setStatus("idle");
      return false;
    } finally {
      busyNow.current = false;
      setBusy(false);
    }
  };

  const header = (
    <RulesHeader
      title={editing ? t(editing.isNew ? "ruleNewTitle" : "ruleEditTitle") : t("rulesDialogTitle")}
      back={editing ? { label: t("rulesBack"), onClick: () => void leaveEditorGuarded() } : undefined}
      onClose={() => void closeGuarded()}
    />
  );
  const picker = <AccountPicker accountId={accountId} onPick={(id) => void pick(id)} />;

  if (!list) {
    return (
      <>
        <RulesFrame header={header} state={state} retry={retry} picker={picker} unsupportedTitle={t("rulesUnsupported")} onClose={close} />
        {guard.confirmDialog}
      </>
    );
  }

  if (editing) {
    return (
      <>
        {header}
        <RuleEditor
          accountId={accountId}
          editing={editing}
          busy={busy}
          error={error}
          folders={folders}
          order={order}
          onChange={(draft) => {
            setEditing({ ...editing, draft });
            guard.setDirty(!sameJson(draft, editing.original));
          }}
          onCancel={() => void leaveEditorGuarded()}
          onSave={async (rule) => {
            const next = withRule(list, rule, editing.isNew);
            if (sameJson(next, list)) {
              leaveEditor();
              return;
            }
            if (await saveList(next)) {
              leaveEditor();
              showToast({ intent: "success", title: t("ruleSaved") });
            }
          }}
        />
        {guard.confirmDialog}
      </>
    );
  }

  const remove = (rule: MailRule) => {
    // the question opens once the menu's own click and close are over
    setTimeout(async () => {
      const yes = await confirm({
        title: t("ruleDeleteTitle"),
        body: t("ruleDeleteConfirm", { name: ruleDisplayName(rule, t) }),
        confirmLabel: t("delete"),
      });
      if (!yes) return;
      if (await saveList(list.filter((r) => r.id !== rule.id))) {
        showToast({ intent: "success", title: t("ruleDeleted") });
        setFocusAfter("");
      }
    }, 0);
  };

  return (
    <>
      {header}
      <div style={{ display: "flex", flexDirection: "column", gap: 12, overflowY: "auto", minHeight: 0, flex: "1 1 auto", padding: "2px 4px" }}>
        {picker}
        <Text block>{t("rulesIntro")}</Text>
        <Text block style={{ color: tokens.colorNeutralForeground3 }}>
          {t("rulesOrderHint")}
        </Text>
        {!inForce && (
          <NotInForceBar
            text={t("rulesNotInForce")}
            action={{ label: t("rulesPutInForce"), busy, onClick: () => !busyNow.current && void saveList(list) }}
          />
        )}
        {error && (
          <MessageBar intent="error" data-rules-error="">
            <MessageBarBody>{error}</MessageBarBody>
          </MessageBar>
        )}
        <div>
          <Button
            ref={addButton}
            appearance="primary"
            icon={<Add20Regular />}
            data-rules-add=""
            disabledFocusable={busy}
            onClick={() => {
              if (busyNow.current) return;
              setError(null);
              const rule = startedRule();
              setEditing({ draft: rule, original: copyRule(rule), isNew: true });
            }}
          >
            {t("rulesAdd")}
          </Button>
        </div>
        {list.length === 0 ? (
          <div
            data-rules-empty=""
            style={{ padding: 20, textAlign: "center", border: `1px dashed ${tokens.colorNeutralStroke2}`, borderRadius: tokens.borderRadiusMedium }}
          >
            <Text block weight="semibold">
              {t("rulesEmptyTitle")}
            </Text>
            <Text block>{t("rulesEmptyBody")}</Text>
          </div>
        ) : (
          <div role="list" aria-label={t("rulesListLabel")} style={{ display: "flex", flexDirection: "column", gap: 4 }}>
            {list.map((rule, i) => (
              <RuleRow
                key={rule.id}
                rule={rule}
                summary={ruleSummary(rule, t, lang, folders)}
                first={i === 0}
                last={i === list.length - 1}
                busy={busy}
                onToggle={() => {
                  if (busyNow.current) return;
                  void saveList(list.map((r) => (r.id === rule.id ? { ...r, enabled: !r.enabled } : r)));
                }}
                onMove={(by) => {
                  if (busyNow.current) return;
                  void saveList(swapRules(list, i, by));
                }}
                onEdit={() => {
                  setError(null);
                  setEditing({ draft: copyRule(rule), original: copyRule(rule), isNew: false });
                }}
                onDelete={() => !busyNow.current && remove(rule)}
              />
            ))}
          </div>
        )}
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <div aria-live="polite" data-rules-status={status} style={{ flex: 1, display: "flex", alignItems: "center", gap: 4, minHeight: 20 }}>
          {status === "saving" && <Text size={200}>{t("rulesSavingInline")}</Text>}
          {status === "saved" && (
            <>
              <Checkmark16Filled style={{ color: tokens.colorPaletteGreenForeground1 }} aria-hidden />
              <Text size={200}>{t("rulesSavedInline")}</Text>
            </>
          )}
        </div>
        <Button onClick={close}>{t("close")}</Button>
      </div>
      {confirmDialog}
      {guard.confirmDialog}
    </>
  );
}

function RuleRow({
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

function RuleEditor({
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

// The lists of the editor open straight below their box, or above it when
// the window has no room below, never beside it; they are the component
// library's own, so they follow the window's direction (a native list would
// open left to right in Arabic).
const BELOW_OR_ABOVE: PositioningShorthand = { position: "below", align: "start", fallbackPositions: ["above"] };

/** One choice of a short fixed list; `field` names the box for the page. */
function Choice({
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

function ActionParameter({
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
