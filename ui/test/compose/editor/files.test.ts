import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Editor } from "@tiptap/core";
import { composeExtensions } from "../../../src/compose/editor/extensions";
import {
  ATTACHMENT_FILE_MAX,
  FileTooLarge,
  addAttachments,
  carriesFiles,
  dropFilesIntoCompose,
  filesOf,
  guardWindowFileDrops,
  isPictureFile,
  mayHoldPictures,
  pastedPictures,
  readAttachmentFile,
  splitFiles,
} from "../../../src/compose/editor/files";
import { resizedPicture, sizeStyle } from "../../../src/compose/editor/pictureNode";
import { nextDragState } from "../../../src/compose/ComposeDrop";
import { toastBus, type Notice } from "../../../src/format/notices";
import type { UiAttachment } from "../../../src/bridge/types";

const file = (name: string, type = "", bytes: string | Uint8Array<ArrayBuffer> = "x") => new File([bytes], name, { type });
/** A file that says it has this many bytes, without holding them. */
const sized = (f: File, size: number) => Object.defineProperty(f, "size", { value: size });

/** What jsdom lacks of a drag's data: types, files and items as a drag reports them. */
function transfer(files: File[], options: { itemsOnly?: boolean; html?: string; text?: string } = {}) {
  const items = files.map((f) => ({ kind: "file", type: f.type, getAsFile: () => f }));
  return {
    types: files.length ? ["Files"] : ["text/plain"],
    files: options.itemsOnly ? [] : files,
    items,
    getData: (t: string) => (t === "text/html" ? (options.html ?? "") : t === "text/plain" ? (options.text ?? "") : ""),
  } as unknown as DataTransfer;
}

describe("which files are pictures", () => {
  it.each([
    ["a.png", "image/png", true],
    ["a", "image/JPEG", true],
    ["a.svg", "image/svg+xml", true],
    ["a.bmp", "image/bmp", true],
    ["a.tiff", "image/tiff", false],
    ["a.png", "application/pdf", false],
    ["PHOTO.JPG", "", true],
    ["drawing.svg", "", true],
    ["notes.txt", "", false],
    ["png", "", false],
  ])("%s (%s)", (name, type, picture) => {
    expect(isPictureFile(file(name, type))).toBe(picture);
  });

  it("splits a drop on the body into pictures and attachments, and attaches everything elsewhere", () => {
    const png = file("a.png", "image/png");
    const pdf = file("b.pdf", "application/pdf");
    const bare = file("C.JPG");
    const body = splitFiles([png, pdf, bare], "body");
    expect(body.pictures.map((f) => [f.name, f.type])).toEqual([
      ["a.png", "image/png"],
      ["C.JPG", "image/jpeg"],
    ]);
    expect(body.attachments).toEqual([pdf]);
    expect(splitFiles([png, pdf], "other")).toEqual({ pictures: [], attachments: [png, pdf] });
  });

  it("reads a drag's files from its list, else from its file items", () => {
    const png = file("a.png", "image/png");
    expect(filesOf(transfer([png]))).toEqual([png]);
    expect(filesOf(transfer([png], { itemsOnly: true }))).toEqual([png]);
    expect(carriesFiles(transfer([png]))).toBe(true);
    expect(carriesFiles(transfer([]))).toBe(false);
  });

  it.each([
    ["no file item", [], true],
    ["a PDF", [file("a.pdf", "application/pdf")], false],
    ["a PDF and a PNG", [file("a.pdf", "application/pdf"), file("b.png", "image/png")], true],
    ["a PDF and a file without a type", [file("a.pdf", "application/pdf"), file("b")], true],
  ])("a drag of %s may hold pictures: %s", (_, files, may) => {
    expect(mayHoldPictures(transfer(files as File[], { itemsOnly: true }))).toBe(may);
  });
});

describe("the paste rule", () => {
  const shot = file("image.png", "image/png");
  it.each([
    ["a bare screenshot", {}, [shot]],
    ["a screenshot with blank text", { text: "  \n" }, [shot]],
    ["a picture with text", { text: "Hello" }, []],
    ["a web fragment with a linked picture", { html: '<p><img src="https://example.com/a.png"></p>' }, []],
    ["a fragment with a picture over http", { html: "<img alt=x SRC='http://example.com/a.png'>" }, []],
    ["a fragment with a data picture", { html: '<img src="data:image/png;base64,AA">' }, [shot]],
  ])("%s", (_, options, want) => {
    expect(pastedPictures(transfer([shot, file("a.pdf", "application/pdf")], options))).toEqual(want);
  });
});

