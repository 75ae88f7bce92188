// Focus goes back to where the user was when a dialog or prompt closes, and a
// pane that becomes active takes focus without stealing it from a dialog or menu.
import { useEffect, useRef } from "react";
import type { PositioningVirtualElement } from "@fluentui/react-components";

const OVERLAY = '[role="dialog"],[role="alertdialog"]';
const MODAL = '[role="dialog"][aria-modal="true"],[role="alertdialog"]';
const POPUP = '[role="menu"],[role="listbox"]';
const CONTEXT_TARGET = 'button,a,input,[tabindex],[role="listitem"],[role="treeitem"],[role="option"]';

let named: Window | null = null;

/**
 * The engine reports Shift+Tab (the key of the shifted Tab, ISO_Left_Tab on X)
 * with the key name "Unidentified". The components' focus groups (tab lists,
 * toolbars, menus) move focus out of themselves only on a key named "Tab", so
 * Shift+Tab stuck on the first item of every group. The key is given its name
 * before any other listener sees it: install this before anything else listens.
 */
export function nameShiftTab(win: Window = window): void {
  if (named === win) return;
  named = win;
  win.addEventListener(
    "keydown",
    (e) => {
      if (e.key === "Unidentified" && (e.code === "Tab" || e.keyCode === 9)) Object.defineProperty(e, "key", { value: "Tab" });
    },
    true,
  );
}

const NOTICE = "[data-notice]";

const TABBABLE = 'input:not([type="hidden"]):not([disabled]),textarea:not([disabled]),select:not([disabled]),button:not([disabled]),a[href],[contenteditable="true"],[tabindex]';

function tabbables(doc: Document): HTMLElement[] {
  return [...doc.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.hasAttribute("data-tabster-dummy") && !el.closest("[inert],[aria-hidden='true']") && el.getClientRects().length > 0,
  );
}

/**
 * Tab on the page's last element (Shift+Tab on its first) goes round to the
 * other end. Left to itself the focus lands on a focus-group helper at the
 * end of the page that sends it straight back, so the last element (the
 * message body while writing) kept Tab for ever. A notice's own focus group
 * sends Tab and Shift+Tab back into the notice, so from a notice the next or
 * previous element is chosen here too. A modal dialog keeps its own cycle. Install with the key naming, before anything else listens.
 */
export function wrapTabAtEnds(win: Window = window): void {
  const doc = win.document;
  win.addEventListener(
    "keydown",
    (e) => {
      if (e.key !== "Tab" || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented || modalOpen(doc)) return;
      const all = tabbables(doc);
      if (all.length < 2) return;
      const active = doc.activeElement as HTMLElement | null;
      const exact = active ? all.indexOf(active) : -1;
      const at = exact >= 0 ? exact : active ? all.findIndex((el) => el.contains(active)) : -1;
      const end = e.shiftKey ? 0 : all.length - 1;
      // A notice's focus group sends the focus back into itself: from a notice (the
      // toaster's item around it or anything in it), Tab is walked here.
      const inNotice = at >= 0 && !!(active?.closest(NOTICE) || active?.querySelector(NOTICE));
      if (at !== end && !inNotice) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      all[at === end ? (e.shiftKey ? all.length - 1 : 0) : at + (e.shiftKey ? -1 : 1)].focus();
    },
    true,
  );
}

let last: HTMLElement | null = null;
let installed: Document | null = null;

/** Starts remembering the last focused element of the page (once per document). */
export function trackFocus(doc: Document = document): void {
  if (installed === doc) return;
  installed = doc;
  doc.addEventListener(
    "focusin",
    (e) => {
      const el = e.target as HTMLElement | null;
      if (el && el.closest && !el.closest(OVERLAY) && !el.closest(POPUP)) last = el;
    },
    true,
  );
  doc.addEventListener(
    "contextmenu",
    (e) => {
      const el = (e.target as HTMLElement | null)?.closest?.(CONTEXT_TARGET) as HTMLElement | null;
      if (el) last = el;
    },
    true,
  );
}

export function lastFocusedElement(): HTMLElement | null {
  return last;
}

function focusIsFree(doc: Document): boolean {
  const active = doc.activeElement as HTMLElement | null;
  return !active || active === doc.body;
}

