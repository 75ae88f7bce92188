#!/usr/bin/env python3
"""Writing and sending mail in the real client's main window, driven through
WebKitWebDriver against the test peers.

Usage: compose_e2e_test.py CLIENT SOURCE_DIR SHOT_DIR
Runs with the variables of the peers' env file (scripts/with-test-servers).
Every result is judged by what an IMAP client of our own reads from the
server and by the SMTP server's outbox. Screenshots go to SHOT_DIR."""

import email
import email.message
import email.policy
import email.utils
import glob
import http.server
import os
import re
import secrets
import shutil
import sys
import tempfile
import threading
import time

CLIENT, SOURCE, SHOTS = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration", "mailbox"))
import imap_peer  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration", "shell"))
from client_env import client_env  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import wait_for  # noqa: E402
import e2e_run  # noqa: E402
from e2e_run import check, failures  # noqa: E402
from e2e_mail import delete_by_subject, folder_with, messages  # noqa: E402
import x_close  # noqa: E402

USER, PASSWORD = os.environ["OSTREL_TEST_USER1"], os.environ["OSTREL_TEST_PASS1"]
BOB, BOB_PASSWORD = os.environ["OSTREL_TEST_USER2"], os.environ["OSTREL_TEST_PASS2"]
OUTBOX = os.environ["OSTREL_TEST_SMTP_OUTBOX"]
DOMAIN = USER.split("@")[1]
TOKEN = secrets.token_hex(4)
CTRL, SHIFT, ENTER = "\ue009", "\ue008", "\ue007"


# ---- the server side ------------------------------------------------------------

def alice(folder, subject):
    return messages(USER, PASSWORD, folder, subject)


def bob_inbox(subject):
    return messages(BOB, BOB_PASSWORD, "INBOX", subject)


def outbox_with(subject):
    found = []
    for path in sorted(glob.glob(os.path.join(OUTBOX, "*.eml"))):
        with open(path, "rb") as f:
            msg = email.message_from_bytes(f.read(), policy=email.policy.default)
        if subject in str(msg.get("Subject", "")):
            found.append(msg)
    return found


def seed(subject, body, *, attachment=None, key, sender="Sender One <sender@example.org>", html=None):
    mid = f"<{TOKEN}.{key}@e2e.ostrel.test>"
    msg = email.message.EmailMessage()
    msg["From"] = sender
    msg["To"] = USER
    msg["Subject"] = subject
    msg["Date"] = email.utils.formatdate(localtime=True)
    msg["Message-ID"] = mid
    msg.set_content(body)
    if html:
        msg.add_alternative(html, subtype="html")
    if attachment:
        name, data = attachment
        msg.add_attachment(data, maintype="application", subtype="octet-stream", filename=name)
    c = imap_peer.connect(USER, PASSWORD)
    try:
        c.append("INBOX", None, None, msg.as_bytes())
    finally:
        c.logout()
    return mid


class PictureServer:
    """An HTTP listener of the test's own on the loopback: answers every GET
    with a small picture and records the paths asked for."""

    def __init__(self):
        paths = self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                body = bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b")
                self.send_response(200)
                self.send_header("Content-Type", "image/gif")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


def seed_draft(folder, subject, html):
    """A draft on the server as another session of the user left it."""
    msg = email.message.EmailMessage()
    msg["From"] = USER
    msg["To"] = BOB
    msg["Subject"] = subject
    msg["Date"] = email.utils.formatdate(localtime=True)
    msg["Message-ID"] = f"<{TOKEN}.draft@e2e.ostrel.test>"
    msg.set_content("Draft text")
    msg.add_alternative(html, subtype="html")
    c = imap_peer.connect(USER, PASSWORD)
    try:
        typ, _ = c.append(imap_peer.utf7(folder), "(\\Draft \\Seen)", None, msg.as_bytes())
        assert typ == "OK", typ
    finally:
        c.logout()


def flags_of(folder, subject):
    got = alice(folder, subject)
    return got[0][0] if got else None


# ---- the page -----------------------------------------------------------------------

def xq(text):
    if "'" not in text:
        return f"'{text}'"
    return "concat(" + ", \"'\", ".join(f"'{p}'" for p in text.split("'")) + ")"


def button(label, within=""):
    return f"{within}//button[@aria-label={xq(label)} or normalize-space()={xq(label)}]"


