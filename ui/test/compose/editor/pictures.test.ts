import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Editor } from "@tiptap/core";
import { composeExtensions } from "../../../src/compose/editor/extensions";
import {
  MESSAGE_PICTURE_WIDTHS,
  SIGNATURE_PICTURE_WIDTHS,
  insertPictureFiles,
  insertPictures,
  pictureParagraph,
  pictureSizeOf,
  reportPictureFailure,
  selectedPicture,
  setPictureAlt,
  setPictureWidth,
} from "../../../src/compose/editor/pictures";
import { PICTURE_DATA_MAX, PICTURE_FILE_MAX, PictureTooLarge, readPictureFile } from "../../../src/format/pictureFile";
import { pickPictures, pictureNameOf } from "../../../src/bridge/pictures";
import { toastBus, type Notice } from "../../../src/format/notices";

// jsdom decodes no pictures and has no canvas: the engine is stood in for by
// a decoder keyed on the file's first bytes and a canvas that records what it
// was asked to export.
type Decoded = { width: number; height: number } | "error" | "never";
let decoded: Record<string, Decoded> = {};
let exportLength = 1000;
let stalled = 0;
const exports: { type: string; quality: unknown; width: number; height: number }[] = [];

class FakeImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 0;
  naturalHeight = 0;
  set src(value: string) {
    const bytes = atob(value.slice(value.indexOf(",") + 1));
    const d = decoded[bytes.slice(0, 16).replace(/\0+$/, "")] ?? "error";
    if (d === "never") {
      stalled += 1;
      return;
    }
    setTimeout(() => {
      if (d === "error") this.onerror?.();
      else {
        this.naturalWidth = d.width;
        this.naturalHeight = d.height;
        this.onload?.();
      }
    }, 0);
  }
}

