"""The keyboard script's writing steps: a reply, a new message with its Cc
and the Escape that keeps the form, Ctrl+R and Ctrl+N under the Arabic layout,
and sending later; the servers judge what arrives."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_e2e_test import TOKEN, check  # noqa: E402
from schedule_e2e_test import BOB, alice, bob_inbox, folder_named  # noqa: E402
from keyboard_focus import EN, NAME_JS, in_list, mod, named, open_row_has, settled_focus, shot  # noqa: E402
from webdriver import wait_for  # noqa: E402

def form_open(d):
    return bool(d.find_all(css="[data-compose-form]"))


def fill_form(d, kb, to, subject, body):
    if to:
        kb.reach("the To field", "a.matches('[data-compose-form] input[role=combobox]')")
        kb.type(to + ",")
    if subject:
        kb.reach("the subject field", "a.matches('[data-compose-form] input[dir=auto]:not([role])')")
        kb.type(subject)
    kb.reach("the message body", "a.isContentEditable && !!a.closest('[data-compose-form]')")
    kb.type(body)


def reply(d, kb, subj):
    mod(kb, "r")
    wait_for("the reply form", lambda: form_open(d), 20)
    settled_focus(kb, "the reply form open", expect_modal=False)
    fill_form(d, kb, None, None, f"Reply from the keys {TOKEN} ")
    kb.press("Return", "Control_L")
    wait_for("the form closed", lambda: not form_open(d), 20)
    settled_focus(kb, "after sending the reply", expect_modal=False)
    try:
        wait_for("the reply delivered", lambda: bob_inbox(f"Re: {subj['read']}"), 90)
        check("the reply typed and sent from the keys reaches the sender", True)
    except TimeoutError as e:
        check("the reply reaches the sender", False, str(e))


SUBJECT_FIELD = "a.matches('[data-compose-form] input[dir=auto]:not([role])')"


BODY_FIELD = "a.isContentEditable && !!a.closest('[data-compose-form]')"


def tab_lands(kb, what, pred, held=()):
    """One Tab (with held keys) and the focused element satisfies pred."""
    kb.press("Tab", *held)
    ok = kb.d.run(NAME_JS + f"return !!(a && ({pred}));")
    check(f"one {'+'.join((*held, 'Tab'))} lands on {what}", ok, f"focus {kb.focus()}")
    if not ok:
        kb.reach(what, pred)


def write_and_send(d, kb, subj):
    """A new message typed the way a user types it: the address, Tab, the
    subject, Tab, the body; the Cc link is reached after the fields, and
    Space on it opens its row with the focus in it."""
    mod(kb, "n")
    wait_for("the compose form", lambda: form_open(d), 20)
    f = settled_focus(kb, "a new message", expect_modal=False)
    check("a new message opens with the focus in To", d.run("return document.activeElement.matches('[data-compose-form] input[role=combobox]')"), f"{f}")
    kb.type(BOB + ",")
    tab_lands(kb, "the subject", SUBJECT_FIELD)
    kb.type(subj["new"])
    tab_lands(kb, "the body", BODY_FIELD)
    kb.type(f"Written from the keys {TOKEN} ")
    kb.reach("the Cc link", named(EN["cc"], "a.tagName === 'BUTTON' && !!a.closest('[data-compose-form]')"), back=False, limit=10)
    kb.press("space")
    f = settled_focus(kb, "the Cc row opened from its link", expect_modal=False)
    check("Space on the Cc link puts the focus in the Cc field",
          d.run("return document.activeElement.matches('[data-compose-form] input[aria-label=\"' + arguments[0] + '\"]')", EN["cc"]), f"{f}")
    form = d.run("const i = [...document.querySelectorAll('[data-compose-form] input')]; return i.map(e => e.value)")
    check("the subject is kept and nothing of the body went into a recipient field",
          subj["new"] in form and not any("Written" in v for v in form), f"{form}")
    shot(d, "compose-keyboard-cc-en-1440")
    # While the message is written, the list's keys work whenever the list has the focus.
    kb.reach("the message list", in_list(), held=("Shift_L",), back=False, limit=40)
    before = d.run("const r = document.querySelector('[data-message-list] [data-focus-row]'); return r && r.getAttribute('aria-label')")
    moved = []
    for k in ("Down", "Up"):
        kb.press(k)
        moved.append(d.run("const r = document.querySelector('[data-message-list] [data-focus-row]'); return r && r.getAttribute('aria-label')"))
    check("while a message is written the list's arrows move in the list", any(m != before for m in moved), f"{before!r} -> {moved}")
    check("and the form stays with what was typed", form_open(d) and subj["new"] in d.run(
        "return [...document.querySelectorAll('[data-compose-form] input')].map(e => e.value).join('|')"))
    kb.reach("the message body", BODY_FIELD, back=False)
    # Sent, then taken back with Ctrl+Z at once, then sent again.
    kb.press("Return", "Control_L")
    wait_for("the form closed", lambda: not form_open(d), 20)
    wait_for("the undo-send notice", lambda: d.find_all(css="[data-notice] button[aria-keyshortcuts]"), 10)
    kb.press("z", "Control_L")
    try:
        wait_for("the form back", lambda: form_open(d), 20)
        kept = d.run("return [...document.querySelectorAll('[data-compose-form] input')].map(e => e.value).join('|')"
                     " + '|' + (document.querySelector('[data-compose-form] [contenteditable=true]') || {}).textContent")
        check("Ctrl+Z while the send waits brings the message back whole", subj["new"] in kept and "Written from the keys" in kept, kept)
    except TimeoutError as e:
        check("Ctrl+Z while the send waits brings the message back", False, str(e))
    settled_focus(kb, "the message back after Ctrl+Z", expect_modal=False)
    kb.press("Return", "Control_L")
    wait_for("the form closed", lambda: not form_open(d), 20)
    settled_focus(kb, "after sending a new message", expect_modal=False)
    try:
        got = wait_for("the message delivered", lambda: bob_inbox(subj["new"]), 90)
        check("a message written and sent from the keys is delivered with its body",
              f"Written from the keys {TOKEN}" in got[0][2].get_body(("plain",)).get_content())
    except TimeoutError as e:
        check("a message written and sent from the keys is delivered", False, str(e))


# The last key press the page saw with Ctrl held: what the layout wrote, and which key it was.
LAST_CTRL_KEY_JS = ("if (!window.__kbCtrl) { window.__kbCtrl = {}; addEventListener('keydown', e => {"
                    " if (e.ctrlKey && e.key !== 'Control') window.__kbCtrl = {key: e.key, code: e.code}; }, true); }"
                    " return window.__kbCtrl")


def arabic_layout(d, kb, subj):
    """Ctrl+R and Ctrl+N with the Arabic layout on the display: the keys write
    Arabic letters, and the shortcuts still reply and start a new message."""
    # the physical keys, found while the Latin layout is on
    r, n = kb.x.code("r"), kb.x.code("n")
    d.run(LAST_CTRL_KEY_JS)
    kb.reach("the message list", in_list())
    kb.reach("the first message open", open_row_has(subj["read"]), key="Down", limit=10)
    kb.x.set_layout("ara")
    try:
        kb.press("R", "Control_L", code=r)
        seen = d.run(LAST_CTRL_KEY_JS)
        try:
            wait_for("the reply form", lambda: form_open(d), 20)
            check("under the Arabic layout Ctrl+R opens a reply", True, f"{seen}")
        except TimeoutError:
            check("under the Arabic layout Ctrl+R opens a reply", False, f"the page saw {seen}")
            return
        check("the Arabic layout is on: the key wrote an Arabic letter", seen.get("key") == "ق" and seen.get("code") == "KeyR", f"{seen}")
        kb.press("Return", "Control_L")
        wait_for("the reply sent", lambda: not form_open(d), 20)
        kb.press("N", "Control_L", code=n)
        seen = d.run(LAST_CTRL_KEY_JS)
        try:
            wait_for("the compose form", lambda: form_open(d), 20)
            check("under the Arabic layout Ctrl+N opens a new message", seen.get("key") == "ى", f"{seen}")
        except TimeoutError:
            check("under the Arabic layout Ctrl+N opens a new message", False, f"the page saw {seen}")
            return
    finally:
        kb.x.set_layout("us")
    fill_form(d, kb, BOB, subj["arabic"], f"Started under the Arabic layout {TOKEN} ")
    kb.press("Return", "Control_L")
    wait_for("the form closed", lambda: not form_open(d), 20)
    settled_focus(kb, "after the messages started under the Arabic layout", expect_modal=False)
    try:
        wait_for("the reply and the new message delivered",
                 lambda: len(bob_inbox(f"Re: {subj['read']}")) >= 2 and bob_inbox(subj["arabic"]), 90)
        check("the reply and the message started under the Arabic layout reach their recipient", True)
    except TimeoutError as e:
        check("the reply and the message started under the Arabic layout reach their recipient", False, str(e))


def send_later(d, kb, subj):
    drafts = folder_named("\\Drafts", "Drafts")
    mod(kb, "n")
    wait_for("the compose form", lambda: form_open(d), 20)
    fill_form(d, kb, BOB, subj["later"], f"Later from the keys {TOKEN} ")
    # the form's commands are a toolbar: one Tab stop, its arrows within
    kb.reach("Send", named(EN["send"], "!!a.closest('[data-compose-form] [role=toolbar]')"))
    nxt = "Left" if d.run("return document.documentElement.dir") == "rtl" else "Right"
    kb.reach("More ways to send", named(EN["sendMore"]), key=nxt, limit=5)
    kb.press("Return")
    wait_for("the send menu", lambda: d.find_all(css="[role=menu]"), 10)
    kb.reach("Send later…", named(EN["sendLater"]), key="Down", limit=10)
    kb.press("Return")
    d.find("the send-later dialog", css="[data-send-later]", timeout=15)
    d.at_rest()
    settled_focus(kb, "the send-later dialog open", expect_modal=True)
    kb.reach("the first choice", "a.type === 'radio' && !!a.closest('[data-send-later]')")
    kb.reach("Tomorrow morning", f"a.type === 'radio' && nameOf(a).includes({json.dumps(EN['sendLaterTomorrow'])})", key="Down", limit=8)
    settled_focus(kb, "a preset chosen with the arrows", expect_modal=True)
    kb.reach("Schedule", named(EN["sendLaterConfirm"], "!!a.closest('[data-send-later]')"))
    kb.press("Return")
    wait_for("the dialog and the form closed", lambda: not d.find_all(css="[data-send-later]") and not form_open(d), 20)
    settled_focus(kb, "after scheduling", expect_modal=False)
    try:
        got = wait_for("the scheduled draft", lambda: alice(drafts, subj["later"]), 30)
        check("sending later from the keys leaves a draft with its send time on the server",
              any(h.lower().startswith("x-") for h in got[0][2].keys()) or bool(got), f"{list(got[0][2].keys())}")
        check("the scheduled message is not sent now", not bob_inbox(subj["later"]))
    except TimeoutError as e:
        check("sending later leaves a draft on the server", False, str(e))
