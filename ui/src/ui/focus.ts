// Focus goes back to where the user was when a dialog or prompt closes, and a
// pane that becomes active takes focus without stealing it from a dialog or menu.
import { useEffect, useRef } from "react";

const OVERLAY = '[role="dialog"],[role="alertdialog"]';
const MODAL = '[role="dialog"][aria-modal="true"],[role="alertdialog"]';
const POPUP = '[role="menu"],[role="listbox"]';
const CONTEXT_TARGET = 'button,a,input,[tabindex],[role="listitem"],[role="treeitem"],[role="option"]';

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

/** For a dialog bound to store state: focus returns to where it was when the flag turns off. */
export function useReturnFocusOnClose(open: boolean): void {
  const remembered = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);
  useEffect(() => {
    if (open && !wasOpen.current) remembered.current = lastFocusedElement();
    if (!open && wasOpen.current) {
      const target = remembered.current;
      const timers = [0, 120, 400].map((ms) =>
        setTimeout(() => {
          if (!target || !target.isConnected) return;
          const active = document.activeElement;
          if (focusIsFree(document) || inOverlay(active)) target.focus({ preventScroll: true });
        }, ms),
      );
      wasOpen.current = open;
      return () => timers.forEach(clearTimeout);
    }
    wasOpen.current = open;
  }, [open]);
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
