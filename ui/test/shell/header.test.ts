import { describe, expect, it } from "vitest";
import { stepRecentOption, unseenAnnouncements } from "../../src/shell/Header";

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
