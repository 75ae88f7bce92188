import { describe, expect, it } from "vitest";
import { checkboxesShown, criteriaChips, dragPayload, groupKeys, headingStarts, nearEnd, nextListWidth } from "../src/screens/listLogic";
import { acceptsFolderDrop, folderCount, lastDescendantIndex } from "../src/screens/folderLogic";
import { linkAction } from "../src/screens/BodyFrame";
import { stepRecentOption, unseenAnnouncements } from "../src/screens/Header";
import { attachmentKind, paneMode, unsubscribeLink } from "../src/screens/ReadingPane";
import { displayOrder, senderLabel } from "../src/screens/ConversationView";
import { chipColors, contrast } from "../src/screens/CategoryChips";
import { nextCompact } from "../src/screens/Ribbon";
import { flattenFolderTree } from "../src/format/folderTree";
import { threadMessages } from "../src/mail/threading";
import { textsFor } from "../src/texts/translate";
import { folder, message } from "./mailFixtures";
import { dateErrors, formFromText, panelCriteria } from "../src/screens/SearchPanel";
import { hasSearchContent } from "../src/mail/search";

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

describe("folder pane", () => {
  it.each([
    ["drafts", { total: 4, unread: 1 }, 4],
    ["sent", { total: 4, unread: 1 }, 0],
    ["junk", { total: 4, unread: 1 }, 1],
    [null, { total: 4, unread: 2 }, 2],
  ] as const)("a %s folder counts %o as %i", (role, counts, n) => {
    expect(folderCount({ role, ...counts })).toBe(n);
  });

  const folders = [
    folder("INBOX", "inbox"),
    folder("A"),
    folder("A/x", null, { parent: "A" }),
    folder("A/y", null, { parent: "A" }),
    folder("B"),
    folder("INBOX/Sent", "sent", { parent: "INBOX" }),
  ];
  const rows = flattenFolderTree(folders);

  it("shows a role folder under the inbox at the top level", () => {
    const sent = rows.find((r) => r.folder.path === "INBOX/Sent")!;
    expect(sent.depth).toBe(0);
  });

  it.each([
    ["siblings of one level", { list: "tree", accountId: "a", path: "A" }, { list: "tree", accountId: "a", path: "B" }, true],
    ["another level", { list: "tree", accountId: "a", path: "A/x" }, { list: "tree", accountId: "a", path: "B" }, false],
    ["another account", { list: "tree", accountId: "b", path: "A" }, { list: "tree", accountId: "a", path: "B" }, false],
    ["itself", { list: "tree", accountId: "a", path: "A" }, { list: "tree", accountId: "a", path: "A" }, false],
    ["favourites of two accounts", { list: "favorites", accountId: "b", path: "X" }, { list: "favorites", accountId: "a", path: "B" }, true],
    ["tree onto favourites", { list: "tree", accountId: "a", path: "A" }, { list: "favorites", accountId: "a", path: "B" }, false],
  ] as const)("a folder drop between %s is %s", (_n, dragged, target, ok) => {
    expect(acceptsFolderDrop(dragged, target, rows)).toBe(ok);
  });

  it("draws an after line under the target's last subfolder", () => {
    const at = rows.findIndex((r) => r.folder.path === "A");
    expect(rows[lastDescendantIndex(rows, at)].folder.path).toBe("A/y");
    const b = rows.findIndex((r) => r.folder.path === "B");
    expect(lastDescendantIndex(rows, b)).toBe(b);
  });
});

describe("message body links", () => {
  it.each([
    ["#section", "ignore"],
    ["tel:+9641234", "ignore"],
    ["javascript:alert(1)", "ignore"],
    ["", "ignore"],
    ["HTTPS://example.com", "open"],
    ["http://example.com", "open"],
    ["mailto:ali@example.com", "open"],
  ])("%s is %s", (href, action) => {
    expect(linkAction(href)).toBe(action);
  });
});

