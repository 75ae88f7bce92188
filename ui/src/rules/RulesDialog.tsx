// The rules dialog: the account's server-side rules as a list that saves every
// change at once, and the editor of one rule. The automatic reply travels in
// the same document and goes back exactly as it was loaded.
import { useEffect, useRef, useState } from "react";
import { Button, Dialog, DialogSurface, MessageBar, MessageBarBody, Text, tokens } from "@fluentui/react-components";
import { Add20Regular, Checkmark16Filled } from "@fluentui/react-icons";
import type { AutoReply, MailRule } from "../bridge/types";
import { errorText } from "../bridge/errors";
import { showToast } from "../format/notices";
import { useMail, useStore, useT } from "../store/context";
import { useConfirm } from "../ui/dialogs";
import { otherPopupOpen, useFocusWhenActive, useReturnFocusOnClose } from "../ui/focus";
import { AccountPicker, NotInForceBar, RulesFrame, RulesHeader, rulesSurfaceStyle, useLeaveGuard, useLoadRules, useNarrow } from "./RulesFrame";
import { RuleEditor, type Editing } from "./RuleEditor";
import { RuleRow } from "./RuleRow";
import { copyRule, ruleDisplayName, ruleSummary, sameJson, startedRule, swapRules, withRule } from "./rulesLogic";

const SAVED_SHOWN_MS = 4000;

type SaveStatus = "idle" | "saving" | "saved";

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
