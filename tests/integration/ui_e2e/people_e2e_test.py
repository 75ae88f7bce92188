#!/usr/bin/env python3
"""The People screen in the real client, driven through WebKitWebDriver
against the test peers: contacts and groups judged by the client's
address-book file in its data folder, the frequent list and recent messages by
mail seeded with the independent IMAP client.

Usage: people_e2e_test.py CLIENT SOURCE_DIR SHOT_DIR
Runs with the variables of the peers' env file (scripts/with-test-servers)."""

import datetime
import email.utils
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The shared pieces of the main road: the peers, the checks and the page helpers.
from ui_e2e_test import (  # noqa: E402
    CLIENT, SHOTS, PASSWORD, TOKEN, USER, body_text, button, check, client_env, failures, imap, imap_peer,
    message, set_window, xq)
from webdriver import wait_for  # noqa: E402
import e2e_run  # noqa: E402

USER2 = os.environ["OSTREL_TEST_USER2"]
LAYLA = "ليلى حداد"
OMAR = "Omar Farouk"
LAYLA_MAIL = [f"layla.{TOKEN}@example.org", f"l.haddad.{TOKEN}@example.org"]
OMAR_MAIL = f"omar.{TOKEN}@example.org"
NOREPLY = f"no-reply.{TOKEN}@shop.example.org"
JUNK_ONLY = f"junk.{TOKEN}@spam.example.org"
GROUP = f"Team {TOKEN}"
TYPED = [f"first.{TOKEN}@example.org", f"second.{TOKEN}@example.org"]


def book_file(root):
    for top, _, files in os.walk(root):
        if "address_book.json" in files:
            with open(os.path.join(top, "address_book.json"), encoding="utf-8") as f:
                return json.load(f)
    return None


def person_named(book, name):
    return next((p for p in (book or {}).get("people", []) if p.get("name") == name), None)


def group_named(book, name):
    return next((g for g in (book or {}).get("groups", []) if g.get("name") == name), None)


def dialog_input(d, label):
    return d.find(label, xpath=f"//div[@role='dialog']//input[@aria-label={xq(label)}]")


def labelled_input(d, label):
    """An input of the open dialog by its field label."""
    return d.find(label, xpath=f"//div[@role='dialog']//label[normalize-space()={xq(label)}]/following::input[1]")


def dialog_button(d, label):
    return d.find(label, xpath=f"//div[@role='dialog']{button(label)}")


def entries(d):
    return d.run("return [...document.querySelectorAll('[data-pevo-entry]')].map(b => b.getAttribute('data-pevo-entry') + '|' + b.innerText)")


def nav(d, label):
    return d.find(label, xpath=f"//nav[@aria-label='Contacts']//button[.//span[normalize-space()={xq(label)}]]")


def closed(d):
    wait_for("the dialog closed", lambda: not d.find_all(xpath="//div[@role='dialog' or @role='alertdialog']"), 10)


def at_rest(d):
    """No list still loading, and the page's fades ended: what a picture waits for."""
    wait_for("the page loaded and at rest", lambda: d.run(
        "return ![...document.querySelectorAll('.fui-Spinner')].some(e => e.getClientRects().length)"
        " && document.getAnimations().every(a => a.playState !== 'running')"), 30)


def chosen(d, what, element, attribute, value):
    """Clicks element and waits until it shows itself chosen, then for the page at rest."""
    d.click(element)
    wait_for(f"{what} chosen", lambda: d.attribute(element, attribute) == value, 15)
    at_rest(d)


def page_text(d):
    return d.run("return document.body.innerText")


def open_people(d):
    d.click(d.find("the People button", xpath="(//nav[@aria-label='Apps' or @aria-label='التطبيقات']//button)[2]"))
    d.find("the people navigation", xpath="//nav[@aria-label='Contacts' or @aria-label='جهات الاتصال']", timeout=20)


