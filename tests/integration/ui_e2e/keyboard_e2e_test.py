#!/usr/bin/env python3
"""The client used from the keyboard alone, in the real engine, with real key
events: every key goes through the XTest extension to the client's window on
the test's own display; the pointer is never used. Sign-in, reading, writing
and sending, a reply, Ctrl+R and Ctrl+N under the Arabic layout, sending later, snoozing, a rule and an automatic reply,
a category created, renamed, recoloured and deleted, a contact and a group
with its member removed again, and the settings drawer and back. After every
step the focus is checked: on an element, never on the page body, inside the
open dialog when one is open, and drawn with a visible mark. The servers judge
the outcomes: mail read with the test's own IMAP client, the rules through
ManageSieve, the categories and the address book from the client's own files.

Usage: keyboard_e2e_test.py CLIENT SOURCE_DIR SHOT_DIR
Runs with the variables of the peers' env file (scripts/with-test-servers).
Screenshots of the main window, the settings drawer and the categories dialog
with the focus shown, in both languages and at both window sizes, go to SHOT_DIR."""

import email.utils
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ui_e2e_test as road  # noqa: E402  (its peers, seeding and page helpers)
from ui_e2e_test import TOKEN, USER, PASSWORD, check, failures, imap, imap_peer, message, set_window  # noqa: E402
from schedule_e2e_test import BOB, BOB_PASSWORD, alice, folder_named  # noqa: E402
from client_env import client_env  # noqa: E402
from webdriver import wait_for  # noqa: E402
import e2e_run  # noqa: E402
from keyboard_focus import (EN, NAME_JS, T, Keys, escape_until, in_list, named, named_start, open_row,  # noqa: E402
                            open_row_has, ribbon_tab, settled_focus, shot, toolbar_button)
from keyboard_compose import arabic_layout, reply, send_later, write_and_send  # noqa: E402
from keyboard_settings import categories, people, rules_and_auto_reply, settings_and_back  # noqa: E402

CLIENT, SOURCE, SHOTS = sys.argv[1], sys.argv[2], sys.argv[3]


# ---- the run -------------------------------------------------------------------------

def main():
    os.makedirs(SHOTS, exist_ok=True)
    subj = {k: f"Kb {TOKEN} {k}" for k in ("read", "snooze", "new", "later", "arabic", "move")}
    stamp = email.utils.localtime()
    mids = {}
    c = imap()
    try:
        # the message to snooze is older, the one to read the newest: Down opens it first
        for k, age in (("move", 7200), ("snooze", 3600), ("read", 60)):
            when = email.utils.localtime(email.utils.datetime.datetime.fromtimestamp(stamp.timestamp() - age))
            mids[k], raw = message(subj[k], when, f"Body of {k} {TOKEN}", sender=f"Bob <{BOB}>")
            c.append("INBOX", None, None, raw)
    finally:
        c.logout()
    root = tempfile.mkdtemp(prefix="ostrel-keyboard-e2e-")
    env = client_env(root)
    try:
        with e2e_run.client_session(CLIENT, SHOTS, env, "keyboard-driver-and-client.log", root=root) as d:
            drive(d, root, subj)
    finally:
        shutil.rmtree(root, ignore_errors=True)
        cleanup(subj, mids)