const inOverlay = (el: Element | null) => Boolean(el?.closest(OVERLAY));
const inOverlayOrPopup = (el: Element | null) => Boolean(el?.closest(OVERLAY) || el?.closest(POPUP));

/** After a question closes: give focus back when nothing else holds it. */
export function restoreFocusAfterQuestion(target: HTMLElement | null, doc: Document = document): void {
  if (!target) return;
  let tries = 0;
  const attempt = () => {
    if (!target.isConnected) return;
    const active = doc.activeElement;
    if (focusIsFree(doc)) {
      target.focus({ preventScroll: true });
      return;
    }
    if (active && inOverlay(active) && !active.closest(OVERLAY)!.contains(target) && tries < 40) {
      tries += 1;
      setTimeout(attempt, 30);
    }
  };
  setTimeout(attempt, 0);
}

/** For a dialog bound to store state: focus returns to where it was when the flag turns off.
 * A closing dialog stays in the page while it fades out (longer on a busy machine) and keeps
 * the focus trapped meanwhile, so the return is tried again until that dialog has gone. */
export function useReturnFocusOnClose(open: boolean): void {
  const remembered = useRef<HTMLElement | null>(null);
  // the modal that held the focus last while this one was open: the one that will close
  const held = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);
  useEffect(() => {
    if (!open) return;
    held.current = (document.activeElement as HTMLElement | null)?.closest?.<HTMLElement>(MODAL) ?? null;
    const note = (e: FocusEvent) => {
      const modal = (e.target as HTMLElement | null)?.closest?.<HTMLElement>(MODAL);
      if (modal) held.current = modal;
    };
    document.addEventListener("focusin", note, true);
    return () => document.removeEventListener("focusin", note, true);
  }, [open]);
  useEffect(() => {
    if (open && !wasOpen.current) remembered.current = lastFocusedElement();
    if (!open && wasOpen.current) {
      wasOpen.current = open;
      const target = remembered.current;
      if (!target) return;
      const leaving = held.current ?? (document.activeElement as HTMLElement | null)?.closest?.<HTMLElement>(MODAL) ?? null;
      let timer: ReturnType<typeof setTimeout> | undefined;
      let tries = 0;
      const attempt = () => {
        if (!target.isConnected) return;
        const gone = !leaving || !leaving.isConnected;
        // another dialog (one that comes back after this one) keeps the focus
        const others = [...document.querySelectorAll<HTMLElement>(MODAL)].filter((m) => m !== leaving);
        if (others.some((m) => !m.contains(target))) return;
        const active = document.activeElement;
        if (active !== target) {
          // only from the closing dialog: focus elsewhere (the user's, or a dialog that came back) stays
          const fromLeaving = leaving ? !!active && leaving.contains(active) : inOverlay(active);
          if (!focusIsFree(document) && !fromLeaving) return;
          target.focus({ preventScroll: true });
        }
        if (!gone && tries++ < 200) timer = setTimeout(attempt, 25);
      };
      timer = setTimeout(attempt, 0);
      return () => clearTimeout(timer);
    }
    wasOpen.current = open;
  }, [open]);
}

/**
 * For a dialog that is closing now (call it while the dialog is still in the page):
 * `delay` ms later, and again until that dialog has left the page, the focus goes to
 * `target()` (asked each time, so a fallback can stand in for an element that went away)
 * unless the user has put it somewhere with a key or a click since. A closing dialog
 * stays while it fades out or until the page has drawn it away, longer on a busy
 * machine, and holds the focus meanwhile: one look shortly after closing finds the
 * focus still inside it, and the focus then falls to the body once the dialog is
 * removed. And on removal the dialog library gives the focus to the last opener of a
 * menu or popover it remembers, which may be any button passed on the way here: focus
 * that no key or click put there is not the user's. With no dialog open it serves an
 * element of the page that goes away with the focus (a list row taken out): the focus
 * goes to `target()` and is looked after a few times more while the page redraws.
 * Returns a cancel function.
 */
