"""A virtual X display of the test's own, and the end of every process a test
started. Xvfb picks a free display number itself (-displayfd), so any number
of tests can start displays side by side; a number chosen by looking for a
free one first races with the test beside it."""

import os
import signal
import subprocess
import time

SCREEN = "1920x1080x24"


class Display:
    """Xvfb on a free display number, with openbox on it when asked. `name`
    is the DISPLAY value; stop() ends both and waits for them."""

    def __init__(self, screen=SCREEN, window_manager=False, wm_env=None):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_end)
        number = b""
        try:
            while not number.endswith(b"\n"):
                chunk = os.read(read_end, 16)
                if not chunk:
                    self.server.wait()
                    raise RuntimeError(f"Xvfb did not start (status {self.server.returncode})")
                number += chunk
        finally:
            os.close(read_end)
        self.name = ":" + number.decode().strip()
        self.wm = None
        if window_manager:
            env = dict(wm_env if wm_env is not None else os.environ, DISPLAY=self.name)
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True)

    def stop(self):
        for p in (self.wm, self.server):
            if p is not None:
                stop_process(p)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def stop_process(p, grace=20):
    """TERM, then KILL after `grace` seconds; always waits for the process."""
    if p.poll() is not None:
        return
    try:
        p.terminate()
        p.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def _pids_with(marker):
    """Processes whose environment holds `marker` (bytes), other than this one.
    A zombie's environment reads as empty, so an ended process is not counted."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker in f.read():
                    found.append(int(entry))
        except OSError:
            pass  # gone meanwhile, or not ours to read
    return found


def end_processes_of(root, grace=30):
    """Waits until no process runs with a per-user folder under `root` (the
    client, its web processes, a driver started with that environment), so
    `root` can be removed or used again with nothing still writing into it.
    They are first given `grace` seconds to end by themselves: the client's
    network process writes the page's local storage to disk when the client
    has gone. A process still there then gets TERM, and KILL `grace` seconds
    after that."""
    marker = ("=" + os.path.abspath(root) + "/").encode()
    start = time.monotonic()
    while True:
        pids = _pids_with(marker)
        if not pids:
            return
        waited = time.monotonic() - start
        if waited > 3 * grace:
            raise RuntimeError(f"processes {pids} outlived SIGKILL")
        if waited > grace:
            sig = signal.SIGKILL if waited > 2 * grace else signal.SIGTERM
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
        time.sleep(0.05)
