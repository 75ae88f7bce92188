import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import type { ComponentType } from "react";
import { deferredPart, preloadDeferredParts } from "../../src/ui/deferred";

afterEach(cleanup);

function Hello({ name }: { name: string }) {
  return <p>hello {name}</p>;
}

/** A script load the test finishes (or fails) itself. */
function controlledLoad() {
  const pending: { resolve: (c: ComponentType<{ name: string }>) => void; reject: (e: unknown) => void }[] = [];
  const load = vi.fn(
    () => new Promise<ComponentType<{ name: string }>>((resolve, reject) => void pending.push({ resolve, reject })),
  );
  return { load, pending };
}

describe("parts of the window in scripts of their own", () => {
  it("loads a part when it is first needed and shows it with its props; an unneeded one waits", async () => {
    const { load, pending } = controlledLoad();
    const part = deferredPart(load);
    const { rerender } = render(<part.Part needed={false} name="ann" />);
    expect(load).not.toHaveBeenCalled();
    rerender(<part.Part needed name="ann" />);
    expect(load).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("hello ann")).toBeNull();
    await act(async () => pending[0].resolve(Hello));
    expect(screen.getByText("hello ann")).toBeTruthy();
    // no longer needed (a dialog closed): still mounted, as before the split
    rerender(<part.Part needed={false} name="bo" />);
    expect(screen.getByText("hello bo")).toBeTruthy();
    // a second mount finds it loaded at once and loads nothing again
    render(<part.Part name="cy" />);
    expect(screen.getByText("hello cy")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("tries again at the next need after a failed load", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      const { load, pending } = controlledLoad();
      const part = deferredPart(load);
      const { rerender, unmount } = render(<part.Part name="ann" />);
      await act(async () => pending[0].reject(new Error("no such script")));
      expect(screen.queryByText(/hello/)).toBeNull();
      expect(errors).toHaveBeenCalled();
      rerender(<part.Part needed={false} name="ann" />);
      unmount();
      render(<part.Part name="ann" />);
      expect(load).toHaveBeenCalledTimes(2);
      await act(async () => pending[1].resolve(Hello));
      expect(screen.getByText("hello ann")).toBeTruthy();
    } finally {
      errors.mockRestore();
    }
  });

  it("preloads every part once, one after another, and shows the mounted ones", async () => {
    const first = controlledLoad();
    const second = controlledLoad();
    const a = deferredPart(first.load);
    const b = deferredPart(second.load);
    render(
      <>
        <a.Part needed={false} name="a" />
        <b.Part needed={false} name="b" />
      </>,
    );
    await act(async () => preloadDeferredParts());
    expect(first.load).toHaveBeenCalledTimes(1);
    expect(second.load).not.toHaveBeenCalled();
    await act(async () => first.pending[0].resolve(Hello));
    expect(screen.getByText("hello a")).toBeTruthy();
    expect(second.load).toHaveBeenCalledTimes(1);
    await act(async () => second.pending[0].resolve(Hello));
    expect(screen.getByText("hello b")).toBeTruthy();
    preloadDeferredParts();
    expect(first.load).toHaveBeenCalledTimes(1);
    expect(second.load).toHaveBeenCalledTimes(1);
  });
});