def main():
    os.makedirs(SHOTS, exist_ok=True)
    now = time.time()

    def at(hours_ago):
        return email.utils.localtime(datetime.datetime.fromtimestamp(now - hours_ago * 3600))

    subjects = [f"People {TOKEN} older", f"People {TOKEN} newer"]
    mids = []
    c = imap()
    try:
        # An hour or two ahead: the shared peers' inbox holds the second user's
        # mail of other tests, and these must stay the newest of that sender's.
        for i, s in enumerate(subjects):
            mid, raw = message(s, at(-1 - i), f"Body of {s}", sender=f"Bob Second <{USER2}>", key=f"people{i}")
            mids.append(mid)
            c.append("INBOX", None, None, raw)
        mid, raw = message(f"Your order {TOKEN}", at(1), "Shipped.", sender=f"Shop <{NOREPLY}>", key="noreply")
        mids.append(mid)
        c.append("INBOX", None, None, raw)
        mid, raw = message(f"Win a prize {TOKEN}", at(1), "Click.", sender=f"Prize <{JUNK_ONLY}>", key="junk")
        mids.append(mid)
        c.append(imap_peer.utf7("Junk"), None, None, raw)
    finally:
        c.logout()

    root = tempfile.mkdtemp(prefix="ostrel-people-e2e-")
    env = client_env(root)
    try:
        with e2e_run.client_session(CLIENT, SHOTS, env, "people-driver-and-client.log", root=root) as d:
            drive(d, root, subjects)
    finally:
        shutil.rmtree(root, ignore_errors=True)
        cleanup(mids)


def sign_in(d):
    d.find("the sign-in page", css="input[type=email]", timeout=60)
    d.click(d.find("the English link", xpath=button("English")))
    wait_for("the page in English", lambda: d.run("return document.documentElement.lang") == "en")
    d.type(d.find("the address field", css="input[type=email]"), USER)
    d.type(d.find("the password field", css="input[autocomplete=current-password]"), PASSWORD)
    d.keys("\ue007")
    d.find("the main window's folder pane", css="nav[aria-label=Folders]", timeout=40)


