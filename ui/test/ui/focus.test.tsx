import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { lastFocusedElement, otherPopupOpen, trackFocus, useFocusWhenActive } from "../../src/ui/focus";

afterEach(cleanup);
const wait = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));

function Pane({ active }: { active: boolean }) {
  const ref = useFocusWhenActive<HTMLDivElement>(active);
  return <div ref={ref} tabIndex={-1} data-testid="pane" />;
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
