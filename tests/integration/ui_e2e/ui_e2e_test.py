#!/usr/bin/env python3
"""The interface's main road in the real client, driven like a user through
WebKitWebDriver (W3C WebDriver over HTTP) against the test peers.

Usage: ui_e2e_test.py CLIENT SOURCE_DIR SHOT_DIR
Runs with the variables of the peers' env file (scripts/with-test-servers).
Seeds alice's mail with an IMAP client of its own and judges every change the
client makes by what that client then reads from the server. Screenshots of
the main screens in both languages go to SHOT_DIR."""

import email.utils
import http.server
import imaplib
import os
import re
import shutil
import sys
import tempfile
import threading
import time

CLIENT, SOURCE, SHOTS = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The peers and page helpers, read from here by the other scripts too.
from e2e_road import (PASSWORD, TOKEN, USER, body_text, button, header_text, imap, imap_peer,  # noqa: E402,F401
                      message, row, server_flags, server_folders, set_window, xq)
from e2e_layout import layout_message, layout_screens  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration", "shell"))
from client_env import client_env  # noqa: E402
from webdriver import ELEMENT, Driver, WebDriverError, free_port, wait_for  # noqa: E402,F401
import e2e_run  # noqa: E402
from e2e_run import check, failures  # noqa: E402


# A mailbox of both scripts: Arabic and Latin senders, subjects and previews,
# enough rows to run past the visible part of the list. The first sender is
# the test user, under a long name: the narrow reading pane's hard case.
MIXED = [
    ("Alexandra Montgomery-Whitfield", None, "Quarterly planning review and the budget", "Please read the attached notes before Thursday."),
    ("ليلى حداد", "layla@example.org", "اجتماع فريق المشاريع يوم الخميس", "نلتقي في القاعة الكبرى الساعة العاشرة صباحًا."),
    ("Omar Farouk", "omar@example.org", "تقرير المبيعات الشهري", "Attached is the monthly report for the region."),
    ("سارة الخطيب", "sara@example.org", "Hiring: two new engineers", "وصلت سيرتان ذاتيتان جديدتان للمراجعة."),
    ("Jonas Becker", "jonas@example.org", "Design review notes", "The second draft of the layout is ready."),
    ("محمد العلي", "mohammed@example.org", "ميزانية الربع القادم", "أرجو مراجعة الأرقام قبل نهاية الأسبوع."),
    ("Priya Raman", "priya@example.org", "Travel booking confirmed", "Your flight leaves at 08:40 from gate 12."),
    ("نور الهدى", "noor@example.org", "Welcome to the team", "مرحبًا بك في الفريق، يسعدنا انضمامك."),
    ("Lukas Novak", "lukas@example.org", "طلب إجازة", "I will be away from the 3rd to the 10th."),
    ("هالة منصور", "hala@example.org", "عرض تقديمي للعميل", "النسخة النهائية من العرض جاهزة للمشاركة."),
    ("Emma Dubois", "emma@example.org", "Invoice 2291 overdue", "A friendly reminder about the open invoice."),
    ("يوسف كريم", "yousef@example.org", "Server maintenance window", "سيتوقف الخادم عن العمل لمدة ساعة ليلة السبت."),
    ("Carlos Mendes", "carlos@example.org", "ملاحظات الاجتماع", "Notes from today's call are below."),
    ("رنا عبد الله", "rana@example.org", "تحديث سياسة العمل عن بعد", "تم تحديث السياسة وتسري من الشهر القادم."),
    ("Hannah Schmidt", "hannah@example.org", "Lunch on Friday?", "There is a new place near the office."),
    ("خالد إبراهيم", "khaled@example.org", "Contract renewal", "العقد الحالي ينتهي في نهاية الشهر."),
]


# ---- a listener that must never be asked for anything ------------------------

class Listener(http.server.BaseHTTPRequestHandler):
    seen = []

    def do_GET(self):
        Listener.seen.append(self.path)
        self.send_response(204)
        self.end_headers()

    do_POST = do_GET

    def log_message(self, *args):
        pass


# ---- the run ---------------------------------------------------------------------

