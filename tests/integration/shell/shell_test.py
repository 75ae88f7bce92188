#!/usr/bin/env python3
"""End-to-end test of the window shell: the real client under a virtual
display, driven by page scripts that the client's test hook runs in each
window. Usage: shell_test.py CLIENT TEST_DIR"""

import json
import os
import re
import subprocess
import sys
import tempfile

from client_env import client_env
from x_display import Display, end_processes_of

CLIENT, HERE = sys.argv[1], sys.argv[2]
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def run_client(root, script, windows="", close=False, extra=None, limit=80):
    env = client_env(root, drop=("DBUS_SESSION_BUS_ADDRESS",))
    env.update({
        "OSTREL_SHELL_TEST_SCRIPT": os.path.join(HERE, script),
        "OSTREL_SHELL_TEST_WINDOWS": windows,
    })
    env.update(extra or {})
    if close:
        env["OSTREL_SHELL_TEST_CLOSE"] = "1"
    with Display() as display:
        env["DISPLAY"] = display.name
        try:
            done = subprocess.run([CLIENT], env=env, capture_output=True, text=True, timeout=limit)
        except subprocess.TimeoutExpired as e:
            sys.stderr.write((e.stderr or b"").decode(errors="replace") if isinstance(e.stderr, bytes) else (e.stderr or ""))
            sys.exit(f"the client did not finish its test run within {limit} s ({script})")
        finally:
            # The client's web processes may outlive it for a moment.
            end_processes_of(root)
    results = {}
    for line in done.stdout.splitlines():
        if line.startswith("{"):
            record = json.loads(line)
            results[record["window"]] = record
    if done.returncode != 0 or not results:
        sys.stderr.write(done.stderr)
        sys.exit(f"the client ended with status {done.returncode} and {len(results)} results ({script})")
    return results, done.stdout + done.stderr  # log records go to standard output


with tempfile.TemporaryDirectory(prefix="ostrel-shell-test-") as root:
    results, log = run_client(root, "page_checks.js", "compose-x", close=True)
    check("windows that reported", sorted(results), ["compose-x", "main"])
    for label, record in results.items():
        check(f"{label}: script ran", record["ok"], True)
        r = record["result"]
        check(f"{label}: label", r["label"], label)
        check(f"{label}: ostrelShell frozen", r["frozen"], True)
        check(f"{label}: ostrelShell replaced", r["replaced"], False)
        check(f"{label}: list_accounts", r["listAccounts"], {"ok": []})
        check(f"{label}: unknown command", r["unknown"], {"rejected": "Command frobnicate not allowed by ACL"})
        check(f"{label}: listen", r["listen"], {"ok": "function"})
        check(f"{label}: inline script ran", r["inlineRan"], False)
        check(f"{label}: eval", "rejected" in r["evalRefused"], True)
        check(f"{label}: remote fetch", "rejected" in r["remoteFetch"], True)
        refused = {v.split("-elem")[0] for v in r["violations"]}
        check(f"{label}: directives that refused something", sorted(refused), ["connect-src", "script-src"])
        policy = r["policy"] or ""
        hashes = re.findall(r"script-src 'self' ('sha256-[A-Za-z0-9+/]{43}=')(;|$)", policy)
        check(f"{label}: script-src with one hash in {policy!r}", len(hashes), 1)
        check(f"{label}: object-src", "object-src 'none'" in policy, True)
        check(f"{label}: module script", (r["moduleScript"] or "").startswith("ostrel://localhost/assets/"), True)
        check(f"{label}: style sheet", r["bodyMargin"], "0px")
        check(f"{label}: the interface's module ran", r["rootFilled"], True)
        check(f"{label}: no snapshot outside a driver's session", r["snapshot"],
              {"ok": False, "error": "The shell has no calls of the kind snapshot"})

    main = results.get("main", {}).get("result", {})
    compose = results.get("compose-x", {}).get("result", {})
    check("main: inner size", main.get("size"), [1440, 900])
    check("main: drag", main.get("drag"), {})  # resolves with nothing
    check("main: badge", main.get("badge"), {})
    # The test runs without a session bus, so there is no notification service.
    check("main: notification permission", main.get("notificationGranted"), {"ok": False})
    check("main: file address", main.get("openFile"), {"rejected": "Not allowed to open url file:///etc/passwd"})
    check("main: navigation refused", main.get("stayed"), True)
    check("main: navigation refused by the shell",
          "refused navigation of window main to https://example.invalid/elsewhere" in log, True)
    check("main: local storage", main.get("stored"), "kept")
    check("compose-x: add_account", compose.get("addAccount"), {"rejected": "Command add_account not allowed by ACL"})
    for key in ("drag", "openFile", "badge", "notificationGranted"):
        got = compose.get(key, {}).get("rejected", "")
        check(f"compose-x: {key} refused", bool(re.fullmatch(r"Command \S+ not allowed by ACL", got)), True)

    again, _ = run_client(root, "page_restart.js")
    after = again.get("main", {}).get("result", {})
    check("local storage after a restart", after.get("stored"), "kept")
    check("the close handler ran before the window closed", after.get("closed"), "after the handler")

    # Printing: each print window prints its page to a PDF file in place of
    # the dialog (nothing can answer a dialog here), then reloads its page.
    pdfs = os.path.join(root, "printed")
    os.makedirs(pdfs)
    printed, log = run_client(root, "print_checks.js", extra={"OSTREL_SHELL_TEST_PRINT": pdfs}, limit=120)
    out = printed.get("main", {}).get("result", {})
    check("print: first print_document", out.get("first"), {"ok": None})
    check("print: second print_document", out.get("second"), {"ok": None})
    labels = re.findall(r"window (print-[0-9a-f]{32}) opened on ovelta-print://localhost/([0-9a-f]{32})", log)
    check("print: two print windows, each page named by its id", [lab[6:] == doc for lab, doc in labels], [True, True])
    if len(labels) == 2:
        one, two = labels[0][0], labels[1][0]
        check("print: the first window destroyed", f"window {one} closed" in log, True)
        check("print: the dialog asked for once for the second window",
              log.count(f"print dialog requested for {two}"), 1)
        check("print: reloaded after printing", log.count(f"page load of {two} finished") >= 2, True)
        check("print: not the first window's dialog as well", log.count(f"print dialog requested for {one}") <= 1, True)
        pdf = os.path.join(pdfs, two + ".pdf")
        text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True).stdout \
            if os.path.exists(pdf) else ""
        check("print: the document's text in the PDF", "Quarterly minutes for printing" in text, True)
        check("print: the script did not run", ("No script here" in text, "SCRIPT RAN" in text), (True, False))
    # The refresh to another page, if the sandboxed page starts it at all, is
    # refused, and the log names only the scheme of where it would have gone.
    blocked = re.findall(r"blocked navigation of a print window to (\S*)", log)
    check("print: refused navigations named by scheme only", sorted(set(blocked)) in ([], ["https"]), True)
    check("print: the refused address never logged", "example.invalid" in log, False)

    # Without a display the build of the application fails before the loop.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update({"HOME": os.path.join(root, "home"), "XDG_DATA_HOME": os.path.join(root, "data")})
    done = subprocess.run([CLIENT], env=env, capture_output=True, text=True, timeout=20)
    check("status without a display", done.returncode, 101)
    check("message without a display", done.stderr.strip().splitlines()[-1:],
          ["error while running Ostrel Mail: cannot open display (none)"])

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("shell end-to-end: all checks passed")
