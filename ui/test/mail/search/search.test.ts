import { beforeEach, describe, expect, it } from "vitest";
import {
  activeCriteria,
  formatSearchText,
  hasSearchContent,
  isSearchDate,
  parseSearchText,
  unknownSearchFilters,
  withoutCriterion,
  type NormalQuery,
} from "../../../src/mail/search/search";

beforeEach(() => localStorage.clear());

describe("parsing", () => {
  it.each<[string, NormalQuery]>([
    ['from:anna subject:"weekly report" budget', { text: "budget", from: "anna", subject: "weekly report" }],
    ["من:أحمد is:unread", { text: "", from: "أحمد", unread: true }],
    ["from:a from:b", { text: "", from: "b" }],
    ["from: hello", { text: "hello" }],
    ["IS:UNREAD Has:Attachment", { text: "", unread: true, hasAttachments: true }],
    ["تحتوي على مرفقات", { text: "", hasAttachments: true }],
    ["is:غير مقروءة", { text: "", unread: true }],
    ["الى:سارة قبل:2026-03-01 بعد:2026-01-01", { text: "", to: "سارة", before: "2026-03-01", since: "2026-01-01" }],
    ["إلى:x", { text: "", to: "x" }],
    ["is:urgent", { text: "is:urgent" }],
    ['"is:urgent"', { text: "is:urgent" }],
    ['"a \\"b\\" c', { text: 'a "b" c' }],
    ["\u200Ffrom:\u2066a b\u2069", { text: "b", from: "a" }],
    ["  many   spaces\there ", { text: "many spaces here" }],
    ["since:2026-02-30", { text: "", since: "2026-02-30" }],
  ])("%j", (text, query) => {
    expect(parseSearchText(text)).toEqual(query);
  });

  it("reports unknown filters outside quotes, once each, as typed", () => {
    expect(unknownSearchFilters('is:urgent "is:quoted" Has:foo is:urgent is:unread is: has:')).toEqual(["is:urgent", "Has:foo"]);
    expect(unknownSearchFilters("is:غير مقروءة")).toEqual([]);
  });
});

describe("formatting", () => {
  const queries: NormalQuery[] = [
    { text: "budget", from: "anna", subject: "weekly report" },
    { text: "", from: "أحمد", unread: true },
    { text: "from:x is:unread مرفقات", flagged: true },
    { text: "غير مقروءة تحتوي على مرفقات" },
    { text: 'say "hi" \\ ok', to: 'a "b" \\c', hasAttachments: true },
    { text: "", from: "ali@example.com", to: "Sara Ahmed", body: "عرض سعر", since: "2026-01-01", before: "2026-02-01" },
    { text: "is:غير مقروءة" },
  ];

  it.each(queries)("round-trips %j in both languages", (query) => {
    for (const lang of ["en", "ar"] as const) {
      expect(parseSearchText(formatSearchText(query, lang))).toEqual(query);
    }
  });

  it("writes canonical words of the language", () => {
    const q: NormalQuery = { text: "", from: "أحمد", unread: true, flagged: true, hasAttachments: true };
    expect(formatSearchText(q, "en")).toBe("from:أحمد has:attachment is:unread is:flagged");
    expect(formatSearchText(q, "ar")).toBe("من:أحمد مرفقات غير\u00A0مقروءة معلمة");
  });

  it("isolates and quotes a Latin value with a space in Arabic", () => {
    expect(formatSearchText({ text: "", to: "Sara Ahmed" }, "ar")).toBe('إلى:\u2066"Sara Ahmed"\u2069');
    expect(formatSearchText({ text: "is:urgent" }, "en")).toBe("is:urgent");
    expect(formatSearchText({ text: "from:x" }, "en")).toBe('"from:x"');
  });
});

describe("criteria", () => {
  it("lists, removes and judges criteria", () => {
    const q = parseSearchText("x from:a is:flagged before:1899-12-31");
    expect(activeCriteria(q)).toEqual(["from", "before", "flagged"]);
    expect(withoutCriterion(q, "from")).toEqual({ text: "x", before: "1899-12-31", flagged: true });
    expect(hasSearchContent({ text: "  " })).toBe(false);
    expect(hasSearchContent({ text: "", unread: true })).toBe(true);
    expect(isSearchDate(q.before)).toBe(false);
    expect(isSearchDate("2026-02-30")).toBe(false);
    expect(isSearchDate("2026-02-28")).toBe(true);
  });
});