def main():
    os.makedirs(SHOTS, exist_ok=True)
    now = time.time()

    def at(hours_ago):
        return email.utils.localtime(email.utils.datetime.datetime.fromtimestamp(now - hours_ago * 3600))

    listener = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Listener)
    threading.Thread(target=listener.serve_forever, daemon=True).start()
    remote = f"http://127.0.0.1:{listener.server_address[1]}"

    # Seed: three plain messages whose dates run against their UIDs, a crafted
    # HTML message, a two-message conversation, and a fresh folder to move to.
    subj = {k: f"E2E {TOKEN} {k}" for k in ("oldest", "middle", "newest", "crafted", "thread", "control", "quiet", "layout")}
    subj.update({f"mixed{i}": f"{m[2]} {TOKEN}" for i, m in enumerate(MIXED)})
    mids = {}
    crafted_html = (
        "<html><head><script>parent.document.documentElement.setAttribute('data-e2e-pwned','head')</script>"
        f"<link rel=stylesheet href='{remote}/style.css'></head>"
        "<body><p id=visible>Crafted visible text</p>"
        "<script>document.body.setAttribute('data-e2e-pwned','inline');"
        "parent.document.documentElement.setAttribute('data-e2e-pwned','inline')</script>"
        f"<img src='{remote}/remote.png' alt=remote>"
        "<img src=x onerror=\"parent.document.documentElement.setAttribute('data-e2e-pwned','onerror')\">"
        f"<div style=\"background:url('{remote}/bg.png')\">styled</div>"
        "<a id=jslink href=\"javascript:parent.document.documentElement.setAttribute('data-e2e-pwned','link')\">"
        "Click the crafted link</a></body></html>")
    folder = f"E2E-{TOKEN}"
    c = imap()
    try:
        c.create(imap_peer.utf7(folder))
        for key, hours, body in (("middle", 2, "Middle body"), ("newest", 1, "Newest body"), ("oldest", 3, "Oldest body")):
            mids[key], raw = message(subj[key], at(hours), f"{body} {TOKEN}")
            c.append("INBOX", None, None, raw)
        mids["crafted"], raw = message(subj["crafted"], at(4), "", html=crafted_html)
        c.append("INBOX", None, None, raw)
        mids["thread1"], raw = message(subj["thread"], at(6), f"First in the thread {TOKEN}")
        c.append("INBOX", None, None, raw)
        mids["thread2"], raw = message("Re: " + subj["thread"], at(5), f"Second in the thread {TOKEN}",
                                       extra=f"In-Reply-To: {mids['thread1']}\r\nReferences: {mids['thread1']}\r\n")
        c.append("INBOX", None, None, raw)
        # The control: a remote picture that is fetched once the user allows it,
        # so the listener is shown to hear what the page would fetch.
        mids["control"], raw = message(subj["control"], at(7), "",
                                       html=f"<p>Control text</p><img src='{remote}/control.png' alt=control>")
        c.append("INBOX", None, None, raw)
        # The mixed mailbox, newer than the rest so it heads the list.
        for i, (name, addr, subject, preview) in enumerate(MIXED):
            sender = f"{header_text(name)} <{addr or USER}>"
            mids[f"mixed{i}"], raw = message(subj[f"mixed{i}"], at(0.05 + i * 0.03), preview, sender=sender, key=f"mixed{i}")
            c.append("INBOX", None, None, raw)
        for f in mixed_folders():
            c.create(imap_peer.utf7(f))
        mids["layout"], raw = layout_message(subj["layout"], at(0.02))
        c.append("INBOX", None, None, raw)
        # Last in the list, so that no removal above it opens it as the next message.
        mids["quiet"], raw = message(subj["quiet"], at(8), f"Quiet body {TOKEN}")
        c.append("INBOX", None, None, raw)
    finally:
        c.logout()

    root = tempfile.mkdtemp(prefix="ostrel-ui-e2e-")
    env = client_env(root)
    try:
        with e2e_run.client_session(CLIENT, SHOTS, env, "driver-and-client.log", root=root) as d:
            drive(d, subj, mids, folder, remote)
    finally:
        listener.shutdown()
        shutil.rmtree(root, ignore_errors=True)
        cleanup(folder, mids)