describe("reading an attachment", () => {
  it("reads the bytes as base64 with the file's type, or the generic one without a type", async () => {
    await expect(readAttachmentFile(file("r.pdf", "application/pdf", new Uint8Array([0, 255, 1])))).resolves.toEqual({
      filename: "r.pdf",
      mimeType: "application/pdf",
      size: 3,
      dataBase64: "AP8B",
    });
    await expect(readAttachmentFile(file("blob", "", "hi"))).resolves.toMatchObject({ mimeType: "application/octet-stream", dataBase64: "aGk=" });
  });

  it("takes a file of exactly 100 MiB and refuses one byte more", async () => {
    // the file only says it is that large: its reading is stood in for
    const read = vi.spyOn(FileReader.prototype, "readAsDataURL").mockImplementation(function (this: FileReader) {
      Object.defineProperty(this, "result", { value: "data:application/octet-stream;base64,QQ==" });
      this.onload?.(new ProgressEvent("load") as ProgressEvent<FileReader>);
    });
    await expect(readAttachmentFile(sized(file("at.bin"), ATTACHMENT_FILE_MAX))).resolves.toMatchObject({ size: ATTACHMENT_FILE_MAX });
    await expect(readAttachmentFile(sized(file("over.bin"), ATTACHMENT_FILE_MAX + 1))).rejects.toEqual(new FileTooLarge(ATTACHMENT_FILE_MAX));
    expect(read).toHaveBeenCalledTimes(1);
    read.mockRestore();
  });
});

