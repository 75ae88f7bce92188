import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { FluentProvider, webLightTheme } from "@fluentui/react-components";
import { ToastHost } from "../../src/shell/ToastHost";
import { showToast } from "../../src/format/notices";
import { textsFor } from "../../src/texts/translate";
import { wrapTabAtEnds } from "../../src/ui/focus";

const t = textsFor("en");
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const host = (pendingSends: { id: string; deadline: number }[] = []) => (
  <FluentProvider theme={webLightTheme}>
    <ToastHost t={t} lang="en" pendingSends={pendingSends} />
  </FluentProvider>
);

describe("ToastHost", () => {
  it("shows at most three notices, the same text twice when published twice", async () => {
    render(host());
    act(() => {
      for (const title of ["one", "two", "two", "four", "five"]) showToast({ title });
    });
    await screen.findAllByText("two");
    const shown = () => [...document.querySelectorAll(".fui-ToastTitle")].map((el) => el.textContent);
    expect(shown().sort()).toEqual(["one", "two", "two"]);
  });

  it("closes every notice on Escape inside the notice area", async () => {
    render(host());
    act(() => {
      showToast({ title: "alpha" });
      showToast({ title: "beta", action: { label: "Undo", run: () => undefined } });
    });
    await screen.findAllByText("alpha");
    fireEvent.keyDown(document.querySelector(".fui-ToastTitle")!, { key: "Escape" });
    await waitFor(() => expect(document.querySelectorAll(".fui-ToastTitle")).toHaveLength(0));
  });

  it("shows a countdown per waiting send and drops it when the send goes", async () => {
    // The clock stands still, so the text does not depend on how long the
    // first render takes; the countdown's own timer still runs.
    vi.useFakeTimers({ toFake: ["Date"] });
    const soon = Date.now() + 10_000;
    const view = render(host([{ id: "s1", deadline: soon }]));
    expect(await screen.findByText("Sending in 10 s…")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Undo send" })).toBeTruthy();
    view.rerender(host([]));
    await waitFor(() => expect(screen.queryByText(/Sending in/)).toBeNull());
  });
});

describe("the focus when a notice that holds it leaves", () => {
  // the page around the notices: where the keyboard came from, and the page's first element
  const page = (pendingSends: { id: string; deadline: number }[] = [], from = true) => (
    <FluentProvider theme={webLightTheme}>
      <button>first</button>
      {from && <button>from</button>}
      <button>other</button>
      <ToastHost t={t} lang="en" pendingSends={pendingSends} />
    </FluentProvider>
  );
  const button = (name: string) => screen.getByRole("button", { name });
  // the notice itself, as Tab reaches it
  const noticeOf = async (title: string | RegExp) => (await screen.findByText(title)).closest<HTMLElement>("[role=listitem]")!;
  const gone = (el: HTMLElement) => waitFor(() => expect(el.isConnected).toBe(false));

  it.each([
    ["its action runs", (n: HTMLElement) => fireEvent.click(within(n).getByRole("button", { name: "Undo" }))],
    ["Delete closes it", (n: HTMLElement) => fireEvent.keyDown(n, { key: "Delete" })],
    ["Escape closes every notice", (n: HTMLElement) => fireEvent.keyDown(n, { key: "Escape" })],
  ])("goes back where it came from when %s", async (_, leave) => {
    render(page());
    act(() => button("from").focus());
    act(() => showToast({ title: "Member removed.", action: { label: "Undo", run: () => undefined } }));
    const notice = await noticeOf("Member removed.");
    act(() => notice.focus());
    act(() => leave(notice));
    await gone(notice);
    expect(document.activeElement).toBe(button("from"));
  });

  it("goes back from a send's countdown once the send has gone", async () => {
    const view = render(page([{ id: "s1", deadline: Date.now() + 10_000 }]));
    act(() => button("from").focus());
    const notice = await noticeOf(/Sending in/);
    act(() => button("Undo send").focus());
    view.rerender(page([]));
    await gone(notice);
    expect(document.activeElement).toBe(button("from"));
  });

  it("goes to the page's first element when the one it came from has gone too", async () => {
    // jsdom lays nothing out: every element counts as shown
    const rects = Element.prototype.getClientRects;
    Element.prototype.getClientRects = () => [{}] as unknown as DOMRectList;
    try {
      const view = render(page());
      act(() => button("from").focus());
      act(() => showToast({ title: "Saved." }));
      const notice = await noticeOf("Saved.");
      act(() => notice.focus());
      view.rerender(page([], false));
      act(() => fireEvent.keyDown(notice, { key: "Delete" }));
      await gone(notice);
      expect(document.activeElement).toBe(button("first"));
    } finally {
      Element.prototype.getClientRects = rects;
    }
  });

  it("stays where the user put it since", async () => {
    render(page());
    act(() => button("from").focus());
    act(() => showToast({ title: "one" }));
    act(() => showToast({ title: "two" }));
    const one = await noticeOf("one");
    const two = await noticeOf("two");
    act(() => one.focus());
    act(() => button("other").focus());
    act(() => fireEvent.keyDown(one, { key: "Delete" }));
    await gone(one);
    expect(document.activeElement).toBe(button("other"));
    // a click on plain text drops the focus on purpose
    act(() => two.focus());
    fireEvent.mouseDown(document.body);
    act(() => two.blur());
    act(() => fireEvent.keyDown(two, { key: "Delete" }));
    await gone(two);
    expect(document.activeElement).toBe(document.body);
  });
});

describe("Tab in the notices", () => {
  it("leaves a send's countdown the way it leaves a bus notice", async () => {
    // jsdom lays nothing out: every element counts as shown
    const rects = Element.prototype.getClientRects;
    Element.prototype.getClientRects = () => [{}] as unknown as DOMRectList;
    try {
      wrapTabAtEnds();
      render(
        <FluentProvider theme={webLightTheme}>
          <button>first</button>
          <button>last</button>
          <ToastHost t={t} lang="en" pendingSends={[{ id: "s1", deadline: Date.now() + 60_000 }]} />
        </FluentProvider>,
      );
      const countdown = (await screen.findByText(/Sending in/)).closest<HTMLElement>("[role=listitem]")!;
      act(() => showToast({ title: "Member removed.", action: { label: "Undo", run: () => undefined } }));
      const notice = (await screen.findByText("Member removed.")).closest<HTMLElement>("[role=listitem]")!;
      const button = (name: string) => screen.getByRole("button", { name });
      const tab = (from: HTMLElement, shiftKey = false) => {
        act(() => from.focus());
        const e = new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true });
        act(() => void from.dispatchEvent(e));
        return document.activeElement;
      };
      // the page's order: first, last, the countdown and its Undo, the notice and its Undo
      expect(tab(countdown, true)).toBe(button("last"));
      expect(tab(countdown)).toBe(button("Undo send"));
      expect(tab(button("Undo send"))).toBe(notice);
      expect(tab(notice, true)).toBe(button("Undo send"));
      expect(tab(button("Undo send"), true)).toBe(countdown);
      expect(tab(within(notice).getByRole("button", { name: "Undo" }))).toBe(button("first"));
    } finally {
      Element.prototype.getClientRects = rects;
    }
  });
});
