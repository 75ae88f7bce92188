#!/usr/bin/env python3
"""Launch to inbox: a signed-in client started under Xvfb through
WebKitWebDriver (as the end-to-end test starts it) until the first rows of a
1,000-message inbox are in the page. Medians of repeated launches; the launch
steps the client logs (window shown, page load, first command and answer,
first rows) of the last run are printed beside them.

  bench/bench_launch.py [CLIENT]      CLIENT defaults to build/rel/app/ostrel-mail
OSTREL_BENCH_RUNS (default 7) and OSTREL_BENCH_MESSAGES (default 1000) change
the runs and the inbox. Goal: under 1 s."""

import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_bench as cb  # noqa: E402


def main():
    client = cb.client_path(sys.argv)
    runs = int(os.environ.get("OSTREL_BENCH_RUNS", "7"))
    count = int(os.environ.get("OSTREL_BENCH_MESSAGES", "1000"))
    peers = cb.Peers()
    logs = tempfile.mkdtemp(prefix="ostrel-bench-launch-")
    try:
        peers.seed_inbox(count)
        times, steps = [], []
        for i in range(runs + 1):  # the first run warms the disk cache and is not counted
            signed_in = cb.SignedIn(peers)
            log = os.path.join(logs, f"run-{i}.log")
            launched = cb.Launched(client, signed_in, log)
            launched.close()
            signed_in.remove()
            if i > 0:
                times.append(launched.seconds)
                steps = cb.launch_steps(log)
            print(f"run {i}: {launched.seconds:.3f} s{'' if i else ' (warm-up, not counted)'}", flush=True)
        print(f"launch to inbox ({count} messages): median {statistics.median(times):.3f} s, "
              f"min {min(times):.3f} s, max {max(times):.3f} s over {len(times)} runs")
        print("steps of the last run:")
        for s in steps:
            print("  " + s)
    finally:
        peers.stop()


if __name__ == "__main__":
    main()
