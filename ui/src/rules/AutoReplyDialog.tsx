// The automatic reply: its dialog, which replaces only the reply in the
// account's rules document, and the message list's banner while it is on.
import { useEffect, useRef, useState } from "react";
import {
  Button,
  Checkbox,
  Dialog,
  DialogSurface,
  Field,
  Input,
  MessageBar,
  MessageBarBody,
  Switch,
  Text,
  Textarea,
  tokens,
} from "@fluentui/react-components";
import { Add20Regular, Subtract20Regular } from "@fluentui/react-icons";
import type { MailRules } from "../bridge/types";
import { errorText } from "../bridge/errors";
import { dayDate, isolateLtr, localNumber, parseDigits } from "../format/format";
import { showToast } from "../format/notices";
import { useMail, useStore, useT } from "../store/context";
import { DateField } from "../ui/DateTimeFields";
import { otherPopupOpen, useFocusWhenActive, useReturnFocusOnClose } from "../ui/focus";
import { AccountPicker, NotInForceBar, RulesFrame, RulesHeader, rulesSurfaceStyle, useLeaveGuard, useLoadRules, useNarrow } from "./RulesFrame";
import {
  addDays,
  bannerState,
  firstErrorField,
  formFromReply,
  MAX_DAYS,
  MIN_DAYS,
  todayText,
  validateAutoReply,
  withAutoReply,
  type AutoReplyForm,
} from "./autoReplyLogic";
import type { TextKey } from "../texts/en";

export function AutoReplyDialog() {
  const store = useStore();
  const accountId = useMail((s) => (s.autoReplyFor && s.accounts.some((a) => a.id === s.autoReplyFor) ? s.autoReplyFor : null));
  const open = accountId !== null;
  useReturnFocusOnClose(open);
  const surface = useFocusWhenActive<HTMLDivElement>(open);
  const narrow = useNarrow(640);
  const dismiss = useRef<() => void>(() => store.openAutoReply(null));
  return (
    <Dialog
      modalType="modal"
      open={open}
      onOpenChange={(_, data) => {
        if (data.open) return;
        if (data.type === "escapeKeyDown" && otherPopupOpen(null)) return;
        dismiss.current();
      }}
    >
      <DialogSurface ref={surface} tabIndex={-1} data-auto-reply-dialog="" style={rulesSurfaceStyle(520, narrow)}>
        {accountId && <AutoReplyContent key={accountId} accountId={accountId} dismiss={dismiss} />}
      </DialogSurface>
    </Dialog>
  );
}

function AutoReplyContent({ accountId, dismiss }: { accountId: string; dismiss: React.MutableRefObject<() => void> }) {
  const store = useStore();
  const { t } = useT();
  const { state, retry } = useLoadRules(accountId);
  const guard = useLeaveGuard(t);
  const close = () => store.openAutoReply(null);
  const closeGuarded = async () => {
    if (await guard.confirmLeave()) close();
  };
  dismiss.current = () => {
    if (!guard.asking) void closeGuarded();
  };
  const header = <RulesHeader title={t("arDialogTitle")} onClose={() => void closeGuarded()} />;
  const picker = (
    <AccountPicker
      accountId={accountId}
      onPick={async (id) => {
        if (await guard.confirmLeave()) store.openAutoReply(id);
      }}
    />
  );
  return (
    <>
      {state.status === "ready" && state.result.supported ? (
        <>
          {header}
          <AutoReplyEditor
            accountId={accountId}
            loaded={state.result.rules}
            inForce={state.result.inForce !== false}
            picker={picker}
            setDirty={guard.setDirty}
            onCancel={() => void closeGuarded()}
            onSaved={close}
          />
        </>
      ) : (
        <RulesFrame header={header} state={state} retry={retry} picker={picker} unsupportedTitle={t("arUnsupported")} onClose={close} />
      )}
      {guard.confirmDialog}
    </>
  );
}

type FieldName = "start" | "end" | "message" | "days";

