import { describe, expect, it } from "vitest";
import { secondsLeft, ToastBus, toastTimeout } from "../../src/format/notices";
import {
  attachmentSize,
  DEFAULT_SIZE_LIMIT,
  estimateMessageSize,
  MESSAGE_OVERHEAD,
  sizeVerdict,
} from "../../src/compose/sizeEstimate";

describe("notices", () => {
  it.each([
    [false, "error", 8000],
    [true, "error", 10000],
    [false, "success", 4000],
    [false, undefined, 4000],
    [true, "info", 10000],
  ] as const)("action %s, intent %s stays %i ms", (action, intent, ms) => {
    expect(toastTimeout(action, intent)).toBe(ms);
  });

  it("hands a notice to every listener in order; none after unsubscribing", () => {
    const bus = new ToastBus();
    const seen: string[] = [];
    const offA = bus.subscribe((n) => seen.push(`a:${n.title}`));
    bus.subscribe((n) => seen.push(`b:${n.title}`));
    bus.publish({ title: "one" });
    offA();
    bus.publish({ title: "two" });
    expect(seen).toEqual(["a:one", "b:one", "b:two"]);
  });

  it.each([
    [null, 0],
    [10_000, 10],
    [9_001, 10],
    [1, 1],
    [-500, 1],
  ])("deadline in %j ms shows %i", (offset, n) => {
    expect(secondsLeft(offset === null ? null : 1_000_000 + offset, 1_000_000)).toBe(n);
  });
});

describe("message size estimate", () => {
  it("counts base64 data without a size and nothing without either", () => {
    expect(attachmentSize({ size: 0, dataBase64: "QUJDRA==" })).toBe(4);
    expect(attachmentSize({ dataBase64: "QUJDREU=" })).toBe(5);
    expect(attachmentSize({ size: 120, dataBase64: "QQ==" })).toBe(120);
    expect(attachmentSize({})).toBe(0);
  });

  it("counts UTF-8 bytes of the texts and attachments at their base64 size", () => {
    expect(estimateMessageSize({ subject: "مرحبامرحبا" })).toBe(MESSAGE_OVERHEAD + 20);
    expect(
      estimateMessageSize({ html: "<p>x</p>", text: "x", attachments: [{ filename: "a", mimeType: "x", size: 100 }] }),
    ).toBe(MESSAGE_OVERHEAD + 8 + 1 + 134);
  });

  it.each([
    [1000, 1000, "near"],
    [1001, 1000, "over"],
    [800, 1000, "ok"],
    [801, 1000, "near"],
    [21_000_000, null, "near"],
    [20_000_000, 0, "ok"],
    [DEFAULT_SIZE_LIMIT + 1, null, "over"],
  ] as const)("estimate %i against limit %j is %s", (estimate, limit, verdict) => {
    expect(sizeVerdict(estimate, limit)).toBe(verdict);
  });
});
