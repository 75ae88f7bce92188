import { describe, expect, it } from "vitest";
import {
  SIGNATURE_SET_LIMIT,
  cleanedForSave,
  defaultSignature,
  pictureName,
  readSignatureSet,
  restorePlaceholders,
  signatureDirection,
  signatureDisplayName,
  signatureSetTooLarge,
  sourceWithPlaceholders,
  withSignature,
  withoutBlank,
  withoutSignature,
  type SignatureSet,
} from "../../src/compose/signatures";
import { textsFor } from "../../src/texts/translate";

const b64 = (n: number, c = "A") => c.repeat(n);
const png = (n: number, c = "A") => `data:image/png;base64,${b64(n, c)}`;

describe("reading a stored set", () => {
  it.each([
    ["an old text of two lines", { signature: "  Ali & Co\nLine 2 " }, 1, "sig-legacy", "sig-legacy", "<p>Ali &amp; Co<br>Line 2</p>"],
    ["a blank old text", { signature: "   " }, 0, null, null, undefined],
    ["a set that is empty wins over old text", { signatures: { items: [] }, signature: "old" }, 0, null, null, undefined],
    ["a set of the wrong shape falls back to old text", { signatures: { items: "x" }, signature: "old" }, 1, "sig-legacy", "sig-legacy", "<p>old</p>"],
    [
      "items without text id or html are dropped; a default naming one becomes null",
      { signatures: { items: [{ id: 1, html: "<p>x</p>" }, { id: "b" }, { id: "c", html: "<p>c</p>", name: 7 }, null, "s"], defaultNew: "b", defaultReply: "c" } },
      1,
      null,
      "c",
      "<p>c</p>",
    ],
  ])("%s", (_, account, count, defaultNew, defaultReply, firstHtml) => {
    const set = readSignatureSet(account);
    expect(set.items).toHaveLength(count);
    expect([set.defaultNew, set.defaultReply]).toEqual([defaultNew, defaultReply]);
    expect(set.items[0]?.html).toBe(firstHtml);
    if (count) expect(typeof set.items[0].name).toBe("string");
  });

  it("the legacy item is the default of both kinds", () => {
    const set = readSignatureSet({ signature: "a\nb" });
    expect(defaultSignature(set, "new")?.id).toBe("sig-legacy");
    expect(defaultSignature(set, "reply")?.id).toBe("sig-legacy");
  });
});

describe("names and changes of a set", () => {
  const set: SignatureSet = {
    items: [
      { id: "a", name: "  Work ", html: "<p>w</p>" },
      { id: "b", name: "  ", html: "<p>b</p>" },
    ],
    defaultNew: "a",
    defaultReply: "b",
  };

  it("a blank name shows its place, counted from one, in the language's digits", () => {
    expect(signatureDisplayName(set, "a", textsFor("en"), "en")).toBe("Work");
    expect(signatureDisplayName(set, "b", textsFor("en"), "en")).toBe("Signature 2");
    expect(signatureDisplayName(set, "b", textsFor("ar"), "ar")).toContain("٢");
  });

  it("the first signature becomes both defaults; a second leaves them", () => {
    const first = withSignature({ items: [], defaultNew: null, defaultReply: null }, { id: "x", name: "", html: "<p></p>" });
    expect([first.defaultNew, first.defaultReply]).toEqual(["x", "x"]);
    const second = withSignature(first, { id: "y", name: "", html: "<p></p>" });
    expect([second.defaultNew, second.defaultReply]).toEqual(["x", "x"]);
  });

  it("deleting a default leaves that default empty", () => {
    const next = withoutSignature(set, "a");
    expect(next.items.map((i) => i.id)).toEqual(["b"]);
    expect([next.defaultNew, next.defaultReply]).toEqual([null, "b"]);
  });

  it("saving cleans every body, counts the blank ones and drops them with their defaults", () => {
    const dirty: SignatureSet = {
      items: [
        { id: "a", name: "", html: "<p>Hi<script>alert(1)</script></p><form><input></form>" },
        { id: "b", name: "", html: "<p> <br></p><svg><text>x</text></svg>" },
        { id: "c", name: "", html: `<p><img src="${png(120)}"></p>` },
        { id: "d", name: "", html: '<p><img src="file:///etc/passwd"></p>' },
      ],
      defaultNew: "b",
      defaultReply: "a",
    };
    const { set: cleaned, blank } = cleanedForSave(dirty);
    expect(blank).toBe(2);
    expect(cleaned.items[0].html).toBe("<p>Hi</p>");
    const saved = withoutBlank(cleaned);
    expect(saved.items.map((i) => i.id)).toEqual(["a", "c"]);
    expect([saved.defaultNew, saved.defaultReply]).toEqual([null, "a"]);
  });

  it("the size limit is measured in UTF-8 bytes of the JSON, at and one past", () => {
    const sized = (bytes: number): SignatureSet => {
      const empty = JSON.stringify({ items: [{ id: "a", name: "", html: "" }], defaultNew: null, defaultReply: null }).length;
      return { items: [{ id: "a", name: "", html: "x".repeat(bytes - empty) }], defaultNew: null, defaultReply: null };
    };
    expect(signatureSetTooLarge(sized(SIGNATURE_SET_LIMIT))).toBe(false);
    expect(signatureSetTooLarge(sized(SIGNATURE_SET_LIMIT + 1))).toBe(true);
    // two bytes per Arabic letter
    const arabic: SignatureSet = { items: [{ id: "a", name: "", html: "ب".repeat(SIGNATURE_SET_LIMIT / 2) }], defaultNew: null, defaultReply: null };
    expect(signatureSetTooLarge(arabic)).toBe(true);
  });

  it.each([
    ["logo.final.png", "logo.final"],
    ["photo", "photo"],
    [".hidden", ".hidden"],
    ["x".repeat(50) + ".jpg", "x".repeat(40)],
  ])("a picture from %s is named %s", (file, name) => {
    expect(pictureName(file)).toBe(name);
  });
});

