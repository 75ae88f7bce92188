import { beforeEach, describe, expect, it } from "vitest";
import { cleanPrefs, defaultPrefs, loadPrefs, mergePrefs } from "../../src/store/prefs";
import {
  dismissAnnouncements,
  dismissedAnnouncements,
  forgetSearches,
  receiptAnswered,
  recentSearches,
  rememberReceiptAnswered,
  rememberSearch,
} from "../../src/store/storage";

beforeEach(() => localStorage.clear());

describe("loading preferences", () => {
  it("gives all defaults when nothing is stored, or the text is not JSON", () => {
    expect(loadPrefs()).toEqual(defaultPrefs());
    expect(loadPrefs()).toMatchObject({ lang: "ar", theme: "light", undoSendSeconds: 10 });
    localStorage.setItem("ovelta.prefs.v1", "{not json");
    expect(loadPrefs()).toEqual(defaultPrefs());
  });

  it("migrates the older key once, and leaves it when the new key is there", () => {
    localStorage.setItem("narvo.prefs.v1", JSON.stringify({ lang: "en" }));
    expect(loadPrefs().lang).toBe("en");
    expect(localStorage.getItem("ovelta.prefs.v1")).toBe(JSON.stringify({ lang: "en" }));
    expect(localStorage.getItem("narvo.prefs.v1")).toBeNull();

    localStorage.setItem("narvo.prefs.v1", JSON.stringify({ lang: "ar", theme: "dark" }));
    expect(loadPrefs()).toMatchObject({ lang: "en", theme: "light" });
    expect(localStorage.getItem("narvo.prefs.v1")).not.toBeNull();
  });

  it("keeps working when storage refuses writes", () => {
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new Error("QuotaExceededError");
    };
    try {
      const next = mergePrefs(defaultPrefs(), { lang: "en" });
      expect(next.lang).toBe("en");
    } finally {
      Storage.prototype.setItem = setItem;
    }
  });
});

describe("cleaning preferences", () => {
  it.each([
    ["undoSendSeconds 15", { undoSendSeconds: 15 }, { undoSendSeconds: 10 }],
    ["undoSendSeconds '5' as text", { undoSendSeconds: "5" }, { undoSendSeconds: 10 }],
    ["listWidth 1000", { listWidth: 1000 }, { listWidth: 720 }],
    ["listWidth 250", { listWidth: 250 }, { listWidth: 300 }],
    ["listWidth 512.5 kept unrounded", { listWidth: 512.5 }, { listWidth: 512.5 }],
    ["listWidth as text", { listWidth: "500" }, { listWidth: 400 }],
    ["listWidth Infinity", { listWidth: Infinity }, { listWidth: 400 }],
    ["lang French", { lang: "fr", theme: "dark" }, { lang: "ar", theme: "dark" }],
    ["boolean as text", { focusedInbox: "false" }, { focusedInbox: true }],
    ["favorites as text", { favorites: "inbox" }, { favorites: null }],
    [
      "favorites with a bad element",
      { favorites: [{ accountId: "a", path: "INBOX" }, { accountId: "a" }, null] },
      { favorites: [{ accountId: "a", path: "INBOX" }] },
    ],
    ["collapsed with non-texts", { collapsed: ["favorites", 3, null, "acc"] }, { collapsed: ["favorites", "acc"] }],
    ["folderOrder as a list", { folderOrder: [["a"]] }, { folderOrder: {} }],
    [
      "folderOrder with empties, repeats and numbers",
      { folderOrder: { acc: { "": ["a", "", "a", "b", 7], x: [], y: "z" }, bad: [] } },
      { folderOrder: { acc: { "": ["a", "b"] } } },
    ],
  ])("%s", (_, stored, expected) => {
    expect(cleanPrefs(stored)).toEqual({ ...defaultPrefs(), ...expected });
  });

  it("keeps the first 5000 paths of a level", () => {
    const paths = Array.from({ length: 6000 }, (_, i) => `f${i}`);
    const cleaned = cleanPrefs({ folderOrder: { acc: { "": paths } } });
    expect(cleaned.folderOrder.acc[""]).toEqual(paths.slice(0, 5000));
  });

  it("gives defaults for a value that is not an object", () => {
    expect(cleanPrefs(null)).toEqual(defaultPrefs());
    expect(cleanPrefs([1, 2])).toEqual(defaultPrefs());
  });
});

describe("recent searches", () => {
  it("keeps eight, newest first, moving a repeated text to the front", () => {
    for (let i = 1; i <= 9; i++) rememberSearch(" Me@Example.com ", `q${i}`);
    expect(recentSearches("me@example.com")).toEqual(["q9", "q8", "q7", "q6", "q5", "q4", "q3", "q2"]);
    expect(rememberSearch("me@example.com", "  q5 ")).toEqual(["q5", "q9", "q8", "q7", "q6", "q4", "q3", "q2"]);
    expect(rememberSearch("me@example.com", "   ")).toHaveLength(8);
  });

  it("reads damaged storage as empty and forgets one account only", () => {
    localStorage.setItem("ovelta.recentSearches.v1", JSON.stringify({ a: ["x", " ", 4, "y"], b: "nope" }));
    expect(recentSearches("a")).toEqual(["x", "y"]);
    expect(recentSearches("b")).toEqual([]);
    rememberSearch("c", "z");
    forgetSearches("a");
    expect(recentSearches("a")).toEqual([]);
    expect(recentSearches("c")).toEqual(["z"]);
    localStorage.setItem("ovelta.recentSearches.v1", "[1]");
    expect(recentSearches("c")).toEqual([]);
  });
});

describe("answered read receipts", () => {
  it("records by account and Message-ID, ignoring blank ids", () => {
    rememberReceiptAnswered(" Me@Example.com", " <abc@x> ");
    expect(receiptAnswered("me@example.com", "<abc@x>")).toBe(true);
    expect(receiptAnswered("me@example.com", "<ABC@x>")).toBe(false);
    rememberReceiptAnswered("me@example.com", "  ");
    expect(receiptAnswered("me@example.com", "")).toBe(false);
    expect(JSON.parse(localStorage.getItem("ovelta.receiptsAnswered.v1")!)).toHaveLength(1);
  });

  it("drops the oldest entry past 2000", () => {
    const list = Array.from({ length: 2000 }, (_, i) => `me@example.com\u0001id${i}`);
    localStorage.setItem("ovelta.receiptsAnswered.v1", JSON.stringify(list));
    rememberReceiptAnswered("me@example.com", "new");
    expect(receiptAnswered("me@example.com", "id0")).toBe(false);
    expect(receiptAnswered("me@example.com", "id1")).toBe(true);
    expect(receiptAnswered("me@example.com", "new")).toBe(true);
  });
});

describe("dismissed announcements", () => {
  it("migrates the older key and stores only the current ids", () => {
    localStorage.setItem("narvo.dismissedAnnouncements", JSON.stringify(["old", 3]));
    expect(dismissedAnnouncements()).toEqual(["old"]);
    expect(localStorage.getItem("narvo.dismissedAnnouncements")).toBeNull();
    dismissAnnouncements(["n1", "n2"]);
    expect(dismissedAnnouncements()).toEqual(["n1", "n2"]);
  });
});
