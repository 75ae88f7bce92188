import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { createPortal } from "react-dom";
import { keepFocusInModals, nameShiftTab, wrapTabAtEnds, lastFocusedElement, otherPopupOpen, returnFocusAfterClose, trackFocus, useFocusListWhenClosed, useFocusWhenActive, useReturnFocusOnClose } from "../../src/ui/focus";

afterEach(cleanup);
const wait = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));

function Pane({ active }: { active: boolean }) {
  const ref = useFocusWhenActive<HTMLDivElement>(active);
  return <div ref={ref} tabIndex={-1} data-testid="pane" />;
}

function Shell({ composing, dialog = false }: { composing: boolean; dialog?: boolean }) {
  useFocusListWhenClosed(composing);
  return (
    <>
      <div data-message-list="" tabIndex={0} data-testid="list" />
      {composing && <div contentEditable data-testid="body" tabIndex={0} />}
      {dialog && <div role="dialog" aria-modal="true" />}
    </>
  );
}

describe("focus rules", () => {
  it("a pane that becomes active takes focus, but not from an open dialog", async () => {
    const view = render(
      <>
        <Pane active={false} />
        <div role="dialog">
          <input data-testid="field" />
        </div>
      </>,
    );
    (view.getByTestId("field") as HTMLInputElement).focus();
    view.rerender(
      <>
        <Pane active />
        <div role="dialog">
          <input data-testid="field" />
        </div>
      </>,
    );
    await wait(700);
    expect(document.activeElement).toBe(view.getByTestId("field"));

    (document.activeElement as HTMLElement).blur();
    view.rerender(<Pane active={false} />);
    view.rerender(<Pane active />);
    await wait(100);
    expect(document.activeElement).toBe(view.getByTestId("pane"));
  });

  it("remembers the last focus outside overlays and the row under a context menu", () => {
    trackFocus();
    const view = render(
      <>
        <button data-testid="b">b</button>
        <div role="dialog">
          <input data-testid="in" />
        </div>
        <div role="treeitem" tabIndex={0} data-testid="row">
          <span data-testid="label">Inbox</span>
        </div>
      </>,
    );
    view.getByTestId("b").focus();
    view.getByTestId("in").focus();
    expect(lastFocusedElement()).toBe(view.getByTestId("b"));
    view.getByTestId("label").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true }));
    expect(lastFocusedElement()).toBe(view.getByTestId("row"));
  });

  it("tells whether a menu is open elsewhere", () => {
    const view = render(
      <>
        <div data-testid="list">
          <div role="listbox" />
        </div>
        <div data-testid="other" />
      </>,
    );
    expect(otherPopupOpen(view.getByTestId("list"))).toBe(false);
    expect(otherPopupOpen(view.getByTestId("other"))).toBe(true);
  });
});

describe("focus inside an open modal", () => {
  keepFocusInModals();

  function Modal({ rows, modal = true }: { rows: string[]; modal?: boolean }) {
    return (
      <>
        <button data-testid="beneath">beneath</button>
        <div role="dialog" aria-modal={modal ? "true" : undefined}>
          <button data-testid="close">close</button>
          <input data-testid="first" />
          {rows.map((r) => (
            <button key={r} data-testid={`row-${r}`}>
              {r}
            </button>
          ))}
        </div>
      </>
    );
  }
  const focus = (el: HTMLElement) => act(() => el.focus());

  it("goes to the element that took the removed one's place", async () => {
    const view = render(<Modal rows={["a", "b", "c"]} />);
    await focus(view.getByTestId("row-b"));
    // a keyed row replaced by a new element, as a rename does
    view.rerender(<Modal rows={["a", "B", "c"]} />);
    await waitFor(() => expect(document.activeElement).toBe(view.getByTestId("row-B")));
  });

  it("goes to the dialog's first field when nothing of the kind stands there", async () => {
    const view = render(<Modal rows={["a", "b"]} />);
    await focus(view.getByTestId("row-b"));
    view.rerender(<Modal rows={["a"]} />);
    await waitFor(() => expect(document.activeElement).toBe(view.getByTestId("first")));
  });

  // a layer opened from the dialog's opener button: a popover that traps the focus
  // (itself a modal), or a menu standing outside the dialog
  function Layered({ layer }: { layer: "popover" | "menu" | null }) {
    return (
      <div role="dialog" aria-modal="true">
        <input data-testid="first" />
        <button data-testid="opener">colour</button>
        {layer === "popover" && (
          <div role="dialog" aria-modal="true">
            <button role="radio" data-testid="inside" />
          </div>
        )}
        {layer === "menu" && createPortal(<button role="menuitem" data-testid="inside" />, document.body)}
      </div>
    );
  }

  it.each(["popover", "menu"] as const)("goes back to the opener when a %s opened from the dialog closes", async (layer) => {
    const view = render(<Layered layer={null} />);
    await focus(view.getByTestId("opener"));
    view.rerender(<Layered layer={layer} />);
    await focus(view.getByTestId("inside"));
    view.rerender(<Layered layer={null} />);
    await waitFor(() => expect(document.activeElement).toBe(view.getByTestId("opener")));
  });

  it("takes back focus dropped on the body; a non-modal dialog and no dialog leave it", async () => {
    const view = render(<Modal rows={["a"]} />);
    await focus(view.getByTestId("row-a"));
    act(() => view.getByTestId("row-a").blur());
    await waitFor(() => expect(document.activeElement).toBe(view.getByTestId("first")));

    for (const ui of [<Modal key="m" rows={["a"]} modal={false} />, <button key="b" data-testid="alone" />]) {
      view.rerender(ui);
      const el = view.container.querySelector("button")!;
      await focus(el);
      act(() => el.blur());
      await wait(20);
      expect(document.activeElement).toBe(document.body);
    }
  });
});

