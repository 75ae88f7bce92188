"""The keyboard script's steps whose outcome the client stores: a category
created, renamed, recoloured and deleted, a rule and an automatic reply, the
settings drawer and back, and a contact and a group in the address book."""

import glob
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_e2e_test import TOKEN, check  # noqa: E402
from categories_e2e_test import stored_categories  # noqa: E402
from rules_e2e_test import document  # noqa: E402
from keyboard_focus import EN, escape_until, in_list, named, named_start, settled_focus, shot, toolbar_button  # noqa: E402
from webdriver import wait_for  # noqa: E402

def category(root, name):
    return next((c for c in stored_categories(root) or [] if c.get("name") == name), None)


def open_dialog(d, kb, dialog, dialog_css, timeout=10):
    """Return on the focused command, then the dialog it opens, at rest, with the focus inside."""
    kb.press("Return")
    wait_for(dialog, lambda: d.find_all(css=dialog_css), timeout)
    d.at_rest()
    settled_focus(kb, f"{dialog} open", expect_modal=True)


def settings_back(d, kb, what):
    """The settings dialog shown again once a dialog over it has closed, with the focus in it."""
    wait_for("the settings back", lambda: d.find_all(css="[data-settings-section]"), 10)
    d.at_rest()
    settled_focus(kb, what, expect_modal=True)


def save_dialog(d, kb, what):
    """Save in the open dialog by keys; the focus it leaves once the dialog has closed."""
    kb.reach("Save", named(EN["save"], "!!a.closest('[role=dialog]')"))
    kb.press("Return")
    wait_for("the editor closed", lambda: not d.find_all(css="[role=dialog]"), 15)
    return settled_focus(kb, what, expect_modal=False)


def categorize_dialog(d, kb, item, label, dialog, dialog_css):
    """From the Categorize command by keys: its menu, the item, then the dialog it opens."""
    toolbar_button(d, kb, EN["categorize"])
    kb.press("Return")
    wait_for("the categories menu", lambda: d.find_all(css="[role=menu]"), 10)
    kb.reach(item, named(label), key="Down", limit=20)
    open_dialog(d, kb, dialog, dialog_css)


def categories(d, kb, root):
    name, renamed = f"Kb{TOKEN}", f"Kb{TOKEN}x"
    kb.reach("the message list", in_list())
    kb.reach("the read message open", "!!document.querySelector('[data-message-list] [aria-current]')", key="Down", limit=5)
    categorize_dialog(d, kb, "New category…", EN["newCategory"], "the new-category dialog", "[role=dialog] input")
    kb.reach("the name field", "a.matches('[role=dialog] input')")
    kb.type(name)
    kb.reach("Create", named(EN["categoryCreate"], "!!a.closest('[role=dialog]')"))
    kb.press("Return")
    try:
        wait_for("the category stored", lambda: category(root, name), 20)
        check("a category created from the keys is stored", True)
    except TimeoutError as e:
        check("a category created from the keys is stored", False, f"{e}: {stored_categories(root)}")
    wait_for("the dialog closed", lambda: not d.find_all(css="[role=dialog]"), 10)
    settled_focus(kb, "after creating the category", expect_modal=False)

    categorize_dialog(d, kb, "Manage categories…", EN["manageCategories"], "the manage dialog",
                      "[role=dialog] [data-category-row]")
    kb.reach("the row's name field", f"a.getAttribute('aria-label') === {json.dumps(EN['categoryNameOf'].replace('{name}', name))}")
    kb.press("End")
    kb.type("x")
    kb.press("Return")
    try:
        wait_for("the renamed category stored", lambda: category(root, renamed) and not category(root, name), 20)
        check("renaming with Enter stores the new name", True)
    except TimeoutError as e:
        check("renaming with Enter stores the new name", False, f"{e}: {stored_categories(root)}")
    settled_focus(kb, "after renaming with Enter", expect_modal=True)
    before = (category(root, renamed) or {}).get("color", "")
    kb.reach("the colour button", f"a.getAttribute('aria-label') === {json.dumps(EN['categoryColorOf'].replace('{name}', renamed))}")
    kb.press("Return")
    wait_for("the colour swatches", lambda: d.run("return !!document.activeElement.closest('[role=radiogroup]')")
             or d.find_all(css=".fui-PopoverSurface [role=radiogroup]"), 10)
    kb.reach("a swatch", "a.getAttribute('role') === 'radio'")
    kb.press("Right")
    try:
        wait_for("the new colour stored", lambda: (category(root, renamed) or {}).get("color", "") not in ("", before), 20)
        check("recolouring with the arrows stores the new colour", True)
    except TimeoutError as e:
        check("recolouring with the arrows stores the new colour", False, f"{e}: {stored_categories(root)}")
    settled_focus(kb, "the recolour swatches")
    escape_until(kb, "the swatches closed", lambda: not d.find_all(css=".fui-PopoverSurface [role=radiogroup]"))
    f = settled_focus(kb, "the swatches closed", expect_modal=True)
    check("Escape on the swatches gives the focus back to the colour button",
          f["name"] == EN["categoryColorOf"].replace("{name}", renamed), f"{f}")
    kb.reach("the delete button", f"a.getAttribute('aria-label') === {json.dumps(EN['categoryDelete'].replace('{name}', renamed))}")
    kb.press("Return")
    try:
        wait_for("the category deleted", lambda: stored_categories(root) is not None and not category(root, renamed), 20)
        check("deleting from the keys removes the category", True)
    except TimeoutError as e:
        check("deleting from the keys removes the category", False, f"{e}: {stored_categories(root)}")
    settled_focus(kb, "after deleting the category", expect_modal=True)
    shot(d, "categories-dialog-keyboard-en-1440")
    escape_until(kb, "the dialog closed", lambda: not d.find_all(css="[role=dialog]"))
    settled_focus(kb, "the categories dialog closed", expect_modal=False)


