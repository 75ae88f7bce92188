#!/usr/bin/python3
"""Provider service fake of the test peers (started by scripts/test-servers).

Plain HTTP/1.1 on 127.0.0.1 with the service's endpoints:
  POST /api/v1/resolve        body {"email": ADDRESS}
  POST /api/v1/events         body {"email", "type", "platform", "appVersion", "deviceId"}
  GET  /api/v1/announcements?locale=CODE
Any other path answers 404, another method on a known path 405.

Answers come from the script, a JSON file that is read anew for every request,
so a test may rewrite it while the fake runs (write a temporary file and rename
it over the script to avoid a torn read):

  {
    "resolve":       {"byAddress": {ADDRESS: ANSWER, ...}, "default": ANSWER},
    "events":        {"byAddress": {ADDRESS: ANSWER, ...}, "default": ANSWER},
    "announcements": {"byLocale":  {CODE: ANSWER, ...},    "default": ANSWER}
  }

ADDRESS is matched exactly against the "email" of the request body (the client
sends it trimmed and lower-cased). ANSWER is an object:
  {"status": 200, "json": VALUE}     VALUE written as compact JSON
  {"status": 200, "body": "TEXT"}    TEXT sent exactly as it stands (malformed bodies)
  {"status": 204}                    no body
with optional "headers": {NAME: VALUE} (content-type defaults to
application/json for "json" and "body"). A missing section or default answers
{"status": 404}.

The script scripts/test-servers writes first (--write-script) accepts the test
users alice@ostrel.test and bob@ostrel.test with this machine's servers (IMAP on
the STARTTLS port with security "starttls", SMTP on the submission port with
"starttls") and holds these scripted addresses:
  resolve:  rejected@ostrel.test   200 {"status":"rejected","reason":"notAllowed"}
            blocked@ostrel.test    200 {"status":"rejected","reason":"blocked"}
            invalid@ostrel.test    200 {"status":"rejected","reason":"invalidEmail"}
            ratelimited@ostrel.test 429
            forbidden@ostrel.test  403
            error500@ostrel.test   500
            error503@ostrel.test   503
            malformed@ostrel.test  200 with a body that is not JSON
            nosmtp@ostrel.test     200 "accepted" without "smtp"
            badport@ostrel.test    200 "accepted" with an IMAP port of 70000
            trailing@ostrel.test   200 a valid answer followed by "x"
            any other address      200 {"status":"rejected","reason":"notAllowed"}
  events:   blocked@ostrel.test 403, error500@ostrel.test 500,
            ratelimited@ostrel.test 429, others 204
  announcements: a list of one notice for any locale

Every request is logged before it is answered, as one JSON line of the log file:
  {"time", "method", "target" (path and query as sent), "path", "query" ({name: [values]}),
   "headers" ([[name, value], ...] in the order sent), "body" (UTF-8 text, invalid
   bytes replaced), "bodyBase64" (the exact bytes), "status" (the answer's status)}
"""

import argparse
import base64
import json
import os
import sys
import threading
import time
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROUTES = {
    "/api/v1/resolve": ("POST", "resolve"),
    "/api/v1/events": ("POST", "events"),
    "/api/v1/announcements": ("GET", "announcements"),
}


