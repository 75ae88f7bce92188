#!/usr/bin/env python3
"""The test peers answer as the integration tests expect.

Run through scripts/with-test-servers DIR, so every variable of DIR/env is set.
Each check trusts only SSL_CERT_FILE (the test CA) and checks the host name.
The instance of the CTest fixture is shared with every other integration test
running at the same time: checks that change shared state (the provider script,
a user's active Sieve script) run only with OSTREL_SMOKE_PRIVATE=1, which
private_instance_test.sh sets for an instance of its own.
"""

import base64
import glob
import imaplib
import json
import os
import smtplib
import socket
import ssl
import subprocess
import threading
import time
import unittest
import urllib.error
import urllib.request
import uuid

E = os.environ
HOST = E["OSTREL_TEST_HOST"]
USER1, PASS1 = E["OSTREL_TEST_USER1"], E["OSTREL_TEST_PASS1"]
USER2, PASS2 = E["OSTREL_TEST_USER2"], E["OSTREL_TEST_PASS2"]
VARIANTS = E.get("OSTREL_TEST_VARIANTS", "").split()
PRIVATE = E.get("OSTREL_SMOKE_PRIVATE") == "1"
only_private = unittest.skipUnless(PRIVATE, "changes state other tests share")


def tls_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)  # checks the chain and the host name
    ctx.load_verify_locations(cafile=E["SSL_CERT_FILE"])
    return ctx


