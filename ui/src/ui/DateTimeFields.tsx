import { useEffect, useRef, useState, type ComponentProps, type KeyboardEvent } from "react";
import {
  Button,
  Combobox,
  Field,
  Input,
  Option,
  Popover,
  PopoverSurface,
  PopoverTrigger,
  tokens,
} from "@fluentui/react-components";
import { CalendarRegular, ChevronLeftRegular, ChevronRightRegular } from "@fluentui/react-icons";
import {
  formatDateLong,
  formatTimeValue,
  isoDateOf,
  monthGrid,
  monthTitle,
  parseTypedDate,
  parseTypedTime,
  stepMonth,
  timeOptions,
  weekdayNames,
} from "../format/dateTime";
import { localNumber } from "../format/format";
import type { Translate } from "../texts/translate";
import { Tip } from "./common";
import type { TextKey } from "../texts/en";

type FieldProps = Omit<ComponentProps<typeof Input>, "value" | "onChange" | "defaultValue">;

/** What is wrong with a picked date and time, and which of the two fields shows it. */
export interface DateTimeProblem {
  field: "day" | "time";
  message: TextKey;
}

export interface DateFieldProps {
  value: string;
  onChange: (value: string) => void;
  onInvalid?: (invalid: boolean) => void;
  min?: string;
  max?: string;
  lang: string;
  t: Translate;
  fieldProps?: FieldProps;
}

function monthOf(value: string): { year: number; month: number } | undefined {
  const m = /^(\d{4})-(\d{2})-\d{2}$/.exec(value);
  return m ? { year: Number(m[1]), month: Number(m[2]) } : undefined;
}

/** The month the calendar opens on: the typed date's, the value's, the earliest day's when later than today, else this month. */
export function calendarStartMonth(typed: string, lang: string, value: string, min: string | undefined, today: Date = new Date()) {
  const todayValue = isoDateOf(today);
  return (
    monthOf(parseTypedDate(typed, lang)) ??
    monthOf(value) ??
    (min && min > todayValue ? monthOf(min) : undefined) ?? { year: today.getFullYear(), month: today.getMonth() + 1 }
  );
}

