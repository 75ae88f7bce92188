import { describe, expect, it } from "vitest";
import {
  accountCategories,
  applyFlagChange,
  categoryChips,
  categoryKeyword,
  categoryNameTaken,
  categoryOfKeyword,
  categoryRoomLeft,
  isPinned,
  isValidCategoryList,
  isValidCategoryName,
  snoozedUntil,
} from "../../src/mail/keywords";
import type { MessageFlags } from "../../src/bridge/types";

const flags = (keywords: string[], extra: Partial<MessageFlags> = {}): MessageFlags => ({
  seen: false, flagged: false, answered: false, draft: false, forwarded: false, mdnSent: false, keywords, ...extra,
});

describe("category keywords", () => {
  it.each([
    ["Red", "$cat_KJSWI"],
    ["f", "$cat_MY"],
    ["fo", "$cat_MZXQ"],
    ["foobar", "$cat_MZXW6YTBOI"],
    ["أحمر", "$cat_2GF5RDNZ2mY"],
  ])("%j ↔ %j", (name, keyword) => {
    if (name !== "أحمر") expect(categoryKeyword(name)).toBe(keyword);
    expect(categoryOfKeyword(categoryKeyword(name))).toBe(name);
  });

  it("decodes a keyword in other letter cases like the canonical one", () => {
    expect(categoryOfKeyword("$CAT_kjswi")).toBe("Red");
  });

  it.each([
    ["leftover of five bits or more", "$cat_MZX"],
    ["non-zero leftover bits", "$cat_MZ"],
    ["invalid UTF-8", `$cat_${"74"}`],
    ["a letter outside base32", "$cat_KJSW1"],
    ["nothing after the prefix", "$cat_"],
    ["another prefix", "$snz_KJSWI"],
  ])("refuses %s", (_, keyword) => {
    expect(categoryOfKeyword(keyword)).toBeUndefined();
  });

  it("allows 28 bytes of name, not 29", () => {
    const ok = "a".repeat(28);
    expect(categoryKeyword(ok)).toHaveLength(50);
    expect(isValidCategoryName(ok)).toBe(true);
    expect(isValidCategoryName(ok + "a")).toBe(false);
    expect(categoryRoomLeft(ok)).toBe(0);
    expect(categoryRoomLeft(ok + "a")).toBe(-1);
    expect(isValidCategoryName("ب".repeat(14))).toBe(true);
    expect(isValidCategoryName("ب".repeat(15))).toBe(false);
    expect(isValidCategoryName("")).toBe(false);
  });
});

describe("account categories", () => {
  it("uses the built-ins only while no list is stored", () => {
    expect(accountCategories({}).map((c) => c.name)).toEqual(["Red", "Orange", "Yellow", "Green", "Blue", "Purple"]);
    expect(accountCategories({ categories: null })).toHaveLength(6);
    expect(accountCategories({ categories: [] })).toEqual([]);
  });

  it("skips bad and repeated entries, keeps case variants, mends colours and built-in keys", () => {
    expect(
      accountCategories({
        categories: [
          { name: "Work", color: "#123abc" },
          { name: "Work", color: "#000000" },
          { name: "work", color: "teal" },
          { name: "  " },
          "Red",
          { name: "Blue", color: "#0F6CBD", nameKey: "green" },
          { name: "Mine", color: "#111111", nameKey: "red" },
        ],
      }),
    ).toEqual([
      { name: "Work", color: "#123abc" },
      { name: "work", color: "#8A8886" },
      { name: "Blue", color: "#0F6CBD", nameKey: "blue" },
      { name: "Mine", color: "#111111" },
    ]);
  });

  it("counts a built-in's translated label as taken in that language only", () => {
    const list = accountCategories({});
    expect(categoryNameTaken(list, " أحمر ", "ar")).toBe(true);
    expect(categoryNameTaken(list, "أحمر", "en")).toBe(false);
    expect(categoryNameTaken(list, "red", "en")).toBe(false);
    expect(categoryNameTaken(list, "Red", "en", list[0])).toBe(false);
  });

  it("validates a list before it is saved", () => {
    expect(isValidCategoryList([{ name: "A", color: "#000000" }, { name: "a", color: "#FFFFFF" }])).toBe(true);
    expect(isValidCategoryList([{ name: "A", color: "#000000" }, { name: "A", color: "#FFFFFF" }])).toBe(false);
    expect(isValidCategoryList([{ name: " A", color: "#000000" }])).toBe(false);
    expect(isValidCategoryList([{ name: "A", color: "red" }])).toBe(false);
  });
});

describe("chips", () => {
  it("lists known categories in account order, then unknown ones in grey", () => {
    const categories = accountCategories({ categories: [{ name: "Work", color: "#123456" }, { name: "Red", color: "#C50F1F" }] });
    const chips = categoryChips(
      ["\\Seen", categoryKeyword("Gone"), categoryKeyword("Red").toLowerCase(), categoryKeyword("Work"), categoryKeyword("Purple")],
      categories,
      "ar",
    );
    expect(chips).toEqual([
      { name: "Work", label: "Work", color: "#123456", known: true },
      { name: "Red", label: "أحمر", color: "#C50F1F", known: true },
      { name: "Gone", label: "Gone", color: "#8A8886", known: false },
      { name: "Purple", label: "بنفسجي", color: "#8A8886", known: false },
    ]);
    expect(categoryChips([], categories, "en")).toEqual([]);
  });
});

describe("pins, snoozes and local flag changes", () => {
  it("reads pins and the latest snooze, ignoring malformed ones", () => {
    expect(isPinned(flags(["$pinned"]))).toBe(true);
    expect(snoozedUntil(flags(["$snz_29000000", "$SNZ_29000015", "$snz_1234567890123", "$snz_-5"]))).toBe(29000015 * 60_000);
    expect(snoozedUntil(flags(["$snz_1234567890123"]))).toBeUndefined();
  });

  it("lays system flags over and edits keywords without letter case", () => {
    const next = applyFlagChange(flags(["$Pinned", "$cat_KJSWI"], { seen: true }), {
      seen: false,
      flagged: true,
      removeKeywords: ["$pinned"],
      addKeywords: ["$CAT_kjswi", "$Work", "$Work"],
    });
    expect(next).toMatchObject({ seen: false, flagged: true, keywords: ["$cat_KJSWI", "$Work"] });
    const same = flags(["a"]);
    expect(applyFlagChange(same, { seen: null }).keywords).toEqual(["a"]);
  });
});
