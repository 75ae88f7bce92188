import { describe, expect, it } from "vitest";
import { checkboxesShown, criteriaChips, dragPayload, groupKeys, headingStarts, nearEnd, nextListWidth } from "../../../src/mail/list/listLogic";
import { threadMessages } from "../../../src/mail/list/threading";
import { textsFor } from "../../../src/texts/translate";
import { message } from "../../mailFixtures";

const t = textsFor("en");

describe("date headings", () => {
  // Monday 9 March 2026, noon local time
  const monday = new Date(2026, 2, 9, 12);
  const at = (y: number, m: number, d: number) => new Date(y, m, d, 10).toISOString();

  it("puts a pinned message of last year under Pinned and starts a new heading after it", () => {
    const rows = [
      { kind: "flat" as const, message: message(1, { date: at(2025, 5, 1), keywords: ["$Pinned"] }) },
      { kind: "flat" as const, message: message(2, { date: at(2026, 2, 9) }) },
      { kind: "flat" as const, message: message(3, { date: at(2026, 2, 9) }) },
    ];
    const keys = groupKeys(rows, false, monday);
    expect(keys).toEqual(["groupPinned", "groupToday", "groupToday"]);
    expect(headingStarts(keys)).toEqual([true, true, false]);
    expect(groupKeys(rows, true, monday)[0]).toBe("groupOlder");
  });

  it.each([
    ["Sunday", at(2026, 2, 8), "groupYesterday"],
    ["the Saturday before", at(2026, 2, 7), "groupLastWeek"],
  ])("on a Monday a message from %s is %s", (_n, date, key) => {
    expect(groupKeys([{ kind: "flat", message: message(1, { date }) }], false, monday)).toEqual([key]);
  });

  it("keeps child rows in their conversation's group", () => {
    const [thread] = threadMessages([message(2, { inReplyTo: "m1@x", date: at(2026, 2, 9) }), message(1, { date: at(2026, 1, 1) })]);
    const rows = [{ kind: "thread" as const, thread }, ...thread.messages.map((m) => ({ kind: "message" as const, thread, message: m }))];
    expect(groupKeys(rows, false, monday)).toEqual(["groupToday", "groupToday", "groupToday"]);
  });
});

describe("drag payloads", () => {
  const current = { accountId: "a1", folder: "INBOX" };
  const sel = [{ folder: "INBOX", uid: 1 }, { folder: "INBOX", uid: 2 }, { folder: "Sent", uid: 9 }];
  it("refuses during a search and without a folder", () => {
    const row = { kind: "flat" as const, message: message(1) };
    expect(dragPayload(row, current, true, sel)).toBeNull();
    expect(dragPayload(row, null, false, sel)).toBeNull();
  });
  it.each([
    ["a selected row drags the selection of this folder", 1, [1, 2]],
    ["an unselected row drags itself alone", 5, [5]],
  ])("%s", (_n, uid, uids) => {
    expect(dragPayload({ kind: "flat", message: message(uid) }, current, false, sel)).toEqual({ accountId: "a1", folder: "INBOX", uids });
  });
  it("a conversation not wholly selected drags all its messages", () => {
    const [thread] = threadMessages([message(7, { inReplyTo: "m6@x" }), message(6)]);
    expect(dragPayload({ kind: "thread", thread }, current, false, sel)!.uids.sort()).toEqual([6, 7]);
  });
});

describe("list geometry", () => {
  it.each([
    ["ltr", 400, 100, 250, 550],
    ["rtl", 400, 100, 250, 300],
    ["ltr", 400, 100, -500, 300],
    ["rtl", 400, 500, -500, 720],
  ] as const)("in %s a drag from %i px by %i to %i gives %i", (dir, width, x0, x1, out) => {
    expect(nextListWidth(width, x0, x1, dir)).toBe(out);
  });
  it("asks for the next page within 400 px of the end", () => {
    expect(nearEnd(1000, 500, 1899)).toBe(true);
    expect(nearEnd(1000, 500, 1900)).toBe(false);
  });
  it.each([
    ["flat, one selected and none open", false, 1, false, 0, false, true],
    ["flat, one selected and open", false, 1, true, 0, false, false],
    ["flat, two selected", false, 2, true, 0, false, true],
    ["threads, two whole conversations", true, 4, true, 2, true, true],
    ["threads, selection and no conversation open", true, 1, false, 0, false, true],
    ["threads, one open conversation", true, 3, true, 1, true, false],
  ])("check boxes: %s", (_n, threaded, count, open, whole, conv, shown) => {
    const selected = Array.from({ length: count }, (_, i) => ({ folder: "INBOX", uid: i }));
    expect(checkboxesShown(threaded, selected, open, whole, conv)).toBe(shown);
  });
});

describe("search chips", () => {
  it("formats dates and isolates Latin text in Arabic", () => {
    const ar = textsFor("ar");
    const chips = criteriaChips({ from: "ali", since: "2026-03-10", unread: true }, ar, "ar");
    expect(chips.map((c) => c.name)).toEqual(["from", "since", "unread"]);
    expect(chips[0].text).toContain("\u2066ali\u2069");
    expect(chips[1].text).not.toContain("2026-03-10");
    expect(criteriaChips({ subject: "offer" }, t, "en")[0].text).toBe("Subject: offer");
  });
});