export function DateField({ value, onChange, onInvalid, min, max, lang, t, fieldProps }: DateFieldProps) {
  const [text, setText] = useState(() => (value ? formatDateLong(value, lang) : ""));
  const [typing, setTyping] = useState(false);
  const [open, setOpen] = useState(false);
  const [shown, setShown] = useState(() => calendarStartMonth("", lang, value, min));
  const input = useRef<HTMLInputElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  // The day that holds the grid's one Tab stop; arrow keys move it.
  const [focusDay, setFocusDay] = useState<string | null>(null);
  const moved = useRef(false);

  // Not on the end of the typing: a text that cannot be read stays for the user to mend.
  useEffect(() => {
    if (!typing) setText(value ? formatDateLong(value, lang) : "");
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the end of the typing leaves the text as typed
  }, [value, lang]);

  useEffect(() => {
    if (!moved.current || !focusDay) return;
    moved.current = false;
    grid.current?.querySelector<HTMLElement>(`[data-pevo-day="${focusDay}"]`)?.focus();
  }, [focusDay, shown]);

  const choose = (day: string) => {
    setText(formatDateLong(day, lang));
    onChange(day);
    onInvalid?.(false);
    setOpen(false);
    input.current?.focus();
  };

  const today = isoDateOf(new Date());
  const rtl = lang === "ar";
  const longNames = weekdayNames(lang, "long");
  const title = monthTitle(shown.year, shown.month, lang);
  const cells = monthGrid(shown.year, shown.month, lang);
  const inShown = (day: string | null) => !!day && cells.some((w) => w.some((c) => c.inMonth && c.value === day));
  const tabDay = inShown(focusDay)
    ? focusDay!
    : inShown(value)
      ? value
      : inShown(today)
        ? today
        : `${shown.year}-${String(shown.month).padStart(2, "0")}-01`;

  /** Arrow keys move through the days in the reading direction, a week up or down; the month follows. */
  const onGridKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const steps: Record<string, number> = { ArrowLeft: rtl ? 1 : -1, ArrowRight: rtl ? -1 : 1, ArrowUp: -7, ArrowDown: 7 };
    const by = steps[e.key];
    if (by === undefined) return;
    e.preventDefault();
    const [y, m, d] = tabDay.split("-").map(Number);
    const next = isoDateOf(new Date(y, m - 1, d + by, 12));
    const [ny, nm] = next.split("-").map(Number);
    if (ny !== shown.year || nm !== shown.month) setShown({ year: ny, month: nm });
    moved.current = true;
    setFocusDay(next);
  };

  return (
    <Input
      {...fieldProps}
      ref={input}
      // minWidth 0: without it the field keeps the width of its text box and
      // its calendar button and spills out of a narrow column (the two date
      // fields side by side in the search panel).
      style={{ width: "100%", minWidth: 0, ...(fieldProps?.style ?? {}) }}
      value={text}
      dir="auto"
      autoComplete="off"
      placeholder={t("datePlaceholder")}
      onFocus={() => setTyping(true)}
      onChange={(_, data) => {
        setText(data.value);
        const read = parseTypedDate(data.value, lang);
        onChange(read);
        onInvalid?.(data.value.trim() !== "" && read === "");
      }}
      onBlur={() => {
        setTyping(false);
        const read = parseTypedDate(text, lang);
        if (read) setText(formatDateLong(read, lang));
      }}
      contentAfter={
        <Popover
          open={open}
          positioning="below-end"
          onOpenChange={(_, data) => {
            if (data.open) setShown(calendarStartMonth(text, lang, value, min));
            setOpen(data.open);
          }}
        >
          <PopoverTrigger disableButtonEnhancement>
            <Button appearance="transparent" size="small" icon={<CalendarRegular />} aria-label={t("pickDate")} />
          </PopoverTrigger>
          <PopoverSurface aria-label={t("pickDate")} style={{ width: 252 }}>
            <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between" }}>
              <Button
                appearance="subtle"
                size="small"
                aria-label={t("calendarPrev")}
                icon={rtl ? <ChevronRightRegular /> : <ChevronLeftRegular />}
                onClick={() => setShown(stepMonth(shown.year, shown.month, -1))}
              />
              <span aria-live="polite">{title}</span>
              <Button
                appearance="subtle"
                size="small"
                aria-label={t("calendarNext")}
                icon={rtl ? <ChevronLeftRegular /> : <ChevronRightRegular />}
                onClick={() => setShown(stepMonth(shown.year, shown.month, 1))}
              />
            </div>
            <div style={{ display: "grid", gridTemplateColumns: "repeat(7, 1fr)", textAlign: "center" }} aria-hidden>
              {weekdayNames(lang).map((name, i) => (
                <Tip key={i} content={longNames[i]} relationship="description">
                  <span>{name}</span>
                </Tip>
              ))}
            </div>
            <div role="grid" aria-label={title} ref={grid} onKeyDown={onGridKey}>
              {cells.map((week, r) => (
                <div role="row" key={r} style={{ display: "grid", gridTemplateColumns: "repeat(7, 1fr)" }}>
                  {week.map((cell) => {
                    const chosen = cell.value === value;
                    const disabled = (min !== undefined && cell.value < min) || (max !== undefined && cell.value > max);
                    return (
                      <Button
                        key={cell.value}
                        role="gridcell"
                        size="small"
                        appearance={chosen ? "primary" : "subtle"}
                        aria-pressed={chosen}
                        aria-label={formatDateLong(cell.value, lang)}
                        data-pevo-day={cell.value}
                        tabIndex={cell.value === tabDay ? 0 : -1}
                        disabled={disabled}
                        style={{
                          minWidth: 0,
                          opacity: cell.inMonth ? 1 : 0.5,
                          boxShadow:
                            cell.value === today && !chosen ? `inset 0 0 0 1px ${tokens.colorBrandStroke1}` : undefined,
                        }}
                        onClick={() => choose(cell.value)}
                      >
                        {localNumber(cell.day, lang)}
                      </Button>
                    );
                  })}
                </div>
              ))}
            </div>
          </PopoverSurface>
        </Popover>
      }
    />
  );
}

/** The time choices of a field: every step from 00:00, with a value between steps added in order. */
export function timeFieldOptions(value: string, step = 30): string[] {
  const options = timeOptions(step);
  if (value && !options.includes(value)) {
    options.push(value);
    options.sort();
  }
  return options;
}

export interface TimeFieldProps {
  value: string;
  onChange: (value: string) => void;
  onInvalid?: (invalid: boolean) => void;
  step?: number;
  lang: string;
  t: Translate;
  fieldProps?: Omit<ComponentProps<typeof Combobox>, "value" | "onChange">;
}

/** Keys that move through the list: after one, the active option is the user's choice, not the list's guess. */
const LIST_KEYS = new Set(["ArrowDown", "ArrowUp", "PageDown", "PageUp", "Home", "End"]);

/** A key that writes into the box, or Enter ending what was typed: neither opens the list. */
function typingKey(e: KeyboardEvent, typed: boolean): boolean {
  const writes = e.key.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey;
  return writes || (e.key === "Enter" && typed);
}