describe("reading pane", () => {
  it.each([
    ["application/pdf", "pdf"],
    ["image/png", "img"],
    ["application/x-7z-compressed", "zip"],
    ["application/zip", "zip"],
    ["text/plain", "doc"],
  ])("%s is a %s tile", (type, kind) => {
    expect(attachmentKind(type)).toBe(kind);
  });

  it("takes only a web address from the unsubscribe header", () => {
    expect(unsubscribeLink("<mailto:off@list.example>")).toBeNull();
    expect(unsubscribeLink("<mailto:off@list.example>, <https://list.example/u?id=1>")).toBe("https://list.example/u?id=1");
  });

  const base = { compose: null, openUid: 1, accountKnown: true, conversationSize: 0, selectedCount: 1, detailError: null };
  it.each([
    ["a conversation of one message as a message", { conversationSize: 1 }, "message"],
    ["a conversation of two", { conversationSize: 2 }, "conversation"],
    ["two selected", { openUid: null, selectedCount: 2 }, "multiple"],
    ["a failed load", { detailError: "x" }, "error"],
    ["nothing", { openUid: null, selectedCount: 0 }, "empty"],
  ])("shows %s", (_n, patch, mode) => {
    expect(paneMode({ ...base, ...patch })).toBe(mode);
  });
});

describe("conversation view", () => {
  it("names the user's own messages me and orders by preference", () => {
    expect(senderLabel({ from: { name: "Me", email: "ME@example.com" } }, "me@example.com", "me")).toBe("me");
    expect(senderLabel({ from: null }, "me@example.com", "me")).toBe("?");
    expect(displayOrder([1, 2, 3], "newestOnTop")).toEqual([3, 2, 1]);
    expect(displayOrder([1, 2, 3], "oldestOnTop")).toEqual([1, 2, 3]);
  });
});

describe("header", () => {
  it.each([
    [-1, "ArrowUp", 2],
    [-1, "ArrowDown", 0],
    [2, "ArrowDown", -1],
    [0, "ArrowUp", -1],
  ] as const)("from option %i %s goes to %i", (from, k, to) => {
    expect(stepRecentOption(from, 2, k)).toBe(to);
  });
  it("counts announcements not dismissed", () => {
    const list = [{ id: "1", title: "", body: "" }, { id: "2", title: "", body: "" }, { id: "3", title: "", body: "" }];
    expect(unseenAnnouncements(list, ["2"])).toHaveLength(2);
  });
});

describe("category chips", () => {
  it("tints the dark surface and lightens the text until it reads", () => {
    const c = chipColors("#0F6CBD", true);
    expect(c.background).toBe("#253441");
    const rgb = (h: string) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16)) as [number, number, number];
    expect(contrast(rgb(c.text), rgb(c.background))).toBeGreaterThanOrEqual(4.5);
  });
});

describe("ribbon compact mode", () => {
  it("hides labels on overflow and shows them again at the remembered width", () => {
    let m = nextCompact(false, 0, 900, 800);
    expect(m).toEqual({ compact: true, remembered: 900 });
    m = nextCompact(m.compact, m.remembered, 500, 850);
    expect(m.compact).toBe(true);
    expect(nextCompact(m.compact, m.remembered, 500, 900).compact).toBe(false);
  });
});

describe("search filters panel", () => {
  it("fills the form from the typed text and adds the free words back", () => {
    const form = formFromText("from:ali report", "folder");
    expect(form).toMatchObject({ from: "ali", scope: "folder" });
    const q = panelCriteria("from:ali report", { ...form, unread: true });
    expect(q).toMatchObject({ text: "report", from: "ali", unread: true });
  });

  it.each([
    ["an end before the start", { since: "2026-03-10", before: "2026-03-01" }, { since: false, before: false }, { since: null, before: "advDateOrder" }],
    ["an unreadable start", { since: "", before: "" }, { since: true, before: false }, { since: "dateInvalid", before: null }],
    ["two good dates in order", { since: "2026-03-01", before: "2026-03-10" }, { since: false, before: false }, { since: null, before: null }],
  ])("%s", (_n, dates, invalid, out) => {
    expect(dateErrors(dates, invalid)).toEqual(out);
  });

  it("a form with only the scope has no search content", () => {
    expect(hasSearchContent(panelCriteria("", formFromText("", "folder")))).toBe(false);
  });
});