function AutoReplyEditor({
  accountId,
  loaded,
  inForce,
  picker,
  setDirty,
  onCancel,
  onSaved,
}: {
  accountId: string;
  loaded: MailRules;
  inForce: boolean;
  picker: React.ReactNode;
  setDirty: (dirty: boolean) => void;
  onCancel: () => void;
  onSaved: () => void;
}) {
  const store = useStore();
  const { t, lang } = useT();
  const [initial] = useState(() => formFromReply(loaded.autoReply));
  const [form, setForm] = useState<AutoReplyForm>(initial);
  const [daysText, setDaysText] = useState(() => localNumber(initial.days, lang));
  const [attempts, setAttempts] = useState(0);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const narrowDialog = useNarrow(420 + 24);
  const fields = useRef<Partial<Record<FieldName, HTMLElement | null>>>({});
  const summary = useRef<HTMLDivElement>(null);

  useEffect(() => {
    setDirty(JSON.stringify(form) !== JSON.stringify(initial));
  }, [form, initial, setDirty]);
  useEffect(() => () => setDirty(false), [setDirty]);

  // after the render that shows the alert and the field errors, so the field stays in the middle
  const focusNext = useRef<FieldName | null>(null);
  useEffect(() => {
    const name = focusNext.current;
    if (!name) return;
    focusNext.current = null;
    const holder = fields.current[name];
    const el = holder?.matches("input, textarea") ? holder : (holder?.querySelector<HTMLElement>("input") ?? holder);
    el?.focus();
    el?.scrollIntoView?.({ block: "center" });
  }, [attempts]);

  const errors = validateAutoReply(form);
  const anyError = Object.keys(errors).length > 0;
  const shown = (key: TextKey | undefined, params?: Record<string, unknown>) => (attempts > 0 && key ? t(key, params) : undefined);
  const off = !form.enabled || saving;
  const set = (patch: Partial<AutoReplyForm>) => setForm((f) => ({ ...f, ...patch }));
  const setDays = (n: number) => {
    set({ days: n });
    setDaysText(localNumber(n, lang));
  };

  const save = async () => {
    if (saving) return;
    const found = validateAutoReply(form);
    const first = firstErrorField(found);
    if (first) {
      focusNext.current = first;
      setAttempts((n) => n + 1);
      return;
    }
    setSaving(true);
    setSaveError(null);
    try {
      await store.saveMailRules(accountId, withAutoReply(loaded, form));
      showToast({ intent: "success", title: t("arSaved") });
      setDirty(false);
      onSaved();
    } catch (failure) {
      setSaveError(errorText(failure, t));
      setSaving(false);
    }
  };

  const limits = { min: localNumber(MIN_DAYS, lang), max: localNumber(MAX_DAYS, lang) };
  const fieldRef = (name: FieldName) => (el: HTMLElement | null) => {
    fields.current[name] = el;
  };

  return (
    <>
      <div data-auto-reply-editor="" style={{ display: "flex", flexDirection: "column", gap: 14, overflowY: "auto", minHeight: 0, flex: "1 1 auto", padding: "2px 4px" }}>
        {picker}
        {!inForce && <NotInForceBar text={t("arNotInForce")} />}
        {saveError && (
          <MessageBar intent="error" data-ar-save-error="">
            <MessageBarBody>{saveError}</MessageBarBody>
          </MessageBar>
        )}
        {attempts > 0 && anyError && (
          // a new key on each attempt has the alert read out again
          <div key={attempts} ref={summary} role="alert" data-ar-summary="">
            <MessageBar intent="error">
              <MessageBarBody>{t("arErrSummary")}</MessageBarBody>
            </MessageBar>
          </div>
        )}
        <Switch
          checked={form.enabled}
          disabled={saving}
          label={t("arTurnOn")}
          data-ar-field="enabled"
          onChange={(_, d) => set({ enabled: d.checked })}
        />
        <Field validationState={shown(errors.period) ? "error" : "none"} validationMessage={shown(errors.period)}>
          <Checkbox
            checked={form.period}
            disabled={off}
            label={t("arPeriod")}
            data-ar-field="period"
            onChange={(_, d) => {
              const on = d.checked === true;
              if (on && form.start === "" && form.end === "") {
                const today = todayText();
                set({ period: true, start: today, end: addDays(today, 1) });
              } else set({ period: on });
            }}
          />
        </Field>
        {form.period && (
          <div style={{ display: "grid", gridTemplateColumns: narrowDialog ? "minmax(0, 1fr)" : "minmax(0, 1fr) minmax(0, 1fr)", gap: 12 }}>
            <Field label={t("arStart")} validationState={shown(errors.start) ? "error" : "none"} validationMessage={shown(errors.start)}>
              <div ref={fieldRef("start")} data-ar-field="start">
              <DateField
                value={form.start}
                onChange={(v) => set({ start: v })}
                lang={lang}
                t={t}
                fieldProps={{ disabled: off }}
              />
              </div>
            </Field>
            <Field label={t("arEnd")} validationState={shown(errors.end) ? "error" : "none"} validationMessage={shown(errors.end)}>
              <div ref={fieldRef("end")} data-ar-field="end">
              <DateField
                value={form.end}
                min={form.start || undefined}
                onChange={(v) => set({ end: v })}
                lang={lang}
                t={t}
                fieldProps={{ disabled: off }}
              />
              </div>
            </Field>
          </div>
        )}
        <Field label={t("arSubject")} hint={t("arSubjectHint")}>
          <Input
            value={form.subject}
            dir="auto"
            disabled={off}
            placeholder={t("arSubjectPlaceholder")}
            data-ar-field="subject"
            onChange={(_, d) => set({ subject: d.value })}
          />
        </Field>
        <Field label={t("arMessage")} validationState={shown(errors.message) ? "error" : "none"} validationMessage={shown(errors.message)}>
          <Textarea
            ref={fieldRef("message") as React.Ref<HTMLTextAreaElement>}
            value={form.message}
            dir="auto"
            rows={6}
            resize="vertical"
            disabled={off}
            placeholder={t("arMessagePlaceholder")}
            data-ar-field="message"
            onChange={(_, d) => set({ message: d.value })}
          />
        </Field>
        <Field
          label={t("arDays")}
          hint={t("arDaysHint")}
          validationState={shown(errors.days) ? "error" : "none"}
          validationMessage={shown(errors.days, limits)}
        >
          <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
            <Button
              icon={<Subtract20Regular />}
              aria-label={t("arDaysDown")}
              title={t("arDaysDown")}
              tabIndex={-1}
              disabled={off || form.days <= MIN_DAYS}
              data-ar-days-down=""
              onClick={() => setDays(Math.max(MIN_DAYS, Math.min(MAX_DAYS, form.days - 1)))}
            />
            <Input
              ref={fieldRef("days") as React.Ref<HTMLInputElement>}
              value={daysText}
              inputMode="numeric"
              disabled={off}
              data-ar-field="days"
              style={{ width: 80 }}
              onChange={(_, d) => {
                setDaysText(d.value);
                set({ days: parseDigits(d.value) ?? 0 });
              }}
            />
            <Button
              icon={<Add20Regular />}
              aria-label={t("arDaysUp")}
              title={t("arDaysUp")}
              tabIndex={-1}
              disabled={off || form.days >= MAX_DAYS}
              data-ar-days-up=""
              onClick={() => setDays(Math.min(MAX_DAYS, Math.max(MIN_DAYS, form.days + 1)))}
            />
          </div>
        </Field>
      </div>
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
        <Button appearance="primary" disabledFocusable={saving} data-ar-save="" onClick={() => void save()}>
          {t("save")}
        </Button>
        <Button disabledFocusable={saving} data-ar-cancel="" onClick={() => !saving && onCancel()}>
          {t("cancel")}
        </Button>
      </div>
    </>
  );
}