def drive(d, subj, mids, folder, remote):
    doc_dir = lambda: d.run("return document.documentElement.dir + '/' + document.documentElement.lang")

    # Sign-in in Arabic, the default, then in English.
    email_field = d.find("the sign-in page", css="input[type=email]", timeout=60)
    wait_for("the sign-in page drawn", lambda: "Ostrel" in d.run("return document.body.innerText"))
    check("the interface starts in Arabic, right to left", doc_dir() == "rtl/ar", doc_dir())
    d.screenshot("signin-ar")
    d.click(d.find("the English link", xpath=button("English")))
    wait_for("the page in English", lambda: doc_dir() == "ltr/en")
    check("English turns the page left to right", True)
    email_field = d.find("the address field", css="input[type=email]")
    d.screenshot("signin-en")

    password_field = d.find("the password field", css="input[autocomplete=current-password]")
    d.type(email_field, USER)
    d.type(password_field, PASSWORD + "-wrong")
    d.click(d.find("the sign-in button", css="button[type=submit]"))
    wait_for("the sign-in error", lambda: "The email or password is incorrect." in d.run("return document.body.innerText"), 40)
    check("a wrong password shows the error", True)
    check("the fields keep what was typed",
          d.attribute(email_field, "value") == USER and d.attribute(password_field, "value") == PASSWORD + "-wrong")
    d.screenshot("signin-error-en")
    d.clear(password_field)
    d.type(password_field, PASSWORD)
    d.keys("\ue007")  # Enter submits the form
    d.find("the main window's folder pane", css="nav[aria-label=Folders]", timeout=40)
    check("the right password opens the main window", True)

    # The folder pane lists the account's folders.
    def names():
        return set(d.run("return [...document.querySelectorAll('nav[aria-label=Folders] [data-folder-key]')].map(b => b.title)"))
    wait_for("the seeded folder in the pane", lambda: folder in names())
    shown = names()
    roles = {"inbox", "sent", "drafts", "trash", "junk", "spam", "archive", "snoozed", "sent messages", "deleted messages"}
    missing = [n for attrs, delim, n in server_folders()
               if "\\Noselect" not in attrs and "\\NonExistent" not in attrs and (not delim or delim not in n)
               and n.lower() not in roles and not re.search(r"\\(Sent|Drafts|Trash|Junk|Archive|All|Flagged)", attrs)
               and n not in shown]
    check("the folder pane lists the account's folders", "Inbox" in shown and not missing, f"shown {sorted(shown)}, missing {missing}")

    # The inbox lists the seeded mail newest first (by date, not by UID).
    wait_for("the seeded rows", lambda: d.find_all(xpath=row(subj["oldest"])))
    labels = d.run("return [...document.querySelectorAll('[data-message-list] [role=listitem]')].map(r => r.getAttribute('aria-label'))")
    order = [k for lab in labels for k in ("newest", "middle", "oldest") if subj[k] in lab]
    check("the inbox lists messages newest first", order == ["newest", "middle", "oldest"], f"{order}")
    d.screenshot("main-en")

    # Opening a message: its body in the frame; \Seen only once the client marks it read.
    check("a listed message is not yet seen", "\\Seen" not in (server_flags("INBOX", mids["newest"]) or {"missing"}))
    d.click(d.find("the newest row", xpath=row(subj["newest"])))
    wait_for("the newest body", lambda: f"Newest body {TOKEN}" in (body_text(d, subj["newest"]) or ""))
    check("opening a message shows its body in the body frame", True)
    wait_for("\\Seen on the opened message", lambda: "\\Seen" in (server_flags("INBOX", mids["newest"]) or set()))
    check("opening marks the message read on the server (mark read on open)", True)
    d.screenshot("reading-en")

    # A conversation of two messages.
    d.click(d.find("the thread row", xpath=row(subj["thread"])))
    try:
        wait_for("the conversation view", lambda: len(d.find_all(css="[data-reading-pane] [data-anchor]")) == 2, 15)
        check("a thread opens as a conversation", True)
        d.screenshot("conversation-en")
    except TimeoutError as e:
        check("a thread opens as a conversation", False, str(e))

    # The crafted message runs nothing and fetches nothing.
    d.click(d.find("the crafted row", xpath=row(subj["crafted"])))
    wait_for("the crafted body", lambda: "Crafted visible text" in (body_text(d, subj["crafted"]) or ""))
    frame = d.find("the body frame", xpath=f"//iframe[@title={xq(subj['crafted'])}]")
    d.call("POST", "/frame", {"id": {ELEMENT: frame}})
    try:
        links = d.find_all(xpath="//a[contains(., 'Click the crafted link')]")
        if links:
            d.click(links[0])
    finally:
        d.call("POST", "/frame/parent")
    check("the crafted message shows the blocked-pictures bar",
          "some pictures in this message were blocked" in d.run("return document.body.innerText"))
    d.screenshot("crafted-en")

    # Flag, move, delete through the ribbon; the server is the judge.
    d.click(d.find("the middle row", xpath=row(subj["middle"])))
    d.click(d.find("the Flag command", xpath=button("Flag")))
    wait_for("\\Flagged on the server", lambda: "\\Flagged" in (server_flags("INBOX", mids["middle"]) or set()))
    check("Flag sets \\Flagged on the server", True)
    d.click(d.find("the Move to command", xpath=button("Move to")))
    d.click(d.find("the folder in the move menu", xpath=f"//*[@role='menuitem'][normalize-space()={xq(folder)}]"))
    wait_for("the moved message in its folder", lambda: server_flags(folder, mids["middle"]) is not None)
    wait_for("the moved message gone from the inbox", lambda: server_flags("INBOX", mids["middle"]) is None)
    check("Move to puts the message in the chosen folder", True)

    d.click(d.find("the crafted row", xpath=row(subj["crafted"])))
    d.click(d.find("the Delete command", xpath=button("Delete")))
    wait_for("the deleted message gone from the inbox", lambda: server_flags("INBOX", mids["crafted"]) is None)
    trash = [n for attrs, _, n in server_folders() if "\\Trash" in attrs or n.lower() == "trash"]
    if trash:
        wait_for("the deleted message in Trash", lambda: server_flags(trash[0], mids["crafted"]) is not None)
    check("Delete takes the message out of the inbox" + (" into Trash" if trash else ""), True)

    # Search, and the panel of search filters.
    search_screens(d, "en", "Search", "Search filters", "Search results")

    # Mark read on open switched off: opening leaves the message unread.
    # (The preference is set as the settings dialog stores it, then the page reloads.)
    d.run("const k = 'ovelta.prefs.v1'; const p = JSON.parse(localStorage.getItem(k) || '{}');"
          "p.markReadOnOpen = false; localStorage.setItem(k, JSON.stringify(p)); window.__e2eOldPage = true;"
          "setTimeout(() => location.reload(), 0);")
    wait_for("the reloaded page", lambda: d.run("return window.__e2eOldPage === undefined"), 30)
    wait_for("the reloaded page in English", lambda: doc_dir() == "ltr/en", 30)
    check("an unopened message is not seen", "\\Seen" not in (server_flags("INBOX", mids["quiet"]) or {"missing"}))
    d.click(d.find("the quiet row after the reload", xpath=row(subj["quiet"]), timeout=40))
    wait_for("the quiet body", lambda: f"Quiet body {TOKEN}" in (body_text(d, subj["quiet"]) or ""))
    # A flag change after the body shows: once the server has it, a read mark
    # sent on opening would have been sent before it.
    d.click(d.find("the Flag command", xpath=button("Flag")))
    wait_for("\\Flagged on the quiet message", lambda: "\\Flagged" in (server_flags("INBOX", mids["quiet"]) or set()))
    check("with mark-read-on-open off, opening leaves \\Seen unset",
          "\\Seen" not in server_flags("INBOX", mids["quiet"]))

    # Arabic in the main window: right to left again, and the screens once more.
    d.click(d.find("the View tab", xpath="//button[@role='tab'][contains(., 'View')]"))
    d.click(d.find("the Arabic command", xpath=button("العربية")))
    wait_for("the page in Arabic", lambda: doc_dir() == "rtl/ar")
    check("the language switch in the main window turns the page right to left", True)
    d.click(d.find("the newest row", xpath=row(subj["newest"])))
    wait_for("the newest body in Arabic", lambda: f"Newest body {TOKEN}" in (body_text(d, subj["newest"]) or ""))
    d.screenshot("reading-ar")
    d.click(d.find("the thread row", xpath=row(subj["thread"])))
    wait_for("the conversation in Arabic", lambda: len(d.find_all(css="[data-reading-pane] [data-anchor]")) == 2, 15)
    d.screenshot("conversation-ar")
    search_screens(d, "ar", "بحث", "عوامل تصفية البحث", "نتائج البحث")

    # Nothing of the crafted message ran or reached out.
    check("no script of the crafted message ran", d.run("return document.documentElement.getAttribute('data-e2e-pwned')") is None)
    check("the crafted message fetched nothing", Listener.seen == [], f"{Listener.seen}")
    d.click(d.find("the control row", xpath=row(subj["control"])))
    wait_for("the control body", lambda: "Control text" in (body_text(d, subj["control"]) or ""))
    d.click(d.find("the show-blocked-content link", xpath=button("إظهار المحتوى المحظور")))
    wait_for("the allowed picture fetched", lambda: "/control.png" in Listener.seen)
    check("a remote picture the user allows is fetched (the listener hears the page)", Listener.seen == ["/control.png"],
          f"{Listener.seen}")

    # The mixed mailbox in both languages and both window sizes.
    layout_screens(d, subj, "ar")
    set_window(d, 1440, 900)
    d.click(d.find("the View tab", xpath="//button[@role='tab'][contains(., 'عرض')]"))
    d.click(d.find("the English command", xpath=button("English")))
    wait_for("the page in English again", lambda: doc_dir() == "ltr/en")
    d.click(d.find("the Home tab", xpath="//button[@role='tab'][contains(., 'Home')]"))
    layout_screens(d, subj, "en")
    set_window(d, 1440, 900)