def drive(d, root, subjects):
    set_window(d, 1440, 900)
    sign_in(d)
    # The inbox's listing records its senders; the Junk folder's, its sender too.
    wait_for("the seeded inbox rows", lambda: subjects[1] in page_text(d), 40)
    d.click(d.find("the Junk folder", xpath="//nav[@aria-label='Folders']//*[@data-folder-key][@title='Junk Email']"))
    wait_for("the junk row", lambda: f"Win a prize {TOKEN}" in page_text(d), 30)
    open_people(d)
    # A contact with an Arabic name, two addresses and a phone.
    d.click(d.find("New contact", xpath=button("New contact")))
    d.type(labelled_input(d, "Name"), LAYLA)
    d.type(dialog_input(d, "Email address 1"), LAYLA_MAIL[0])
    d.click(dialog_button(d, "Add an email address"))
    d.type(dialog_input(d, "Email address 2"), LAYLA_MAIL[1])
    d.type(dialog_input(d, "Phone number 1"), "+964 770 123 4567")
    d.click(dialog_button(d, "Save"))
    closed(d)
    wait_for("the contact in the file", lambda: person_named(book_file(root), LAYLA), 20)
    layla = person_named(book_file(root), LAYLA)
    check("the file holds the new contact with both addresses and the phone",
          layla["emails"] == LAYLA_MAIL and layla["phones"] == ["+964 770 123 4567"], f"{layla}")
    wait_for("the letter section", lambda: d.find_all(xpath="//section[@aria-label='ل']//*[@data-pevo-entry]"), 10)
    section = d.run("return document.querySelector('section[aria-label=\"ل\"]').textContent")
    check("the contact shows under its letter", LAYLA in section, section)

    d.click(d.find("New contact", xpath=button("New contact")))
    d.type(labelled_input(d, "Name"), OMAR)
    d.type(dialog_input(d, "Email address 1"), OMAR_MAIL)
    d.click(dialog_button(d, "Save"))
    closed(d)
    wait_for("the second contact in the file", lambda: person_named(book_file(root), OMAR), 20)
    omar_id = person_named(book_file(root), OMAR)["id"]

    # Editing Layla to hold Omar's address: the clash bar, then Merge.
    d.click(d.find("Layla's entry", xpath=f"//*[@data-pevo-entry='p:{layla['id']}']"))
    d.click(d.find("Edit", xpath=button("Edit")))
    d.click(dialog_button(d, "Add an email address"))
    d.type(dialog_input(d, "Email address 3"), OMAR_MAIL)
    bar = wait_for("the clash bar", lambda: "is already saved for" in page_text(d) and page_text(d), 10)
    check("the clash bar names the address and the other contact", OMAR_MAIL in bar and OMAR in bar)
    d.screenshot("people-clash-en")
    d.click(d.find("Merge", xpath=f"//div[@role='dialog']//button[starts-with(normalize-space(), 'Merge with')]"))
    closed(d)
    wait_for("the merge in the file", lambda: not any(p["id"] == omar_id for p in book_file(root)["people"]), 20)
    merged = person_named(book_file(root), LAYLA)
    check("Merge leaves one person with both address sets and the other gone",
          merged["emails"] == LAYLA_MAIL + [OMAR_MAIL] and person_named(book_file(root), OMAR) is None, f"{merged}")

    # A group of two typed members and one chosen from the suggestions.
    d.click(d.find("New group", xpath="//nav[@aria-label='Contacts']//button[@aria-label='New group']"))
    d.type(labelled_input(d, "Group name"), GROUP)
    members = dialog_input(d, "Members")
    d.type(members, f"{TYPED[0]}, {TYPED[1]},")
    d.type(members, "ليلى")
    d.click(d.find("Layla's suggestion", xpath=f"//*[@role='listbox']//*[@role='option'][contains(., {xq(LAYLA_MAIL[0])})]"))
    d.screenshot("people-group-editor-en")
    d.click(dialog_button(d, "Save"))
    closed(d)
    wait_for("the group in the file", lambda: group_named(book_file(root), GROUP), 20)
    group = group_named(book_file(root), GROUP)
    check("the group holds the two typed members and the chosen one", group["members"] == TYPED + [LAYLA_MAIL[0]], f"{group}")

    # Frequently contacted: the second user (whose mail the inbox listed), no
    # automated sender, no sender found only in junk.
    recorded = d.call("POST", "/execute/async", {"script": "const done = arguments[arguments.length - 1];"
                      "window.ostrelShell.invoke('list_contacts', {query: null}).then(l => done(l.map(c => c.email)), () => done(null));",
                      "args": []})
    # The junk-only sender is recorded (its folder was listed), so leaving it
    # out is the screen's own doing; the native side may already pass over an
    # automated sender.
    check("the junk-only sender is among the recent contacts", recorded is not None and JUNK_ONLY in recorded, f"{recorded}")
    d.click(nav(d, "Frequently contacted"))
    wait_for("the frequent entries", lambda: any(USER2.lower() in e for e in entries(d)), 30)
    shown = entries(d)
    check("Frequently contacted shows the second user", any(e.startswith(f"e:{USER2.lower()}|") for e in shown), f"{shown}")
    check("Frequently contacted leaves the automated sender out", not any(NOREPLY in e for e in shown), f"{shown}")
    check("Frequently contacted leaves the junk-only sender out", not any(JUNK_ONLY in e for e in shown), f"{shown}")

    # The bare address's recent messages, newest first; one opens in the mail view.
    d.click(d.find("the second user's entry", xpath=f"//*[@data-pevo-entry='e:{USER2.lower()}']"))
    wait_for("the recent messages", lambda: subjects[0] in page_text(d), 30)
    listed = d.run("return [...document.querySelectorAll('section button')].map(b => b.innerText)")
    order = [i for text in listed for i, s in enumerate(subjects) if s in text]
    check("recent messages list the seeded mail newest first", order == [1, 0], f"{listed}")
    d.screenshot("people-address-en")
    screens(d, root)

    d.click(d.find("the newer message", xpath=f"//section//button[contains(., {xq(subjects[1])})]"))
    wait_for("the message in the mail view", lambda: f"Body of {subjects[1]}" in (body_text(d, subjects[1]) or ""), 30)
    check("a recent message opens in the mail view", True)

    # Send email to the group: the mail view with a new message to the three.
    open_people(d)
    d.click(nav(d, GROUP))
    d.click(d.find("the group's Send email", xpath=button("Send email")))
    d.find("the mail view", css="nav[aria-label=Folders]", timeout=20)
    check("Send email to a group goes to the mail view", True)
    wait_for("the form's To", lambda: all(t in page_text(d) for t in (TYPED[0], TYPED[1], LAYLA)), 20)
    check("the form's To holds the three members with names", True)

    # Deleting a contact that is a group member takes its address out of the group.
    open_people(d)
    d.click(nav(d, "All contacts"))
    d.click(d.find("Layla's entry", xpath=f"//*[@data-pevo-entry='p:{layla['id']}']"))
    d.click(d.find("Delete", xpath=f"//section{button('Delete')}"))
    d.click(d.find("the confirm button", xpath=f"//div[@role='alertdialog']{button('Delete')}"))
    wait_for("the contact gone from the file", lambda: person_named(book_file(root), LAYLA) is None, 20)
    check("the deleted contact's address left the group",
          group_named(book_file(root), GROUP)["members"] == TYPED, f"{group_named(book_file(root), GROUP)}")


