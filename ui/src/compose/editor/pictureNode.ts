// The picture node of the editors: an inline, draggable image read from every
// img with a src (data addresses included), resized from its four corners
// while selected, keeping its proportions. A picture whose remote address was
// blocked when the message was cleaned keeps that address parked, written
// back as it was read and never loaded.
import Image from "@tiptap/extension-image";
import type { Node as PmNode } from "@tiptap/pm/model";

export const MIN_PICTURE_WIDTH = 24;
export const MIN_PICTURE_HEIGHT = 12;
const CORNERS = ["nw", "ne", "sw", "se"] as const;

/** A size attribute as style: bare numbers are pixels, empty clears, anything else as written. */
export function sizeStyle(value: unknown): string {
  if (value === null || value === undefined || value === "") return "";
  const text = String(value);
  return /^\d+(?:\.\d+)?$/.test(text) ? `${text}px` : text;
}

/**
 * The size a corner drag gives: the width follows the pointer (handles on the
 * left grow leftwards), the height keeps the proportion, and neither goes
 * below its minimum.
 */
export function resizedPicture(start: { width: number; height: number }, corner: (typeof CORNERS)[number], dx: number): { width: number; height: number } {
  const ratio = start.width > 0 ? start.height / start.width : 1;
  let width = Math.max(MIN_PICTURE_WIDTH, start.width + (corner.endsWith("e") ? dx : -dx));
  let height = width * ratio;
  if (height < MIN_PICTURE_HEIGHT) {
    height = MIN_PICTURE_HEIGHT;
    width = ratio > 0 ? height / ratio : width;
  }
  return { width: Math.round(width), height: Math.round(height) };
}

export function pictureImage(options: { sizeStyle: boolean }) {
  return Image.extend({
    addAttributes() {
      return {
        ...this.parent?.(),
        width: { default: null },
        height: { default: null },
        parkedSrc: {
          default: null,
          parseHTML: (el: HTMLElement) => (el.hasAttribute("src") ? null : el.getAttribute("data-pevo-src")),
          renderHTML: (attrs: Record<string, unknown>) => (attrs.parkedSrc ? { "data-pevo-src": attrs.parkedSrc } : {}),
        },
      };
    },
    parseHTML() {
      return [...(this.parent?.() ?? []), { tag: "img[data-pevo-src]:not([src])" }];
    },
    addNodeView() {
      return ({ node, getPos, editor }) => {
        const dom = document.createElement("span");
        dom.className = "pevo-picture";
        const img = document.createElement("img");
        img.draggable = false;
        dom.append(img);
        let current: PmNode = node;
        const show = (n: PmNode) => {
          for (const name of ["src", "alt", "title"] as const) {
            const v = n.attrs[name];
            if (v === null || v === undefined || v === "") img.removeAttribute(name);
            else if (img.getAttribute(name) !== String(v)) img.setAttribute(name, String(v));
          }
          img.style.width = sizeStyle(n.attrs.width);
          img.style.height = sizeStyle(n.attrs.height);
        };
        show(node);
        for (const corner of CORNERS) {
          const handle = document.createElement("span");
          handle.className = `pevo-picture-handle pevo-picture-handle-${corner}`;
          handle.setAttribute("data-pevo-handle", corner);
          handle.contentEditable = "false";
          handle.addEventListener("pointerdown", (down) => {
            if (!editor.isEditable) return;
            down.preventDefault();
            down.stopPropagation();
            const box = img.getBoundingClientRect();
            const start = { width: box.width || img.naturalWidth, height: box.height || img.naturalHeight };
            let size = start;
            const move = (e: PointerEvent) => {
              size = resizedPicture(start, corner, e.clientX - down.clientX);
              img.style.width = `${size.width}px`;
              img.style.height = `${size.height}px`;
            };
            const up = () => {
              window.removeEventListener("pointermove", move);
              window.removeEventListener("pointerup", up);
              const pos = typeof getPos === "function" ? getPos() : undefined;
              if (pos === undefined || editor.isDestroyed) return;
              editor.chain().setNodeSelection(pos).updateAttributes("image", { width: size.width, height: size.height }).setNodeSelection(pos).run();
            };
            window.addEventListener("pointermove", move);
            window.addEventListener("pointerup", up);
          });
          dom.append(handle);
        }
        return {
          dom,
          update(n: PmNode) {
            if (n.type !== current.type) return false;
            current = n;
            show(n);
            return true;
          },
          ignoreMutation: () => true,
          stopEvent: (e: Event) => e.target instanceof HTMLElement && e.target.hasAttribute("data-pevo-handle"),
        };
      };
    },
  }).configure({ inline: true, allowBase64: true, HTMLAttributes: options.sizeStyle ? { style: "max-width:100%;height:auto" } : {} });
}
