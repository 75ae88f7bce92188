#!/usr/bin/env python3
"""Search from the page's side: a word typed into the search box of a
signed-in client (started under Xvfb through WebKitWebDriver, as the
end-to-end test starts it) with a 10,000-message inbox, from the Enter key to
the result rows painted; beside it, in the same run, a bare client sending the
UID SEARCH our client sends for the inbox over its own connection.

Each search is split by the client's own command log (the IMAP commands it
sent, with their times) into: the page's call reaching the native side, each
folder's work (SELECT, UID SEARCH, the summary fetches), and the answer to
the rows painted. "Painted" is two animation frames after the page holds
the rows.

  bench/bench_search.py [CLIENT...]   CLIENT defaults to build/rel/app/ostrel-mail
Several clients (a baseline and a change) are measured in interleaved runs;
with two, the ratios of the second's medians to the first's are printed too.
OSTREL_BENCH_RUNS (default 7 searches per launch), OSTREL_BENCH_LAUNCHES
(default 1) and OSTREL_BENCH_MESSAGES (default 10000) change the runs and the
inbox; OSTREL_BENCH_COMMANDS=1 prints each search's commands with their times."""

import datetime
import imaplib
import os
import re
import ssl
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_bench as cb  # noqa: E402
from webdriver import wait_for  # noqa: E402

WORD = "ledger"
# Every HIT_EVERY-th message among the older ones holds the word in its body;
# the newest of them is not on the inbox's first page, so its row tells the
# results from the inbox.
HIT_EVERY = 100
SEARCH_BOX = "input[aria-label='Search'], input[aria-label='بحث']"
# The client's command log besides its launch steps.
SEARCH_LOG = cb.LAUNCH_LOG + ",pevo_core::imap::conn=debug"

# Arms a listener for the Enter key in the search box; the time of that key
# (performance.now and the wall clock) is kept in window.__searchStart.
ARM = """const box = document.querySelector(arguments[0]);
window.__searchStart = null;
const armed = (e) => {
  if (e.key !== "Enter") return;
  window.__searchStart = { at: performance.now(), wall: Date.now() };
  box.removeEventListener("keydown", armed, true);
};
box.addEventListener("keydown", armed, true);
return true;"""

# Waits until a row holds arguments[0], then two frames; the times
# since the Enter key, and the wall clock of the key and of the paint.
ROWS_SHOWN = """const [mark, done] = arguments;
const tick = () => {
  const start = window.__searchStart;
  const rows = [...document.querySelectorAll("div[role='listitem']")];
  if (start && rows.some((r) => r.textContent.includes(mark))) {
    const held = performance.now() - start.at;
    requestAnimationFrame(() => requestAnimationFrame(() =>
      done({ ms: performance.now() - start.at, held, wall: start.wall, painted: Date.now() })));
  } else if (start && performance.now() - start.at > 60000) {
    done({ error: "no result rows" });
  } else {
    requestAnimationFrame(tick);
  }
};
requestAnimationFrame(tick);"""


def message(n):
    body = (f"Hello,\r\n\r\nthis is message {n} of the benchmark inbox. The figures for the quarter "
            "are in the attached report.\r\n")
    if n % HIT_EVERY == 0:
        body += f"The {WORD} for the month is attached as well.\r\n"
    return (f"From: Sender {n} <sender{n}@example.org>\r\nTo: alice@ostrel.test\r\n"
            f"Subject: Quarterly report {n}\r\nDate: Tue, 3 Jun 2025 10:00:00 +0200\r\n"
            f"Message-ID: <bench-{n}@example.org>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\nRegards,\r\nAnn\r\n").encode()


def newest_hit(count):
    """The newest message holding the word, not on the inbox's first page."""
    return (count - 50) // HIT_EVERY * HIT_EVERY


def write_inbox(peers, count):
    """The inbox as maildir files, far faster than APPEND; only messages up to
    newest_hit hold the word."""
    cur = os.path.join(peers.vars["OSTREL_TEST_MAILDIR"], peers.user.lower(), "cur")
    os.makedirs(cur, exist_ok=True)
    last = newest_hit(count)
    for n in range(1, count + 1):
        data = message(n)
        if n > last and n % HIT_EVERY == 0:
            data = data.replace(WORD.encode(), b"summary")
        with open(os.path.join(cur, f"{1700000000 + n}.M{n}P1.bench:2,"), "wb") as f:
            f.write(data)
    if os.getuid() == 0:
        subprocess.run(["chown", "-R", "nobody:", os.path.dirname(cur)], check=True)


def bare_connection(peers):
    """A connection as the client opens it (STARTTLS), the inbox selected."""
    context = ssl.create_default_context(cafile=peers.vars["SSL_CERT_FILE"])
    c = imaplib.IMAP4(peers.vars["OSTREL_TEST_HOST"], int(peers.vars["OSTREL_TEST_IMAP_PORT"]))
    c.starttls(ssl_context=context)
    c.login(peers.user, peers.password)
    c.select("INBOX", readonly=True)
    return c


def bare_search(c):
    """Seconds of the UID SEARCH our client sends for the inbox."""
    start = time.monotonic()
    typ, _ = c.uid("SEARCH", "RETURN (ALL) CHARSET UTF-8 UNDELETED OR OR SUBJECT", f'"{WORD}"', "FROM", f'"{WORD}"',
                   "TEXT", f'"{WORD}"')
    if typ != "OK":
        raise RuntimeError("the bare search failed")
    return time.monotonic() - start


LOG_LINE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+)Z .*imap > (\S+) (.*?) host=")