def book_file(root):
    for path in glob.glob(os.path.join(root, "**", "address_book.json"), recursive=True):
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    return None


def open_settings(d, kb):
    kb.reach("the settings button", named(EN["settings"], "!!a.closest('header')"), held=("Shift_L",), back=False, limit=40)
    open_dialog(d, kb, "the settings drawer", "[data-settings-section]", 15)


def rules_and_auto_reply(d, kb):
    open_settings(d, kb)
    kb.reach("Rules", "a.hasAttribute('data-settings-rules')")
    open_dialog(d, kb, "the rules dialog", "[data-rules-dialog] [data-rules-add]", 20)
    kb.reach("Add rule", "a.hasAttribute('data-rules-add')")
    kb.press("Return")
    d.find("the rule editor", css="[data-rule-editor]", timeout=10)
    settled_focus(kb, "Add rule opens the editor", expect_modal=True)
    rule = f"Keys {TOKEN}"
    kb.reach("the rule's name", "a.matches('[data-rule-editor] input[data-rule-field=name]')")
    kb.type(rule)
    kb.reach("the condition's text", "a.matches('[data-rule-condition] input[data-rule-field=value]')")
    kb.type(f"keys-{TOKEN}@example.org")
    kb.reach("the folder box", "!!a.closest('[data-rule-field=folder]') || a.matches('[data-rule-field=folder]')")
    kb.press("Down")
    wait_for("the folder list", lambda: d.find_all(css="[data-rule-folder-option]"), 10)
    kb.press("Return")
    kb.reach("Save", "a.hasAttribute('data-rule-save')")
    kb.press("Return")
    wait_for("back on the list", lambda: not d.find_all(css="[data-rule-editor]"), 20)
    settled_focus(kb, "the rule saved, back on the list", expect_modal=True)
    try:
        doc = wait_for("the rule stored", lambda: (lambda doc: doc if doc and any(r["name"] == rule for r in doc["rules"]) else None)(document()), 20)
        r = next(r for r in doc["rules"] if r["name"] == rule)
        check("a rule made from the keys is stored with its condition and a move",
              r["conditions"] == [{"field": "from", "op": "contains", "value": f"keys-{TOKEN}@example.org"}]
              and r["actions"][0]["type"] == "moveTo" and r["actions"][0].get("folder"), f"{r}")
    except TimeoutError as e:
        check("a rule made from the keys is stored", False, str(e))
    escape_until(kb, "the rules dialog closed", lambda: not d.find_all(css="[data-rules-dialog]"))
    settings_back(d, kb, "the rules dialog closed, settings back")

    kb.reach("Automatic replies", "a.hasAttribute('data-settings-auto-reply')")
    open_dialog(d, kb, "the automatic-reply dialog", "[data-auto-reply-editor]", 20)
    kb.reach("the switch", "a.matches('input[data-ar-field=enabled]')")
    kb.press("space")
    wait_for("the switch on", lambda: d.run("return document.querySelector('input[data-ar-field=enabled]').checked"), 10)
    subject = f"Away {TOKEN}"
    kb.reach("the subject", "a.matches('input[data-ar-field=subject]')")
    kb.type(subject)
    kb.reach("the message", "a.matches('textarea[data-ar-field=message]')")
    kb.type(f"Back soon {TOKEN}")
    kb.reach("Save", "a.hasAttribute('data-ar-save')")
    kb.press("Return")
    wait_for("the dialog closed", lambda: not d.find_all(css="[data-auto-reply-dialog]"), 20)
    settings_back(d, kb, "the automatic reply saved, settings back")
    try:
        doc = wait_for("the reply stored", lambda: (lambda doc: doc if doc and doc["autoReply"]["enabled"] else None)(document()), 20)
        check("an automatic reply made from the keys is stored on", doc["autoReply"]["subject"] == subject
              and doc["autoReply"]["message"] == f"Back soon {TOKEN}", f"{doc['autoReply']}")
    except TimeoutError as e:
        check("an automatic reply made from the keys is stored", False, str(e))