describe("the source view's picture placeholders", () => {
  it("a long picture address becomes its size; a short one stays", () => {
    const html = `<p><img src="${png(400)}"><img src="data:image/gif;base64,R0lGOD"></p>`;
    const { source } = sourceWithPlaceholders(html, "en");
    expect(source).toBe('<p><img src="data:image/png;base64,… (300 B)"><img src="data:image/gif;base64,R0lGOD"></p>');
  });

  it("two different pictures of one size are numbered; the same picture twice is not", () => {
    const html = `<img src="${png(400, "A")}"><img src="${png(400, "B")}"><img src="${png(400, "A")}"><img src="${png(400, "C")}">`;
    const { source, placeholders } = sourceWithPlaceholders(html, "en");
    expect(source.match(/… \([^)]*\)/g)).toEqual(["… (300 B)", "… (300 B, #2)", "… (300 B)", "… (300 B, #3)"]);
    expect(restorePlaceholders(source, placeholders)).toBe(html);
    const ar = sourceWithPlaceholders(html, "ar").source;
    expect(ar).toContain("#٢");
  });

  it("edits around a placeholder keep the picture; a placeholder the view did not make becomes empty", () => {
    const html = `<p>Ali<img src="${png(200)}"></p>`;
    const { source, placeholders } = sourceWithPlaceholders(html, "en");
    const edited = source.replace("Ali", "<b>Ali Hasan</b>") + '<img src="data:image/png;base64,… (9 KB)">';
    expect(restorePlaceholders(edited, placeholders)).toBe(`<p><b>Ali Hasan</b><img src="${png(200)}"></p><img src="">`);
  });

  it("reopening the view keeps the placeholders it made before", () => {
    const html = `<img src="${png(400, "A")}"><img src="${png(400, "B")}">`;
    const first = sourceWithPlaceholders(html, "en");
    // the first picture deleted in the source: the second keeps its number
    const next = restorePlaceholders(first.source.replace(/<img[^>]*>/, ""), first.placeholders);
    const again = sourceWithPlaceholders(next, "en", first.placeholders);
    expect(again.source).toContain("#2");
    expect(restorePlaceholders(again.source, again.placeholders)).toBe(next);
  });
});

describe("direction of the signature area", () => {
  it.each([
    ["<p>أحمد</p>", "rtl"],
    ["<p>123 — שלום</p>", "rtl"],
    ["<p>0770 <b>Ali</b> علي</p>", "ltr"],
    ["<p>ﷺ</p>", "rtl"],
    ["<p>123 - 456</p>", undefined],
    [`<p><img src="${png(120)}"></p>`, undefined],
    ["<p>ٹ</p>", "rtl"],
  ])("%s takes %s", (html, dir) => {
    expect(signatureDirection(html)).toBe(dir);
  });
});