FORM = "//section[@data-compose-form]"


def row(subject):
    return f"//div[@role='listitem'][contains(@aria-label, {xq(subject)})]"


def page_text(d):
    return d.run("return document.body.innerText")


def form_open(d):
    return bool(d.find_all(xpath=FORM))


def fill(d, to=None, subject=None, body=None):
    if to is not None:
        field = d.find("the To field", xpath=f"({FORM}//input[@role='combobox'])[1]")
        d.click(field)
        d.keys(*(to + ","))
    if subject is not None:
        field = d.find("the subject", xpath=f"{FORM}//input[@dir='auto'][not(@role)]")
        d.click(field)
        d.keys(*subject)
    if body is not None:
        area = d.find("the message body", xpath=f"{FORM}//*[@role='textbox'][@contenteditable='true']")
        d.click(area)
        d.run("const e = document.querySelector('[data-compose-form] [role=textbox]'); const s = getSelection();"
              "s.selectAllChildren(e); s.collapseToStart();")
        d.keys(*body)


def chord(d, *keys):
    """Keys held together: every key down in order, then up in reverse."""
    actions = [{"type": "keyDown", "value": k} for k in keys] + [{"type": "keyUp", "value": k} for k in reversed(keys)]
    d.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    d.call("DELETE", "/actions")


def send(d):
    d.click(d.find("Send", xpath=button("Send", FORM)))


def start_new(d):
    d.click(d.find("New mail", xpath="//button[@aria-label='New mail']"))
    d.find("the compose form", xpath=FORM, timeout=15)


def discard(d, label="Discard"):
    """Discard, confirmed when the form asks (it asks only with unsaved changes)."""
    d.click(d.find("Discard", xpath=button(label, FORM)))
    ask = f"//*[@role='alertdialog']//button[normalize-space()={xq(label)}]"
    wait_for("the form closed or the question", lambda: not form_open(d) or d.find_all(xpath=ask), 10)
    for b in d.find_all(xpath=ask):
        d.click(b)
    wait_for("the form closed", lambda: not form_open(d), 15)


def open_row(d, subject):
    d.click(d.find(f"the row {subject}", xpath=row(subject), timeout=40))


def open_message(d, subject):
    """Opens a received message's row and waits until the reading pane shows
    it, done loading: until then its buttons may still be the last message's."""
    open_row(d, subject)
    d.find(f"the reading pane showing {subject}",
           xpath=f"//*[@data-reading-pane][.//h2[contains(., {xq(subject)})]][not(.//*[@aria-busy='true'])]", timeout=40)


def main():
    os.makedirs(SHOTS, exist_ok=True)
    subj = {k: f"C2E {TOKEN} {k}" for k in ("new", "undo", "orig", "fwdsrc", "auto", "fail", "big", "quit", "back", "pic", "arhtml", "artext")}
    mids = {
        "orig": seed(subj["orig"], f"Original body {TOKEN}\n\nThanks both, updated draft follows next week.\nPriya", key="orig"),
        "fwdsrc": seed(subj["fwdsrc"], "Forward me", attachment=("notes.bin", bytes(range(256)) * 40), key="fwdsrc"),
        "big": seed(subj["big"], "Big one", attachment=("big.bin", os.urandom(8 * 1024 * 1024)), key="big"),
        # a right-to-left original whose second paragraph starts with a Latin word, from the second user
        "arhtml": seed(f"{subj['arhtml']} خطة الربع", "مرحباً يا علي!\n\nQ3 plan: see the notes.", key="arhtml", sender=f"بوب <{BOB}>",
                       html='<html><body><div dir="rtl"><p>مرحباً يا علي!</p><p>Q3 plan: see the notes.</p></div></body></html>'),
        "artext": seed(subj["artext"], "السطر الأول\nline two\n\nفقرة ثانية بعد سطر فارغ\n", key="artext", sender="سارة <sara@example.org>"),
    }
    root = tempfile.mkdtemp(prefix="ostrel-compose-e2e-")
    env = client_env(root)
    pictures = PictureServer()
    try:
        with e2e_run.client_session(CLIENT, SHOTS, env, "driver-and-client.log", root=root) as d:
            drive(d, subj, pictures)
    finally:
        pictures.stop()
        shutil.rmtree(root, ignore_errors=True)
        cleanup(subj)