export function returnFocusAfterClose(target: () => HTMLElement | null, delay = 0, doc: Document = document): () => void {
  const active = doc.activeElement as HTMLElement | null;
  const leaving = active?.closest?.<HTMLElement>(MODAL) ?? topModal(doc);
  let given: HTMLElement | null = null;
  let user = false;
  const input = () => {
    user = true;
  };
  const inputs = ["keydown", "mousedown", "pointerdown"] as const;
  inputs.forEach((type) => doc.addEventListener(type, input, true));
  let tries = 0;
  // looks once the dialog has gone, for a focus the library hands out right after removal
  let settle = 4;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    clearTimeout(timer);
    inputs.forEach((type) => doc.removeEventListener(type, input, true));
  };
  const attempt = () => {
    if (user) return stop();
    const now = doc.activeElement as HTMLElement | null;
    const inLeaving = !!now && !!leaving?.isConnected && leaving.contains(now);
    const handedOut = !!now && now !== doc.body && now !== given && !inLeaving && !now.closest(MODAL);
    if (focusIsFree(doc) || handedOut) {
      const el = target();
      if (el?.isConnected) {
        el.focus({ preventScroll: true });
        given = el;
      }
    }
    const after = doc.activeElement;
    const watching = leaving?.isConnected ? focusIsFree(doc) || after === given || (!!after && leaving.contains(after)) : settle-- > 0;
    if (watching && tries++ < 400) timer = setTimeout(attempt, 25);
    else stop();
  };
  timer = setTimeout(attempt, delay);
  return stop;
}

/** The element holding the page's notices, marked by the notice host. */
const NOTICE_AREA = "[data-notice-area]";

/**
 * A notice that holds the focus leaves the page (its time ran out, it was dismissed
 * or its action ran): the focus goes back to the element it came from, or to the
 * page's first element when that one has gone, instead of falling to the page body.
 * Holding the focus keeps a notice's timer waiting, but a notice reached with Tab
 * while it already fades out goes all the same. A click elsewhere is the user's own
 * move and is left alone. Returns the function that stops watching.
 */
export function returnFocusFromNotices(doc: Document = document): () => void {
  // the last element outside the notices that had the focus, and the element of a notice that has it now
  let from: HTMLElement | null = null;
  let held: HTMLElement | null = null;
  const focusIn = (e: FocusEvent) => {
    const el = e.target as HTMLElement | null;
    if (!el?.closest) return;
    if (el.closest(NOTICE_AREA)) {
      held = el;
    } else {
      held = null;
      from = el;
    }
  };
  const pointer = (e: MouseEvent) => {
    if (!(e.target as HTMLElement | null)?.closest?.(NOTICE_AREA)) held = null;
  };
  // A removed element takes the focus with it without any focus event; the observer
  // answers before any other task sees the body focused.
  const observer = new MutationObserver(() => {
    if (!held || held.isConnected) return;
    held = null;
    if (!focusIsFree(doc) || modalOpen(doc)) return;
    if (from?.isConnected) from.focus({ preventScroll: true });
    if (focusIsFree(doc)) tabbables(doc)[0]?.focus({ preventScroll: true });
  });
  doc.addEventListener("focusin", focusIn, true);
  doc.addEventListener("mousedown", pointer, true);
  observer.observe(doc.documentElement, { childList: true, subtree: true });
  return () => {
    doc.removeEventListener("focusin", focusIn, true);
    doc.removeEventListener("mousedown", pointer, true);
    observer.disconnect();
  };
}

/** A reference for the element that takes focus when its pane becomes active. */
export function useFocusWhenActive<T extends HTMLElement>(active: boolean) {
  const ref = useRef<T>(null);
  useEffect(() => {
    if (!active) return;
    const timers = [60, 250, 600].map((ms) =>
      setTimeout(() => {
        const el = ref.current;
        const current = document.activeElement;
        if (el && (focusIsFree(document) || !inOverlayOrPopup(current))) el.focus({ preventScroll: true });
      }, ms),
    );
    return () => timers.forEach(clearTimeout);
  }, [active]);
  return ref;
}

/** When a pane that held the focus closes (the inline compose form, say, once sent or
 * discarded), the focus it took with it goes to the message list, where the keys start,
 * unless something else has it by then or a dialog is open. */
