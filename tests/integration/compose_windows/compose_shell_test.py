#!/usr/bin/env python3
"""End-to-end test of the compose windows: the real client on a virtual
display with a window manager, driven by compose_page.js (run in every window
by the client's test hook) and watched and moved from the X side by this
program. Usage: compose_shell_test.py CLIENT TEST_DIR"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time

from Xlib import X, display, protocol

CLIENT, HERE = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
from client_env import client_env  # noqa: E402
from x_display import Display, end_processes_of, stop_process  # noqa: E402
SCREEN = (1920, 1080)
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def wait_until(what, test, limit=180.0):
    # The limit is for a state that never comes: a sanitized client on a
    # machine whose every core is busy can take most of a minute to show a window.
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.02)
    raise TimeoutError(f"timed out waiting for {what}")


class XSide:
    def __init__(self, name):
        self.d = display.Display(name)
        self.root = self.d.screen().root
        self.atom = lambda n: self.d.intern_atom(n)

    def prop(self, win, name, kind=X.AnyPropertyType):
        try:
            p = win.get_full_property(self.atom(name), kind)
        except Exception:
            return None  # the window is gone
        return p.value if p else None

    def wm_ready(self):
        return self.prop(self.root, "_NET_SUPPORTING_WM_CHECK") is not None

    def clients(self):
        """The managed top-level windows, in the order they were mapped."""
        ids = self.prop(self.root, "_NET_CLIENT_LIST") or []
        return [self.d.create_resource_object("window", i) for i in ids]

    def title(self, win):
        v = self.prop(win, "_NET_WM_NAME")
        return v.decode() if isinstance(v, bytes) else None

    def inner(self, win):
        """The client area's position on screen and its size."""
        g = win.get_geometry()
        t = win.translate_coords(self.root, 0, 0)
        return (-t.x, -t.y, g.width, g.height)

    def frame(self, win):
        v = self.prop(win, "_NET_FRAME_EXTENTS")
        return tuple(v) if v is not None else None  # left, right, top, bottom

    def iconic(self, win):
        v = self.prop(win, "WM_STATE")
        return v is not None and v[0] == 3

    def hidden(self, win):
        return self.atom("_NET_WM_STATE_HIDDEN") in (self.prop(win, "_NET_WM_STATE") or [])

    def active(self):
        v = self.prop(self.root, "_NET_ACTIVE_WINDOW")
        return v[0] if v else None

    def send_root(self, win, kind, data):
        event = protocol.event.ClientMessage(window=win, client_type=self.atom(kind), data=(32, data))
        self.root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.d.flush()

    def watch(self, win):
        """From now on, the window's map and unmap events are kept."""
        self.kept = []
        win.change_attributes(event_mask=X.StructureNotifyMask)
        self.d.flush()

    def events(self, win):
        """The kinds of the map and unmap events of the watched window so far."""
        while self.d.pending_events():
            e = self.d.next_event()
            if e.type in (X.MapNotify, X.UnmapNotify) and e.window.id == win.id:
                self.kept.append(e.type)
        return self.kept

    def minimise(self, win):
        # As a pager asks for it: WM_CHANGE_STATE with IconicState.
        self.send_root(win, "WM_CHANGE_STATE", [3, 0, 0, 0, 0])

    def resize(self, win, width, height):
        win.configure(width=width, height=height)
        self.d.flush()