beforeEach(() => {
  decoded = {};
  exportLength = 1000;
  stalled = 0;
  exports.length = 0;
  vi.stubGlobal("Image", FakeImage);
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation((() => ({ drawImage: vi.fn() })) as never);
  vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockImplementation(function (this: HTMLCanvasElement, type?: string, quality?: unknown) {
    exports.push({ type: type ?? "image/png", quality, width: this.width, height: this.height });
    const prefix = `data:${type ?? "image/png"};base64,`;
    return prefix + "A".repeat(Math.max(0, exportLength - prefix.length));
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** A file whose first bytes name how the fake engine decodes it. */
function pictureFile(tag: string, type: string, decode: Decoded, size = 64, name = "p"): File {
  decoded[tag] = decode;
  const bytes = new Uint8Array(size);
  for (let i = 0; i < tag.length; i++) bytes[i] = tag.charCodeAt(i);
  return new File([bytes], name, { type });
}

describe("reading a picture file", () => {
  it.each([
    // tag, type, decoded as, file size, expected: kept / redrawn as type at size / failure
    ["png300", "image/png", { width: 300, height: 200 }, 100_000, { kept: true, width: 300, height: 200 }],
    ["bmp300", "image/bmp", { width: 300, height: 200 }, 1_000, { as: "image/png", width: 300, height: 200 }],
    ["jpg2000", "image/jpeg", { width: 2000, height: 1500 }, 3_000_000, { as: "image/jpeg", width: 600, height: 450 }],
    ["jpgbig", "image/jpeg", { width: 500, height: 500 }, 500_000, { as: "image/jpeg", width: 500, height: 500 }],
    ["svgdraw", "image/svg+xml", { width: 100, height: 50 }, 500, { as: "image/png", width: 100, height: 50 }],
    ["giftiny", "image/gif", { width: 0, height: 0 }, 64, { kept: true, width: null, height: null }],
  ] as const)("%s: %s", async (tag, type, decode, size, want) => {
    const file = pictureFile(tag, type, decode, size);
    const picture = await readPictureFile(file);
    expect([picture.width, picture.height]).toEqual([want.width, want.height]);
    if ("kept" in want) {
      expect(exports).toHaveLength(0);
      expect(picture.src.startsWith(`data:${type};base64,`)).toBe(true);
    } else {
      expect(exports).toEqual([{ type: want.as, quality: want.as === "image/jpeg" ? 0.9 : undefined, width: want.width, height: want.height }]);
      expect(picture.src.startsWith(`data:${want.as};base64,`)).toBe(true);
    }
  });

  it.each([
    ["a text file", pictureFile.bind(null, "text", "text/plain", { width: 10, height: 10 }), "not an image"],
    ["bytes that are no picture", pictureFile.bind(null, "notpng", "image/png", "error"), "unsupported image"],
    ["an SVG that cannot be drawn", pictureFile.bind(null, "badsvg", "image/svg+xml", "error"), "unsupported image"],
    ["an SVG without a size", pictureFile.bind(null, "nosize", "image/svg+xml", { width: 0, height: 0 }), "unsupported image"],
  ])("refuses %s", async (_, make, message) => {
    await expect(readPictureFile(make())).rejects.toThrow(message);
  });

  it("refuses a file one byte over 8 MiB before reading it, and reads one of exactly 8 MiB", async () => {
    const read = vi.spyOn(FileReader.prototype, "readAsDataURL");
    const over = readPictureFile(pictureFile("over", "image/png", { width: 10, height: 10 }, PICTURE_FILE_MAX + 1));
    await expect(over).rejects.toEqual(new PictureTooLarge(PICTURE_FILE_MAX));
    expect(read).not.toHaveBeenCalled();
    const at = await readPictureFile(pictureFile("at", "image/png", { width: 10, height: 10 }, PICTURE_FILE_MAX));
    expect(read).toHaveBeenCalledTimes(1);
    expect(at.width).toBe(10);
  });

  it("refuses finished data above 400 KiB, counted as three quarters of its address", async () => {
    // 546,133 characters are 409,599.75 bytes; one more is past the limit
    exportLength = 546_133;
    await expect(readPictureFile(pictureFile("atlim", "image/bmp", { width: 10, height: 10 }))).resolves.toMatchObject({ width: 10 });
    exportLength = 546_134;
    const failure = await readPictureFile(pictureFile("overlim", "image/bmp", { width: 10, height: 10 })).catch((e) => e);
    expect(failure).toBeInstanceOf(PictureTooLarge);
    expect(failure.max).toBe(PICTURE_DATA_MAX);
  });

  it("judges a picture that loads too slowly on its own data", async () => {
    // the file reader runs on immediates, which stay real
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const png = readPictureFile(pictureFile("slowpng", "image/png", "never"));
    const bmp = readPictureFile(pictureFile("slowbmp", "image/bmp", "never")).catch((e) => e);
    while (stalled < 2) await new Promise((r) => (globalThis as unknown as { setImmediate: (f: () => void) => void }).setImmediate(() => r(null)));
    await vi.advanceTimersByTimeAsync(7_999);
    let settled = false;
    void png.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(png).resolves.toMatchObject({ width: null, height: null });
    // a BMP left undrawn is still a type the message may carry
    await expect(bmp).resolves.toMatchObject({ width: null });
    expect(exports).toHaveLength(0);
  });
});

describe("picture failure notices", () => {
  let seen: Notice[] = [];
  let off: () => void = () => undefined;
  beforeEach(() => {
    seen = [];
    off = toastBus.subscribe((n) => seen.push(n));
  });
  afterEach(() => off());

  it.each([
    [new PictureTooLarge(PICTURE_DATA_MAX), "This picture is too large (max 400 KB). Choose a smaller one."],
    [new PictureTooLarge(PICTURE_FILE_MAX), "This picture is too large (max 8 MB). Choose a smaller one."],
    [new PictureTooLarge(0), "This picture is too large (max 8 MB). Choose a smaller one."],
    [{ code: "tooLarge", message: "The picture is larger than 8 MB" }, "This picture is too large (max 8 MB). Choose a smaller one."],
    [{ code: "parse", message: "Not a picture file" }, "Couldn’t read the picture. Choose a PNG, JPEG, GIF or WebP file."],
    [new Error("unsupported image"), "Couldn’t read the picture. Choose a PNG, JPEG, GIF or WebP file."],
  ])("%o", (failure, text) => {
    reportPictureFailure(failure, "en");
    expect(seen).toEqual([{ intent: "error", title: text }]);
  });

  it("formats the limit in the interface language", () => {
    reportPictureFailure(new PictureTooLarge(PICTURE_DATA_MAX), "ar");
    expect(seen[0].title).toContain("٤٠٠");
  });
});

let editors: Editor[] = [];
afterEach(() => {
  editors.forEach((e) => e.destroy());
  editors = [];
});
const editorWith = (content: string) => {
  const e = new Editor({ element: document.createElement("div"), extensions: composeExtensions(), content });
  editors.push(e);
  return e;
};
const imgs = (e: Editor) => [...new DOMParser().parseFromString(e.getHTML(), "text/html").querySelectorAll("img")];
const pic = (width: number | null, height: number | null, src = "data:image/png;base64,QUJD") => ({ src, width, height });

describe("putting pictures into the editor", () => {
  it("shows pictures at most 400 px wide with a proportional height", () => {
    const e = editorWith("<p>x</p>");
    insertPictures(e, [pic(1200, 900), pic(300, 100), pic(500, null), pic(null, null)], 1);
    expect(imgs(e).map((i) => [i.getAttribute("width"), i.getAttribute("height")])).toEqual([
      ["400", "300"],
      ["300", "100"],
      ["400", null],
      [null, null],
    ]);
    expect(imgs(e).every((i) => i.getAttribute("src") === "data:image/png;base64,QUJD")).toBe(true);
  });

  it("clamps a position past the end of the document", () => {
    const e = editorWith("<p>one</p><p>two</p>");
    insertPictures(e, [pic(10, 10)], 10_000);
    expect(e.getHTML()).toMatch(/^<p>one<\/p><p>two<\/p><p><img[^>]*><\/p>$/);
  });

  it("goes into a new paragraph before a selected signature block", () => {
    const e = editorWith('<p>Hello</p><div data-signature="s1"><p>Sara</p></div>');
    let at = -1;
    e.state.doc.descendants((n, pos) => {
      if (n.type.name === "signature") at = pos;
    });
    e.commands.setNodeSelection(at);
    insertPictures(e, [pic(10, 10)]);
    expect(e.getHTML()).toMatch(/^<p>Hello<\/p><p><img[^>]*><\/p><div data-signature="s1"/);
  });

  it("does nothing without pictures or with a destroyed editor", () => {
    const e = editorWith("<p>x</p>");
    insertPictures(e, []);
    insertPictures(null, [pic(1, 1)]);
    const gone = editorWith("<p>y</p>");
    gone.destroy();
    insertPictures(gone, [pic(1, 1)]);
    expect(e.getHTML()).toBe("<p>x</p>");
  });

  it("inserts what could be read from several files and gives one notice for the first failure", async () => {
    document.documentElement.lang = "en";
    const seen: Notice[] = [];
    const off = toastBus.subscribe((n) => seen.push(n));
    const e = editorWith("<p>x</p>");
    const files = [
      pictureFile("one", "image/png", { width: 50, height: 50 }),
      pictureFile("big", "image/png", { width: 50, height: 50 }, PICTURE_FILE_MAX + 1),
      pictureFile("bad", "image/png", "error"),
      pictureFile("three", "image/png", { width: 60, height: 30 }),
    ];
    await insertPictureFiles(e, files, 1);
    off();
    expect(imgs(e).map((i) => i.getAttribute("width"))).toEqual(["50", "60"]);
    expect(seen).toHaveLength(1);
    expect(seen[0].title).toBe("This picture is too large (max 8 MB). Choose a smaller one.");
  });
});

describe("changing the selected picture", () => {
  const selectFirst = (e: Editor) => {
    let at = -1;
    e.state.doc.descendants((n, pos) => {
      if (at < 0 && n.type.name === "image") at = pos;
    });
    e.commands.setNodeSelection(at);
  };

  it("sets widths with the stored proportion, the original size and alt text, keeping the picture selected", () => {
    const e = editorWith('<p><img src="data:image/png;base64,QQ==" width="400" height="300"></p>');
    expect(selectedPicture(e)).toBeNull();
    selectFirst(e);
    expect(selectedPicture(e)).toMatchObject({ width: 400, height: 300, alt: null });
    setPictureWidth(e, 200);
    expect([imgs(e)[0].getAttribute("width"), imgs(e)[0].getAttribute("height")]).toEqual(["200", "150"]);
    setPictureAlt(e, "  A red door  ");
    expect(imgs(e)[0].getAttribute("alt")).toBe("A red door");
    setPictureAlt(e, "   ");
    expect(imgs(e)[0].hasAttribute("alt")).toBe(false);
    setPictureWidth(e, null);
    expect(imgs(e)[0].hasAttribute("width") || imgs(e)[0].hasAttribute("height")).toBe(false);
    expect(selectedPicture(e)).toMatchObject({ width: null, height: null });
  });

  it("leaves the height out when no proportion is known", () => {
    const e = editorWith('<p><img src="data:image/png;base64,QQ=="></p>');
    selectFirst(e);
    setPictureWidth(e, 600);
    expect([imgs(e)[0].getAttribute("width"), imgs(e)[0].getAttribute("height")]).toEqual(["600", null]);
  });

  it.each([
    [null, MESSAGE_PICTURE_WIDTHS, "original"],
    ["", MESSAGE_PICTURE_WIDTHS, "original"],
    [400, MESSAGE_PICTURE_WIDTHS, "medium"],
    ["600", MESSAGE_PICTURE_WIDTHS, "large"],
    [300, MESSAGE_PICTURE_WIDTHS, null],
    [120, SIGNATURE_PICTURE_WIDTHS, "small"],
    [400, SIGNATURE_PICTURE_WIDTHS, null],
  ] as const)("the size of width %o", (width, widths, size) => {
    expect(pictureSizeOf(width, widths)).toBe(size);
  });
});

describe("a picture paragraph of the signature source", () => {
  it.each([
    [pic(600, 300, 'data:image/png;base64,A"B'), 'x<"y>', '<p><img src="data:image/png;base64,A&quot;B" alt="x&lt;&quot;y&gt;" width="200" height="100"></p>'],
    [pic(150, 75), "", '<p><img src="data:image/png;base64,QUJD" alt="" width="150" height="75"></p>'],
    [pic(null, null), "", '<p><img src="data:image/png;base64,QUJD" alt="" width="200"></p>'],
  ])("%o", (picture, alt, html) => {
    expect(pictureParagraph(picture, alt)).toBe(html);
  });
});

describe("the picture dialog", () => {
  const b64 = (tag: string) => btoa(tag.padEnd(16, "\0"));

  it("reads the chosen files in pick order, named by the last segment of their paths", async () => {
    decoded = { first: { width: 10, height: 5 }, second: { width: 20, height: 10 } };
    const calls: unknown[] = [];
    const invoke = async (cmd: string, args?: object): Promise<unknown> => {
      calls.push(args ? [cmd, args] : cmd);
      if (cmd === "pick_images") return ["/home/u/first.png", "C:\\pics\\second.png"];
      const path = (args as { path: string }).path;
      return { dataBase64: b64(path.includes("first") ? "first" : "second"), mimeType: "image/png" };
    };
    const pictures = await pickPictures(invoke as never);
    expect(pictures.map((p) => p.width)).toEqual([10, 20]);
    expect(calls).toEqual(["pick_images", ["read_image_file", { path: "/home/u/first.png" }], ["read_image_file", { path: "C:\\pics\\second.png" }]]);
    expect([pictureNameOf("/a/b.png"), pictureNameOf("C:\\x\\y.gif"), pictureNameOf("/a/")]).toEqual(["b.png", "y.gif", "picture"]);
  });

  it("fails the whole pick at the first failure, and gives nothing when cancelled", async () => {
    const refusal = { code: "tooLarge", message: "The picture is larger than 8 MB" };
    const reads: string[] = [];
    const invoke = async (cmd: string, args?: object): Promise<unknown> => {
      if (cmd === "pick_images") return ["/a.png", "/b.png", "/c.png"];
      const path = (args as { path: string }).path;
      reads.push(path);
      if (path === "/b.png") throw refusal;
      return { dataBase64: b64("ok"), mimeType: "image/png" };
    };
    decoded = { ok: { width: 1, height: 1 } };
    await expect(pickPictures(invoke as never)).rejects.toBe(refusal);
    expect(reads).toEqual(["/a.png", "/b.png"]);
    await expect(pickPictures((async () => []) as never)).resolves.toEqual([]);
  });
});