def reopened_picture(d, subj, drafts, pictures):
    """A draft holding a remote picture, reopened with pictures blocked: the
    picture is never fetched, and the next save keeps it as it was written."""
    picture = f"{pictures.url}/draft-{TOKEN}.gif"
    seed_draft(drafts, subj["pic"], f'<p>Draft with a picture {TOKEN}</p><p><img src="{picture}" alt="logo" width="40"></p>')
    d.click(d.find("the Drafts folder", xpath=f"//nav//button[@data-folder-key][contains(@title, {xq(drafts)}) or contains(., 'Drafts')]"))
    open_row(d, subj["pic"])
    d.find("the reopened draft as a form", xpath=f"{FORM}//*[@role='textbox'][contains(., 'Draft with a picture')]", timeout=15)
    check("the reopened draft's picture is in the editor, without an address that loads",
          d.run("const imgs = [...document.querySelectorAll('[data-compose-form] [role=textbox] img:not(.ProseMirror-separator)')];"
                "return imgs.length === 1 && !imgs[0].hasAttribute('src')"))
    fill(d, body=f"Edited {TOKEN} ")
    wait_for("the autosave of the reopened draft", lambda: "Draft saved" in page_text(d), 20)

    def saved():
        got = alice(drafts, subj["pic"])
        return got if len(got) == 1 and f"Edited {TOKEN}" in got[0][1].get_body(("html",)).get_content() else None
    got = wait_for("the saved draft on the server", saved, 20)
    html = got[0][1].get_body(("html",)).get_content()
    check("saving the reopened draft keeps its picture's address as written",
          re.search(r'<img\b[^>]*\bsrc="' + re.escape(picture) + '"', html) is not None and "data-pevo-src" not in html, html[:600])
    # The listener answers the page itself, so a fetch of the picture would have come before this one.
    d.run("new Image().src = arguments[0]", f"{pictures.url}/control-{TOKEN}.gif")
    wait_for("the control request", lambda: any("control-" in p for p in pictures.paths), 15)
    check("nothing asked the listener for the draft's picture", not any("draft-" in p for p in pictures.paths), f"{pictures.paths}")
    d.screenshot("draft-picture-blocked-en")
    discard(d)


