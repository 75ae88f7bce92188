// The isolated frame that shows a received message. Mail never gets to run
// script: the frame may share the page's origin only so the page can measure
// it and take over its link clicks.
import { useEffect, useRef, useState } from "react";

export const BODY_FRAME_SANDBOX = "allow-same-origin allow-popups allow-popups-to-escape-sandbox";
export const MIN_FRAME_HEIGHT = 60;

/** What a click on a link of the message does: nothing, or open the address outside. */
export function linkAction(href: string | null | undefined): "ignore" | "open" {
  const value = (href ?? "").trim();
  if (value === "" || value.startsWith("#")) return "ignore";
  return /^(https?|mailto):/i.test(value) ? "open" : "ignore";
}

export function BodyFrame({
  document: doc,
  rest = [],
  dark,
  title,
  openLink,
}: {
  document: string;
  /** Sanitized pieces of a long text body, appended in its text block one a frame after the first paint. */
  rest?: string[];
  dark: boolean;
  title: string;
  openLink: (url: string) => void;
}) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(120);
  const open = useRef(openLink);
  open.current = openLink;
  const pieces = useRef(rest);
  pieces.current = rest;

  useEffect(() => {
    const el = frame.current;
    if (!el) return;
    let observer: ResizeObserver | null = null;
    let detach: (() => void) | null = null;
    const measure = () => {
      const root = el.contentDocument?.documentElement;
      if (root) setHeight(Math.max(MIN_FRAME_HEIGHT, root.scrollHeight));
    };
    let appending = 0;
    const appendRest = (inner: Document, todo: string[]) => {
      const block = inner.querySelector(".pevo-text");
      if (!block || todo.length === 0) return;
      let next = 0;
      const step = () => {
        if (el.contentDocument !== inner || next >= todo.length) return;
        const piece = inner.createElement("div");
        piece.innerHTML = todo[next++];
        block.appendChild(piece);
        appending = requestAnimationFrame(step);
      };
      appending = requestAnimationFrame(() => requestAnimationFrame(step));
    };
    const onLoad = () => {
      detach?.();
      observer?.disconnect();
      cancelAnimationFrame(appending);
      const inner = el.contentDocument;
      if (!inner) return;
      measure();
      appendRest(inner, pieces.current);
      const onClick = (e: MouseEvent) => {
        const link = (e.target as Element | null)?.closest?.("a[href], area[href]");
        if (!link) return;
        e.preventDefault();
        const href = link.getAttribute("href");
        if (linkAction(href) === "open") open.current(href!.trim());
      };
      const onPicture = (e: Event) => {
        if ((e.target as Element | null)?.tagName === "IMG") measure();
      };
      inner.addEventListener("click", onClick);
      // a middle click would otherwise open the link in a window of its own
      inner.addEventListener("auxclick", onClick);
      inner.addEventListener("load", onPicture, true);
      if (typeof ResizeObserver !== "undefined" && inner.body) {
        observer = new ResizeObserver(measure);
        observer.observe(inner.body);
      }
      detach = () => {
        inner.removeEventListener("click", onClick);
        inner.removeEventListener("auxclick", onClick);
        inner.removeEventListener("load", onPicture, true);
      };
    };
    el.addEventListener("load", onLoad);
    return () => {
      el.removeEventListener("load", onLoad);
      cancelAnimationFrame(appending);
      observer?.disconnect();
      detach?.();
    };
  }, []);

  const iframe = (
    <iframe
      ref={frame}
      title={title}
      sandbox={BODY_FRAME_SANDBOX}
      srcDoc={doc}
      style={{ display: "block", width: "100%", border: 0, height, background: "transparent", colorScheme: "light" }}
    />
  );
  return dark ? <div style={{ background: "#FFFFFF", borderRadius: 6, padding: 12 }}>{iframe}</div> : iframe;
}
