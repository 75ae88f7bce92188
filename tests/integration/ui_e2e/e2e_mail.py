"""What the end-to-end scripts read from the IMAP server with a client of the
test's own: a folder by its special-use attribute, and the messages of a
folder by a text of their subject; and the removal of a test's messages."""

import email
import email.policy
import re

import imap_peer


def imap_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def folder_with(user, password, attr, fallback):
    """The user's folder that carries attr (such as "\\Drafts"), else fallback."""
    c = imap_peer.connect(user, password)
    try:
        typ, data = c.list()
        for line in data:
            m = re.match(rb'\(([^)]*)\) (?:"(.)"|NIL) (.*)', line)
            if m and attr.encode() in m.group(1):
                return imap_peer.from_utf7(m.group(3).decode().strip('"'))
        return fallback
    finally:
        c.logout()


def messages(user, password, folder, subject):
    """(flags, message) of every message in the folder whose subject holds the text."""
    c = imap_peer.connect(user, password)
    try:
        if c.select(imap_peer.utf7(folder), readonly=True)[0] != "OK":
            return []
        typ, data = c.uid("SEARCH", None, "UNDELETED", "SUBJECT", imap_quote(subject))
        out = []
        for uid in (data[0].split() if typ == "OK" and data and data[0] else []):
            typ, got = c.uid("FETCH", uid, "(FLAGS BODY.PEEK[])")
            item = imap_peer.fetched(got, uid)
            if item is None or item[1] is None:
                continue  # gone since the search
            m = re.search(rb"FLAGS \(([^)]*)\)", item[0])
            out.append((set(m.group(1).decode().split()) if m else set(),
                        email.message_from_bytes(item[1], policy=email.policy.default)))
        return out
    finally:
        c.logout()


def delete_by_subject(accounts, subject):
    """Removes, in every folder of each (user, password), the messages whose subject holds the text."""
    for user, password in accounts:
        try:
            c = imap_peer.connect(user, password)
            try:
                typ, data = c.list()
                for line in data:
                    m = re.match(rb'\(([^)]*)\) (?:"(.)"|NIL) (.*)', line)
                    if not m or b"\\Noselect" in m.group(1) or c.select(m.group(3).decode().strip('"'))[0] != "OK":
                        continue
                    typ, found = c.uid("SEARCH", None, "SUBJECT", imap_quote(subject))
                    for uid in (found[0].split() if typ == "OK" and found and found[0] else []):
                        c.uid("STORE", uid, "+FLAGS.SILENT", "(\\Deleted)")
                    c.expunge()
            finally:
                c.logout()
        except Exception as e:
            print(f"cleaning up: {e}")
