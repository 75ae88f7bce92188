"""What the main road shares with the other end-to-end scripts: the test
user, this run's token, seeding and reading mail with an IMAP client of the
test's own, and the page's XPath and window helpers."""

import email.header
import email.utils
import os
import re
import secrets
import sys

SOURCE = sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration", "mailbox"))
import imap_peer  # noqa: E402  (the independent IMAP client of the server tests)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import wait_for  # noqa: E402

USER, PASSWORD = os.environ["OSTREL_TEST_USER1"], os.environ["OSTREL_TEST_PASS1"]
TOKEN = secrets.token_hex(4)


# ---- the peers: seeding and reading mail with our own IMAP client ------------

def imap():
    return imap_peer.connect(USER, PASSWORD)


def message(subject, date, body, *, html=None, extra="", sender="Sender One <sender@example.org>", key=None):
    mid = f"<{TOKEN}.{key or re.sub(r'[^a-z0-9]', '', subject.lower())}@e2e.ostrel.test>"
    head = (f"From: {sender}\r\nTo: {USER}\r\nSubject: {subject}\r\n"
            f"Date: {email.utils.format_datetime(date)}\r\nMessage-ID: {mid}\r\nMIME-Version: 1.0\r\n{extra}")
    if html is None:
        text = head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n"
    else:
        text = head + "Content-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n"
    return mid, text.encode()


def header_text(text):
    """A header value as RFC 2047 words where it is not ASCII."""
    return email.header.Header(text, "utf-8").encode() if not text.isascii() else text


def find_uid(c, folder, mid):
    c.select(imap_peer.utf7(folder), readonly=True)
    typ, data = c.uid("SEARCH", None, "UNDELETED", "HEADER", "Message-ID", mid)
    uids = data[0].split() if typ == "OK" and data and data[0] else []
    return uids[0].decode() if uids else None


def server_flags(folder, mid):
    """The flags of the message in the folder, or None when it is not there."""
    c = imap()
    try:
        uid = find_uid(c, folder, mid)
        if uid is None:
            return None
        typ, data = c.uid("FETCH", uid, "(FLAGS)")
        item = imap_peer.fetched(data, uid) if typ == "OK" else None
        if item is None:
            return None  # moved or expunged between the search and the fetch
        m = re.search(rb"FLAGS \(([^)]*)\)", item[0])
        return set(m.group(1).decode().split()) if m else set()
    finally:
        c.logout()


def server_folders():
    c = imap()
    try:
        typ, data = c.list()
        out = []
        for line in data:
            m = re.match(rb'\(([^)]*)\) (?:"(.)"|NIL) (.*)', line)
            if m:
                name = imap_peer.from_utf7(m.group(3).decode().strip('"'))
                out.append((m.group(1).decode(), (m.group(2) or b"").decode(), name))
        return out
    finally:
        c.logout()


# ---- the page ----------------------------------------------------------------

def button(label):
    """A button by its accessible name or its visible text."""
    return f"//button[@aria-label={xq(label)} or normalize-space()={xq(label)}]"


def xq(text):
    if "'" not in text:
        return f"'{text}'"
    return "concat(" + ", \"'\", ".join(f"'{p}'" for p in text.split("'")) + ")"


def row(subject):
    return f"//div[@role='listitem'][contains(@aria-label, {xq(subject)})]"


def body_text(d, subject):
    """The text of the body frame titled with the subject, read from the page
    (the frame shares its origin; its own document runs no script)."""
    return d.run(
        "const f = [...document.querySelectorAll('iframe')].find(x => x.title === arguments[0]);"
        "return f && f.contentDocument && f.contentDocument.body ? f.contentDocument.body.innerText : null;",
        subject)


def set_window(d, width, height):
    d.call("POST", "/window/rect", {"width": width, "height": height})
    return wait_for(f"the window at {width}x{height}",
                    lambda: (lambda w: w if abs(w[0] - width) <= 40 and abs(w[1] - height) <= 80 else None)(
                        d.run("return [window.innerWidth, window.innerHeight]")), 10)