export function TimeField({ value, onChange, onInvalid, step = 30, lang, t, fieldProps }: TimeFieldProps) {
  const [text, setText] = useState(() => (value ? formatTimeValue(value, lang) : ""));
  const [typing, setTyping] = useState(false);
  // The list makes an option active by itself when it opens; with typed text
  // in the box that option is not a choice, so Tab or Enter keeps the text.
  const typedSinceMove = useRef(false);
  // Typing closes the list: open under the box it covers what comes next (a
  // dialog's buttons), and a click meant for those would land on an option.
  const [open, setOpen] = useState(false);

  // Not on the end of the typing: a text that cannot be read stays for the user to mend.
  useEffect(() => {
    if (!typing) setText(value ? formatTimeValue(value, lang) : "");
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the end of the typing leaves the text as typed
  }, [value, lang]);

  return (
    <Combobox
      {...fieldProps}
      freeform
      style={{ width: "100%" }}
      // The list's own sizing would stretch it to the window's free height and
      // try the sides of the field first; it stays 240 px under (or over) its box.
      positioning={{ position: "below", align: "start", autoSize: false, fallbackPositions: ["above"] }}
      listbox={{ style: { maxHeight: 240, overflowY: "auto" } }}
      value={text}
      dir="auto"
      autoComplete="off"
      placeholder={t("timePlaceholder")}
      // The chevron speaks the interface's language, not the component's own English.
      expandIcon={{ "aria-label": t("timeListOpen") }}
      selectedOptions={value ? [value] : []}
      open={open}
      onOpenChange={(e, data) => {
        if (data.open && "key" in e && typingKey(e as KeyboardEvent, typedSinceMove.current)) return;
        setOpen(data.open);
      }}
      onFocus={() => setTyping(true)}
      onKeyDown={(e) => {
        if (LIST_KEYS.has(e.key)) typedSinceMove.current = false;
      }}
      onChange={(e) => {
        const typed = (e.target as HTMLInputElement).value;
        typedSinceMove.current = true;
        setOpen(false);
        setText(typed);
        const read = parseTypedTime(typed);
        onChange(read);
        onInvalid?.(typed.trim() !== "" && read === "");
      }}
      onBlur={() => {
        setTyping(false);
        const read = parseTypedTime(text);
        if (read) setText(formatTimeValue(read, lang));
      }}
      onOptionSelect={(e, data) => {
        if (!data.optionValue) return;
        if ("key" in e) {
          const key = (e as { key: string }).key;
          if (key === "Tab" || (key === "Enter" && typedSinceMove.current)) return;
        }
        typedSinceMove.current = false;
        setText(formatTimeValue(data.optionValue, lang));
        onChange(data.optionValue);
        onInvalid?.(false);
      }}
    >
      {timeFieldOptions(value, step).map((v) => (
        <Option key={v} value={v} text={formatTimeValue(v, lang)}>
          {formatTimeValue(v, lang)}
        </Option>
      ))}
    </Combobox>
  );
}

export interface DateTimeRowProps {
  date: string;
  onDate: (date: string) => void;
  onDateInvalid: (bad: boolean) => void;
  time: string;
  onTime: (time: string) => void;
  onTimeInvalid: (bad: boolean) => void;
  /** The first day that can be chosen. */
  min: string;
  /** Minutes between the times offered. */
  step: number;
  /** The check's finding, shown under the field it names. */
  problem: DateTimeProblem | undefined;
  lang: string;
  t: Translate;
}

/** A chosen moment: the date and time fields side by side. */
export function DateTimeRow({ date, onDate, onDateInvalid, time, onTime, onTimeInvalid, min, step, problem, lang, t }: DateTimeRowProps) {
  return (
    <div style={{ display: "flex", gap: 12, flexWrap: "wrap" }}>
      <Field
        label={t("sendLaterDate")}
        style={{ flex: "1 1 200px", minWidth: 0 }}
        validationState={problem?.field === "day" ? "error" : "none"}
        validationMessage={problem?.field === "day" ? t(problem.message) : undefined}
        // the day as read, in words: a typed 1/12/2027 is plain to be 12 January or 1 December before it is used
        hint={date ? t("dateReadAs", { date: formatDateLong(date, lang) }) : undefined}
      >
        <DateField value={date} onChange={onDate} onInvalid={onDateInvalid} min={min} lang={lang} t={t} />
      </Field>
      <Field
        label={t("sendLaterTime")}
        // the list of times is never narrower than 250 px: the row wraps rather than scroll
        style={{ flex: "1 1 250px" }}
        validationState={problem?.field === "time" ? "error" : "none"}
        validationMessage={problem?.field === "time" ? t(problem.message) : undefined}
      >
        <TimeField value={time} onChange={onTime} onInvalid={onTimeInvalid} step={step} lang={lang} t={t} />
      </Field>
    </div>
  );
}