def drive(d, subj, pictures):
    drafts = folder_with(USER, PASSWORD, "\\Drafts", "Drafts")
    sent = folder_with(USER, PASSWORD, "\\Sent", "Sent")

    d.find("the sign-in page", css="input[type=email]", timeout=60)
    # Script errors of the page are kept for the report of a failed run.
    e2e_run.record_page_errors(d, console=True)
    d.click(d.find("the English link", xpath=button("English")))
    wait_for("the page in English", lambda: d.run("return document.documentElement.lang") == "en")
    d.type(d.find("the address field", css="input[type=email]"), USER)
    d.type(d.find("the password field", css="input[autocomplete=current-password]"), PASSWORD)
    d.click(d.find("the sign-in button", css="button[type=submit]"))
    d.find("the main window", css="nav[aria-label=Folders]", timeout=40)

    reopened_picture(d, subj, drafts, pictures)
    d.click(d.find("the inbox", xpath="(//nav//button[@data-folder-key][contains(@data-folder-key, 'INBOX')])[1]"))

    # New mail from the ribbon: in Drafts during the delay, delivered after it.
    start_new(d)
    fill(d, to=BOB, subject=subj["new"], body=f"Hello Bob {TOKEN}")
    d.screenshot("compose-new-en")
    send(d)
    wait_for("the undo notice", lambda: d.find_all(xpath="//button[@aria-label='Undo send']"), 10)
    d.screenshot("undo-notice-en")
    wait_for("the waiting message in Drafts", lambda: alice(drafts, subj["new"]), 9)
    check("during the undo delay the message sits in Drafts", not bob_inbox(subj["new"]))
    wait_for("delivery to bob", lambda: bob_inbox(subj["new"]), 30)
    got = bob_inbox(subj["new"])
    check("after the delay the message is in the recipient's INBOX", f"Hello Bob {TOKEN}" in got[0][1].get_body(("plain",)).get_content())
    wait_for("the Sent copy", lambda: alice(sent, subj["new"]), 20)
    check("the Sent copy has \\Seen", "\\Seen" in alice(sent, subj["new"])[0][0])
    wait_for("the draft gone", lambda: not alice(drafts, subj["new"]), 20)
    check("Drafts is empty of the sent message", True)

    # Mod+N, then Undo within the delay.
    chord(d, CTRL, "n")
    d.find("the form from Mod+N", xpath=FORM, timeout=15)
    fill(d, to=BOB, subject=subj["undo"], body=f"Undo me {TOKEN}")
    before = len(glob.glob(os.path.join(OUTBOX, "*.eml")))
    send(d)
    # While the notice slides in, its box is still clipped to nothing or on
    # its way: a click then is refused, or lands where the button is not yet
    # and does nothing. The click waits until the button stands still (not
    # for the whole page at rest: other notices count their time down).
    undo = d.find("Undo", xpath="//button[@aria-label='Undo send']", timeout=10)
    d.still(undo)
    d.click(undo)
    d.find("the form back", xpath=FORM, timeout=15)
    check("Undo brings the form back with its text", f"Undo me {TOKEN}" in page_text(d))
    time.sleep(11)
    check("after Undo the SMTP server has nothing new", len(glob.glob(os.path.join(OUTBOX, "*.eml"))) == before)
    check("after Undo the draft is still on the server", len(alice(drafts, subj["undo"])) == 1)
    fill(d, body="more ")
    wait_for("the next autosave", lambda: "Draft saved" in page_text(d), 15)
    time.sleep(12)
    got = alice(drafts, subj["undo"])
    check("the next autosave replaces the draft: one draft, not two", len(got) == 1 and "more" in got[0][1].get_body(("plain",)).get_content(),
          f"{len(got)} drafts")
    discard(d)
    wait_for("the discarded new message's draft removed", lambda: not alice(drafts, subj["undo"]), 20)
    check("discarding a new message removes its draft", True)

    # Reply to a seeded message: threading headers, \Answered on the original.
    open_message(d, subj["orig"])
    d.click(d.find("Reply", xpath="(//article//button[@aria-label='Reply'])[1]"))
    d.find("the reply form", xpath=FORM, timeout=15)
    check("a reply opens with the To field filled", "sender@example.org" in d.run(
        "return [...document.querySelectorAll('[data-compose-form] [role=option]')].map(o => o.getAttribute('value')).join(' ')"))
    d.screenshot("compose-reply-en")
    d.keys(*f"Answer {TOKEN}")
    chord(d, CTRL, ENTER)
    wait_for("the reply in the outbox", lambda: outbox_with(subj["orig"]), 30)
    reply = outbox_with(subj["orig"])[-1]
    mid = f"<{TOKEN}.orig@e2e.ostrel.test>"
    check("the reply carries In-Reply-To and References of the original",
          reply.get("In-Reply-To", "").strip() == mid and mid in reply.get("References", ""), f"{reply.get('In-Reply-To')} / {reply.get('References')}")
    html = reply.get_body(("html",)).get_content().replace("\r\n", "\n")
    text = reply.get_body(("plain",)).get_content().replace("\r\n", "\n")
    lines = [l.strip() for l in text.split("\n")]
    check("a reply quotes plain text with its lines and blank lines, in the HTML and the text part",
          re.search(r'<div class="pevo-text" dir="auto" style="white-space: ?pre-wrap;?">Original body \w+\n\nThanks both, '
                    r'updated draft follows next week\.\nPriya\n</div>', html) is not None
          and f"Original body {TOKEN}\n\nThanks both, updated draft follows next week.\nPriya" in text,
          repr(html[-300:]))
    # the engine writes the styles back in its own form
    rule = re.search(r'<hr style="([^"]*)"', html)
    head = re.search(r'<div style="([^"]*)"><strong>From', html)
    flat = lambda m: (m.group(1) if m else "").replace(" ", "")
    check("the quote has the divider and header looks",
          "1px" in flat(rule) and "solid" in flat(rule) and ("rgb(225,225,225)" in flat(rule) or "#e1e1e1" in flat(rule).lower())
          and "margin:16px0px8px" in flat(rule) and "font-size:13px" in flat(head) and "rgb(36,36,36)" in flat(head), html[:600])
    check("the quote header keeps the sender apart with markup, and neither part carries isolate characters",
          "<bdi>Sender One &lt;sender@example.org&gt;</bdi>" in html and "From: Sender One <sender@example.org>" in lines
          and not re.search("[\u2066-\u2069]", html + text), html[:800])
    wait_for("\\Answered on the original", lambda: "\\Answered" in (flags_of("INBOX", subj["orig"]) or set()), 20)
    check("the original gets \\Answered", True)

    # Forward with an attachment: the same bytes delivered, $Forwarded on the original.
    open_message(d, subj["fwdsrc"])
    d.click(d.find("Forward", xpath="(//article//button[@aria-label='Forward'])[1]"))
    d.find("the forward form", xpath=FORM, timeout=15)
    fill(d, to=BOB)
    send(d)
    wait_for("the forward delivered", lambda: bob_inbox(subj["fwdsrc"]), 40)
    parts = [p for p in bob_inbox(subj["fwdsrc"])[0][1].iter_attachments()]
    check("a forward delivers the attachment's bytes", any(p.get_filename() == "notes.bin" and p.get_content() == bytes(range(256)) * 40 for p in parts),
          f"{[p.get_filename() for p in parts]}")
    wait_for("$Forwarded on the original", lambda: "$Forwarded" in (flags_of("INBOX", subj["fwdsrc"]) or set()), 20)
    check("the original gets $Forwarded", True)

    # The size alert: 8 MiB attached against the server's 10 MiB.
    open_message(d, subj["big"])
    d.click(d.find("Forward", xpath="(//article//button[@aria-label='Forward'])[1]"))
    d.find("the big forward", xpath=FORM, timeout=15)
    fill(d, to=BOB)
    send(d)
    alert = d.find("the size alert", xpath="//*[@role='alertdialog'][contains(., 'too large to send')]", timeout=20)
    check("a forward of 8 MiB against the 10 MiB limit opens the size alert", bool(alert))
    d.screenshot("size-alert-en")
    d.click(d.find("Remove all attachments", xpath=button("Remove all attachments")))
    wait_for("the alert gone", lambda: not d.find_all(xpath="//*[@role='alertdialog']"), 10)
    time.sleep(0.5)
    send(d)
    wait_for("the big forward delivered without its attachment", lambda: bob_inbox(subj["big"]), 40)
    check("after removing the attachments the message is delivered without them",
          not list(bob_inbox(subj["big"])[0][1].iter_attachments()))

    # Autosave, then Discard of an opened draft keeps it.
    start_new(d)
    fill(d, subject=subj["auto"], body=f"Autosaved {TOKEN}")
    time.sleep(11)
    wait_for("the autosaved draft", lambda: alice(drafts, subj["auto"]), 10)
    got = alice(drafts, subj["auto"])
    check("autosave: one draft on the server with the typed text", len(got) == 1 and f"Autosaved {TOKEN}" in got[0][1].get_body(("plain",)).get_content())
    # The saved form has nothing unsaved: opening the draft from Drafts replaces it.
    d.click(d.find("the Drafts folder", xpath=f"//nav//button[@data-folder-key][contains(@title, {xq(drafts)}) or contains(., 'Drafts')]"))
    open_row(d, subj["auto"])
    d.find("the opened draft as a form", xpath=FORM, timeout=15)
    discard(d)
    time.sleep(2)
    check("discarding an opened draft keeps it", len(alice(drafts, subj["auto"])) == 1)
    # Sending the opened draft: delivered, and the pane no longer shows it.
    open_row(d, subj["auto"])
    d.find("the opened draft as a form again", xpath=FORM, timeout=15)
    fill(d, to=BOB)
    send(d)
    wait_for("the opened draft delivered", lambda: bob_inbox(subj["auto"]), 40)
    wait_for("the sent draft gone from Drafts", lambda: not alice(drafts, subj["auto"]), 20)
    shows = lambda: d.find_all(xpath=f"//*[@data-reading-pane]//*[contains(normalize-space(), {xq(subj['auto'])})]")
    try:
        wait_for("the pane cleared of the sent draft", lambda: not shows(), 15)
        check("sending an opened draft clears the reading pane that showed it", True)
    except TimeoutError:
        check("sending an opened draft clears the reading pane that showed it", False, page_text(d)[:400])

    # Backspace in the empty To field removes the last address, and again the one before it.
    start_new(d)
    fill(d, to=f"{BOB},nobody1@localhost,nobody2@localhost", subject=subj["back"], body=f"Backspaced {TOKEN}")
    d.click(d.find("the To field", xpath=f"({FORM}//input[@role='combobox'])[1]"))
    d.keys("\ue003")
    d.keys("\ue003")
    chips = d.run("return [...document.querySelectorAll('[data-compose-form] [role=option]')].map(o => o.getAttribute('value'))")
    check("two Backspaces in the empty To field remove the last two addresses", chips == [BOB], f"{chips}")
    send(d)
    wait_for("the message without the removed addresses delivered", lambda: bob_inbox(subj["back"]), 40)
    to_header = str(bob_inbox(subj["back"])[0][1].get("To", ""))
    check("what was sent goes only to the address left", "localhost" not in to_header and BOB in to_header, to_header)

    # Invalid chip and a refused address.
    d.click(d.find("the inbox", xpath="(//nav//button[@data-folder-key][contains(@data-folder-key, 'INBOX')])[1]"))
    start_new(d)
    fill(d, to="nobody@localhost", subject=subj["fail"])
    check("an address without a dot in its domain is a red chip", bool(d.find_all(xpath=f"{FORM}//*[@data-invalid]")))
    d.screenshot("invalid-chip-en")
    send(d)
    wait_for("the invalid-recipient notice", lambda: "Check these addresses: \u2066nobody@localhost\u2069" in page_text(d), 10)
    check("sending to it names the address and sends nothing", form_open(d))
    d.click(d.find("the chip", xpath=f"{FORM}//*[@data-invalid]"))
    fill(d, to=f"fail550@{DOMAIN}", body="Refused ")
    send(d)
    wait_for("the failure notice", lambda: "Couldn’t send the message" in page_text(d), 40)
    check("a 550 shows sendFailed with the server's text", "not allowed" in page_text(d), page_text(d)[-300:])
    d.find("the form back after the failure", xpath=FORM, timeout=15)
    check("the draft stays after the refusal", len(alice(drafts, subj["fail"])) == 1)
    discard(d)

    # Mod+R: in the search box nothing, with a message open a reply.
    open_row(d, subj["orig"])
    box = d.find("the search box", css="input[aria-label='Search']")
    d.click(box)
    chord(d, CTRL, "r")
    time.sleep(1)
    check("Mod+R in the search box does nothing", not form_open(d))
    d.click(d.find("the reading pane", css="[data-reading-pane] h2"))
    chord(d, CTRL, "r")
    d.find("the reply from Mod+R", xpath=FORM, timeout=15)
    check("Mod+R with a message open replies", True)
    discard(d)

    reply_shots(d, subj, "en", "Reply", "Discard")

    # Arabic: a reply's quote and chips, the new message at both sizes.
    d.click(d.find("the View tab", xpath="//button[@role='tab'][contains(., 'View')]"))
    d.click(d.find("the Arabic command", xpath=button("العربية")))
    wait_for("the page in Arabic", lambda: d.run("return document.documentElement.dir") == "rtl")
    d.click(d.find("the Home tab", xpath="//button[@role='tab'][contains(., 'الرئيسية') or @value='home']"))
    arabic_quotes(d, subj)
    reply_shots(d, subj, "ar", "رد", "تجاهل")
    d.click(d.find("New mail in Arabic", xpath="//button[@aria-label='رسالة جديدة']"))
    d.find("the compose form", xpath=FORM, timeout=15)
    fill(d, to="nobody@localhost", subject=subj["quit"], body=f"مرحبا، هذه رسالة تجريبية 12/05/2026 {TOKEN}")
    d.screenshot("compose-new-1440-ar")
    suggestions(d, "suggestions-1440-ar")
    d.call("POST", "/window/rect", {"width": 1000, "height": 640})
    time.sleep(1)
    d.screenshot("compose-new-1000-ar")
    suggestions(d, "suggestions-1000-ar")

    # Quitting with the form unsaved: the close saves it as a draft first. The
    # window is closed as the window manager would, since the driver's own
    # close skips the application's close request.
    # Words typed just before the close, so no autosave has them yet.
    last = f"quitword{TOKEN}"
    fill(d, body=last + " ")
    pid = x_close.close_client_window(d.driver_pid, CLIENT)
    check("the client's window was asked to close", pid is not None)

    def saved():
        got = alice(drafts, subj["quit"])
        return got if got and all(last in m.get_body(("html", "plain")).get_content() for _, m in got) else None
    got = wait_for("the draft saved on quitting, with the last words", saved, 30)
    check("quitting with an unsaved form leaves one draft with its last words", len(got) == 1, f"{len(got)} drafts")
    wait_for("the client gone after the close", lambda: not os.path.exists(f"/proc/{pid}") or
             open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] == "Z", 30)
    d.session = None  # the window, and with it the session, is gone


