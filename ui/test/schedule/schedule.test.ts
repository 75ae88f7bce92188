// Preset times and the date-time check, in a time zone with daylight saving.
import { afterAll, describe, expect, it } from "vitest";
import { combineDateTime, isoDateOf, timeOfDay } from "../../src/format/dateTime";
import { checkDateTime, roundUpToQuarterHour, sendLaterPresets, snoozePresets } from "../../src/schedule/scheduleLogic";

// set before the tables below are built, at collection
// the interface's own type set has no Node types; the test runner is Node
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const zoneBefore = env.TZ;
env.TZ = "Europe/Berlin";
afterAll(() => {
  if (zoneBefore === undefined) delete env.TZ;
  else env.TZ = zoneBefore;
});

/** A local time, "YYYY-MM-DD HH:MM". */
const at = (text: string) => {
  const [d, t] = text.split(" ");
  return combineDateTime(d, t)!;
};
const local = (d: Date) => `${isoDateOf(d)} ${timeOfDay(d)}`;

// 16 December 2026 is a Wednesday.
describe("snooze presets", () => {
  it.each([
    ["Wednesday 21:50, en: later today would fall on Thursday", "2026-12-16 21:50", "en", [["tomorrow", "2026-12-17 08:00"], ["weekend", "2026-12-19 08:00"], ["nextWeek", "2026-12-21 08:00"]]],
    ["Wednesday 14:05, en: later today is 17:15", "2026-12-16 14:05", "en", [["laterToday", "2026-12-16 17:15"], ["tomorrow", "2026-12-17 08:00"], ["weekend", "2026-12-19 08:00"], ["nextWeek", "2026-12-21 08:00"]]],
    ["Thursday, en: the weekend is Saturday", "2026-12-17 09:00", "en", [["laterToday", "2026-12-17 12:00"], ["tomorrow", "2026-12-18 08:00"], ["weekend", "2026-12-19 08:00"], ["nextWeek", "2026-12-21 08:00"]]],
    ["Friday, en: Saturday morning is tomorrow morning", "2026-12-18 09:00", "en", [["laterToday", "2026-12-18 12:00"], ["tomorrow", "2026-12-19 08:00"], ["nextWeek", "2026-12-21 08:00"]]],
    ["Saturday, en: no weekend on a weekend day", "2026-12-19 09:00", "en", [["laterToday", "2026-12-19 12:00"], ["tomorrow", "2026-12-20 08:00"], ["nextWeek", "2026-12-21 08:00"]]],
    ["Monday, en: next week is the Monday after", "2026-12-21 09:00", "en", [["laterToday", "2026-12-21 12:00"], ["tomorrow", "2026-12-22 08:00"], ["weekend", "2026-12-26 08:00"], ["nextWeek", "2026-12-28 08:00"]]],
    ["Wednesday, ar: Friday and Sunday", "2026-12-16 09:00", "ar", [["laterToday", "2026-12-16 12:00"], ["tomorrow", "2026-12-17 08:00"], ["weekend", "2026-12-18 08:00"], ["nextWeek", "2026-12-20 08:00"]]],
    ["Thursday, ar: Friday morning is tomorrow morning", "2026-12-17 09:00", "ar", [["laterToday", "2026-12-17 12:00"], ["tomorrow", "2026-12-18 08:00"], ["nextWeek", "2026-12-20 08:00"]]],
    ["Saturday, ar: a weekend day", "2026-12-19 09:00", "ar", [["laterToday", "2026-12-19 12:00"], ["tomorrow", "2026-12-20 08:00"], ["nextWeek", "2026-12-20 08:00"]]],
    ["Saturday before the clocks go forward: tomorrow is still 08:00 local", "2026-03-28 20:00", "en", [["laterToday", "2026-03-28 23:00"], ["tomorrow", "2026-03-29 08:00"], ["nextWeek", "2026-03-30 08:00"]]],
  ])("%s", (_name, now, lang, expected) => {
    expect(snoozePresets(at(now), lang).map((p) => [p.id, local(p.when)])).toEqual(expected);
  });

  it("rounds up to the quarter hour and keeps an exact quarter", () => {
    expect(local(roundUpToQuarterHour(at("2026-12-16 10:07")))).toBe("2026-12-16 10:15");
    expect(local(roundUpToQuarterHour(new Date(at("2026-12-16 10:15").getTime() + 1)))).toBe("2026-12-16 10:30");
    expect(local(roundUpToQuarterHour(at("2026-12-16 10:45")))).toBe("2026-12-16 10:45");
  });
});

describe("send-later presets", () => {
  it.each([
    ["Wednesday", "2026-12-16 15:00", "2026-12-17 08:00", "2026-12-21 08:00"],
    ["Monday: the Monday a week later", "2026-12-21 07:00", "2026-12-22 08:00", "2026-12-28 08:00"],
    ["Sunday", "2026-12-20 23:30", "2026-12-21 08:00", "2026-12-21 08:00"],
  ])("%s", (_name, now, tomorrow, monday) => {
    const p = sendLaterPresets(at(now));
    expect([local(p.tomorrow), local(p.monday)]).toEqual([tomorrow, monday]);
  });
});

describe("checking a picked date and time", () => {
  const now = at("2026-12-16 09:59");
  const thirtySecondsBefore = new Date(at("2026-12-16 10:00").getTime() - 30_000);
  it.each([
    ["an unreadable date wins over everything", "", "", true, true, now, { field: "day", message: "dateInvalid" }],
    ["no date", "", "08:00", false, false, now, { field: "day", message: "sendLaterNeedDate" }],
    ["a date before today", "2026-12-15", "", false, true, now, { field: "day", message: "sendLaterPastDate" }],
    ["an unreadable time", "2026-12-16", "", false, true, now, { field: "time", message: "timeInvalid" }],
    ["no time", "2026-12-16", "", false, false, now, { field: "time", message: "sendLaterNeedTime" }],
    ["30 seconds ahead", "2026-12-16", "10:00", false, false, thirtySecondsBefore, { field: "time", message: "sendLaterPast" }],
    ["earlier today", "2026-12-16", "08:00", false, false, now, { field: "time", message: "sendLaterPast" }],
    ["a local time the clock skips", "2027-03-28", "02:30", false, false, now, { field: "time", message: "sendLaterPast" }],
    ["a minute ahead", "2026-12-16", "10:00", false, false, now, undefined],
    ["today is allowed", "2026-12-16", "23:30", false, false, now, undefined],
  ])("%s", (_name, date, time, dateBad, timeBad, when, expected) => {
    expect(checkDateTime(date, time, dateBad, timeBad, when)).toEqual(expected);
  });

  it("hands on UTC text that reads back as the same local time across the change to summer time", () => {
    const winter = combineDateTime("2026-03-28", "08:00")!.toISOString();
    const summer = combineDateTime("2026-03-29", "08:00")!.toISOString();
    expect([winter, summer]).toEqual(["2026-03-28T07:00:00.000Z", "2026-03-29T06:00:00.000Z"]);
    expect([new Date(winter), new Date(summer)].map(local)).toEqual(["2026-03-28 08:00", "2026-03-29 08:00"]);
  });
});