def compose_client_env(root, display_name, recorder):
    env = client_env(root, drop=("DBUS_SESSION_BUS_ADDRESS",))
    data, config = env["XDG_DATA_HOME"], env["XDG_CONFIG_HOME"]
    # The system's default handler is a recorder: what the client opens is
    # written down, and nothing is started. It also writes down the toolkit's
    # GL setting it was started with (the client's own is not for it).
    os.makedirs(os.path.join(data, "applications"), exist_ok=True)
    os.makedirs(config, exist_ok=True)
    script = os.path.join(root, "record-open")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "${{GDK_GL-unset}}" >> "{recorder}.env"\n'
                f'printf "%s\\n" "$1" >> "{recorder}"\n')
    os.chmod(script, 0o755)
    schemes = ["http", "https", "mailto", "tel"]
    with open(os.path.join(data, "applications", "ostrel-test-recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                f"Exec={script} %u\nMimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" +
                "".join(f"x-scheme-handler/{s}=ostrel-test-recorder.desktop\n" for s in schemes))
    env.update({
        "DISPLAY": display_name,
        "OSTREL_SHELL_TEST_SCRIPT": os.path.join(HERE, "compose_page.js"),
        # Refused by the client (plain http to another computer): nothing of
        # the provider service is reached.
        "PEVO_SERVER_URL": "http://192.0.2.1",
    })
    return env


def watch_windows(x, client):
    """The X side's part, while the pages lead; what it saw, by name."""
    seen = {}

    def window(n):
        def find():
            wins = x.clients()
            return wins[n] if len(wins) > n else None
        return wait_until(f"window {n + 1} of the client", find)

    main = window(0)
    a = window(1)
    seen["a first title"] = x.title(a)
    b = window(2)
    seen["b first title"] = x.title(b)
    # Both pages are through their checks when b says so.
    wait_until("b's new title", lambda: x.title(b) == "Second draft ready")
    for name, win in (("a", a), ("b", b)):
        seen[f"{name} inner"] = x.inner(win)
        seen[f"{name} frame"] = x.frame(win)
        hints = win.get_wm_normal_hints()
        seen[f"{name} least size"] = (hints.min_width, hints.min_height)

    # Below the least size: the window manager keeps it at the least.
    x.resize(a, 300, 200)
    title = wait_until("a's title after the resize", lambda: (t := x.title(a)) and t.startswith("Resized") and t)
    seen["a title after the resize"] = title
    seen["a size after the resize"] = x.inner(a)[2:]

    # The main window's page restores it as soon as it hears of it, sooner
    # than a look at the window's state could catch: the window's unmap and
    # map events, queued by the X server, show both.
    x.watch(a)
    x.minimise(a)
    wait_until("a minimised", lambda: x.events(a)[:1] == [X.UnmapNotify])
    # The main window's compose_focus brings it back.
    wait_until("a mapped again", lambda: x.events(a)[:2] == [X.UnmapNotify, X.MapNotify])
    wait_until("a restored and active", lambda: not x.iconic(a) and x.active() == a.id)
    seen["a hidden after compose_focus"] = x.hidden(a)
    seen["a on top after compose_focus"] = (x.prop(x.root, "_NET_CLIENT_LIST_STACKING") or [None])[-1] == a.id
    focus = x.d.get_input_focus().focus
    seen["a holds the input focus"] = focus == a or (hasattr(focus, "query_tree") and focus.query_tree().parent == a)

    # The turn goes back to the main window.
    x.resize(main, 1300, 850)
    wait_until("the compose windows closed", lambda: len(x.clients()) == 1 or client.poll() is not None)
    return seen


with tempfile.TemporaryDirectory(prefix="ostrel-compose-shell-test-") as root:
    recorder = os.path.join(root, "opened.txt")
    screen = Display(screen=f"{SCREEN[0]}x{SCREEN[1]}x24", window_manager=True,
                     wm_env=dict(os.environ, HOME=os.path.join(root, "home"),
                                 XDG_CONFIG_HOME=os.path.join(root, "wm-config")))
    display_name = screen.name
    client = None
    try:
        x = XSide(display_name)
        wait_until("the window manager", x.wm_ready)
        out_path = os.path.join(root, "client.out")
        with open(out_path, "w") as out_file:
            env = compose_client_env(root, display_name, recorder)
            client = subprocess.Popen([CLIENT], env=env,
                                      stdout=out_file, stderr=subprocess.STDOUT, text=True)
            try:
                seen = watch_windows(x, client)
                status = client.wait(timeout=120)
            except (TimeoutError, subprocess.TimeoutExpired) as e:
                client.kill()
                client.wait()
                sys.stdout.write(open(out_path).read()[-6000:])
                sys.exit(f"compose windows end-to-end: {e}")
    finally:
        if client:
            stop_process(client, grace=5)
        screen.stop()
        # The web processes write their caches under root until they end.
        end_processes_of(root)

    output = open(out_path).read()
    results = {}
    for line in output.splitlines():
        if line.startswith("{"):
            record = json.loads(line)
            results[record["window"]] = record
    # The recorder runs beside the client: give it a moment to write.
    try:
        wait_until("the recorded address",
                   lambda: os.path.exists(recorder) and open(recorder).read().endswith("\n"), limit=5)
    except TimeoutError:
        pass
    opened = open(recorder).read().splitlines() if os.path.exists(recorder) else []
    opened_with = open(recorder + ".env").read().splitlines() if os.path.exists(recorder + ".env") else []

if sorted(results) != ["compose-a", "compose-b", "main"] or status != 0:
    sys.stdout.write(output[-6000:])
    sys.exit(f"the client ended with status {status} and results from {sorted(results)}")
for label, record in results.items():
    if not record["ok"]:
        sys.exit(f"{label}: the page script failed: {record['result']}")

acl = lambda name: {"rejected": f"Command {name} not allowed by ACL"}
main = results["main"]["result"]
check("main: compose_take", main["takeFromMain"],
      {"rejected": {"code": "forbidden", "message": "Only a message window can do this"}})
check("main: compose_notify", main["notifyFromMain"],
      {"rejected": {"code": "forbidden", "message": "Only a message window can do this"}})
for key in ("openA", "openAAgain", "openB", "focusA", "requestClose"):
    check(f"main: {key}", main[key], {"ok": None})
check("main: compose_focus after the close", main["focusClosed"],
      {"rejected": {"code": "notFound", "message": "The message window is not open"}})
check("main: an address opened from the main window", main["openUrl"], {})  # resolves with nothing
check("opened by the default handler", opened, ["https://example.invalid/from-main"])
check("the default handler started with the session's GL setting", opened_with, [env.get("GDK_GL", "unset")])
check("a's report", main["readyA"], {"id": "a", "event": {"alpha": [[900, 760]], "step": "ready", "zeta": 1}})
check("a's report, keys in the order they arrived", main["readyAKeys"], [["id", "event"], ["alpha", "step", "zeta"]])
check("a came back with the focus", main["shownA"], {"id": "a", "event": {"step": "shown", "focused": True}})
# Each compose window got its close request and closed, and the main window
# heard of the close once. The window runs the interface's own close guard
# beside this page's listener, and both answer the same request: the guard has
# nothing to save in a window without a message and closes it at once, while
# this page's listener first reports the request. The two commands run side by
# side, so the report may come before the close, after it, or not at all;
# nothing orders them. (That a window's own report goes out before its close
# is the interface's rule, checked in its end-to-end test of message windows.)
events = [(n, p) for n, p in main["events"]]
for cid in ("a", "b"):
    check(f"{cid}: compose-closed once", events.count(("compose-closed", cid)), 1)

for cid, state in (("a", "state of a"), ("b", "state of b")):
    r = results[f"compose-{cid}"]["result"]
    other = "b" if cid == "a" else "a"
    check(f"{cid}: inner size from the page", r["size"], [900, 760])
    # The window's page is the interface, whose own start also takes its
    # message (after listing the accounts); this script runs once the page
    # has loaded, so on a slow machine the interface can take it first. The
    # message is handed over once either way: to this script, or to the
    # interface (whose form arriving in a message window is checked by the
    # interface's end-to-end test of message windows).
    check(f"{cid}: compose_take gives the message, or nothing when the interface took it first",
          r["take"] in ({"ok": state}, {"ok": None}), True)
    check(f"{cid}: compose_take again", r["takeAgain"], {"ok": None})
    check(f"{cid}: compose_take of {other}", r["takeOther"],
          {"rejected": {"code": "forbidden", "message": "A message window can only take its own message"}})
    check(f"{cid}: list_messages", r["listMessages"], acl("list_messages"))
    check(f"{cid}: compose_open", r["composeOpen"], acl("compose_open"))
    check(f"{cid}: compose_focus", r["composeFocus"], acl("compose_focus"))
    check(f"{cid}: smtp_limits passes", r["smtpLimits"],
          {"rejected": {"code": "notFound", "message": "Unknown account"}})
    check(f"{cid}: list_accounts passes", r["listAccounts"], {"ok": []})
    check(f"{cid}: opening an address refused",
          bool(re.fullmatch(r"Command \S+ not allowed by ACL", str(r["openUrl"].get("rejected")))), True)
    check(f"{cid}: listens to compose-close-request", r["closeListen"], {"ok": "function"})
    check(f"{cid}: compose_notify", r["notify"], {"ok": None})
check("b: compose_set_title", results["compose-b"]["result"]["setTitle"], {"ok": None})

# The X side.
check("a: first title", seen["a first title"], "First draft")
check("b: first title", seen["b first title"], "Ostrel Mail")
for cid in ("a", "b"):
    check(f"{cid}: inner size", seen[f"{cid} inner"][2:], (900, 760))
    check(f"{cid}: least size", seen[f"{cid} least size"], (560, 420))
check("a: size after shrinking", seen["a size after the resize"], (560, 420))
check("a: title after shrinking", seen["a title after the resize"], "Resized 560x420")
check("a: not hidden after compose_focus", seen["a hidden after compose_focus"], False)
check("a: input focus after compose_focus", seen["a holds the input focus"], True)
check("a: raised by compose_focus", seen["a on top after compose_focus"], True)
# The first compose window is centred on the screen. The toolkit centres the
# window before the window manager has framed it, and the frame's top-left
# corner goes where the bare window's would have been: off the centre by at
# most the frame's own width and height.
x0, y0, w, h = seen["a inner"]
left, right, top, bottom = seen["a frame"] or (0, 0, 0, 0)
centre = (x0 + w / 2, y0 + h / 2)
slack = (max(left, right) + 1, max(top, bottom) + 1)
centred = all(abs(centre[i] - SCREEN[i] / 2) <= slack[i] for i in (0, 1))
check(f"a: centred (inner {seen['a inner']}, frame {seen['a frame']})", centred, True)
# With one compose window open the next one's top-left corner, its frame
# included, is at (148, 108).
x0, y0, _, _ = seen["b inner"]
left, right, top, bottom = seen["b frame"] or (0, 0, 0, 0)
check(f"b: top-left corner (inner {seen['b inner']}, frame {seen['b frame']})", (x0 - left, y0 - top), (148, 108))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("compose windows end-to-end: all checks passed")
print("seen from the X side:", json.dumps(seen, default=str))