def wait_for(predicate, what, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


class Imap(unittest.TestCase):
    def test_login_over_starttls_lists_special_use_folders(self):
        with imaplib.IMAP4(HOST, int(E["OSTREL_TEST_IMAP_PORT"])) as m:
            self.assertIn("STARTTLS", m.capabilities)
            m.starttls(ssl_context=tls_context())
            m.login(USER1, PASS1)
            typ, caps = m.capability()
            caps = caps[0].decode().split()
            self.assertIn("SPECIAL-USE", caps)
            typ, lines = m.list('""', "*")
            self.assertEqual(typ, "OK")
            listing = b"\n".join(lines).decode()
            for use in ("\\Drafts", "\\Sent", "\\Trash", "\\Junk", "\\Archive"):
                self.assertIn(use, listing)
            typ, lsub = m.lsub('""', "*")
            # The five special-use folders are subscribed (other tests may add folders of their own).
            subscribed = b"\n".join(x for x in lsub if x).decode()
            for use in ("\\Drafts", "\\Sent", "\\Trash", "\\Junk", "\\Archive"):
                self.assertIn(use, subscribed)
            if "inbox-prefix" in VARIANTS:
                self.assertIn('"." INBOX.Sent', listing)
            else:
                self.assertIn('"/" Sent', listing)
            if "no-move" in VARIANTS:
                self.assertNotIn("MOVE", caps)
                self.assertNotIn("UIDPLUS", caps)
            else:
                self.assertIn("MOVE", caps)
                self.assertIn("UIDPLUS", caps)
            if "no-idle" in VARIANTS:
                self.assertNotIn("IDLE", caps)
            else:
                self.assertIn("IDLE", caps)
            if "append-limit" in VARIANTS:
                self.assertIn("APPENDLIMIT=10000", caps)
            else:
                self.assertFalse([c for c in caps if c.startswith("APPENDLIMIT")])

    def test_login_over_implicit_tls_and_wrong_password(self):
        with imaplib.IMAP4_SSL(HOST, int(E["OSTREL_TEST_IMAPS_PORT"]),
                               ssl_context=tls_context()) as m:
            m.login(USER2, PASS2)
            self.assertEqual(m.select("INBOX")[0], "OK")
        with imaplib.IMAP4_SSL(HOST, int(E["OSTREL_TEST_IMAPS_PORT"]),
                               ssl_context=tls_context()) as m:
            with self.assertRaises(imaplib.IMAP4.error):
                m.login(USER1, PASS1 + "x")

    def test_certificates_against_the_test_ca(self):
        """The servers' pair passes a client's checks for 127.0.0.1; each refusal
        pair fails them for its own reason."""
        cases = (
            ("SERVER_CERT", "SERVER_KEY", None),
            ("CERT_OTHERHOST", "KEY_OTHERHOST", "IP address mismatch"),
            ("CERT_EXPIRED", "KEY_EXPIRED", "certificate has expired"),
            ("CERT_SELFSIGNED", "KEY_SELFSIGNED", "self-signed certificate"),
        )
        for cert, key, reason in cases:
            with self.subTest(cert), socket.create_server((HOST, 0)) as listener:
                srv = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                srv.load_cert_chain(E["OSTREL_TEST_" + cert], E["OSTREL_TEST_" + key])

                def serve():
                    conn, _ = listener.accept()
                    try:
                        with srv.wrap_socket(conn, server_side=True) as tls:
                            tls.recv(1)
                    except (ssl.SSLError, OSError):
                        pass
                t = threading.Thread(target=serve)
                t.start()
                client = socket.create_connection(listener.getsockname())
                try:
                    if reason is None:
                        tls_context().wrap_socket(client, server_hostname=HOST).close()
                    else:
                        with self.assertRaises(ssl.SSLCertVerificationError) as cm:
                            tls_context().wrap_socket(client, server_hostname=HOST)
                        self.assertIn(reason, str(cm.exception))
                finally:
                    client.close()
                    t.join(10)


class Smtp(unittest.TestCase):
    def message(self, subject):
        return ("From: Alice <%s>\r\nTo: Bob <%s>\r\nSubject: %s\r\n"
                "Message-ID: <%s@ostrel.test>\r\n\r\nHello Bob.\r\n.dot line\r\n"
                % (USER1, USER2, subject, uuid.uuid4())).encode()

    def outbox_record(self, subject):
        def find():
            for path in sorted(glob.glob(os.path.join(E["OSTREL_TEST_SMTP_OUTBOX"], "*.json"))):
                with open(path[:-5] + ".eml", "rb") as f:
                    content = f.read()
                if ("Subject: " + subject).encode() in content:
                    with open(path) as f:
                        return json.load(f), content
            return None
        return wait_for(find, "outbox copy of " + subject)

    def in_bob_inbox(self, subject):
        with imaplib.IMAP4_SSL(HOST, int(E["OSTREL_TEST_IMAPS_PORT"]),
                               ssl_context=tls_context()) as m:
            m.login(USER2, PASS2)
            m.select("INBOX", readonly=True)
            typ, data = m.search(None, "SUBJECT", '"%s"' % subject)
            return bool(data[0].split())

    def test_send_over_starttls_and_tls_arrives_in_inbox(self):
        size = int(E["OSTREL_TEST_SMTP_SIZE"])
        for mode in ("starttls", "implicit"):
            with self.subTest(mode):
                subject = "smoke %s %s" % (mode, uuid.uuid4().hex[:8])
                body = self.message(subject)
                if mode == "starttls":
                    s = smtplib.SMTP(HOST, int(E["OSTREL_TEST_SMTP_PORT"]), timeout=20)
                    s.starttls(context=tls_context())
                else:
                    s = smtplib.SMTP_SSL(HOST, int(E["OSTREL_TEST_SMTPS_PORT"]),
                                         context=tls_context(), timeout=20)
                with s:
                    s.ehlo()
                    if "smtp-size-after-auth" in VARIANTS:
                        self.assertFalse(s.has_extn("size"))
                    else:
                        self.assertEqual(int(s.esmtp_features["size"]), size)
                    s.login(USER1, PASS1)
                    s.ehlo()
                    self.assertEqual(int(s.esmtp_features["size"]), size)
                    s.sendmail(USER1, [USER2], body)
                record, content = self.outbox_record(subject)
                self.assertEqual(content, body)  # smtplib stuffs the dot line, the server unstuffs it
                self.assertEqual(record["mail_from"], USER1)
                self.assertEqual(record["rcpt_tos"], [USER2])
                self.assertEqual(record["auth_user"], USER1)
                self.assertEqual(record["tls"], mode)
                self.assertEqual(record["delivered"], [USER2])
                wait_for(lambda: self.in_bob_inbox(subject), subject + " in bob's INBOX")

    def test_one_message_to_both_users_is_accepted_and_delivered_to_each(self):
        subject = "smoke both %s" % uuid.uuid4().hex[:8]
        with smtplib.SMTP(HOST, int(E["OSTREL_TEST_SMTP_PORT"]), timeout=20) as s:
            s.starttls(context=tls_context())
            s.ehlo()
            s.login(USER1, PASS1)
            s.mail(USER1)
            self.assertEqual(s.rcpt(USER1)[0], 250)
            self.assertEqual(s.rcpt(USER2)[0], 250)
            self.assertEqual(s.data(self.message(subject))[0], 250)
        record, _ = self.outbox_record(subject)
        self.assertEqual(record["reply"][:3], "250")
        self.assertEqual(sorted(record["delivered"]), sorted([USER1, USER2]))

        def in_inbox(user, password):
            with imaplib.IMAP4_SSL(HOST, int(E["OSTREL_TEST_IMAPS_PORT"]),
                                   ssl_context=tls_context()) as m:
                m.login(user, password)
                m.select("INBOX", readonly=True)
                return len(m.search(None, "SUBJECT", '"%s"' % subject)[1][0].split())
        self.assertEqual(wait_for(lambda: in_inbox(USER1, PASS1), subject + " for alice"), 1)
        self.assertEqual(wait_for(lambda: in_inbox(USER2, PASS2), subject + " for bob"), 1)

    def test_auth_mechanisms_and_wrong_password(self):
        for mech in ("PLAIN", "LOGIN"):
            for password, code in ((PASS2 + "x", 535), (PASS2, 235)):
                with self.subTest(mech=mech, code=code), \
                        smtplib.SMTP(HOST, int(E["OSTREL_TEST_SMTP_PORT"]), timeout=20) as s:
                    s.starttls(context=tls_context())
                    s.ehlo()
                    s.user, s.password = USER2, password
                    try:
                        got = s.auth(mech, getattr(s, "auth_" + mech.lower()))[0]
                    except smtplib.SMTPAuthenticationError as e:
                        got = e.smtp_code
                    self.assertEqual(got, code)

    def test_refusals(self):
        with smtplib.SMTP(HOST, int(E["OSTREL_TEST_SMTP_PORT"]), timeout=20) as s:
            s.ehlo()
            self.assertTrue(s.has_extn("auth"))  # a "plain" account may log in
            self.assertEqual(s.mail(USER1)[0], 530)  # no mail before AUTH
            s.rset()
            s.starttls(context=tls_context())
            s.ehlo()
            s.login(USER1, PASS1)
            for rcpt, code in (("fail451@ostrel.test", 451), ("fail550@ostrel.test", 550),
                               ("fail552@ostrel.test", 552), ("nobody@ostrel.test", 550)):
                with self.subTest(rcpt):
                    self.assertEqual(s.mail(USER1)[0], 250)
                    self.assertEqual(s.rcpt(rcpt)[0], code)
                    s.rset()
            with self.assertRaises(smtplib.SMTPDataError) as cm:
                s.sendmail(USER1, ["faildata554@ostrel.test"], self.message("refused"))
            self.assertEqual(cm.exception.smtp_code, 554)
            code, _ = s.mail(USER1, ["SIZE=%d" % (int(E["OSTREL_TEST_SMTP_SIZE"]) + 1)])
            self.assertEqual(code, 552)


class Sieve(unittest.TestCase):
    """A script put over ManageSieve (after STARTTLS) runs on LMTP delivery."""

    def response(self, f):
        lines = []
        while True:
            line = f.readline()
            self.assertTrue(line, "ManageSieve connection closed")
            lines.append(line)
            if line.startswith((b"OK", b"NO", b"BYE")):
                return lines

    def command(self, conn, f, text):
        conn.sendall(text)
        lines = self.response(f)
        self.assertTrue(lines[-1].startswith(b"OK"), (text, lines))
        return lines

    @only_private
    def test_script_files_delivered_mail(self):
        plain = socket.create_connection((HOST, int(E["OSTREL_TEST_SIEVE_PORT"])), timeout=20)
        self.assertIn(b'"STARTTLS"\r\n', self.response(plain.makefile("rb")))
        plain.sendall(b"STARTTLS\r\n")
        f = plain.makefile("rb")
        self.assertTrue(f.readline().startswith(b"OK"))
        conn = tls_context().wrap_socket(plain, server_hostname=HOST)
        f = conn.makefile("rb")
        with conn:
            self.response(f)
            auth = base64.b64encode(("\0%s\0%s" % (USER2, PASS2)).encode())
            self.command(conn, f, b'AUTHENTICATE "PLAIN" "' + auth + b'"\r\n')
            marker = "sieve-" + uuid.uuid4().hex[:8]
            junk = "INBOX.Junk" if "inbox-prefix" in VARIANTS else "Junk"
            script = ('require "fileinto";\r\nif header :contains "subject" "%s" '
                      '{ fileinto "%s"; }\r\n' % (marker, junk)).encode()
            self.command(conn, f, b'PUTSCRIPT "smoke" {%d+}\r\n%s\r\n' % (len(script), script))
            self.command(conn, f, b'SETACTIVE "smoke"\r\n')
            try:
                with smtplib.LMTP(HOST, int(E["OSTREL_TEST_LMTP_PORT"])) as lmtp:
                    lmtp.sendmail(USER1, [USER2], ("Subject: %s\r\n\r\nhi\r\n" % marker).encode())
                with imaplib.IMAP4_SSL(HOST, int(E["OSTREL_TEST_IMAPS_PORT"]),
                                       ssl_context=tls_context()) as m:
                    m.login(USER2, PASS2)
                    m.select(junk, readonly=True)
                    self.assertTrue(m.search(None, "SUBJECT", marker)[1][0].split())
            finally:
                self.command(conn, f, b'SETACTIVE ""\r\n')
                self.command(conn, f, b'DELETESCRIPT "smoke"\r\n')
                conn.sendall(b"LOGOUT\r\n")


class Provider(unittest.TestCase):
    def request(self, path, body=None):
        """(status, body, log line) of one request; the log line is found by a
        header of its own, since other tests may log requests meanwhile."""
        tag = uuid.uuid4().hex
        headers = {"x-smoke-id": tag}
        if body is not None:
            headers["content-type"] = "application/json"
        req = urllib.request.Request(E["PEVO_SERVER_URL"] + path, data=body, headers=headers,
                                     method="GET" if body is None else "POST")
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                status, answer = r.status, r.read()
        except urllib.error.HTTPError as e:
            status, answer = e.code, e.read()
        with open(E["OSTREL_TEST_PROVIDER_LOG"], encoding="utf-8") as f:
            lines = [json.loads(l) for l in f if tag in l]
        self.assertEqual(len(lines), 1)
        return status, answer, lines[0]

    def post(self, path, body):
        return self.request(path, body)[:2]

    def test_resolve_accepts_test_user_with_local_servers_and_logs_it(self):
        body = json.dumps({"email": USER1}, separators=(",", ":")).encode()
        status, answer, line = self.request("/api/v1/resolve", body)
        self.assertEqual(status, 200)
        answer = json.loads(answer)
        self.assertEqual(answer["status"], "accepted")
        self.assertEqual(answer["imap"], {"host": HOST, "port": int(E["OSTREL_TEST_IMAP_PORT"]),
                                          "security": "starttls"})
        self.assertEqual(answer["smtp"]["port"], int(E["OSTREL_TEST_SMTP_PORT"]))
        self.assertEqual((line["method"], line["path"], line["body"], line["status"]),
                         ("POST", "/api/v1/resolve", body.decode(), 200))
        self.assertEqual(base64.b64decode(line["bodyBase64"]), body)
        self.assertIn(["Content-Type", "application/json"], line["headers"])

    def test_scripted_answers(self):
        for email_, status in (("ratelimited@ostrel.test", 429), ("forbidden@ostrel.test", 403),
                               ("error503@ostrel.test", 503)):
            with self.subTest(email_):
                self.assertEqual(self.post("/api/v1/resolve",
                                           json.dumps({"email": email_}).encode())[0], status)
        event = {"email": "blocked@ostrel.test", "type": "heartbeat", "platform": "macos",
                 "appVersion": "0.1.0", "deviceId": "d"}
        self.assertEqual(self.post("/api/v1/events", json.dumps(event).encode())[0], 403)
        status, answer, line = self.request("/api/v1/announcements?locale=ar")
        self.assertEqual(status, 200)
        self.assertIsInstance(json.loads(answer), list)
        self.assertEqual(line["query"], {"locale": ["ar"]})
        self.assertEqual(self.request("/api/v1/resolve")[0], 405)  # GET on a POST endpoint

    @only_private
    def test_rewritten_script_takes_effect_at_once(self):
        path = E["OSTREL_TEST_PROVIDER_SCRIPT"]
        with open(path) as f:
            script = json.load(f)
        try:
            changed = json.loads(json.dumps(script))
            changed["resolve"]["byAddress"][USER1] = {"status": 200, "body": "{oops"}
            with open(path + ".new", "w") as f:
                json.dump(changed, f)
            os.replace(path + ".new", path)
            self.assertEqual(self.post("/api/v1/resolve", json.dumps({"email": USER1}).encode()),
                             (200, b"{oops"))
        finally:
            with open(path + ".new", "w") as f:
                json.dump(script, f)
            os.replace(path + ".new", path)


class Keyring(unittest.TestCase):
    def test_store_and_lookup(self):
        secret = "s3cret-" + uuid.uuid4().hex
        attrs = ["service", "Ostrel Mail", "account", "smoke-%s@ostrel.test" % os.getpid()]
        subprocess.run(["secret-tool", "store", "--label=smoke"] + attrs,
                       input=secret.encode(), check=True, timeout=20)
        out = subprocess.run(["secret-tool", "lookup"] + attrs, capture_output=True,
                             check=True, timeout=20).stdout.decode()
        self.assertEqual(out, secret)
        subprocess.run(["secret-tool", "clear"] + attrs, check=True, timeout=20)
        gone = subprocess.run(["secret-tool", "lookup"] + attrs, capture_output=True, timeout=20)
        self.assertEqual(gone.stdout, b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
