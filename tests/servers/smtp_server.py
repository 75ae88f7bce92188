#!/usr/bin/python3
"""SMTP submission server of the test peers (started by scripts/test-servers).

Listens on 127.0.0.1 on two ports: a plain one that offers STARTTLS and one with
TLS from the first byte. AUTH PLAIN and LOGIN check the dovecot passwd-file (the
same users and passwords as IMAP); AUTH is offered on both ports, also before
STARTTLS on the plain one, so that a "plain" account to the local host can be
tried. Mail is accepted only after AUTH; a wrong password gets 535.

Every message that reaches the end of DATA is kept in the outbox folder as
NNNN.eml (the exact bytes received, dot-unstuffed, CRLF line ends) and NNNN.json
(written after the .eml, so a .json means both are complete):
  {"seq", "mail_from", "rcpt_tos", "mail_options", "rcpt_options", "auth_user",
   "tls" ("none", "starttls" or "implicit"), "size", "reply",
   "delivered" (recipients handed to dovecot over LMTP), "lmtp_refused"}
Accepted mail for users of the local domain goes on to dovecot over LMTP, so it
arrives in the recipient's INBOX; mail for other domains is only kept.

Replies chosen by recipient, for fault tests:
  fail451@ostrel.test       RCPT answered 451 4.3.0
  fail550@ostrel.test       RCPT answered 550 5.7.1
  fail552@ostrel.test       RCPT answered 552 5.2.2
  faildata451@ostrel.test   RCPT accepted, end of DATA answered 451 4.3.0
  faildata554@ostrel.test   RCPT accepted, end of DATA answered 554 5.6.0
  any other unknown user of the local domain: RCPT answered 550 5.1.1
A message larger than --size is refused with 552 (SIZE parameter or DATA).
With --size-after-auth the EHLO answer names SIZE only once the session has
authenticated (the limit itself always applies).
"""

import argparse
import asyncio
import json
import logging
import os
import re
import smtplib
import ssl
import sys
import threading
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

LOCAL_DOMAIN = "ostrel.test"

RCPT_FAULTS = {
    "fail451@ostrel.test": "451 4.3.0 Temporary failure for this recipient",
    "fail550@ostrel.test": "550 5.7.1 Delivery to this recipient is not allowed",
    "fail552@ostrel.test": "552 5.2.2 Mailbox full",
}
DATA_FAULTS = {
    "faildata451@ostrel.test": "451 4.3.0 Temporary failure, try again later",
    "faildata554@ostrel.test": "554 5.6.0 Message refused",
}

log = logging.getLogger("smtp_server")


def read_users(path):
    """user -> password from a dovecot passwd-file with {PLAIN} passwords."""
    users = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            user, _, rest = line.partition(":")
            password = rest.split(":", 1)[0]
            if password.startswith("{PLAIN}"):
                password = password[len("{PLAIN}"):]
            users[user.lower()] = password
    return users


class Outbox:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        os.makedirs(folder, exist_ok=True)
        existing = [int(n[:-5]) for n in os.listdir(folder)
                    if n.endswith(".json") and n[:-5].isdigit()]
        self.seq = max(existing, default=0)

    def keep(self, record, content):
        with self.lock:
            self.seq += 1
            seq = self.seq
        base = os.path.join(self.folder, "%04d" % seq)
        with open(base + ".eml", "wb") as f:
            f.write(content)
        record = dict(seq=seq, **record)
        with open(base + ".json.tmp", "w", encoding="utf-8") as f:
            json.dump(record, f, indent=2, ensure_ascii=False)
            f.write("\n")
        os.replace(base + ".json.tmp", base + ".json")
        return seq