def search_screens(d, lang, search_label, filters_label, results_label):
    """Runs a search for this run's messages and opens the filters panel over
    the results, for the screenshots; then clears the search."""
    box = d.find("the search box", css=f"input[aria-label={xq(search_label)}]")
    d.click(box)
    d.type(box, TOKEN)
    d.keys("\ue007")
    wait_for("the search results", lambda: d.find_all(css=f"[aria-label={xq(results_label)}]") and
             d.find_all(xpath=row(f"E2E {TOKEN} newest")), 20)
    d.screenshot(f"search-results-{lang}")
    d.click(d.find("the filters button", xpath=button(filters_label)))
    d.find("the filters panel", xpath="//form[.//button[@type='submit']]//input[@type='radio']", timeout=10)
    d.screenshot(f"search-panel-{lang}")
    d.keys("\ue00c")  # Escape closes the panel
    wait_for("the panel closed", lambda: not d.find_all(xpath="//form[.//button[@type='submit']]//input[@type='radio']"))
    # Escape in the search box clears the search (its clear button shows only on hover).
    d.click(box)
    d.keys("\ue00c")
    wait_for("the folder list back", lambda: not d.find_all(css=f"[aria-label={xq(results_label)}]"))


def delimiter():
    return next((d for attrs, d, n in server_folders() if n.upper() == "INBOX" and d), "/")


_MIXED_FOLDERS = []


def mixed_folders():
    """Folders of both scripts, one nested: children after their parents."""
    if not _MIXED_FOLDERS:
        d = delimiter()
        _MIXED_FOLDERS.extend([f"Projects {TOKEN}", f"Projects {TOKEN}{d}Hiring", f"المشاريع {TOKEN}"])
    return _MIXED_FOLDERS


def cleanup(folder, mids):
    try:
        c = imap()
        try:
            for f in reversed(mixed_folders()):
                c.delete(imap_peer.utf7(f))
            c.delete(imap_peer.utf7(folder))
            e2e_run.remove_seeded(c, ("INBOX",) + tuple(n for attrs, _, n in server_folders() if "\\Trash" in attrs or n.lower() == "trash"), mids.values(), imap_peer.utf7)
        finally:
            c.logout()
    except Exception as e:
        print(f"cleaning up the seeded mail: {e}")


if __name__ == "__main__":
    e2e_run.run(main, failures, SHOTS)
