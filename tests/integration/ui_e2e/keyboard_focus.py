"""The keyboard script's keys and focus checks: real key presses through
XTest, each waited for until the page saw it; the focused element, its mark
and its dialog; and the predicates that name the element a key must reach."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from categories_e2e_test import texts  # noqa: E402
from e2e_run import check  # noqa: E402
from webdriver import wait_for  # noqa: E402
import x_keys  # noqa: E402

T = {"en": texts("en"), "ar": texts("ar")}
EN = T["en"]

# What the focused element is, whether a modal layer is open and holds it, and
# whether it is drawn with a mark: an outline, a ring (box shadow), or the
# border of a pseudo-element that is not scaled away. A focused input may show
# its mark on the field around it; the focused message list on its current row.
FOCUS_JS = r"""
const a = document.activeElement;
const shown = e => e.getClientRects().length > 0;
const modals = [...document.querySelectorAll('[role=dialog][aria-modal=true],[role=alertdialog]')].filter(shown);
const top = modals[modals.length - 1] || null;
const drawn = (s) => s && s.transform !== 'none' && /^matrix\(0,/.test(s.transform) ? false : true;
const own = (e) => {
  const s = getComputedStyle(e);
  if (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) return 'outline';
  if (s.boxShadow && s.boxShadow !== 'none') return 'ring';
  for (const p of ['::after', '::before']) {
    const q = getComputedStyle(e, p);
    if (q.content === 'none' || q.content === 'normal' || !drawn(q)) continue;
    for (const side of ['Top', 'Bottom', 'Left', 'Right'])
      if (q['border' + side + 'Style'] !== 'none' && parseFloat(q['border' + side + 'Width']) > 0) return 'border' + p;
    if (q.outlineStyle !== 'none' && parseFloat(q.outlineWidth) > 0) return 'outline' + p;
  }
  return null;
};
let mark = null, target = a;
if (a && a !== document.body) {
  if (a.matches('[data-message-list]')) target = a.querySelector('[data-focus-row]') || a;
  mark = own(target);
  if (!mark && a.matches('input, textarea, [contenteditable=true]'))
    for (let e = a.parentElement, i = 0; e && i < 3 && !mark; e = e.parentElement, i++) mark = own(e);
}
const name = a ? (a.getAttribute('aria-label') || (a.labels && a.labels[0] && a.labels[0].textContent) || a.textContent || '').trim().slice(0, 60) : '';
return {body: !a || a === document.body, tag: a ? a.tagName.toLowerCase() : null, role: a ? a.getAttribute('role') : null,
        name, modal: !!top, inModal: top ? top.contains(a) : null, mark};
"""


# The accessible name of the focused element, for the predicates below.
NAME_JS = ("const nameOf = e => e ? (e.getAttribute('aria-label') || (e.labels && e.labels[0] && e.labels[0].textContent)"
           " || e.textContent || '').replace(/\\s+/g, ' ').trim() : ''; const a = document.activeElement; ")


# The element that took the focus last, and whether it is still in the page: a
# focus found on the body after a key fell from an element that went away.
FELL_JS = (NAME_JS.replace("const a = document.activeElement; ", "") +
           "const e = window.__kbFocused; if (!e) return 'nothing recorded';"
           " return e.tagName.toLowerCase() + '[' + e.getAttribute('role') + '] ' + JSON.stringify(nameOf(e).slice(0, 40))"
           " + (e.isConnected ? ', still in the page' : ', since removed from the page');")


class Keys:
    """Real key presses, each one waited for until the page has seen its release."""
    SYMS = {" ": ("space", False), "@": ("at", True), ".": ("period", False), "-": ("minus", False),
            "_": ("underscore", True), ",": ("comma", False), ":": ("colon", True)}

    def __init__(self, d):
        self.d = d
        self.x = x_keys.XKeyboard(d.display.name)
        self.steps = []

    def seen(self):
        # the element that last took the focus is kept too, to tell where a lost focus fell from
        return self.d.run("if (window.__kbUps === undefined) { window.__kbUps = 0;"
                          " addEventListener('keyup', () => window.__kbUps++, true);"
                          " addEventListener('focusin', e => { window.__kbFocused = e.target; }, true); } return window.__kbUps")

    def press(self, name, *held, code=None):
        """Presses the key of that X name, or with code the physical key of that code (named name in messages)."""
        hit = (lambda: self.x.key_code(code, *held)) if code else (lambda: self.x.key(name, *held))  # noqa: E731
        before = self.seen()
        hit()
        try:
            wait_for(f"the page saw {'+'.join((*held, name))}", lambda: self.seen() >= before + 1 + len(held), 10, interval=0.02)
        except TimeoutError:
            # the key left the page (the focus went out of the web view): a fault the focus
            # checks report; the window gets the keyboard back for the next steps
            check(f"{'+'.join((*held, name))} reaches the page", False, f"focus {self.focus()}")
            self.x.focus(self.window)
            before = self.seen()
            hit()
            wait_for(f"the page saw {'+'.join((*held, name))}", lambda: self.seen() >= before + 1 + len(held), 10, interval=0.02)

    def type(self, text):
        for ch in text:
            sym, shift = self.SYMS.get(ch, (ch, ch.isupper()))
            self.press(sym, *(("Shift_L",) if shift else ()))

    def focus(self):
        return self.d.run(FOCUS_JS)

    def reach(self, what, pred, key="Tab", held=(), limit=60, back=True):
        """Presses the key until the focused element satisfies the script
        expression pred (with `a` the focused element and nameOf); with back,
        a search forward that finds nothing goes back with Shift+Tab."""
        probe = lambda: self.d.run(NAME_JS + f"return !!(a && ({pred}));")  # noqa: E731
        rounds = [(key, held)] + ([("Tab", ("Shift_L",))] if back and key == "Tab" else [])
        trail = []
        refocused = False
        for k, h in rounds:
            for _ in range(limit):
                if probe():
                    return True
                self.press(k, *h)
                f = self.focus()
                trail.append(f"{f['tag']}[{f['role']}]{f['name'][:20]!r}")
                if k == "Tab" and len(trail) >= 4 and len(set(trail[-4:])) == 1 and not refocused:
                    # Tab that no longer moves: the window may have lost the keyboard to another one
                    print(f"Tab stands still on {trail[-1]}; windows {self.x.top_windows()}, the client's {self.window}", flush=True)
                    self.x.focus(self.window)
                    refocused = True
                if f["body"]:
                    check(f"{what}: the focus never falls to the page body", False,
                          f"after {'+'.join((*h, k))}; before: {' > '.join(trail[-6:-1]) or 'no key before it here'};"
                          f" it fell from {self.d.run(FELL_JS)}")
        if probe():
            return True
        raise TimeoutError(f"{what} not reached by the keyboard; went through {' > '.join(trail)}")


def settled_focus(kb, step, expect_modal=None):
    try:
        f = wait_for(f"{step}: the focus settled", lambda: (lambda f: f if not f["body"] and f["inModal"] is not False and f["mark"]
                                                            and (expect_modal is None or f["modal"] == expect_modal) else None)(kb.focus()),
                     8, interval=0.05)
        check(f"{step}: focus on {f['tag']}[{f['role']}] {f['name']!r}, {'in the dialog' if f['modal'] else 'no dialog open'}, mark {f['mark']}", True)
    except TimeoutError:
        f = kb.focus()
        check(f"{step}: focus on an element, inside the open dialog, visibly marked", False, f"{f}")
    return f


def escape_until(kb, what, gone, presses=3):
    """Escape until gone() holds: a tooltip shown on the focused control takes
    an Escape for itself first, and whether one is up depends on the machine's speed."""
    for i in range(presses):
        kb.press("Escape")
        try:
            wait_for(what, gone, 5 if i < presses - 1 else 10)
            return
        except TimeoutError:
            if i == presses - 1:
                raise


def shot(d, name):
    d.screenshot(name)


def mod(kb, letter):
    kb.press(letter, "Control_L")


def in_list():
    return "a.matches('[data-message-list]')"


def open_row_has(subject):
    return ("(() => { const r = document.querySelector('[data-message-list] [role=listitem][aria-current]');"
            f" return !!r && r.getAttribute('aria-label').includes({json.dumps(subject)}); }})()")


def named(text, extra="true"):
    return f"nameOf(a) === {json.dumps(text)} && ({extra})"


def named_start(text, extra="true"):
    return f"nameOf(a).startsWith({json.dumps(text)}) && ({extra})"


def open_row(d):
    """The open row's accessible name, or None."""
    return d.run("const r = document.querySelector('[data-message-list] [role=listitem][aria-current]'); return r && r.getAttribute('aria-label')")


def ribbon_tab(d, kb, label):
    """A tab of the ribbon chosen with the arrows and Enter."""
    ribbon = "a.getAttribute('role') === 'tab' && !!a.closest('[role=toolbar]')"
    kb.reach("the ribbon's tabs", ribbon, held=("Shift_L",), back=True, limit=40)
    rtl = d.run("return document.documentElement.dir") == "rtl"
    kb.reach(label, named_start(label, ribbon), key="Left" if rtl else "Right", limit=6, back=False)
    kb.press("Return")
    wait_for(f"the {label} tab chosen", lambda: d.run("return document.activeElement.getAttribute('aria-selected')") == "true", 10)


def toolbar_button(d, kb, label):
    """A command of the ribbon: Shift+Tab to the toolbar, then its arrows."""
    kb.reach("the ribbon", "!!a.closest('[role=toolbar]')", held=("Shift_L",), back=False, limit=30)
    rtl = d.run("return document.documentElement.dir") == "rtl"
    try:
        kb.reach(label, named(label, "!!a.closest('[role=toolbar]')"), key="Left" if rtl else "Right", limit=30)
    except TimeoutError:
        kb.reach(label, named(label, "!!a.closest('[role=toolbar]')"), key="Right" if rtl else "Left", limit=30)