class Handler:
    def __init__(self, args, users, outbox, implicit_tls):
        self.args = args
        self.users = users
        self.outbox = outbox
        self.implicit_tls = implicit_tls

    def authenticator(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        try:
            login = auth_data.login.decode("utf-8").lower()
            password = auth_data.password.decode("utf-8")
        except UnicodeDecodeError:
            return AuthResult(success=False, handled=False)
        if self.users.get(login) != password:
            log.info("AUTH %s refused for %r", mechanism, login)
            return AuthResult(success=False, handled=False)
        log.info("AUTH %s accepted for %r", mechanism, login)
        return AuthResult(success=True, auth_data=login)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.args.size_after_auth and not session.authenticated:
            responses = [r for r in responses if not r[4:].upper().startswith("SIZE")]
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        addr = address.lower()
        if addr in RCPT_FAULTS:
            return RCPT_FAULTS[addr]
        domain = addr.rpartition("@")[2]
        if domain == LOCAL_DOMAIN and addr not in self.users and addr not in DATA_FAULTS:
            return "550 5.1.1 <%s>: user unknown" % address
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 2.1.5 OK"

    def tls_state(self, server):
        if self.implicit_tls:
            return "implicit"
        return "starttls" if getattr(server, "_tls_protocol", None) else "none"

    def deliver(self, mail_from, rcpts, content):
        # LMTP answers the end of DATA once per accepted recipient (RFC 2033
        # section 4.2); smtplib's sendmail reads only the first of them.
        refused = {}
        with smtplib.LMTP("127.0.0.1", self.args.lmtp_port, timeout=30) as lmtp:
            lmtp.ehlo_or_helo_if_needed()
            code, text = lmtp.mail(mail_from)
            if code != 250:
                raise smtplib.SMTPSenderRefused(code, text, mail_from)
            accepted = []
            for r in rcpts:
                code, text = lmtp.rcpt(r)
                if code in (250, 251):
                    accepted.append(r)
                else:
                    refused[r] = (code, text)
            if accepted:
                code, text = lmtp.docmd("DATA")
                if code != 354:
                    raise smtplib.SMTPDataError(code, text)
                data = re.sub(rb"(?m)^\.", b"..", re.sub(rb"\r?\n", b"\r\n", content))
                if not data.endswith(b"\r\n"):
                    data += b"\r\n"
                lmtp.send(data + b".\r\n")
                for r in accepted:
                    code, text = lmtp.getreply()
                    if code != 250:
                        refused[r] = (code, text)
        return {k: "%d %s" % (v[0], v[1].decode("utf-8", "replace")) for k, v in refused.items()}

    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content
        if content is None:
            content = envelope.content if isinstance(envelope.content, bytes) else b""
        reply = "250 2.0.0 OK: queued"
        for rcpt in envelope.rcpt_tos:
            if rcpt.lower() in DATA_FAULTS:
                reply = DATA_FAULTS[rcpt.lower()]
                break
        local = [r for r in envelope.rcpt_tos
                 if r.lower().rpartition("@")[2] == LOCAL_DOMAIN and r.lower() in self.users]
        delivered, refused = [], {}
        if reply.startswith("250") and local:
            loop = asyncio.get_running_loop()
            try:
                refused = await loop.run_in_executor(
                    None, self.deliver, envelope.mail_from, local, content)
            except (smtplib.SMTPException, OSError) as e:
                log.warning("LMTP delivery failed: %s", e)
                refused = {r: str(e) for r in local}
                reply = "451 4.3.0 Local delivery failed"
            delivered = [r for r in local if r not in refused]
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "mail_options": list(envelope.mail_options),
            "rcpt_options": list(envelope.rcpt_options),
            "auth_user": session.auth_data if session.authenticated else None,
            "tls": self.tls_state(server),
            "size": len(content),
            "reply": reply,
            "delivered": delivered,
            "lmtp_refused": refused,
        }
        seq = self.outbox.keep(record, content)
        log.info("message %04d from %r to %r: %s", seq, envelope.mail_from,
                 envelope.rcpt_tos, reply)
        return reply


def main():
    p = argparse.ArgumentParser(description="SMTP submission server for tests")
    p.add_argument("--port", type=int, required=True, help="plain port with STARTTLS")
    p.add_argument("--tls-port", type=int, required=True, help="implicit TLS port")
    p.add_argument("--lmtp-port", type=int, required=True)
    p.add_argument("--users", required=True, help="dovecot passwd-file")
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--outbox", required=True)
    p.add_argument("--size", type=int, required=True, help="message size limit in bytes")
    p.add_argument("--size-after-auth", action="store_true")
    args = p.parse_args()

    # AUTH without TLS on the plain port is wanted here (see above).
    warnings.filterwarnings("ignore", message="Requiring AUTH while not requiring TLS")
    logging.basicConfig(level=logging.INFO, stream=sys.stderr,
                        format="%(asctime)s %(name)s %(levelname)s %(message)s")
    users = read_users(args.users)
    outbox = Outbox(args.outbox)
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(args.cert, args.key)

    def factory(implicit):
        handler = Handler(args, users, outbox, implicit)

        def make():
            return SMTP(handler,
                        hostname="smtp.ostrel.test",
                        data_size_limit=args.size,
                        enable_SMTPUTF8=True,
                        decode_data=False,
                        tls_context=None if implicit else tls,
                        require_starttls=False,
                        auth_required=True,
                        auth_require_tls=False,
                        authenticator=handler.authenticator)
        return make

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    try:
        servers = [
            loop.run_until_complete(loop.create_server(
                factory(False), "127.0.0.1", args.port, reuse_address=True)),
            loop.run_until_complete(loop.create_server(
                factory(True), "127.0.0.1", args.tls_port, ssl=tls, reuse_address=True)),
        ]
    except OSError as e:
        sys.exit("smtp_server: cannot listen: %s" % e)
    log.info("listening on 127.0.0.1:%d (STARTTLS) and :%d (TLS)", args.port, args.tls_port)
    try:
        loop.run_forever()
    except KeyboardInterrupt:
        pass
    finally:
        for s in servers:
            s.close()


if __name__ == "__main__":
    main()