export function useFocusListWhenClosed(open: boolean): void {
  const wasOpen = useRef(open);
  useEffect(() => {
    const closed = wasOpen.current && !open;
    wasOpen.current = open;
    if (!closed) return;
    const timer = setTimeout(() => {
      if (!focusIsFree(document) || modalOpen(document)) return;
      document.querySelector<HTMLElement>("[data-message-list]")?.focus({ preventScroll: true });
    }, 0);
    return () => clearTimeout(timer);
  }, [open]);
}

// Popovers, menus, dialogs and suggestion lists: the layers drawn over the page
// (the component library draws them in portal nodes at the end of the body).
const LAYER = '[data-portal-node],.fui-PopoverSurface,[role="menu"],[role="listbox"],[role="dialog"],[role="alertdialog"]';

/**
 * Whether a popover, menu or dialog holds the keys: the key was pressed inside
 * one, or a popover or menu is open (its trigger keeps the focus while a
 * popover shows). Such keys are that layer's, never the page's behind it.
 */
export function keysHeldByLayer(e: { target?: EventTarget | null }, doc: Document | undefined = typeof document === "undefined" ? undefined : document): boolean {
  return heldAtStart.has(e) || layerHolds(e.target, doc);
}

function layerHolds(target: EventTarget | null | undefined, doc: Document | undefined): boolean {
  if (target && typeof (target as Element).closest === "function" && (target as Element).closest(LAYER)) return true;
  return !!doc?.querySelector('.fui-PopoverSurface,[role="menu"]');
}

// The key presses that began while a layer held the keys: the Escape that closes a
// popover has taken it away by the time the window's own handlers see the key.
const heldAtStart = new WeakSet<object>();

/** Notes, before anything else handles a key press, whether a layer holds it. */
export function watchLayerKeys(win: Window = window): () => void {
  const note = (e: KeyboardEvent) => {
    if (layerHolds(e.target, win.document)) heldAtStart.add(e);
  };
  win.addEventListener("keydown", note, true);
  return () => win.removeEventListener("keydown", note, true);
}

/** The keys that ask for an element's context menu from the keyboard: the Menu key and Shift+F10. */
export function isMenuKey(e: { key: string; shiftKey: boolean }): boolean {
  return e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey);
}

/** A point for a menu to open at, in the shape the library's positioning takes. */
export function pointAt(x: number, y: number): PositioningVirtualElement {
  return { getBoundingClientRect: () => ({ x, y, left: x, top: y, right: x, bottom: y, width: 0, height: 0 }) as DOMRect };
}

/** Where a context menu asked for from the keyboard opens on an element: 24 px in from its start edge, half way down its first 48 px. */
export function menuKeyPoint(el: HTMLElement): { x: number; y: number } {
  const r = el.getBoundingClientRect();
  const x = el.ownerDocument.documentElement.dir === "rtl" ? r.right - 24 : r.left + 24;
  return { x, y: r.top + Math.min(r.height, 48) / 2 };
}

/**
 * A removable chip of a group was pressed away: once it is gone, the focus
 * that fell to the body goes to the chip now standing in its place, else the
 * last one left, else to the fallback (where the chips lead).
 */
export function focusAfterChipRemoved(pressed: EventTarget | null, group: string, fallback: () => HTMLElement | null, doc: Document = document): void {
  const box = (pressed as Element | null)?.closest?.(group);
  const chips = () => (box && box.isConnected ? [...box.querySelectorAll<HTMLElement>("button")] : []);
  const at = chips().findIndex((b) => b.contains(pressed as Node));
  setTimeout(() => {
    if (!focusIsFree(doc)) return;
    const left = chips();
    (left[Math.min(Math.max(at, 0), left.length - 1)] ?? fallback())?.focus({ preventScroll: true });
  }, 0);
}

/** Whether a menu or listbox is open anywhere in the page outside the element. */
export function otherPopupOpen(element: Element | null, doc: Document = document): boolean {
  return [...doc.querySelectorAll(POPUP)].some((p) => !element || !element.contains(p));
}

/** The top open modal dialog or drawer of the page (the one opened last), or none. */
export function topModal(doc: Document = document): HTMLElement | null {
  const all = doc.querySelectorAll<HTMLElement>(MODAL);
  return all.length ? all[all.length - 1] : null;
}

