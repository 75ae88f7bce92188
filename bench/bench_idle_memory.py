#!/usr/bin/env python3
"""Idle memory: a signed-in client under Xvfb (started through
WebKitWebDriver as the end-to-end test starts it) shows a 1,000-message inbox
and then sits idle; RSS and PSS of each of its processes (the client, its web
and network processes) and their sum, read from /proc/PID/smaps_rollup; and
how much of it is the software GL driver's LLVM library, which the engine
loads into the client and its web process although they draw without GL
(from /proc/PID/smaps).

  bench/bench_idle_memory.py [CLIENT]   CLIENT defaults to build/rel/app/ostrel-mail
OSTREL_BENCH_IDLE_SECONDS (default 60) and OSTREL_BENCH_MESSAGES (default
1000) change the wait and the inbox. Goal: below 423.2 MiB RSS / 158.3 MiB PSS."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_bench as cb  # noqa: E402


def rollup(pid):
    """(Rss, Pss) in KiB, or None when the process is gone."""
    out = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Rss", "Pss"):
                    out[key] = int(rest.split()[0])
    except OSError:
        return None
    return out.get("Rss", 0), out.get("Pss", 0)


def mapped(pid, name):
    """(Rss, Pss) in KiB of the mappings of files whose name holds `name`."""
    rss = pss = 0
    inside = False
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                fields = line.split()
                if fields and "-" in fields[0] and len(fields) >= 5 and ":" in fields[3]:
                    inside = len(fields) > 5 and name in fields[5]
                elif inside and fields[0] == "Rss:":
                    rss += int(fields[1])
                elif inside and fields[0] == "Pss:":
                    pss += int(fields[1])
    except OSError:
        pass
    return rss, pss


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def main():
    client = cb.client_path(sys.argv)
    idle = float(os.environ.get("OSTREL_BENCH_IDLE_SECONDS", "60"))
    count = int(os.environ.get("OSTREL_BENCH_MESSAGES", "1000"))
    with cb.bench_run("ostrel-bench-memory-") as (peers, logs):
        peers.seed_inbox(count)
        signed_in = cb.SignedIn(peers)
        launched = cb.Launched(client, signed_in, os.path.join(logs, "client.log"))
        try:
            print(f"inbox shown after {launched.seconds:.3f} s; idle for {idle:.0f} s", flush=True)
            time.sleep(idle)
            total_rss = total_pss = llvm_rss = llvm_pss = 0
            for pid in sorted(launched.client_pids()):
                r = rollup(pid)
                if r is None:
                    continue
                total_rss += r[0]
                total_pss += r[1]
                llvm = mapped(pid, "libLLVM")
                llvm_rss += llvm[0]
                llvm_pss += llvm[1]
                print(f"  {pid:>7} {comm(pid):<24} RSS {r[0] / 1024:7.1f} MiB  PSS {r[1] / 1024:7.1f} MiB")
            print(f"all processes: RSS {total_rss / 1024:.1f} MiB, PSS {total_pss / 1024:.1f} MiB")
            print(f"  of which libLLVM: RSS {llvm_rss / 1024:.1f} MiB, PSS {llvm_pss / 1024:.1f} MiB")
        finally:
            launched.close()
            signed_in.remove()


if __name__ == "__main__":
    main()
