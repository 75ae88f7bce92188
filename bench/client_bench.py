"""What the benchmarks of the windowed client share: the project's root found
from this file, their own scripts/test-servers instance, an inbox seeded over
IMAP, a signed-in data folder (account record, password in the peers'
keyring), and the client started under Xvfb through WebKitWebDriver as the
end-to-end test starts it.

Measure a build without sanitizers, for example:
  cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build build/rel --target ostrel-mail
  bench/bench_launch.py [CLIENT]        (default build/rel/app/ostrel-mail)
"""

import contextlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.environ.get("OSTREL_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "mailbox"))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "shell"))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "ui_e2e"))
import imap_peer  # noqa: E402
from client_env import client_env  # noqa: E402
from webdriver import Driver, free_port, wait_for  # noqa: E402

BUNDLE_ID = "app.ostrel.mail"
ROWS = "div[role='listitem']"
# The launch steps the client writes at debug level ("launch: ... at N ms").
LAUNCH_LOG = "info,ovelta_lib::start=debug,ostrel_platform::gtk=debug"


def client_path(argv):
    return os.path.abspath(argv[1]) if len(argv) > 1 else os.path.join(ROOT, "build", "rel", "app", "ostrel-mail")


def read_env_file(path):
    out = {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#") or "=" not in line:
                continue
            key, value = line.split("=", 1)
            if len(value) >= 2 and value[0] == "'":
                value = value[1:-1]
            out[key] = value
    return out


def message(n):
    return (f"From: Sender {n} <sender{n}@example.org>\r\nTo: alice@ostrel.test\r\n"
            f"Subject: Quarterly report {n}\r\nDate: Tue, 3 Jun 2025 10:00:00 +0200\r\n"
            f"Message-ID: <bench-{n}@example.org>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n"
            f"Hello,\r\n\r\nthis is message {n} of the benchmark inbox. The figures for the quarter "
            "are in the attached report.\r\n\r\nRegards,\r\nAnn\r\n").encode()


LARGE_SUBJECT = "Large text body"
LARGE_MARK = "Start of the large text body."


def large_message(size=1_500_000):
    """A plain-text message of about `size` bytes of body, in ordinary lines."""
    line = "The figures of the quarter, line by line, as the report gives them to the board.\r\n"
    body = LARGE_MARK + "\r\n" + line * (size // len(line))
    return (f"From: Archive <archive@example.org>\r\nTo: alice@ostrel.test\r\nSubject: {LARGE_SUBJECT}\r\n"
            "Date: Tue, 3 Jun 2025 11:00:00 +0200\r\nMessage-ID: <bench-large@example.org>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body).encode()


class Peers:
    """A scripts/test-servers instance of the benchmark's own; stopped at the end."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="ostrel-bench-peers-")
        os.rmdir(self.dir)  # test-servers makes it
        subprocess.run([os.path.join(ROOT, "scripts", "test-servers"), "start", self.dir], check=True,
                       stdout=subprocess.DEVNULL)
        self.vars = read_env_file(os.path.join(self.dir, "env"))
        os.environ.update(self.vars)  # imap_peer reads the host, port and CA from here
        self.user, self.password = self.vars["OSTREL_TEST_USER1"], self.vars["OSTREL_TEST_PASS1"]

    def seed_inbox(self, count, large=False):
        """count ordinary messages; with `large`, a 1.5 MB text message after them (the newest)."""
        c = imap_peer.connect(self.user, self.password)
        try:
            for n in range(1, count + 1):
                c.append("INBOX", None, None, message(n))
            if large:
                c.append("INBOX", None, None, large_message())
            # Dovecot indexes and caches on first read: keep that out of the figures.
            c.select("INBOX", readonly=True)
            c.uid("SEARCH", None, "UNDELETED")
            c.uid("FETCH", f"{max(1, count - 49)}:*", "(FLAGS ENVELOPE BODYSTRUCTURE BODY.PEEK[TEXT]<0.2048>)")
        finally:
            c.logout()

    def stop(self):
        subprocess.run([os.path.join(ROOT, "scripts", "test-servers"), "stop", self.dir], stdout=subprocess.DEVNULL)


class SignedIn:
    """Per-user folders for the client with one stored account on the peers
    (STARTTLS, as a real account), its password in the peers' keyring."""

    def __init__(self, peers):
        self.root = tempfile.mkdtemp(prefix="ostrel-bench-client-")
        self.env = client_env(self.root)
        self.env.update({k: peers.vars[k] for k in ("DBUS_SESSION_BUS_ADDRESS", "SSL_CERT_FILE", "PEVO_SERVER_URL")})
        self.env["OSTREL_LOG"] = LAUNCH_LOG
        data = os.path.join(self.env["XDG_DATA_HOME"], BUNDLE_ID)
        os.makedirs(data, exist_ok=True)
        host = peers.vars["OSTREL_TEST_HOST"]
        record = {
            "id": "acc-bench", "email": peers.user, "displayName": "Bench", "providerId": "p-bench",
            "providerName": "Bench",
            "imap": {"host": host, "port": int(peers.vars["OSTREL_TEST_IMAP_PORT"]), "security": "starttls"},
            "smtp": {"host": host, "port": int(peers.vars["OSTREL_TEST_SMTP_PORT"]), "security": "starttls"},
            "color": "#0F6CBD", "signature": "",
        }
        with open(os.path.join(data, "accounts.json"), "w") as f:
            json.dump([record], f, indent=2)
        subprocess.run(["secret-tool", "store", "--label", "Ostrel Mail bench", "xdg:schema",
                        BUNDLE_ID + ".Password", "service", "Ostrel Mail", "account", peers.user.lower()],
                       input=peers.password.encode(), env=self.env, check=True)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Launched:
    """The client started by WebKitWebDriver under its own Xvfb, as the
    end-to-end test starts it. `seconds` is from the session request to the
    first rows of the inbox in the page."""

    def __init__(self, client, signed_in, log_path):
        self.log = open(log_path, "w")
        port = free_port()
        self.proc = subprocess.Popen(
            ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "WebKitWebDriver", f"--port={port}"],
            env=signed_in.env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.driver = Driver(port)
        wait_for("the driver listening", lambda: self.driver.call("GET", "/status", timeout=2), timeout=30)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": client, "args": ["--automation"]}}}}
        start = time.monotonic()
        self.driver.session = self.driver.call("POST", "/session", caps, timeout=90)["sessionId"]
        wait_for("the first rows of the inbox", lambda: self.driver.find_all(ROWS), timeout=60, interval=0.01)
        self.seconds = time.monotonic() - start

    def client_pids(self):
        """The client and every process below it (the web and network processes)."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
                ppid = int(stat[stat.rindex(")") + 2:].split()[1])
                with open(f"/proc/{entry}/comm") as f:
                    comm = f.read().strip()
            except (OSError, ValueError):
                continue
            children.setdefault(ppid, []).append((int(entry), comm))
        roots = [pid for kids in children.values() for pid, comm in kids if comm == "ostrel-mail"
                 and self._below(pid, self.proc.pid)]
        out, todo = [], list(roots)
        while todo:
            pid = todo.pop()
            out.append(pid)
            todo += [k for k, _ in children.get(pid, [])]
        return out

    @staticmethod
    def _below(pid, ancestor):
        while pid > 1:
            if pid == ancestor:
                return True
            try:
                with open(f"/proc/{pid}/stat") as f:
                    stat = f.read()
                pid = int(stat[stat.rindex(")") + 2:].split()[1])
            except (OSError, ValueError):
                return False
        return False

    def close(self):
        try:
            if self.driver.session:
                self.driver.call("DELETE", "", timeout=20)
        except Exception as e:  # the figures are what count here
            print(f"closing the session: {e}", file=sys.stderr)
        try:
            os.killpg(self.proc.pid, 15)
            self.proc.wait(timeout=20)
        except Exception:
            os.killpg(self.proc.pid, 9)
        self.log.close()


def launch_steps(log_path):
    """The client's "launch: STEP at N ms" lines of a run, in order."""
    steps = []
    with open(log_path, errors="replace") as f:
        for line in f:
            at = line.find("launch: ")
            if at >= 0:
                steps.append(line[at + len("launch: "):].strip())
    return steps


@contextlib.contextmanager
def bench_run(prefix):
    """The peers and a folder for the clients' logs, for one run of a
    benchmark: the peers stop at the end; the logs are removed after a run that
    finished and kept, and named, after one that failed."""
    peers = Peers()
    logs = tempfile.mkdtemp(prefix=prefix)
    try:
        yield peers, logs
    except BaseException:
        print(f"the clients' logs are kept in {logs}", file=sys.stderr)
        raise
    else:
        shutil.rmtree(logs, ignore_errors=True)
    finally:
        peers.stop()


def print_ratios(figures, clients):
    """With a baseline and a change, each figure of the second over the
    first's, as a ratio of their medians."""
    if len(clients) != 2:
        return
    base, change = (figures[c] for c in clients)
    print("== the second client against the first, ratio of medians")
    for key in base:
        b_values = [v for v in base[key] if v is not None]
        c_values = [v for v in change.get(key, []) if v is not None]
        if b_values and c_values and statistics.median(b_values) > 0:
            print(f"  {key}: {statistics.median(c_values) / statistics.median(b_values):.2f}x")
