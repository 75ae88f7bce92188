import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render, waitFor } from "@testing-library/react";
import { holdScrollbarsUnderModals, panesBeneath, SCROLLBAR_HELD } from "../../src/ui/scrollbars";

afterEach(cleanup);

// jsdom lays nothing out: each pane is given the box the engine would report.
// A scrollbar of its own width (a classic one) makes offsetWidth exceed clientWidth.
function box(el: HTMLElement, { content, gutter = 0 }: { content: number; gutter?: number }) {
  const sizes = { clientHeight: 100, scrollHeight: content, clientWidth: 200, offsetWidth: 200 + gutter, scrollWidth: 200, offsetHeight: 100 };
  for (const [k, v] of Object.entries(sizes)) Object.defineProperty(el, k, { configurable: true, value: v });
}

function Page({ modal, inner = false }: { modal: boolean; inner?: boolean }) {
  const pane = (id: string, content: number, gutter = 0, overflow = "auto", border = 0) => (
    <div
      data-testid={id}
      style={{ overflowY: overflow as "auto", border: `${border}px solid` }}
      ref={(el) => {
        if (el) box(el, { content, gutter });
      }}
    />
  );
  return (
    <>
      {pane("folders", 400)}
      {pane("bordered", 400, 2, "scroll", 1)}
      {pane("short", 80)}
      {pane("classic", 400, 12)}
      {pane("clipped", 400, 0, "hidden")}
      {modal && (
        <div role="dialog" aria-modal="true">
          {pane("in-dialog", 400)}
          {inner && (
            <div role="alertdialog" aria-modal="true">
              question
            </div>
          )}
        </div>
      )}
    </>
  );
}

describe("scrollbars beneath a modal", () => {
  holdScrollbarsUnderModals();
  const held = () => [...document.querySelectorAll(`[${SCROLLBAR_HELD}]`)].map((el) => el.getAttribute("data-testid"));

  it("holds only the panes outside the modal that show an overlay scrollbar", () => {
    const view = render(<Page modal />);
    const modal = view.container.querySelector<HTMLElement>("[role=dialog]")!;
    expect(panesBeneath(document, modal).map((el) => el.dataset.testid)).toEqual(["folders", "bordered"]);
  });

  it("holds them while the modal is open, the dialog's own once a question covers it, and lets all go after", async () => {
    const view = render(<Page modal={false} />);
    expect(held()).toEqual([]);
    view.rerender(<Page modal />);
    await waitFor(() => expect(held()).toEqual(["folders", "bordered"]));
    view.rerender(<Page modal inner />);
    await waitFor(() => expect(held()).toEqual(["folders", "bordered", "in-dialog"]));
    view.rerender(<Page modal />);
    await waitFor(() => expect(held()).toEqual(["folders", "bordered"]));
    view.rerender(<Page modal={false} />);
    await waitFor(() => expect(held()).toEqual([]));
  });
});
