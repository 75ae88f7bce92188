import { afterEach, describe, expect, it } from "vitest";
import { Editor, type AnyExtension } from "@tiptap/core";
import { NodeSelection, TextSelection } from "@tiptap/pm/state";
import { composeExtensions } from "../../../src/compose/editor/extensions";
import { signatureExtensions, templateExtensions } from "../../../src/compose/editor/fragmentExtensions";
import { findSignature } from "../../../src/compose/editor/signature";
import { insertTemplateHtml } from "../../../src/compose/editor/template";
import { alignmentSides, fontSizeAt, setFontSize } from "../../../src/compose/editor/EditorToolbar";

let editors: Editor[] = [];
afterEach(() => {
  editors.forEach((e) => e.destroy());
  editors = [];
});
const make = (extensions: AnyExtension[], content: string) => {
  const e = new Editor({ element: document.createElement("div"), extensions, content });
  editors.push(e);
  return e;
};

describe("inserting a template", () => {
  const body = '<p>Hello</p><div data-signature="s1" dir="auto"><p>Sara</p></div>';

  it("a selected signature block stays and the template lands before it", () => {
    const e = make(composeExtensions(), body);
    const found = findSignature(e)!;
    e.view.dispatch(e.state.tr.setSelection(NodeSelection.create(e.state.doc, found.pos)));
    insertTemplateHtml(e, "<p>Price list</p><script>x()</script>");
    const html = e.getHTML();
    expect(html.indexOf("Price list")).toBeGreaterThan(html.indexOf("Hello"));
    expect(html.indexOf("Price list")).toBeLessThan(html.indexOf("data-signature"));
    expect(findSignature(e)?.id).toBe("s1");
    expect(html).not.toContain("script");
  });

  it("otherwise it goes in at the cursor", () => {
    const e = make(composeExtensions(), body);
    e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, 3)));
    insertTemplateHtml(e, "<p>XY</p>");
    expect(e.getText()).toMatch(/^He[\s\S]*XY[\s\S]*llo/);
  });
});

describe("the template and signature editors", () => {
  it.each([
    ["template", templateExtensions],
    ["signature", signatureExtensions],
  ])("the %s editor turns a pasted heading, quote and rule into what it keeps", (_, extensions) => {
    const e = make(extensions(), "<h1>Title</h1><blockquote><p>q</p></blockquote><hr><pre><code>c</code></pre>");
    const html = e.getHTML();
    expect(html).not.toMatch(/<h1|<blockquote|<hr|<pre|<code/);
    expect(html).toContain("Title");
  });

  it("a signature picture keeps its exact size; a template picture may shrink", () => {
    const img = '<p><img src="data:image/png;base64,AAAA" width="120" height="60"></p>';
    expect(make(signatureExtensions(), img).getHTML()).not.toContain("max-width");
    expect(make(templateExtensions(), img).getHTML()).toMatch(/max-width: ?100%/);
  });

  it("font sizes: small and large write a size, normal removes it", () => {
    const e = make(signatureExtensions(), "<p>word</p>");
    e.commands.selectAll();
    setFontSize(e, "large");
    expect(e.getHTML()).toContain("font-size: 18px");
    expect(fontSizeAt(e)).toBe("large");
    setFontSize(e, "small");
    expect(e.getHTML()).toContain("font-size: 12px");
    setFontSize(e, "normal");
    expect(e.getHTML()).toBe("<p>word</p>");
    expect(fontSizeAt(e)).toBe("normal");
  });

  it("alignment runs from the start side of the language", () => {
    expect(alignmentSides("ar")).toEqual(["right", "center", "left"]);
    expect(alignmentSides("en")).toEqual(["left", "center", "right"]);
  });
});
