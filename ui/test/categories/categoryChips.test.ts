import { describe, expect, it } from "vitest";
import { chipColors, contrast } from "../../src/categories/CategoryChips";

describe("category chips", () => {
  it("tints the dark surface and lightens the text until it reads", () => {
    const c = chipColors("#0F6CBD", true);
    expect(c.background).toBe("#253441");
    const rgb = (h: string) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16)) as [number, number, number];
    expect(contrast(rgb(c.text), rgb(c.background))).toBeGreaterThanOrEqual(4.5);
  });
});