def default_script(host, imap_port, smtp_port):
    def accepted(provider_id="ostrel-test", name="Ostrel Test Mail"):
        return {"status": 200, "json": {
            "status": "accepted",
            "provider": {"id": provider_id, "name": name},
            "imap": {"host": host, "port": imap_port, "security": "starttls"},
            "smtp": {"host": host, "port": smtp_port, "security": "starttls"},
        }}

    def rejected(reason):
        return {"status": 200, "json": {"status": "rejected", "reason": reason}}

    nosmtp = accepted()
    del nosmtp["json"]["smtp"]
    badport = accepted()
    badport["json"]["imap"]["port"] = 70000
    trailing = json.dumps(accepted()["json"], separators=(",", ":")) + "x"
    return {
        "resolve": {
            "byAddress": {
                "alice@ostrel.test": accepted(),
                "bob@ostrel.test": accepted(),
                "rejected@ostrel.test": rejected("notAllowed"),
                "blocked@ostrel.test": rejected("blocked"),
                "invalid@ostrel.test": rejected("invalidEmail"),
                "ratelimited@ostrel.test": {"status": 429, "json": {"error": "slow down"}},
                "forbidden@ostrel.test": {"status": 403, "json": {"error": "forbidden"}},
                "error500@ostrel.test": {"status": 500, "body": "internal error"},
                "error503@ostrel.test": {"status": 503, "body": "unavailable"},
                "malformed@ostrel.test": {"status": 200, "body": "<html>not json</html>"},
                "nosmtp@ostrel.test": nosmtp,
                "badport@ostrel.test": badport,
                "trailing@ostrel.test": {"status": 200, "body": trailing},
            },
            "default": rejected("notAllowed"),
        },
        "events": {
            "byAddress": {
                "blocked@ostrel.test": {"status": 403},
                "error500@ostrel.test": {"status": 500},
                "ratelimited@ostrel.test": {"status": 429},
            },
            "default": {"status": 204},
        },
        "announcements": {
            "byLocale": {},
            "default": {"status": 200, "json": [
                {"id": "welcome", "title": "Welcome", "body": "Test announcement"}]},
        },
    }


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ProviderFake/1"

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    def read_body(self):
        if "chunked" in self.headers.get("transfer-encoding", "").lower():
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("content-length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def choose(self, section, body, query):
        try:
            with open(self.server.script_path, encoding="utf-8") as f:
                script = json.load(f)
        except (OSError, ValueError) as e:
            return {"status": 500, "body": "provider fake: unreadable script: %s" % e}
        rules = script.get(section) or {}
        if section == "announcements":
            key, table = (query.get("locale") or [None])[0], rules.get("byLocale") or {}
        else:
            try:
                key = json.loads(body.decode("utf-8")).get("email")
            except (ValueError, UnicodeDecodeError, AttributeError):
                key = None
            table = rules.get("byAddress") or {}
        if isinstance(key, str) and key in table:
            return table[key]
        return rules.get("default") or {"status": 404}

    def handle_any(self):
        body = self.read_body()
        parts = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        route = ROUTES.get(parts.path)
        if route is None:
            answer = {"status": 404, "body": "not found", "headers": {"content-type": "text/plain"}}
        elif route[0] != self.command:
            answer = {"status": 405, "body": "method not allowed",
                      "headers": {"content-type": "text/plain", "allow": route[0]}}
        else:
            answer = self.choose(route[1], body, query)
        status = int(answer.get("status", 200))
        self.server.log_request_line({
            "time": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
            "method": self.command,
            "target": self.path,
            "path": parts.path,
            "query": query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "bodyBase64": base64.b64encode(body).decode("ascii"),
            "status": status,
        })
        headers = {k.lower(): str(v) for k, v in (answer.get("headers") or {}).items()}
        if "json" in answer:
            payload = json.dumps(answer["json"], separators=(",", ":")).encode("utf-8")
        elif "body" in answer:
            payload = str(answer["body"]).encode("utf-8")
        else:
            payload = b""
        if payload and "content-type" not in headers:
            headers["content-type"] = "application/json"
        try:
            phrase = HTTPStatus(status).phrase
        except ValueError:
            phrase = "Scripted"
        self.send_response(status, phrase)
        for k, v in headers.items():
            self.send_header(k, v)
        if status != 204 and status >= 200:
            self.send_header("content-length", str(len(payload)))
        self.end_headers()
        if payload and status != 204 and self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, script_path, log_path):
        super().__init__(address, Handler)
        self.script_path = script_path
        self.log_path = log_path
        self.log_lock = threading.Lock()

    def log_request_line(self, record):
        line = json.dumps(record, ensure_ascii=False) + "\n"
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(line)


def main():
    p = argparse.ArgumentParser(description="provider service fake for tests")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--script", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--write-script", action="store_true",
                   help="write the default script first (needs --imap-port and --smtp-port)")
    p.add_argument("--imap-port", type=int)
    p.add_argument("--smtp-port", type=int)
    args = p.parse_args()
    if args.write_script:
        tmp = args.script + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(default_script("127.0.0.1", args.imap_port, args.smtp_port), f, indent=2)
            f.write("\n")
        os.replace(tmp, args.script)
    open(args.log, "a").close()
    try:
        server = Server(("127.0.0.1", args.port), args.script, args.log)
    except OSError as e:
        sys.exit("provider_fake: cannot listen: %s" % e)
    sys.stderr.write("listening on 127.0.0.1:%d\n" % args.port)
    server.serve_forever()


if __name__ == "__main__":
    main()