RLM, LRI, PDI = "\u200f", "\u2066", "\u2069"
ISOLATES = "[\u2066-\u2069]"


def delivered(subject, name):
    """The text and HTML parts of the message delivered to the second user,
    decoded, also written beside the screenshots."""
    msg = wait_for(f"the {name} delivered", lambda: bob_inbox(subject), 40)[0][1]
    text = msg.get_body(("plain",)).get_content().replace("\r\n", "\n")
    html = msg.get_body(("html",)).get_content().replace("\r\n", "\n")
    for ext, part in (("txt", text), ("html", html)):
        with open(os.path.join(SHOTS, f"delivered-{name}.{ext}"), "w", encoding="utf-8") as f:
            f.write(part)
    return text, html


def header_isolates_sound(text):
    """In the plain text, an isolate pair stands only round a whole name or
    address: never two in a row, never inside the angle brackets."""
    return not re.search("[\u2066-\u2068]{2}|\u2069\u2069|<[^<>\n]*" + ISOLATES + "[^<>\n]*>", text)


def plain_page_shot(d, html, shot):
    """The delivered HTML alone in a plain left-to-right page of the same engine, over the client's page."""
    d.run("const f = document.createElement('iframe'); f.id = 'e2e-plain-page';"
          "f.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;border:0;background:#fff;z-index:2147483647';"
          "f.srcdoc = arguments[0]; document.body.append(f);",
          f'<!doctype html><html lang="en"><head><meta charset="utf-8"></head><body>{html}</body></html>')
    wait_for("the plain page loaded", lambda: d.run(
        "const f = document.getElementById('e2e-plain-page'); const doc = f && f.contentDocument;"
        "return !!doc && doc.readyState === 'complete' && !!doc.body && doc.body.children.length > 0"), 15)
    d.screenshot(shot)
    d.run("document.getElementById('e2e-plain-page').remove()")