/** The line over the message list while the current account's automatic reply is on. */
export function AutoReplyBanner() {
  const store = useStore();
  const { t, lang } = useT();
  const accountId = useMail((s) => s.current?.accountId ?? null);
  const email = useMail((s) => s.accounts.find((a) => a.id === accountId)?.email);
  const result = useMail((s) => (accountId ? s.mailRules[accountId] : undefined));
  const hasResult = result !== undefined;
  const [busy, setBusy] = useState(false);
  const asked = useRef(new Set<string>());

  useEffect(() => {
    if (!accountId || hasResult || asked.current.has(accountId)) return;
    asked.current.add(accountId);
    store.loadMailRules(accountId).catch(() => undefined);
  }, [store, accountId, hasResult]);

  const shown = bannerState(result);
  if (!accountId || !shown) return null;
  const text =
    shown.kind === "from"
      ? `${t("arBarOn")} · ${t("arBarFrom", { date: dayDate(shown.date, lang) })}`
      : shown.kind === "until"
        ? `${t("arBarOn")} · ${t("arBarUntil", { date: dayDate(shown.date, lang) })}`
        : t("arBarOn");

  const turnOff = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const fresh = await store.loadMailRules(accountId);
      if (fresh.supported && fresh.rules.autoReply?.enabled) {
        await store.saveMailRules(accountId, { ...fresh.rules, autoReply: { ...fresh.rules.autoReply, enabled: false } });
      }
      showToast({ intent: "success", title: t("arTurnedOff") });
    } catch (failure) {
      showToast({ intent: "error", title: errorText(failure, t) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div
      data-auto-reply-banner=""
      style={{
        display: "flex",
        alignItems: "center",
        gap: 8,
        padding: "8px 12px",
        background: tokens.colorPaletteYellowBackground1,
        borderBottom: `1px solid ${tokens.colorNeutralStroke2}`,
      }}
    >
      <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
        <Text weight="semibold" data-ar-banner-text="">
          {text}
        </Text>
        {email && (
          <Text size={200} style={{ color: tokens.colorNeutralForeground3 }}>
            {isolateLtr(email)}
          </Text>
        )}
      </div>
      <Button size="small" disabledFocusable={busy} data-ar-banner-edit="" onClick={() => !busy && store.openAutoReply(accountId)}>
        {t("arBarEdit")}
      </Button>
      <Button size="small" disabledFocusable={busy} data-ar-banner-off="" onClick={() => void turnOff()}>
        {t("arBarTurnOff")}
      </Button>
    </div>
  );
}
