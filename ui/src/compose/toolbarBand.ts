import { useLayoutEffect, useState, type RefObject } from "react";

/** How many of the widths in `steps` (ascending) the toolbar is narrower than. */
export function bandOf(width: number, steps: readonly number[]): number {
  return steps.filter((s) => width < s).length;
}

/**
 * The toolbar's width band, followed as the toolbar resizes. The band, not the
 * width, is state: the labels it hides change the toolbar's height (it wraps
 * for a moment before they go), and a notice of that alone must not render
 * again. The new band is applied in the next animation frame, so the layout it
 * causes never lands inside the observer's own delivery, where the browser
 * would hold the toolbar's next notice back and report a loop.
 */
export function useToolbarBand(ref: RefObject<HTMLElement | null>, steps: readonly number[]): number {
  const [band, setBand] = useState(0);
  const key = steps.join(",");
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const limits = key.split(",").map(Number);
    let frame = 0;
    const ro = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => setBand(bandOf(el.clientWidth, limits)));
    });
    ro.observe(el);
    return () => {
      cancelAnimationFrame(frame);
      ro.disconnect();
    };
  }, [ref, key]);
  return band;
}