def type_at_start(d, text):
    """Typed into the empty paragraph above the quote, clicked as a user
    would: a click on the body's middle lands in the quote."""
    d.click(d.find("the body's first paragraph", xpath=f"({FORM}//*[@role='textbox'][@contenteditable='true']/p)[1]"))
    d.keys(*text)


def arabic_quotes(d, subj):
    """An Arabic reply to a right-to-left HTML message and an Arabic forward of
    a plain-text one, judged by what the second user received."""
    open_message(d, subj["arhtml"])
    d.click(d.find("Reply", xpath="(//article//button[@aria-label='رد'])[1]"))
    d.find("the Arabic reply form", xpath=f"{FORM}//*[@role='textbox']//hr", timeout=15)
    type_at_start(d, "شكراً لك! سأراجعها.")
    chord(d, CTRL, ENTER)
    text, html = delivered(subj["arhtml"], "arabic-reply")
    lines = text.split("\n")
    check("the Arabic reply's HTML is held in a right-to-left block, the typed paragraph of its own direction",
          html.lstrip().startswith('<div dir="rtl">') and '<p dir="auto">شكراً لك! سأراجعها.</p>' in html, html[:300])
    check("the quoted original keeps its own direction, also on its Latin paragraph",
          '<p dir="rtl">مرحباً يا علي!</p><p dir="rtl">Q3 plan: see the notes.</p>' in html, html[-400:])
    check("the Arabic reply's HTML names the sender with markup and holds no isolate character",
          f"<bdi>بوب &lt;{BOB}&gt;</bdi>" in html and not re.search(ISOLATES, html), html[:900])
    check("no empty paragraph stands between the quote header and the quoted text",
          re.search(r'<br></div><p dir="rtl">مرحباً يا علي!', html) is not None and "<p><br></p>" not in html, html[:900])
    check("the Arabic reply's text keeps every right-to-left line with a mark at its start",
          lines[0] == RLM + "شكراً لك! سأراجعها." and RLM + "مرحباً يا علي!" in lines and RLM + "Q3 plan: see the notes." in lines, repr(text))
    check("the text's quote header isolates only what runs against its line, once",
          RLM + f"من: بوب <{BOB}>" in lines and RLM + f"إلى: {LRI}{USER}{PDI}" in lines
          and RLM + f"الموضوع: {LRI}{subj['arhtml']} خطة الربع{PDI}" in lines and header_isolates_sound(text), repr(text))
    plain_page_shot(d, html, "delivered-arabic-reply-plain-page")

    open_message(d, subj["artext"])
    d.click(d.find("Forward", xpath="(//article//button[@aria-label='إعادة توجيه'])[1]"))
    d.find("the Arabic forward form", xpath=f"{FORM}//*[@role='textbox']//hr", timeout=15)
    fill(d, to=BOB)
    type_at_start(d, "أرسل لك الملاحظات.")
    chord(d, CTRL, ENTER)
    text, html = delivered(subj["artext"], "arabic-forward")
    check("the forward's typed line is its first paragraph, of its own direction",
          html.lstrip().startswith('<div dir="rtl"><p dir="auto">أرسل لك الملاحظات.</p>') and text.startswith(RLM + "أرسل لك الملاحظات.\n"), html[:300])
    check("the forward quotes the plain text with its blank line, shown as lines to the recipient",
          re.search(r'<div class="pevo-text" dir="auto" style="white-space: ?pre-wrap;?">السطر الأول\nline two\n\nفقرة ثانية بعد سطر فارغ\n</div>', html)
          is not None and "<p><br></p>" not in html and not re.search(ISOLATES, html), html[-500:])
    check("the forward's text keeps the blank line and marks each right-to-left line",
          f"{RLM}السطر الأول\n{RLM}line two\n\n{RLM}فقرة ثانية بعد سطر فارغ" in text
          and RLM + "من: سارة <sara@example.org>" in text.split("\n") and header_isolates_sound(text), repr(text))
    plain_page_shot(d, html, "delivered-arabic-forward-plain-page")


