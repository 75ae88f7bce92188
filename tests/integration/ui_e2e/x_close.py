"""Closes the client's main window the way a window manager does when the
user presses its close button: a WM_DELETE_WINDOW message to the window. The
driver's own window close skips the application's close request, so a test
of what happens on quitting goes this way instead.

Imported by a test: close_client_window(driver_pid, client) finds the client
under the driver, takes its display from its environment and runs this file
with Debian's python3 (the X library is Debian's python3-xlib)."""

import os
import subprocess
import sys

SYSTEM_PYTHON = "/usr/bin/python3"


def _children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The parent is the second field after the command's parentheses.
        if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
            found.append(int(entry))
    return found


def _client_under(pid, client):
    real = os.path.realpath(client)
    todo = [pid]
    while todo:
        p = todo.pop()
        try:
            if os.path.realpath(f"/proc/{p}/exe") == real:
                return p
        except OSError:
            pass
        todo += _children(p)
    return None


def close_client_window(driver_pid, client):
    """Asks the client's visible window to close; the client's pid, or None
    when no client runs under the driver."""
    pid = _client_under(driver_pid, client)
    if pid is None:
        return None
    with open(f"/proc/{pid}/environ", "rb") as f:
        env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
    x_env = {k: env[k.encode()].decode() for k in ("DISPLAY", "XAUTHORITY") if k.encode() in env}
    subprocess.run([SYSTEM_PYTHON, os.path.abspath(__file__)], env={**os.environ, **x_env}, check=True, timeout=30)
    return pid


def _send_delete():
    from Xlib import X, display, protocol
    d = display.Display()
    root = d.screen().root
    protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
    sent = 0
    for win in root.query_tree().children:
        try:
            if win.get_attributes().map_state != X.IsViewable:
                continue
            if delete not in (win.get_wm_protocols() or []):
                continue
        except Exception:
            continue
        event = protocol.event.ClientMessage(window=win, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        win.send_event(event)
        sent += 1
    d.flush()
    if sent != 1:
        sys.exit(f"expected one window to close, found {sent}")


if __name__ == "__main__":
    _send_delete()
