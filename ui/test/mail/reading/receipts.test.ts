import { beforeEach, describe, expect, it } from "vitest";
import type { MessageDetail } from "../../../src/bridge/types";
import { receiptPolicy, rememberReceiptAnswered, shouldOfferReceipt } from "../../../src/mail/reading/receipts";

beforeEach(() => localStorage.clear());

const me = "me@example.com";
type R = Parameters<typeof receiptPolicy>[0];
const detail = (over: Partial<MessageDetail> = {}): R => ({
  messageId: "id-1@x",
  from: { name: "Ali", email: "ali@x.org" },
  readReceiptTo: { name: null, email: "ali@x.org" },
  readReceiptMatchesSender: true,
  isBulk: false,
  flags: { seen: true, flagged: false, answered: false, draft: false, forwarded: false, mdnSent: false, keywords: [] },
  ...over,
});

describe("offering a receipt", () => {
  it.each([
    ["no request", detail({ readReceiptTo: null }), "inbox", false],
    ["already sent", detail({ flags: { ...detail().flags, mdnSent: true } }), "inbox", false],
    ["in Sent", detail(), "sent", false],
    ["in Drafts", detail(), "drafts", false],
    ["in Junk", detail(), "junk", false],
    ["from oneself", detail({ from: { name: null, email: " ME@example.com " } }), "inbox", false],
    ["a normal request", detail(), "inbox", true],
    ["in a folder without a role", detail(), null, true],
  ] as const)("%s", (_, d, role, offered) => {
    expect(shouldOfferReceipt(d, role, me)).toBe(offered);
  });
});

describe("policy", () => {
  it.each([
    ["ask", {}, { action: "banner", style: "info", textKey: "receiptAsked" }],
    ["always", {}, { action: "sendAutomatically" }],
    ["never", {}, { action: "none" }],
    ["never", { readReceiptMatchesSender: false }, { action: "none" }],
    [
      "always",
      { readReceiptMatchesSender: false, readReceiptTo: { name: null, email: "spy@x.org" } },
      { action: "banner", style: "warning", textKey: "receiptAskedThirdParty", address: { name: null, email: "spy@x.org" } },
    ],
    [
      "ask",
      { isBulk: true },
      { action: "banner", style: "warning", textKey: "receiptAskedBulk", address: { name: null, email: "ali@x.org" } },
    ],
  ] as const)("%s with %j", (pref, over, policy) => {
    expect(receiptPolicy(detail(over as Partial<MessageDetail>), "inbox", me, pref)).toEqual(policy);
  });

  it("is not offered again once answered here, even without the server flag", () => {
    rememberReceiptAnswered(me, "id-1@x");
    expect(receiptPolicy(detail(), "inbox", me, "ask")).toEqual({ action: "none" });
  });

  it("can answer a message without a Message-ID, which is never recorded", () => {
    rememberReceiptAnswered(me, null);
    expect(receiptPolicy(detail({ messageId: null }), "inbox", me, "ask").action).toBe("banner");
  });
});