def reply_shots(d, subj, lang, reply, discard_label):
    """A reply's quote and its recipient chips (a named sender, two typed
    addresses) at both window sizes; the form is discarded after."""
    open_message(d, subj["orig"])
    # The conversation shows the answer sent earlier above the original once
    # the Sent folder has been read; until then the original's buttons move.
    d.find("the sent answer in the conversation", xpath=f"//*[@data-reading-pane]//*[contains(., {xq('Answer ' + TOKEN)})]", timeout=40)
    d.click(d.find("Reply", xpath=f"(//*[@data-reading-pane]//article//button[@aria-label={xq(reply)}])[1]"))
    d.find("the reply form", xpath=f"{FORM}//*[@role='textbox']//hr", timeout=15)
    fill(d, to=f"{BOB},priya.raman@example.org")
    wait_for("three chips", lambda: len(d.find_all(xpath=f"({FORM}//*[@role='listbox'])[1]//*[@role='option']")) == 3, 10)
    for width, height in ((1440, 900), (1000, 640)):
        d.call("POST", "/window/rect", {"width": width, "height": height})
        wait_for("the window at its size", lambda: d.run("return innerWidth") <= width, 10)
        # the quote's divider in view, the chips above the body in any case
        d.run("document.querySelector('[data-compose-form] [role=textbox] hr').scrollIntoView({block: 'center'})")
        wait_for("the page at rest", lambda: d.run("return document.getAnimations().every(a => a.playState !== 'running')"), 10)
        d.screenshot(f"reply-quote-chips-{lang}-{width}")
    d.call("POST", "/window/rect", {"width": 1440, "height": 900})
    discard(d, discard_label)


def suggestions(d, shot):
    """The suggestion list for the first letters of the second user, whom the
    earlier sends made a recent contact; the typed letters are taken back."""
    field = d.find("the To field", xpath=f"({FORM}//input[@role='combobox'])[1]")
    d.click(field)
    d.keys(*BOB[:3])
    option = f"//*[@role='listbox']//*[@role='option'][contains(., {xq(BOB)})]"
    found = wait_for("the suggestion list", lambda: d.find_all(xpath=option), 10)
    check(f"typing the first letters suggests the recent contact ({shot})", bool(found))
    d.screenshot(shot)
    d.keys("\ue003", "\ue003", "\ue003")


def cleanup(subj):
    delete_by_subject(((USER, PASSWORD), (BOB, BOB_PASSWORD)), f"C2E {TOKEN}")


if __name__ == "__main__":
    e2e_run.run(main, failures, SHOTS)
