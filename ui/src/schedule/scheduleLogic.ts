// The times offered for sending later and for snoozing, and the check of a
// date and time the user picked. All of it works in the local time zone; the
// callers hand the chosen instant on as RFC 3339 text in UTC.
import type { TextKey } from "../texts/en";
import type { DateTimeProblem } from "../ui/DateTimeFields";
import {
  atLeastOneMinuteAhead,
  combineDateTime,
  isoDateOf,
  nextMondayMorning,
  tomorrowMorning,
} from "../format/dateTime";

const QUARTER_HOUR_MS = 900_000;
const LATER_TODAY_MS = 10_800_000;

/** Up to the next multiple of 15 minutes since 1970; an exact multiple stays. */
export function roundUpToQuarterHour(time: Date): Date {
  return new Date(Math.ceil(time.getTime() / QUARTER_HOUR_MS) * QUARTER_HOUR_MS);
}

/** Weekdays as `Date.getDay` counts them: 0 = Sunday … 6 = Saturday. */
interface SnoozeWeek {
  weekendPick: number;
  weekend: readonly number[];
  weekStarts: number;
}

const SNOOZE_WEEKS: Record<"ar" | "en", SnoozeWeek> = {
  ar: { weekendPick: 5, weekend: [5, 6], weekStarts: 0 },
  en: { weekendPick: 6, weekend: [6, 0], weekStarts: 1 },
};

/** 08:00 of the next such weekday; a week ahead when today is that day. */
function nextWeekdayMorning(now: Date, weekday: number): Date {
  const ahead = (weekday - now.getDay() + 7) % 7 || 7;
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + ahead, 8, 0, 0, 0);
}

export type SnoozePresetId = "laterToday" | "tomorrow" | "weekend" | "nextWeek";

export interface SnoozePreset {
  id: SnoozePresetId;
  when: Date;
}

export const SNOOZE_PRESET_LABELS: Record<SnoozePresetId, TextKey> = {
  laterToday: "snoozeLaterToday",
  tomorrow: "snoozeTomorrow",
  weekend: "snoozeWeekend",
  nextWeek: "snoozeNextWeek",
};

export function snoozePresets(now: Date, lang: string): SnoozePreset[] {
  const week = SNOOZE_WEEKS[lang === "ar" ? "ar" : "en"];
  const out: SnoozePreset[] = [];
  const later = roundUpToQuarterHour(new Date(now.getTime() + LATER_TODAY_MS));
  if (later.getFullYear() === now.getFullYear() && later.getMonth() === now.getMonth() && later.getDate() === now.getDate()) {
    out.push({ id: "laterToday", when: later });
  }
  const tomorrow = tomorrowMorning(now);
  out.push({ id: "tomorrow", when: tomorrow });
  const weekend = nextWeekdayMorning(now, week.weekendPick);
  if (!week.weekend.includes(now.getDay()) && weekend.getTime() !== tomorrow.getTime()) {
    out.push({ id: "weekend", when: weekend });
  }
  out.push({ id: "nextWeek", when: nextWeekdayMorning(now, week.weekStarts) });
  return out;
}

/** The two fixed choices of the send-later dialog, computed once when it opens. */
export function sendLaterPresets(now: Date): { tomorrow: Date; monday: Date } {
  return { tomorrow: tomorrowMorning(now), monday: nextMondayMorning(now) };
}

/** The first thing wrong with a picked date and time, or nothing when it is a usable future instant. */
export function checkDateTime(
  date: string,
  time: string,
  dateUnreadable: boolean,
  timeUnreadable: boolean,
  now: Date,
): DateTimeProblem | undefined {
  if (dateUnreadable) return { field: "day", message: "dateInvalid" };
  if (!date) return { field: "day", message: "sendLaterNeedDate" };
  if (date < isoDateOf(now)) return { field: "day", message: "sendLaterPastDate" };
  if (timeUnreadable) return { field: "time", message: "timeInvalid" };
  if (!time) return { field: "time", message: "sendLaterNeedTime" };
  const point = combineDateTime(date, time);
  if (!point || !atLeastOneMinuteAhead(point, now)) return { field: "time", message: "sendLaterPast" };
  return undefined;
}
