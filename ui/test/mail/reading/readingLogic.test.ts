import { describe, expect, it } from "vitest";
import { linkAction } from "../../../src/mail/reading/BodyFrame";
import { attachmentKind, unsubscribeLink } from "../../../src/mail/reading/MessageCard";
import { paneMode } from "../../../src/mail/reading/ReadingPane";
import { displayOrder, senderLabel } from "../../../src/mail/reading/ConversationView";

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
