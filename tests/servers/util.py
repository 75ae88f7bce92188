#!/usr/bin/env python3
"""Small helpers of scripts/test-servers.

  util.py ports N                      print N distinct free TCP ports on 127.0.0.1
  util.py wait SECONDS NAME:PORT:PID...
                                       wait until every PORT on 127.0.0.1 accepts a
                                       connection; exit 3 as soon as the process PID
                                       of a server that is not up yet has gone (a port
                                       taken meanwhile, say), 4 after SECONDS
  util.py stop SECONDS FILE...         end the servers noted in the FILEs ("pid start-time
                                       leader" lines written by scripts/test-servers):
                                       each whole session a noted server leads, else the
                                       process itself; TERM first, KILL after SECONDS
"""

import os
import signal
import socket
import sys
import time


def free_ports(count):
    # Every socket stays open until all ports are chosen, so the ports differ; the
    # caller retries the whole start when another process takes one meanwhile.
    socks = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            socks.append(s)
        return [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state not in ("Z", "X")
    except OSError:
        return False


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def wait(seconds, specs):
    pending = []
    for spec in specs:
        name, port, pid = spec.split(":")
        pending.append((name, int(port), int(pid)))
    deadline = time.monotonic() + seconds
    while pending:
        still = []
        for name, port, pid in pending:
            if accepts(port):
                continue
            if not alive(pid):
                print("%s (process %d) ended before it accepted connections on port %d"
                      % (name, pid, port), file=sys.stderr)
                sys.exit(3)
            still.append((name, port, pid))
        pending = still
        if not pending:
            break
        if time.monotonic() > deadline:
            print("not accepting connections after %g s: %s" % (seconds, ", ".join(
                "%s (port %d)" % (n, p) for n, p, _ in pending)), file=sys.stderr)
            sys.exit(4)
        time.sleep(0.05)


def stat_fields(pid):
    """(state, session id, start time) of a live process, or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            rest = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    # After the command name: state ppid pgrp session tty tpgid flags minflt
    # cminflt majflt cmajflt utime stime cutime cstime priority nice threads
    # itrealvalue starttime (proc(5)).
    return rest[0], int(rest[3]), int(rest[19])


def targets(records):
    """Live processes that belong to the noted servers. A noted pid counts only
    while its start time is the noted one (the pid may have been reused since);
    a noted session leader's session is ours even after the leader is gone."""
    sessions, singles = set(), set()
    for pid, start, leader in records:
        fields = stat_fields(pid)
        if fields is not None and fields[2] != start:
            continue
        if leader:
            sessions.add(pid)
        elif fields is not None:
            singles.add(pid)
    found = set()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        fields = stat_fields(int(name))
        if fields is None or fields[0] in ("Z", "X"):
            continue
        if fields[1] in sessions or int(name) in singles:
            found.add(int(name))
    found.discard(os.getpid())
    return found


def stop(seconds, files):
    records = []
    for path in files:
        try:
            with open(path) as f:
                pid, start, leader = (int(x) for x in f.read().split())
            records.append((pid, start, leader))
        except (OSError, ValueError):
            continue
    for sig, wait_for in ((signal.SIGTERM, seconds), (signal.SIGKILL, 2.0)):
        procs = targets(records)
        if not procs:
            return
        for pid in procs:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        deadline = time.monotonic() + wait_for
        while time.monotonic() < deadline and targets(records):
            time.sleep(0.05)
    left = targets(records)
    if left:
        sys.exit("stop: processes still running: %s" % " ".join(map(str, sorted(left))))


def main(argv):
    if len(argv) >= 2 and argv[0] == "ports":
        print(" ".join(str(p) for p in free_ports(int(argv[1]))))
    elif len(argv) >= 2 and argv[0] == "wait":
        wait(float(argv[1]), argv[2:])
    elif len(argv) >= 2 and argv[0] == "stop":
        stop(float(argv[1]), argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
