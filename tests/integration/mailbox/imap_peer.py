#!/usr/bin/env python3
"""An IMAP client of its own, beside the one under test: it seeds folders and
reads what the server holds, so that the tests never judge the client by
itself. Talks to the test dovecot over STARTTLS with the test CA.

  imap_peer.py USER PASS create FOLDER...
  imap_peer.py USER PASS delete FOLDER...          (missing folders are fine)
  imap_peer.py USER PASS append FOLDER FILE [FLAGS] [INTERNALDATE]
      prints the new UID (APPENDUID)
  imap_peer.py USER PASS append-many FOLDER COUNT FILE
      appends COUNT copies, "{n}" in the file replaced by 1, 2, ...
  imap_peer.py USER PASS flags FOLDER              JSON {uid: [flags]}
  imap_peer.py USER PASS count FOLDER              the number of messages
  imap_peer.py USER PASS expunge FOLDER UID...     removes those messages
  imap_peer.py USER PASS add-flags FOLDER UID FLAGS  e.g. "(\\Flagged)"
Folder names are given in UTF-8 and sent in modified UTF-7.
"""
import base64
import imaplib
import json
import os
import re
import ssl
import sys


def utf7(name):
    out, buf = [], []

    def flush():
        if buf:
            raw = "".join(buf).encode("utf-16-be")
            out.append("&" + base64.b64encode(raw).decode().rstrip("=").replace("/", ",") + "-")
            buf.clear()

    for ch in name:
        if 0x20 <= ord(ch) <= 0x7E:
            flush()
            out.append("&-" if ch == "&" else ch)
        else:
            buf.append(ch)
    flush()
    return '"' + "".join(out).replace("\\", "\\\\").replace('"', '\\"') + '"'


def from_utf7(name):
    """A folder name as the server lists it (modified UTF-7) in plain text."""
    def decode(m):
        text = m.group(1)
        if not text:
            return "&"
        raw = text.replace(",", "/")
        return base64.b64decode(raw + "=" * (-len(raw) % 4)).decode("utf-16-be")
    return re.sub(r"&([A-Za-z0-9+,]*)-", decode, name)


def connect(user, password):
    c = imaplib.IMAP4(os.environ["OSTREL_TEST_HOST"], int(os.environ["OSTREL_TEST_IMAP_PORT"]))
    c.starttls(ssl.create_default_context(cafile=os.environ["OSTREL_TEST_CA_CERT"]))
    c.login(user, password)
    return c


def fetched(got, uid):
    """The (head, literal) of the answer for uid among what imaplib gathered
    for a UID FETCH; literal is None for an answer without one. A change
    another session made meanwhile (its flags, for one) comes as an untagged
    FETCH of its own, without the UID, and is passed over; None when the
    message went in between."""
    wanted = re.compile(rb"\bUID %s\b" % re.escape(uid if isinstance(uid, bytes) else str(uid).encode()))
    for item in got or []:
        head, literal = item if isinstance(item, tuple) else (item, None)
        if isinstance(head, bytes) and wanted.search(head):
            return head, literal
    return None


def check(typ, data, what):
    if typ != "OK":
        sys.exit("%s failed: %r" % (what, data))
    return data


def main():
    user, password, op = sys.argv[1:4]
    args = sys.argv[4:]
    c = connect(user, password)
    if op == "create":
        for f in args:
            check(*c.create(utf7(f)), "CREATE")
    elif op == "delete":
        for f in args:
            c.delete(utf7(f))
    elif op == "append":
        folder, path = args[0], args[1]
        flags = args[2] if len(args) > 2 and args[2] else None
        date = imaplib.Time2Internaldate(int(args[3])) if len(args) > 3 else None
        with open(path, "rb") as f:
            data = f.read()
        typ, resp = c.append(utf7(folder), flags, date, data)
        check(typ, resp, "APPEND")
        m = re.search(rb"APPENDUID \d+ (\d+)", resp[0])
        print(m.group(1).decode() if m else "")
    elif op == "append-many":
        # One connection for a whole folder: "{n}" in the file becomes 1..COUNT.
        folder, count, path = args[0], int(args[1]), args[2]
        flags = args[3] if len(args) > 3 and args[3] else None
        with open(path, "rb") as f:
            template = f.read()
        for n in range(1, count + 1):
            check(*c.append(utf7(folder), flags, None, template.replace(b"{n}", str(n).encode())), "APPEND")
    elif op == "flags":
        check(*c.select(utf7(args[0]), readonly=True), "EXAMINE")
        typ, data = c.uid("FETCH", "1:*", "(FLAGS)")
        out = {}
        for item in data or []:
            if not item:
                continue
            line = item.decode() if isinstance(item, bytes) else item[0].decode()
            m = re.search(r"UID (\d+)", line)
            f = re.search(r"FLAGS \(([^)]*)\)", line)
            if m:
                out[m.group(1)] = f.group(1).split() if f else []
        print(json.dumps(out))
    elif op == "messages":
        # Every message in UID order: uid, flags, INTERNALDATE and the whole
        # message in base64, read with EXAMINE and BODY.PEEK[].
        check(*c.select(utf7(args[0]), readonly=True), "EXAMINE")
        typ, data = c.uid("FETCH", "1:*", "(UID FLAGS INTERNALDATE BODY.PEEK[])")
        out = []
        for item in data or []:
            if not isinstance(item, tuple):
                continue
            head = item[0].decode()
            f = re.search(r"FLAGS \(([^)]*)\)", head)
            d = re.search(r'INTERNALDATE "([^"]*)"', head)
            out.append({"uid": int(re.search(r"UID (\d+)", head).group(1)),
                        "flags": f.group(1).split() if f else [],
                        "date": d.group(1) if d else "",
                        "raw": base64.b64encode(item[1]).decode()})
        out.sort(key=lambda m: m["uid"])
        print(json.dumps(out))
    elif op == "expunge":
        check(*c.select(utf7(args[0])), "SELECT")
        uids = ",".join(args[1:])
        check(*c.uid("STORE", uids, "+FLAGS.SILENT", "(\\Deleted)"), "STORE")
        check(*c.expunge(), "EXPUNGE")
    elif op == "add-flags":
        check(*c.select(utf7(args[0])), "SELECT")
        check(*c.uid("STORE", args[1], "+FLAGS", args[2]), "STORE")
    elif op == "remove-flags":
        check(*c.select(utf7(args[0])), "SELECT")
        check(*c.uid("STORE", args[1], "-FLAGS", args[2]), "STORE")
    elif op == "subscribed":
        typ, data = c.lsub()
        check(typ, data, "LSUB")
        names = []
        for item in data or []:
            if item:
                m = re.search(r'"([^"]*)"$|(\S+)$', item.decode())
                names.append(from_utf7(m.group(1) if m.group(1) is not None else m.group(2)))
        print(json.dumps(names))
    elif op == "count":
        typ, data = check(*c.select(utf7(args[0]), readonly=True), "EXAMINE"), None
        print(int(typ[0]))
    else:
        sys.exit("unknown operation " + op)
    c.logout()


if __name__ == "__main__":
    main()