/** Whether a modal dialog or drawer is open anywhere in the page. */
export function modalOpen(doc: Document | undefined = typeof document === "undefined" ? undefined : document): boolean {
  return !!doc && topModal(doc) !== null;
}

const FIELD = 'input:not([type="hidden"]):not([disabled]),textarea:not([disabled]),select:not([disabled]),[contenteditable="true"]';
const FOCUSABLE = `${FIELD},button:not([disabled]),a[href],[tabindex]:not([tabindex="-1"])`;

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest("[inert]") && !el.closest('[aria-hidden="true"]'));
}

const kindOf = (el: HTMLElement) => `${el.tagName}|${el.getAttribute("role") ?? ""}|${el.getAttribute("type") ?? ""}`;

/**
 * Where focus goes inside a modal when the element that held it went away:
 * the element now standing where it stood (the same place among the dialog's
 * focusable elements, of the same kind), else the dialog's first field, else
 * its first focusable element, else the dialog itself.
 */
export function focusTargetInModal(modal: HTMLElement, lost: { index: number; kind: string } | null): HTMLElement {
  const all = focusables(modal);
  if (lost) {
    const there = all[lost.index];
    if (there && kindOf(there) === lost.kind) return there;
  }
  return all.find((el) => el.matches(FIELD)) ?? all[0] ?? modal;
}

let guarded: Document | null = null;

/**
 * While a modal dialog or drawer is open, focus that lands on nothing or on
 * the page body goes back into it: otherwise Escape no longer reaches the
 * dialog and the keys act on the page beneath. Focus dropped by a layer
 * opened from the dialog goes back to the element that opened it.
 * Installed once per document.
 */
export function keepFocusInModals(doc: Document = document): void {
  if (guarded === doc) return;
  guarded = doc;
  // per dialog, so a question closing over a drawer leaves the drawer's own place known
  const held = new WeakMap<HTMLElement, { el: HTMLElement; index: number; kind: string }>();
  // A click on plain text of a dialog may drop focus on purpose: that is left alone.
  let pointer = false;
  let pending = false;
  // the modal that took the last focus (none when it was outside every modal)
  let layer: HTMLElement | null = null;
  // While the lost place is empty (a dialog still loading) the dialog holds the
  // focus on itself; the place takes it back once it is filled again.
  const check = () => {
    pending = false;
    const modal = topModal(doc);
    if (!modal || pointer) return;
    const kept = held.get(modal);
    const lost = kept && !kept.el.isConnected ? kept : null;
    if (!focusIsFree(doc) && !(lost && doc.activeElement === modal)) return;
    // Dropped by a layer opened from the dialog (a popover, a menu, a question over it):
    // back to the element of the dialog it was opened from.
    const opener = kept && !lost && layer !== modal ? kept.el : null;
    const target = opener ?? focusTargetInModal(modal, lost);
    if (doc.activeElement !== target) target.focus({ preventScroll: true });
  };
  const soon = () => {
    if (pending) return;
    pending = true;
    setTimeout(check, 0);
  };

  doc.addEventListener(
    "focusin",
    (e) => {
      pointer = false;
      const el = e.target as HTMLElement | null;
      const modal = el?.closest?.<HTMLElement>(MODAL);
      layer = modal ?? null;
      // the dialog itself is where focus waits, not a place of its own
      if (el && modal && el !== modal) held.set(modal, { el, index: focusables(modal).indexOf(el), kind: kindOf(el) });
    },
    true,
  );
  doc.addEventListener("focusout", (e) => {
    if (!(e as FocusEvent).relatedTarget) soon();
  });
  doc.addEventListener(
    "mousedown",
    (e) => {
      pointer = !!topModal(doc)?.contains(e.target as Node);
    },
    true,
  );
  doc.addEventListener(
    "keydown",
    () => {
      pointer = false;
    },
    true,
  );
  // A removed element takes the focus with it without any focus event.
  new MutationObserver(() => {
    const active = doc.activeElement;
    if (focusIsFree(doc) || active?.matches(MODAL)) soon();
  }).observe(doc.documentElement, { childList: true, subtree: true });
}