def settings_and_back(d, kb):
    shot(d, "settings-keyboard-en-1440")
    escape_until(kb, "the drawer closed", lambda: not d.find_all(css="[data-settings-section]"))
    f = settled_focus(kb, "the settings closed with Escape", expect_modal=False)
    check("Escape gives the focus back to the Settings button", f["name"] == EN["settings"], f"{f}")
    open_settings(d, kb)
    escape_until(kb, "the drawer closed", lambda: not d.find_all(css="[data-settings-section]"))
    settled_focus(kb, "the settings closed again", expect_modal=False)


def people(d, kb, root):
    kb.reach("the app bar", "!!a.closest('nav[aria-label=Apps]')", limit=40)
    kb.reach("People", "!!a.closest('nav[aria-label=Apps]') && a === document.querySelectorAll('nav[aria-label=Apps] button')[1]",
             key="Tab", limit=5)
    kb.press("Return")
    d.find("the people navigation", xpath="//nav[@aria-label='Contacts']", timeout=20)
    settled_focus(kb, "the People view", expect_modal=False)
    person, address = f"Kay {TOKEN}", f"kay-{TOKEN}@example.org"
    kb.reach("New contact", named(EN["ctNewContact"]))
    open_dialog(d, kb, "the contact editor", "[role=dialog] input")
    kb.reach("the name", f"a.matches('[role=dialog] input') && nameOf(a) === {json.dumps(EN['ctName'])}")
    kb.type(person)
    kb.reach("the first address", "a.matches('[role=dialog] input[type=email]') || (a.matches('[role=dialog] input') && /mail/i.test(nameOf(a)))")
    kb.type(address)
    f = save_dialog(d, kb, "the contact saved")
    check("after the save the focus is back on New contact", f["name"] == EN["ctNewContact"], f"{f}")
    try:
        wait_for("the contact in the book", lambda: any(p.get("name") == person and address in p.get("emails", [])
                                                       for p in (book_file(root) or {}).get("people", [])), 20)
        check("a contact made from the keys is in the address book", True)
    except TimeoutError as e:
        check("a contact made from the keys is in the address book", False, str(e))
    group = f"Team {TOKEN}"
    kb.reach("New group", named(EN["ctNewGroup"]))
    open_dialog(d, kb, "the group editor", "[role=dialog] input")
    kb.reach("the group's name", f"a.matches('[role=dialog] input') && nameOf(a) === {json.dumps(EN['ctGroupName'])}")
    kb.type(group)
    kb.reach("the members", "a.matches('[role=dialog] input[role=combobox]')")
    kb.type(address + ",")
    f = save_dialog(d, kb, "the group saved")
    check("after the save the focus is back on New group", f["name"] == EN["ctNewGroup"], f"{f}")
    try:
        wait_for("the group in the book", lambda: any(g.get("name") == group for g in (book_file(root) or {}).get("groups", [])), 20)
        check("a group made from the keys is in the address book", True)
    except TimeoutError as e:
        check("a group made from the keys is in the address book", False, f"{e}: {(book_file(root) or {}).get('groups')}")
    # The saved group is shown: its only member's Remove, pressed, takes its row and the
    # focused button away; the focus goes on to the group's options.
    kb.reach("the member's Remove", named_start(EN["ctRemoveMember"].split("{name}")[0], "a.tagName === 'BUTTON'"))
    kb.press("Return")
    members = lambda: next((g.get("members") for g in (book_file(root) or {}).get("groups", []) if g.get("name") == group), None)  # noqa: E731
    try:
        wait_for("the member removed from the book", lambda: members() == [], 20)
        check("a member removed from the keys is out of the group", True)
    except TimeoutError as e:
        check("a member removed from the keys is out of the group", False, f"{e}: {members()}")
    f = settled_focus(kb, "the member removed", expect_modal=False)
    check("after the removal the focus is on the group's options", f["name"] == EN["ctGroupOptions"], f"{f}")
    kb.reach("the app bar", "!!a.closest('nav[aria-label=Apps]')", held=("Shift_L",), back=False, limit=40)
    kb.reach("Mail", "a === document.querySelectorAll('nav[aria-label=Apps] button')[0]", key="Tab", held=("Shift_L",), limit=5)
    kb.press("Return")
    d.find("the mail view", css="nav[aria-label=Folders]", timeout=20)
    settled_focus(kb, "back in Mail", expect_modal=False)
