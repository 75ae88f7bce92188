// Scroll panes beneath a modal dialog or drawer keep their overlay scrollbars
// out of it.
//
// Without accelerated compositing (a machine without a GPU) the web engine
// paints every overlay scrollbar in a last pass over the whole page, after
// everything else, stacking contexts notwithstanding: the folder pane's thin
// bar ran across a dialog and its backdrop. While a modal is open, the panes
// outside it that show such a bar scroll no further (the backdrop takes the
// pointer and the dialog the keys anyway) and so have no scrollbar to paint;
// their place is kept, and they take it up again once the modal closes. A
// classic scrollbar is painted in its place and takes room: its pane is left
// alone, so nothing beneath a dialog moves.
import { topModal } from "./focus";

/** The attribute that holds a pane's scrolling while a modal covers it (see base.css). */
export const SCROLLBAR_HELD = "data-scrollbar-held";

const scrolls = (overflow: string) => overflow === "auto" || overflow === "scroll";

/** Whether the element scrolls and shows a scrollbar that takes no room of its own. */
function showsOverlayScrollbar(el: HTMLElement): boolean {
  const style = getComputedStyle(el);
  const px = (v: string) => parseFloat(v) || 0;
  // From the style, not clientLeft: a scrollbar on the left (right to left) counts in that.
  const borderX = px(style.borderLeftWidth) + px(style.borderRightWidth);
  const borderY = px(style.borderTopWidth) + px(style.borderBottomWidth);
  const vertical = scrolls(style.overflowY) && el.scrollHeight > el.clientHeight && el.offsetWidth - el.clientWidth - borderX <= 0;
  const horizontal = scrolls(style.overflowX) && el.scrollWidth > el.clientWidth && el.offsetHeight - el.clientHeight - borderY <= 0;
  return vertical || horizontal;
}

/** The panes of the page outside `modal` whose overlay scrollbars would paint over it. */
export function panesBeneath(doc: Document, modal: HTMLElement): HTMLElement[] {
  return [...doc.body.querySelectorAll<HTMLElement>("*")].filter((el) => !modal.contains(el) && showsOverlayScrollbar(el));
}

let installed: Document | null = null;

/** Installed once per document: follows the top modal as dialogs and drawers open and close. */
export function holdScrollbarsUnderModals(doc: Document = document): void {
  if (installed === doc || !doc.body) return;
  installed = doc;
  let top: HTMLElement | null = null;
  let pending = false;
  const update = () => {
    pending = false;
    const now = topModal(doc);
    if (now === top) return;
    top = now;
    // Released first: a held pane reads as one that does not scroll.
    for (const el of doc.querySelectorAll(`[${SCROLLBAR_HELD}]`)) el.removeAttribute(SCROLLBAR_HELD);
    if (now) for (const el of panesBeneath(doc, now)) el.setAttribute(SCROLLBAR_HELD, "");
  };
  new MutationObserver(() => {
    if (pending) return;
    pending = true;
    queueMicrotask(update);
  }).observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-modal", "role"] });
}