# The labels the screenshots walk by, per language.
LABELS = {
    "en": {"apps": "Apps", "contacts": "Contacts", "all": "All contacts", "frequent": "Frequently contacted",
           "new": "New contact", "newGroup": "New group", "addEmail": "Add an email address", "view": "View",
           "other": "العربية"},
    "ar": {"apps": "التطبيقات", "contacts": "جهات الاتصال", "all": "كل جهات الاتصال", "frequent": "الأكثر تواصلًا",
           "new": "جهة اتصال جديدة", "newGroup": "مجموعة جديدة", "addEmail": "إضافة عنوان بريد إلكتروني", "view": "عرض",
           "other": "English"},
}


def switch_language(d, lang_from, lang_to):
    L = LABELS[lang_from]
    d.click(d.find("the Mail button", xpath=f"(//nav[@aria-label={xq(L['apps'])}]//button)[1]"))
    d.click(d.find("the View tab", xpath=f"//button[@role='tab'][contains(., {xq(L['view'])})]"))
    d.click(d.find("the language command", xpath=button(L["other"])))
    wait_for(f"the page in {lang_to}", lambda: d.run("return document.documentElement.lang") == lang_to)
    open_people(d)


def screens(d, root):
    """The screens of the issue in both languages and both window sizes."""
    for lang in ("en", "ar"):
        if lang == "ar":
            switch_language(d, "en", "ar")
        L = LABELS[lang]
        in_nav = lambda label: f"//nav[@aria-label={xq(L['contacts'])}]//button[.//span[normalize-space()={xq(label)}]]"
        for w, h in ((1440, 900), (1000, 640)):
            set_window(d, w, h)
            chosen(d, "all contacts", d.find("all contacts", xpath=in_nav(L["all"])), "aria-current", "page")
            d.screenshot(f"people-all-{w}-{lang}")
            chosen(d, "a person", d.find("a person", xpath="//*[starts-with(@data-pevo-entry, 'p:')]"), "aria-pressed", "true")
            d.screenshot(f"people-person-{w}-{lang}")
            chosen(d, "the group", d.find("the group", xpath=in_nav(GROUP)), "aria-current", "page")
            d.screenshot(f"people-group-{w}-{lang}")
            d.click(d.find("frequently contacted", xpath=in_nav(L["frequent"])))
            chosen(d, "a bare address", d.find("a bare address", xpath=f"//*[@data-pevo-entry='e:{USER2.lower()}']", timeout=30),
                   "aria-pressed", "true")
            d.screenshot(f"people-address-{w}-{lang}")
            # The contact editor with its errors and the clash bar, then the group editor.
            d.click(d.find("New contact", xpath=button(L["new"])))
            d.type(d.find("the first address", xpath="//div[@role='dialog']//input[@type='email']"), LAYLA_MAIL[0])
            d.click(d.find("add a row", xpath=f"//div[@role='dialog']{button(L['addEmail'])}"))
            d.type(d.find_all(xpath="//div[@role='dialog']//input[@type='email']")[-1], "not-an-address")
            d.click(d.find("Save", xpath="//div[@role='dialog']//button[@type='submit']"))
            d.find("the address's error", xpath="//div[@role='dialog']//*[contains(@class, 'fui-Field__validationMessage')]", timeout=10)
            at_rest(d)
            d.screenshot(f"people-contact-editor-{w}-{lang}")
            d.keys("\ue00c")
            closed(d)
            d.click(d.find("New group", xpath=f"//nav[@aria-label={xq(L['contacts'])}]//button[@aria-label={xq(L['newGroup'])}]"))
            d.find("the group editor", xpath="//div[@role='dialog']", timeout=10)
            at_rest(d)
            d.screenshot(f"people-group-editor-{w}-{lang}")
            d.keys("\ue00c")
            closed(d)
    set_window(d, 1440, 900)
    switch_language(d, "ar", "en")
    d.click(nav(d, "Frequently contacted"))
    d.click(d.find("the second user's entry", xpath=f"//*[@data-pevo-entry='e:{USER2.lower()}']", timeout=30))
    wait_for("the recent messages again", lambda: f"People {TOKEN} newer" in page_text(d), 30)


def cleanup(mids):
    try:
        c = imap()
        try:
            e2e_run.remove_seeded(c, ("INBOX", "Junk", "Sent"), mids, imap_peer.utf7)
        finally:
            c.logout()
    except Exception as e:
        print(f"cleaning up the seeded mail: {e}")


if __name__ == "__main__":
    e2e_run.run(main, failures, SHOTS)