def cleanup(subj, mids):
    for user, password in ((USER, PASSWORD), (BOB, BOB_PASSWORD)):
        try:
            c = imap_peer.connect(user, password)
            try:
                boxes = [imap_peer.from_utf7(line.decode().rsplit(" ", 1)[-1].strip('"')) for line in c.list()[1]]
                made = set(mids.values())
                for box in boxes:
                    if c.select(imap_peer.utf7(box), readonly=True)[0] != "OK":
                        continue
                    typ, found = c.uid("SEARCH", None, "SUBJECT", f'"Kb {TOKEN}"')
                    for uid in (found[0].split() if typ == "OK" and found and found[0] else []):
                        typ, got = c.uid("FETCH", uid, "(BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
                        item = imap_peer.fetched(got, uid)
                        raw = item[1] if item and item[1] else b""
                        mid = raw.split(b"<", 1)[-1].split(b">", 1)[0] if b"<" in raw else b""
                        if mid:
                            made.add("<" + mid.decode() + ">")
                e2e_run.remove_seeded(c, boxes, made, imap_peer.utf7)
            finally:
                c.logout()
        except Exception as e:
            print(f"cleaning up: {e}")


def drive(d, root, subj):
    d.find("the sign-in page", css="input[type=email]", timeout=60)
    e2e_run.record_page_errors(d)
    set_window(d, 1440, 900)
    kb = Keys(d)
    # Without a window manager nothing gives the client's window the keyboard.
    kb.window = kb.x.top_windows()[-1]
    kb.x.focus(kb.window)
    sign_in(d, kb)
    read(d, kb, subj)
    keys_behind_a_popover(d, kb, subj)
    list_menu_and_chips(d, kb, subj)
    folder_tree(d, kb)
    folder_menu(d, kb)
    reply(d, kb, subj)
    write_and_send(d, kb, subj)
    arabic_layout(d, kb, subj)
    send_later(d, kb, subj)
    snooze(d, kb, subj)
    categories(d, kb, root)
    rules_and_auto_reply(d, kb)
    settings_and_back(d, kb)
    people(d, kb, root)
    screenshots(d, kb)


def sign_in(d, kb):
    if d.run("return document.documentElement.lang") != "en":
        kb.reach("the English link", named("English"))
        kb.press("Return")
        wait_for("the page in English", lambda: d.run("return document.documentElement.lang") == "en", 10)
    kb.reach("the address field", "a.matches('input[type=email]')")
    kb.type(USER)
    kb.reach("the password field", "a.matches('input[autocomplete=current-password]')")
    kb.type(PASSWORD)
    wait_for("the password typed", lambda: d.run("return document.querySelector('input[autocomplete=current-password]').value") == PASSWORD, 10)
    kb.press("Return")
    d.find("the main window", css="nav[aria-label=Folders]", timeout=60)
    wait_for("the focus in the message list", lambda: d.run("return !!document.activeElement.closest('[data-message-list]')"), 20)
    settled_focus(kb, "after sign-in the message list has the focus", expect_modal=False)


def read(d, kb, subj):
    wait_for("the seeded rows", lambda: d.find_all(xpath=road.row(subj["read"])), 40)
    kb.reach("the message list", in_list())
    kb.reach("the newest message open", open_row_has(subj["read"]), key="Down", limit=10)
    f = settled_focus(kb, "reading with Down", expect_modal=False)
    marked = d.run("const r = document.querySelector('[data-message-list] [data-focus-row]'); return r && r.hasAttribute('aria-current')")
    check("the focus mark is on the open row", bool(marked) and f["mark"] is not None)
    try:
        wait_for("the message read on the server", lambda: "\\Seen" in (road.server_flags("INBOX", message_id(subj["read"])) or set()), 20)
        check("opening from the keyboard marks the message read on the server", True)
    except TimeoutError as e:
        check("opening from the keyboard marks the message read on the server", False, str(e))


def message_id(subject):
    key = "".join(ch for ch in subject.lower() if ch.isalnum())
    return f"<{TOKEN}.{key}@e2e.ostrel.test>"


def keys_behind_a_popover(d, kb, subj):
    """Insert and Delete while the Keyboard shortcuts popover shows act on
    nothing behind it; Escape closes it onto its button."""
    before = open_row(d)
    check("a message is open before the popover", bool(before) and subj["read"] in before, f"{before}")
    ribbon_tab(d, kb, EN["tabHelp"])
    kb.press("Tab")
    rtl = d.run("return document.documentElement.dir") == "rtl"
    kb.reach("Keyboard shortcuts", named(EN["shortcuts"], "!!a.closest('[role=toolbar]')"), key="Left" if rtl else "Right", limit=10, back=False)
    kb.press("Return")
    wait_for("the shortcuts popover", lambda: d.find_all(css=".fui-PopoverSurface [data-shortcuts]"), 10)
    d.at_rest()
    for k in ("Insert", "Delete"):
        kb.press(k)
        d.drawn()
        now = open_row(d)
        check(f"{k} while the popover shows leaves the open message as it was", now == before, f"{before!r} -> {now!r}")
    shot(d, "shortcuts-popover-keyboard-en-1440")
    escape_until(kb, "the popover closed", lambda: not d.find_all(css=".fui-PopoverSurface"))
    f = settled_focus(kb, "the shortcuts popover closed", expect_modal=False)
    check("Escape gives the focus back to the Keyboard shortcuts button", f["name"] == EN["shortcuts"], f"{f}")
    ribbon_tab(d, kb, EN["tabHome"])
    check("the message is still open and unflagged after the popover", open_row(d) == before, f"{open_row(d)!r}")


def list_menu_and_chips(d, kb, subj):
    """The list's context menu (Shift+F10) closed with Escape, a command of
    it, and a filter chip removed: each time the focus is back in the list."""
    kb.reach("the message list", in_list())
    kb.press("F10", "Shift_L")
    wait_for("the list's context menu", lambda: d.find_all(css="[role=menu]"), 10)
    d.at_rest()
    settled_focus(kb, "the list's context menu open")
    escape_until(kb, "the menu closed", lambda: not d.find_all(css="[role=menu]"))
    f = settled_focus(kb, "the list's context menu closed with Escape", expect_modal=False)
    check("Escape on the list's context menu gives the focus back to the list", d.run(NAME_JS + f"return {in_list()}"), f"{f}")
    kb.press("F10", "Shift_L")
    wait_for("the list's context menu", lambda: d.find_all(css="[role=menu]"), 10)
    read_label = EN["markUnread"]
    kb.reach("Mark as unread", f"a.getAttribute('role') === 'menuitem' && (nameOf(a) === {json.dumps(read_label)} || nameOf(a) === {json.dumps(EN['markRead'])})",
             key="Down", limit=20, back=False)
    kb.press("Return")
    wait_for("the menu closed", lambda: not d.find_all(css="[role=menu]"), 10)
    f = settled_focus(kb, "after a command of the list's context menu", expect_modal=False)
    check("a command of the list's context menu gives the focus back to the list", d.run(NAME_JS + f"return {in_list()}"), f"{f}")
    # the ribbon's Move to: the message goes, and the focus stays where the user works
    kb.reach("the message to move open", open_row_has(subj["move"]), key="Down", limit=10)
    toolbar_button(d, kb, EN["moveTo"])
    kb.press("Return")
    wait_for("the Move to menu", lambda: d.find_all(css="[role=menu]"), 10)
    kb.reach("Archive", f"a.getAttribute('role') === 'menuitem' && nameOf(a) === {json.dumps(EN['archive'])}", key="Down", limit=20, back=False)
    kb.press("Return")
    wait_for("the menu closed", lambda: not d.find_all(css="[role=menu]"), 10)
    f = settled_focus(kb, "after the ribbon's Move to", expect_modal=False)
    check("after the ribbon's Move to the focus is on the list or on Move to, never in the header",
          d.run(NAME_JS + f"return !a.closest('header') && ({in_list()} || nameOf(a) === {json.dumps(EN['moveTo'])})"), f"{f}")
    try:
        wait_for("the message in Archive", lambda: alice(folder_named("\\Archive", "Archive"), subj["move"]), 30)
        check("the message moved from the keys is in Archive on the server", True)
    except TimeoutError as e:
        check("the message moved from the keys is in Archive on the server", False, str(e))
    kb.reach("the message list", in_list())
    # the filter menu of the list's head, Unread, and its chip removed again
    kb.reach("the list's filter button", named(EN["filter"], "a.tagName === 'BUTTON'"), held=("Shift_L",), back=False, limit=20)
    kb.press("Return")
    wait_for("the filter menu", lambda: d.find_all(css="[role=menu]"), 10)
    kb.reach("Unread", f"a.getAttribute('role') === 'menuitemradio' && nameOf(a) === {json.dumps(EN['filterUnread'])}", key="Down", limit=10, back=False)
    kb.press("Return")
    wait_for("the filter chip", lambda: d.find_all(css="[data-filter-chips] button"), 10)
    kb.reach("the chip", "!!a.closest('[data-filter-chips]')")
    kb.press("Return")
    wait_for("the chip removed", lambda: not d.find_all(css="[data-filter-chips] button"), 10)
    f = settled_focus(kb, "the filter chip removed", expect_modal=False)
    check("removing the last filter chip puts the focus on the list", d.run(NAME_JS + f"return {in_list()}"), f"{f}")
    # a change of filter closes the open message: the next steps read it again
    kb.reach("the newest message open again", open_row_has(subj["read"]), key="Down", limit=10)


def folder_menu(d, kb):
    """A folder's context menu opened with Shift+F10 and with the Menu key;
    Escape brings the focus back to the folder."""
    kb.reach("the folder tree", "a.getAttribute('role') === 'treeitem'", held=("Shift_L",), back=False, limit=20)
    tree_key = d.run("return document.activeElement.getAttribute('data-tree-key')")
    for keys in (("F10", "Shift_L"), ("Menu",)):
        kb.press(*keys)
        try:
            wait_for("the folder's menu", lambda: d.find_all(css="[role=menu]"), 10)
            d.at_rest()
            items = d.run("return [...document.querySelectorAll('[role=menu] [role=menuitem]')].map(i => i.textContent.trim())")
            check(f"{'+'.join(reversed(keys))} on a folder opens its menu", len(items) > 0, f"{items}")
            settled_focus(kb, f"the folder's menu by {'+'.join(reversed(keys))}")
            escape_until(kb, "the menu closed", lambda: not d.find_all(css="[role=menu]"))
        except TimeoutError as e:
            check(f"{'+'.join(reversed(keys))} on a folder opens its menu", False, str(e))
        f = settled_focus(kb, "the folder's menu closed", expect_modal=False)
        check("Escape on the folder's menu gives the focus back to the folder",
              d.run("return document.activeElement.getAttribute('data-tree-key')") == tree_key, f"{f}")
    kb.reach("the message list", in_list(), back=False)


def folder_tree(d, kb):
    kb.reach("the folder tree", "a.getAttribute('role') === 'treeitem'", back=True, key="Tab", held=("Shift_L",), limit=20)
    # Items are told apart by their tree key: a folder's name carries its
    # unread count, which the reading before may still be changing.
    tree_key = lambda: d.run("return document.activeElement && document.activeElement.getAttribute('data-tree-key')")  # noqa: E731
    start = tree_key()
    kb.press("Down")
    moved = kb.focus()
    check("Down moves within the folder tree", moved["role"] == "treeitem" and tree_key() != start, f"{start!r} -> {moved}")
    kb.press("Up")
    check("Up comes back", tree_key() == start, f"{start!r} -> {tree_key()!r}")
    settled_focus(kb, "the folder tree", expect_modal=False)
    stops = d.run("return [...document.querySelectorAll('[role=tree] [role=treeitem]')].filter(e => e.tabIndex === 0).length")
    check("the folder tree is one Tab stop", stops == 1, f"{stops}")
    kb.press("Tab")
    check("one Tab leaves the tree", kb.focus()["role"] != "treeitem", f"{kb.focus()}")
    kb.reach("the message list", in_list(), back=False)


def snooze(d, kb, subj):
    kb.reach("the message list", in_list())
    kb.reach("the message to snooze open", open_row_has(subj["snooze"]), key="Down", limit=10)
    toolbar_button(d, kb, EN["snooze"])
    kb.press("Return")
    d.find("the snooze menu", css="[data-snooze-menu]", timeout=10)
    settled_focus(kb, "the snooze menu open")
    kb.reach("Tomorrow", named_start(EN["snoozeTomorrow"], "a.getAttribute('role') === 'menuitem'"), key="Down", limit=10)
    kb.press("Return")
    try:
        wait_for("the message out of the inbox", lambda: not alice("INBOX", subj["snooze"]), 30)
        snoozed = folder_named("", "Snoozed")
        got = wait_for("the message in Snoozed", lambda: alice(snoozed, subj["snooze"]), 20)
        check("snoozing from the keys moves the message to Snoozed with its wake-up keyword",
              any(f.lower().startswith("$snz_") for f in got[0][1]), f"{got[0][1]}")
    except TimeoutError as e:
        check("snoozing from the keys moves the message", False, str(e))
    settled_focus(kb, "after snoozing", expect_modal=False)


def set_language(d, kb, lang):
    """Settings, the language's radio reached with the arrows, and Escape."""
    t = T[d.run("return document.documentElement.lang")]
    kb.reach("the settings button", named(t["settings"], "!!a.closest('header')"), held=("Shift_L",), back=True, limit=40)
    kb.press("Return")
    wait_for("the settings drawer", lambda: d.find_all(css="[data-settings-section]"), 15)
    d.at_rest()
    label = "العربية" if lang == "ar" else "English"
    kb.reach("a language choice", "a.type === 'radio' && (nameOf(a) === 'English' || nameOf(a) === 'العربية')")
    # العربية stands first: the engine's radio arrows stop at the group's ends instead of going round
    kb.reach(label, f"a.type === 'radio' && nameOf(a) === {json.dumps(label)}", key="Up" if lang == "ar" else "Down", limit=4)
    wait_for("the language", lambda: d.run("return document.documentElement.lang") == lang, 10)
    escape_until(kb, "the drawer closed", lambda: not d.find_all(css="[data-settings-section]"))


def screenshots(d, kb):
    """The main window with the focus on the list and on the folder tree, and
    the settings drawer, in both languages at both sizes."""
    for lang in ("en", "ar"):
        if d.run("return document.documentElement.lang") != lang:
            set_language(d, kb, lang)
        t = T[lang]
        for w, h in ((1440, 900), (1000, 640)):
            set_window(d, w, h)
            kb.reach("the message list", in_list())
            d.at_rest()
            settled_focus(kb, f"the list focused ({lang} {w})", expect_modal=False)
            shot(d, f"list-focus-{lang}-{w}")
            kb.reach("the folder tree", "a.getAttribute('role') === 'treeitem'", held=("Shift_L",), back=False, limit=20)
            kb.press("Down")
            settled_focus(kb, f"the folder tree focused ({lang} {w})", expect_modal=False)
            shot(d, f"tree-focus-{lang}-{w}")
            kb.press("Up")
            kb.reach("the settings button", named(t["settings"], "!!a.closest('header')"), held=("Shift_L",), back=True, limit=40)
            kb.press("Return")
            wait_for("the settings drawer", lambda: d.find_all(css="[data-settings-section]"), 15)
            d.at_rest()
            settled_focus(kb, f"the settings drawer ({lang} {w})", expect_modal=True)
            shot(d, f"settings-focus-{lang}-{w}")
            escape_until(kb, "the drawer closed", lambda: not d.find_all(css="[data-settings-section]"))
            settled_focus(kb, f"the settings closed ({lang} {w})", expect_modal=False)


if __name__ == "__main__":
    e2e_run.run(main, failures, SHOTS)