describe("focus back after a dialog bound to store state", () => {
  trackFocus();
  keepFocusInModals();

  // `shown` stays true for a while after `open` turns off, as a dialog fading out does.
  function Page({ open, shown, back }: { open: boolean; shown: boolean; back?: boolean }) {
    useReturnFocusOnClose(open);
    return (
      <>
        <button data-testid="opener">opener</button>
        {/* a dialog that comes back stands before the one fading out, as a reused layer does */}
        {back && (
          <div role="dialog" aria-modal="true" data-testid="settings">
            <button data-testid="settings-field">field</button>
          </div>
        )}
        {shown && (
          <div role="dialog" aria-modal="true">
            <input data-testid="name" />
          </div>
        )}
      </>
    );
  }

  it("reaches the opener once a dialog that lingers after closing has gone", async () => {
    const view = render(<Page open={false} shown={false} />);
    await act(() => view.getByTestId("opener").focus());
    view.rerender(<Page open shown />);
    await act(() => view.getByTestId("name").focus());
    view.rerender(<Page open={false} shown />);
    // longer than any fixed set of retries would wait
    await wait(600);
    view.rerender(<Page open={false} shown={false} />);
    await waitFor(() => expect(document.activeElement).toBe(view.getByTestId("opener")));
  });

  it("leaves the focus in a dialog that comes back, and where the user put it", async () => {
    const view = render(<Page open={false} shown={false} />);
    await act(() => view.getByTestId("opener").focus());
    view.rerender(<Page open shown />);
    await act(() => view.getByTestId("name").focus());
    view.rerender(<Page open={false} shown={false} back />);
    await act(() => view.getByTestId("settings-field").focus());
    await wait(100);
    expect(document.activeElement).toBe(view.getByTestId("settings-field"));
    view.rerender(<Page open={false} shown={false} />);

    // the same while the closing dialog still fades out
    view.rerender(<Page open shown />);
    await act(() => view.getByTestId("name").focus());
    view.rerender(<Page open={false} shown back />);
    await wait(100);
    expect(document.activeElement).not.toBe(view.getByTestId("opener"));
    // the dialog that came back takes the focus itself while the other still fades out
    await act(() => view.getByTestId("settings-field").focus());
    await wait(100);
    expect(document.activeElement).toBe(view.getByTestId("settings-field"));
    view.rerender(<Page open={false} shown={false} back />);
    await wait(100);
    expect(document.activeElement).toBe(view.getByTestId("settings-field"));

    view.rerender(<Page open shown />);
    await act(() => view.getByTestId("name").focus());
    view.rerender(<Page open={false} shown />);
    const elsewhere = document.createElement("button");
    document.body.appendChild(elsewhere);
    await act(() => elsewhere.focus());
    view.rerender(<Page open={false} shown={false} />);
    await wait(100);
    expect(document.activeElement).toBe(elsewhere);
    elsewhere.remove();
  });

  it.each([
    ["goes to the target once the dialog has gone", "none", "target"],
    ["leaves the focus where the user put it meanwhile", "user", "elsewhere"],
    // as the component library does on removal, with a menu button it saw focused long ago
    ["takes it back from a button no key or click gave it to", "library", "target"],
  ] as const)("after a closing dialog that stays in the page for a while, the focus %s", (_, mover, expected) => {
    vi.useFakeTimers();
    try {
      document.body.innerHTML = '<button id="target"></button><button id="elsewhere"></button><div role="dialog" aria-modal="true"><input id="field"></div>';
      const el = (id: string) => document.getElementById(id)!;
      el("field").focus();
      returnFocusAfterClose(() => el("target"), 60);
      vi.advanceTimersByTime(2000);
      // still fading out: the focus stays in it
      expect(document.activeElement).toBe(el("field"));
      if (mover === "user") {
        el("field").dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true }));
        el("elsewhere").focus();
      }
      document.querySelector('[role="dialog"]')!.remove();
      if (mover === "library") el("elsewhere").focus();
      vi.advanceTimersByTime(100);
      expect(document.activeElement).toBe(el(expected));
    } finally {
      vi.useRealTimers();
      document.body.innerHTML = "";
    }
  });

  it("a closing compose form hands its focus to the message list, not to the page body", async () => {
    const view = render(<Shell composing />);
    act(() => view.getByTestId("body").focus());
    view.rerender(<Shell composing={false} />);
    await wait(10);
    expect(document.activeElement).toBe(view.getByTestId("list"));
    // focus that went somewhere on its own stays there; an open dialog keeps it too
    const other = document.createElement("button");
    document.body.appendChild(other);
    view.rerender(<Shell composing />);
    act(() => other.focus());
    view.rerender(<Shell composing={false} />);
    await wait(10);
    expect(document.activeElement).toBe(other);
    view.rerender(<Shell composing dialog />);
    act(() => other.blur());
    view.rerender(<Shell composing={false} dialog />);
    await wait(10);
    expect(document.activeElement).toBe(document.body);
    other.remove();
  });

  it("names the engine's unnamed Shift+Tab as Tab for every later listener, and no other key", () => {
    nameShiftTab();
    const seen: string[] = [];
    const listen = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener("keydown", listen, true);
    try {
      for (const init of [
        { key: "Unidentified", code: "Tab", keyCode: 9, shiftKey: true },
        { key: "Unidentified", code: "KeyQ" },
        { key: "Tab", code: "Tab", shiftKey: true },
      ])
        document.body.dispatchEvent(new KeyboardEvent("keydown", { ...init, bubbles: true }));
    } finally {
      window.removeEventListener("keydown", listen, true);
    }
    expect(seen).toEqual(["Tab", "Unidentified", "Tab"]);
  });

  it("Tab goes round at the ends of the page, not inside an open dialog", () => {
    // jsdom lays nothing out: every element counts as shown
    const rects = Element.prototype.getClientRects;
    Element.prototype.getClientRects = () => [{}] as unknown as DOMRectList;
    const view = render(
      <>
        <button data-testid="first">first</button>
        <button data-testid="middle">middle</button>
        <div contentEditable="true" tabIndex={0} data-testid="body" />
      </>,
    );
    try {
      wrapTabAtEnds();
      const tab = (shiftKey = false) => {
        const e = new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true });
        (document.activeElement ?? document.body).dispatchEvent(e);
        return e.defaultPrevented;
      };
      act(() => view.getByTestId("body").focus());
      expect(tab()).toBe(true);
      expect(document.activeElement).toBe(view.getByTestId("first"));
      expect(tab(true)).toBe(true);
      expect(document.activeElement).toBe(view.getByTestId("body"));
      // in the middle the engine moves the focus itself
      act(() => view.getByTestId("middle").focus());
      expect(tab()).toBe(false);
      expect(document.activeElement).toBe(view.getByTestId("middle"));
      view.rerender(
        <>
          <button data-testid="first">first</button>
          <div role="dialog" aria-modal="true">
            <button data-testid="inside">inside</button>
          </div>
        </>,
      );
      act(() => view.getByTestId("inside").focus());
      expect(tab()).toBe(false);

      // a notice: Tab and Shift+Tab leave it whichever way, from the notice or its button
      view.rerender(
        <>
          <button data-testid="first">first</button>
          <button data-testid="last">last</button>
          <div tabIndex={0} role="listitem" data-testid="notice">
            <div data-notice="">
              Group saved. <button data-testid="undo">Undo</button>
            </div>
          </div>
        </>,
      );
      act(() => view.getByTestId("notice").focus());
      expect(tab(true)).toBe(true);
      expect(document.activeElement).toBe(view.getByTestId("last"));
      act(() => view.getByTestId("notice").focus());
      expect(tab()).toBe(true);
      expect(document.activeElement).toBe(view.getByTestId("undo"));
      expect(tab()).toBe(true);
      expect(document.activeElement).toBe(view.getByTestId("first"));
      act(() => view.getByTestId("undo").focus());
      expect(tab(true)).toBe(true);
      expect(document.activeElement).toBe(view.getByTestId("notice"));
    } finally {
      Element.prototype.getClientRects = rects;
    }
  });
});
