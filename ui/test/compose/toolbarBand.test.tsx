import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { useLayoutEffect, useRef } from "react";
import { bandOf, useToolbarBand } from "../../src/compose/toolbarBand";

const STEPS = [490, 420];

// One observer the test delivers to by hand, and animation frames it runs by hand.
let deliver: (() => void) | null = null;
let frames: FrameRequestCallback[] = [];
let width = 1000;

beforeEach(() => {
  deliver = null;
  frames = [];
  width = 1000;
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(cb: () => void) {
        deliver = cb;
      }
      observe() {}
      disconnect() {}
    },
  );
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal("cancelAnimationFrame", (id: number) => {
    if (id > 0) frames[id - 1] = () => {};
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function nextFrame() {
  const run = frames;
  frames = [];
  act(() => run.forEach((f) => f(0)));
}

// The bands the toolbar was drawn with, one per commit (a render React throws
// away for an unchanged state commits nothing).
const commits: number[] = [];
function Bar() {
  const ref = useRef<HTMLDivElement>(null);
  const band = useToolbarBand(ref, STEPS);
  useLayoutEffect(() => void commits.push(band));
  const attach = (el: HTMLDivElement | null) => {
    ref.current = el;
    if (el) Object.defineProperty(el, "clientWidth", { configurable: true, get: () => width });
  };
  return <div ref={attach} data-band={band} />;
}

describe("the compose toolbar's width band", () => {
  it.each([
    [1000, 0],
    [490, 0],
    [489.5, 1],
    [420, 1],
    [419, 2],
    [0, 2],
  ])("a toolbar %d px wide is in band %d", (w, band) => {
    expect(bandOf(w, STEPS)).toBe(band);
  });

  it("applies a new width in the next frame, never inside the observer's delivery", () => {
    const { container } = render(<Bar />);
    const bar = () => container.firstElementChild!.getAttribute("data-band");
    width = 400;
    act(() => deliver!());
    expect(bar()).toBe("0");
    nextFrame();
    expect(bar()).toBe("2");
  });

  it("does not render again for a notice that leaves the band as it was", () => {
    render(<Bar />);
    width = 450;
    act(() => deliver!());
    nextFrame();
    const before = commits.length;
    // the labels going away change only the toolbar's height; a wider or
    // narrower toolbar inside the same band changes nothing either
    for (const w of [450, 460, 489]) {
      width = w;
      act(() => deliver!());
      nextFrame();
    }
    expect(commits.length).toBe(before);
    expect(commits.at(-1)).toBe(1);
  });

  it("several notices in one frame cost one update, with the last width", () => {
    const { container } = render(<Bar />);
    for (const w of [300, 480, 1000]) {
      width = w;
      act(() => deliver!());
    }
    nextFrame();
    expect(container.firstElementChild!.getAttribute("data-band")).toBe("0");
    width = 300;
    act(() => deliver!());
    act(() => deliver!());
    nextFrame();
    expect(container.firstElementChild!.getAttribute("data-band")).toBe("2");
  });
});
