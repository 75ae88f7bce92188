import { describe, expect, it } from "vitest";
import {
  TEMPLATE_LIST_LIMIT,
  readTemplates,
  templateHtmlOfMessage,
  templateListTooLarge,
  templatePreview,
  withTemplate,
  type MessageTemplate,
} from "../../src/compose/templates";
import { composeContent } from "../../src/compose/compose";
import { textsFor } from "../../src/texts/translate";
import type { MessageDetail } from "../../src/bridge/types";

const source = {
  folder: "INBOX", uid: 7, messageId: "c@x", subject: "Plan", from: { name: "Ali", email: "ali@x.org" }, to: [{ name: null, email: "me@example.com" }],
  cc: [], bcc: [], replyTo: [], date: "2026-03-09T10:00:00Z", inReplyTo: null, references: [], html: "<p>Quoted words</p>", text: null, attachments: [],
} as unknown as MessageDetail;

describe("reading the stored list", () => {
  it.each([
    ["null", null, []],
    ["an object", { a: 1 }, []],
    ["a text", "tpl", []],
    [
      "a list with bad entries",
      [{ id: "a", html: "<p>a</p>" }, { id: "b" }, { html: "<p>c</p>" }, 3, null, { id: "d", html: "<p>d</p>", name: 5, subject: "Hi" }],
      [
        { id: "a", name: "", subject: "", html: "<p>a</p>" },
        { id: "d", name: "", subject: "Hi", html: "<p>d</p>" },
      ],
    ],
  ])("%s", (_, stored, expected) => {
    expect(readTemplates({ templates: stored })).toEqual(expected);
  });

  it("a template with the same id is replaced in place, another is appended", () => {
    const list: MessageTemplate[] = [
      { id: "a", name: "A", subject: "", html: "<p>a</p>" },
      { id: "b", name: "B", subject: "", html: "<p>b</p>" },
    ];
    expect(withTemplate(list, { id: "a", name: "A2", subject: "", html: "<p>a</p>" }).map((x) => x.name)).toEqual(["A2", "B"]);
    expect(withTemplate(list, { id: "c", name: "C", subject: "", html: "<p>c</p>" }).map((x) => x.id)).toEqual(["a", "b", "c"]);
  });
});

describe("the preview line", () => {
  const long = "word ".repeat(30);
  it.each([
    ["the first non-empty line", "<p>  </p><p>Hello   <b>there</b>\tfriend</p><p>second</p>", "Hello there friend"],
    ["a break ends the line", "<p>one<br>two</p>", "one"],
    ["a list item is a line", "<ul><li><p>item</p></li></ul><p>after</p>", "item"],
    ["cut at 90 characters without trailing space", `<p>${long}</p>`, long.slice(0, 90).trimEnd() + "…"],
    ["exactly 90 characters stay whole", `<p>${"x".repeat(90)}</p>`, "x".repeat(90)],
    ["a picture only has no line", '<p><img src="data:image/png;base64,AAAA"></p>', null],
    ["scripts are not text", "<p><script>alert(1)</script></p>", null],
  ])("%s", (_, html, expected) => {
    expect(templatePreview(html)).toBe(expected);
  });
});

describe("a message saved as a template", () => {
  it("a reply keeps only the text above the quote, without the signature", () => {
    const account = { email: "me@example.com", signatures: { items: [{ id: "s1", name: "", html: "<p>Sig text</p>" }], defaultNew: "s1", defaultReply: "s1" } };
    const reply = composeContent("reply", source, account, textsFor("en"), "en");
    expect(reply.html).toContain("data-signature");
    expect(reply.html).toContain("<hr");
    const written = reply.html.replace("<p></p>", "<p>Thanks, see you <b>soon</b></p>");
    const kept = templateHtmlOfMessage(written);
    expect(kept).toBe("<p>Thanks, see you <b>soon</b></p><p></p>");
  });

  it.each([
    ["nothing but the signature and quote", '<p></p><div data-signature="s"><p>Sig</p></div><hr><p>quoted</p>', null],
    ["a picture alone is kept", '<p><img src="data:image/png;base64,AAAA"></p>', '<p><img src="data:image/png;base64,AAAA"></p>'],
    ["a picture blocked in the editor is kept as written", '<p><img data-pevo-src="https://x.example/p.png"></p>', '<p><img src="https://x.example/p.png"></p>'],
    ["a rule inside a list is not the separator", "<ul><li><p>a</p></li></ul><p>b</p>", "<ul><li><p>a</p></li></ul><p>b</p>"],
  ])("%s", (_, html, expected) => {
    expect(templateHtmlOfMessage(html)).toBe(expected);
  });
});

describe("the size limit of the list", () => {
  const sized = (bytes: number): MessageTemplate[] => {
    const empty = JSON.stringify([{ id: "a", name: "", subject: "", html: "" }]).length;
    return [{ id: "a", name: "", subject: "", html: "x".repeat(bytes - empty) }];
  };
  it("983,040 bytes pass, 983,041 are refused", () => {
    expect(JSON.stringify(sized(TEMPLATE_LIST_LIMIT)).length).toBe(TEMPLATE_LIST_LIMIT);
    expect(templateListTooLarge(sized(TEMPLATE_LIST_LIMIT))).toBe(false);
    expect(templateListTooLarge(sized(TEMPLATE_LIST_LIMIT + 1))).toBe(true);
  });
});