describe("dropping files on the compose form", () => {
  let seen: Notice[] = [];
  let off = () => {};
  let editor: Editor | null = null;
  beforeEach(() => {
    seen = [];
    off = toastBus.subscribe((n) => seen.push(n));
  });
  afterEach(() => {
    off();
    editor?.destroy();
    editor = null;
  });
  const host = (attachments: UiAttachment[] = []) => {
    const state = { compose: { attachments } as { attachments: UiAttachment[] } | null };
    return {
      state,
      getState: () => state,
      updateCompose: vi.fn((fields: { attachments: UiAttachment[] }) => {
        state.compose = { ...state.compose!, ...fields };
      }),
    };
  };

  it("attaches the files it can read after those already there, with one notice for each it cannot", async () => {
    const h = host([{ filename: "old.txt", mimeType: "text/plain", path: "/old.txt" }]);
    const files = [file("a.pdf", "application/pdf"), sized(file("huge.iso"), ATTACHMENT_FILE_MAX + 1), file("b.png", "image/png"), file("c")];
    await dropFilesIntoCompose(h, null, files, "other", null, "en");
    expect(h.updateCompose).toHaveBeenCalledTimes(1);
    expect(h.state.compose!.attachments.map((a) => [a.filename, a.mimeType])).toEqual([
      ["old.txt", "text/plain"],
      ["a.pdf", "application/pdf"],
      ["b.png", "image/png"],
      ["c", "application/octet-stream"],
    ]);
    expect(seen).toEqual([{ intent: "error", title: "\u2068huge.iso\u2069 is too large to attach (max 100 MB)." }]);
  });

  it("counts the body as elsewhere without an editor, and adds nothing when nothing could be read", async () => {
    const h = host();
    await dropFilesIntoCompose(h, null, [file("p.png", "image/png")], "body", 3, "en");
    expect(h.state.compose!.attachments.map((a) => a.filename)).toEqual(["p.png"]);
    const empty = host();
    await dropFilesIntoCompose(empty, null, [sized(file("big"), ATTACHMENT_FILE_MAX + 1)], "other", null, "en");
    expect(empty.updateCompose).not.toHaveBeenCalled();
    addAttachments({ getState: () => ({ compose: null }), updateCompose: empty.updateCompose }, [{ filename: "x", mimeType: "a/b" }]);
    expect(empty.updateCompose).not.toHaveBeenCalled();
  });

  it("puts a picture dropped on the body into it and attaches the rest", async () => {
    // jsdom decodes nothing: the stand-in loads every picture without a size
    class SizelessImage {
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      naturalWidth = 0;
      naturalHeight = 0;
      set src(_: string) {
        setTimeout(() => this.onload?.(), 0);
      }
    }
    vi.stubGlobal("Image", SizelessImage);
    try {
      editor = new Editor({ element: document.createElement("div"), extensions: composeExtensions(), content: "<p>Hello</p>" });
      const h = host();
      const png = file("dot.png", "image/png", new Uint8Array([137, 80, 78, 71]));
      const dropped = dropFilesIntoCompose(h, editor, [png, file("r.pdf", "application/pdf")], "body", 1, "en");
      await dropped;
      expect(editor.getHTML()).toMatch(/^<p><img [^>]*src="data:image\/png;base64,iVBORw=="[^>]*>Hello<\/p>$/);
      expect(h.state.compose!.attachments.map((a) => a.filename)).toEqual(["r.pdf"]);
      expect(seen).toEqual([]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("the drag state of the form", () => {
  it("counts nested enters and leaves, never below zero, and clears on drop", () => {
    let s = { count: 0, target: null as "attach" | "body" | null };
    s = nextDragState(s, "enter", "attach");
    s = nextDragState(s, "enter", "body");
    expect(s).toEqual({ count: 2, target: "body" });
    s = nextDragState(s, "leave", "attach");
    expect(s).toEqual({ count: 1, target: "body" });
    s = nextDragState(s, "over", "attach");
    s = nextDragState(s, "leave", "attach");
    expect(s).toEqual({ count: 0, target: null });
    expect(nextDragState(s, "leave", "attach")).toEqual({ count: 0, target: null });
    expect(nextDragState({ count: 3, target: "body" }, "drop", "attach")).toEqual({ count: 0, target: null });
  });
});

describe("the window's guard against dropped files", () => {
  const fire = (target: EventTarget, type: "dragover" | "drop", types: string[], handledFirst = false) => {
    const event = new Event(type, { bubbles: true, cancelable: true }) as DragEvent;
    const dataTransfer = { types, dropEffect: "copy" };
    Object.defineProperty(event, "dataTransfer", { value: dataTransfer });
    if (handledFirst) event.preventDefault();
    target.dispatchEvent(event);
    return { prevented: event.defaultPrevented, effect: dataTransfer.dropEffect };
  };

  it("refuses files dropped where no zone took them, but not text, file inputs or handled drops", () => {
    const remove = guardWindowFileDrops(window);
    const list = document.body.appendChild(document.createElement("div"));
    const input = document.body.appendChild(Object.assign(document.createElement("input"), { type: "file" }));
    try {
      expect(fire(list, "dragover", ["Files"])).toEqual({ prevented: true, effect: "none" });
      expect(fire(list, "drop", ["Files"]).prevented).toBe(true);
      expect(fire(list, "drop", ["text/plain"]).prevented).toBe(false);
      expect(fire(input, "drop", ["Files"]).prevented).toBe(false);
      expect(fire(list, "dragover", ["Files"], true).effect).toBe("copy");
      remove();
      expect(fire(list, "drop", ["Files"]).prevented).toBe(false);
    } finally {
      list.remove();
      input.remove();
    }
  });
});

describe("picture sizes in the editor", () => {
  it.each([
    [400, "400px"],
    ["120.5", "120.5px"],
    ["50%", "50%"],
    ["", ""],
    [null, ""],
  ])("the size attribute %o shows as %o", (value, style) => {
    expect(sizeStyle(value)).toBe(style);
  });

  it.each([
    ["se", 100, { width: 300, height: 150 }],
    ["nw", -100, { width: 300, height: 150 }],
    ["ne", -1000, { width: 24, height: 12 }],
    ["sw", 170, { width: 30, height: 15 }],
  ] as const)("dragging the %s corner by %d px", (corner, dx, want) => {
    expect(resizedPicture({ width: 200, height: 100 }, corner, dx)).toEqual(want);
  });

  it("keeps a wide picture at least 12 px high", () => {
    expect(resizedPicture({ width: 400, height: 50 }, "se", -350)).toEqual({ width: 96, height: 12 });
  });
});
