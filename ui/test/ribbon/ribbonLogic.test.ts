import { describe, expect, it } from "vitest";
import { nextCompact } from "../../src/ribbon/Ribbon";

describe("ribbon compact mode", () => {
  it("hides labels on overflow and shows them again at the remembered width", () => {
    let m = nextCompact(false, 0, 900, 800);
    expect(m).toEqual({ compact: true, remembered: 900 });
    m = nextCompact(m.compact, m.remembered, 500, 850);
    expect(m.compact).toBe(true);
    expect(nextCompact(m.compact, m.remembered, 500, 900).compact).toBe(false);
  });
});