def commands_between(log_path, wall_from, wall_to):
    """The IMAP commands the client sent from wall_from to wall_to (ms since
    the epoch), as (ms after wall_from, tag, command)."""
    out = []
    with open(log_path, errors="replace") as f:
        for line in f:
            m = LOG_LINE.search(line)
            if not m:
                continue
            at = datetime.datetime.fromisoformat(m.group(1)).replace(tzinfo=datetime.timezone.utc).timestamp() * 1000
            if wall_from <= at <= wall_to:
                out.append((at - wall_from, m.group(2), m.group(3).strip()))
    return out


def split_search(commands, total_ms):
    """The parts of one search from its commands: to the first command, the
    inbox (from its SELECT or first command to the next folder's SELECT), the
    other folders, and from the last command to the rows painted."""
    if not commands:
        return {"to_first_command": None, "inbox": None, "other_folders": None, "after_last_command": None}
    first = commands[0][0]
    selects = [at for at, _, cmd in commands if cmd.startswith(("SELECT", "EXAMINE"))]
    other_start = next((at for at in selects if at > first), None)
    last = commands[-1][0]
    return {
        "to_first_command": first,
        "inbox": (other_start if other_start is not None else last) - first,
        "other_folders": last - other_start if other_start is not None else 0.0,
        "after_last_command": total_ms - last,
    }


def search_once(driver, mark):
    box = driver.find("the search box", css=SEARCH_BOX)
    driver.run(ARM, SEARCH_BOX)
    driver.type(box, WORD + "\ue007")  # Enter
    got = driver.call("POST", "/execute/async", {"script": ROWS_SHOWN, "args": [mark]}, timeout=90)
    if not isinstance(got, dict) or "ms" not in got:
        raise RuntimeError(f"searching: {got!r}")
    return got


def back_to_inbox(driver, count):
    box = driver.find("the search box", css=SEARCH_BOX)
    driver.type(box, "\ue00c")  # Escape: the search ends, the box is emptied
    newest = f"Quarterly report {count}"
    wait_for("the inbox's rows again", lambda: driver.run(
        "return [...document.querySelectorAll(arguments[0])].some((r) => r.textContent.includes(arguments[1]))",
        cb.ROWS, newest), timeout=60, interval=0.02)


def measure(client, peers, log, count, runs, bare):
    """One launch of client, runs searches each followed by a bare one; the figures."""
    signed_in = cb.SignedIn(peers)
    signed_in.env["OSTREL_LOG"] = SEARCH_LOG
    launched = cb.Launched(client, signed_in, log)
    figures = {}
    mark = f"Quarterly report {newest_hit(count)}"
    try:
        for i in range(runs + 1):  # the first search warms the server's cache and is not counted
            got = search_once(launched.driver, mark)
            launched.log.flush()
            commands = commands_between(log, got["wall"], got["painted"])
            parts = split_search(commands, got["ms"])
            if os.environ.get("OSTREL_BENCH_COMMANDS"):
                for at, tag, cmd in commands:
                    print(f"    {at:7.1f} ms  {tag} {cmd}")
            print(f"  search {i}: rows painted at {got['ms']:.0f} ms (in the page at {got['held']:.0f} ms); "
                  + ", ".join(f"{k} {v:.0f} ms" for k, v in parts.items() if v is not None)
                  + ("" if i else " (warm-up, not counted)"), flush=True)
            back_to_inbox(launched.driver, count)
            b = bare_search(bare)
            print(f"  bare UID SEARCH: {b * 1000:.0f} ms", flush=True)
            if i > 0:
                figures.setdefault("search", []).append(got["ms"] / 1000.0)
                figures.setdefault("bare", []).append(b)
                for k, v in parts.items():
                    figures.setdefault(k, []).append(None if v is None else v / 1000.0)
    finally:
        launched.close()
        signed_in.remove()
    return figures


def summary(what, values):
    values = [v for v in values if v is not None]
    if not values:
        return f"{what}: no figures"
    med = statistics.median(values)
    return (f"{what}: median {med * 1000:.0f} ms, min {min(values) * 1000:.0f} ms, max {max(values) * 1000:.0f} ms"
            f" over {len(values)} runs")


def main():
    """With several clients (a baseline and a change), their launches interleave."""
    clients = [os.path.abspath(a) for a in sys.argv[1:]] or [cb.client_path(sys.argv)]
    runs = int(os.environ.get("OSTREL_BENCH_RUNS", "7"))
    launches = int(os.environ.get("OSTREL_BENCH_LAUNCHES", "1"))
    count = int(os.environ.get("OSTREL_BENCH_MESSAGES", "10000"))
    figures = {c: {} for c in clients}
    with cb.bench_run("ostrel-bench-search-") as (peers, logs):
        write_inbox(peers, count)
        bare = bare_connection(peers)
        bare_search(bare)  # dovecot indexes the folder on its first search
        for i in range(launches):
            for n, client in enumerate(clients):
                print(f"launch {i} {client}", flush=True)
                got = measure(client, peers, os.path.join(logs, f"run-{i}-{n}.log"), count, runs, bare)
                for k, v in got.items():
                    figures[client].setdefault(k, []).extend(v)
        bare.logout()
        for client in clients:
            f = figures[client]
            print(f"== {client}")
            print(summary(f"search of {count} messages, Enter to rows painted", f["search"]))
            print(summary("  Enter to the first IMAP command", f["to_first_command"]))
            print(summary("  the inbox: SELECT, UID SEARCH, summaries", f["inbox"]))
            print(summary("  the other folders", f["other_folders"]))
            print(summary("  last command sent to rows painted", f["after_last_command"]))
            print(summary("bare UID SEARCH of the inbox, same run", f["bare"]))
            if f["bare"]:
                print(f"  ratio to the bare search: {statistics.median(f['search']) / statistics.median(f['bare']):.2f}x")
        cb.print_ratios(figures, clients)


if __name__ == "__main__":
    main()
