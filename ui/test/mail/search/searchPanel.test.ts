import { describe, expect, it } from "vitest";
import { dateErrors, formFromText, panelCriteria } from "../../../src/mail/search/SearchPanel";
import { hasSearchContent } from "../../../src/mail/search/search";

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
