#!/usr/bin/env python3
"""Shift+New mail to a usable compose window, timed from the pages' side: a
signed-in client started under Xvfb through WebKitWebDriver (as the
end-to-end test starts it) shows its inbox and one open message, then the
main page takes a Shift+click on New mail and the new window's page says when
its message body takes typing, two animation frames later (goal under 416 ms).

Both ends are read on the pages' own clocks (performance.timeOrigin +
performance.now(), the same wall clock in both processes), so the driver's
round trips are not in the figure. The compose window's page also gives its
steps: when its navigation started, its document arrived, its entry script
had run (DOMContentLoaded) and it had loaded. The processor time its web
process has taken by then (user and system, read from /proc) is given beside
the times: a machine busy with other work lengthens the times far more than
it. Each launch opens one compose window, after an ordinary message or after a
1.5 MB text message in the reading pane.

  bench/bench_compose_window.py [CLIENT...]   CLIENT defaults to build/rel/app/ostrel-mail
Several clients (a baseline and a change) are measured in interleaved runs;
with two, the ratios of the second's medians to the first's are printed too.
OSTREL_BENCH_RUNS (default 5) and OSTREL_BENCH_MESSAGES (default 200) change
the runs and the inbox."""

import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_launch as bl  # noqa: E402
import client_bench as cb  # noqa: E402
from webdriver import wait_for  # noqa: E402

# In the main page: the Shift+click on New mail; the click's time on the wall clock.
CLICK = """const done = arguments[0];
const button = document.querySelector("button[aria-label='New mail'], button[aria-label='رسالة جديدة']");
if (!button) { done({ error: "no New mail button" }); return; }
const at = performance.timeOrigin + performance.now();
button.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, shiftKey: true }));
done({ at });"""

# In the compose window's page: two frames after its message body takes typing,
# that time and the page's own steps, all on the wall clock.
USABLE = """const done = arguments[0];
const tick = () => {
  const box = document.querySelector("[data-compose-form] [role=textbox][contenteditable=true]");
  if (!box) { requestAnimationFrame(tick); return; }
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const nav = performance.getEntriesByType("navigation")[0];
    const origin = performance.timeOrigin;
    done({
      usable: origin + performance.now(),
      started: origin,
      document: nav ? origin + nav.responseEnd : null,
      script: nav && nav.domContentLoadedEventEnd > 0 ? origin + nav.domContentLoadedEventEnd : null,
      loaded: nav && nav.loadEventEnd > 0 ? origin + nav.loadEventEnd : null,
    });
  }));
};
tick();"""

CASES = {
    "ordinary": lambda count: (f"Quarterly report {count}", bl.ORDINARY_MARK.format(n=count)),
    "large": lambda count: (cb.LARGE_SUBJECT, cb.LARGE_MARK),
}


def web_processes(launched):
    """The client's web processes."""
    out = set()
    for pid in launched.client_pids():
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    out.add(pid)
        except OSError:
            pass
    return out


def cpu_seconds(pid):
    """The user and system time a process has run so far."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def compose_from_page(launched):
    """Milliseconds from the click to each of the compose page's steps, and the
    processor time the compose window's web process took to get there, which
    a busy machine changes far less than the times."""
    driver = launched.driver
    before = web_processes(launched)
    main = driver.call("GET", "/window/handles")
    clicked = driver.call("POST", "/execute/async", {"script": CLICK, "args": []}, timeout=30)
    if not isinstance(clicked, dict) or "at" not in clicked:
        raise RuntimeError(f"the click: {clicked!r}")
    handle = wait_for("the compose window", lambda: [h for h in driver.call("GET", "/window/handles") if h not in main],
                      timeout=30, interval=0.005)[0]
    driver.call("POST", "/window", {"handle": handle})
    got = driver.call("POST", "/execute/async", {"script": USABLE, "args": []}, timeout=60)
    new = web_processes(launched) - before
    driver.call("POST", "/window", {"handle": main[0]})
    if not isinstance(got, dict) or "usable" not in got:
        raise RuntimeError(f"the compose window: {got!r}")
    steps = {k: (v - clicked["at"]) / 1000.0 if v is not None else None for k, v in got.items()}
    steps["cpu"] = cpu_seconds(max(new)) if len(new) == 1 else None
    return steps


def measure(client, peers, log, count, case):
    signed_in = cb.SignedIn(peers)
    launched = cb.Launched(client, signed_in, log)
    try:
        bl.open_message(launched.driver, *CASES[case](count))
        return compose_from_page(launched)
    finally:
        launched.close()
        signed_in.remove()


def main():
    clients = [os.path.abspath(a) for a in sys.argv[1:]] or [cb.client_path(sys.argv)]
    runs = int(os.environ.get("OSTREL_BENCH_RUNS", "5"))
    count = int(os.environ.get("OSTREL_BENCH_MESSAGES", "200"))
    figures = {(c, case): {} for c in clients for case in CASES}
    with cb.bench_run("ostrel-bench-compose-") as (peers, logs):
        peers.seed_inbox(count, large=True)
        for i in range(runs + 1):  # the first round warms the disk cache and is not counted
            for case in CASES:
                for n, client in enumerate(clients):
                    got = measure(client, peers, os.path.join(logs, f"run-{i}-{case}-{n}.log"), count, case)
                    steps = ", ".join(f"{k} {v * 1000:.0f} ms" for k, v in got.items() if v is not None)
                    print(f"run {i} {case} {client}: {steps}{'' if i else ' (warm-up, not counted)'}", flush=True)
                    if i > 0:
                        for k, v in got.items():
                            figures[(client, case)].setdefault(k, []).append(v)
        for (client, case), f in figures.items():
            print(f"== {client}, after the {case} message")
            print(bl.summary("Shift+New mail to a usable compose window", f["usable"], "ms"))
            for key, what in (("started", "its page's navigation started"), ("document", "its document in"),
                              ("script", "its entry script run"), ("loaded", "its page loaded")):
                print(bl.summary("  to " + what, f.get(key, []), "ms"))
            print(bl.summary("  processor time of its web process to a usable window", [v for v in f.get("cpu", []) if v is not None], "ms"))
        if len(clients) == 2:
            print("== the second client against the first, ratio of medians of the usable window (and of the processor time)")
            for case in CASES:
                b, c = (figures[(client, case)].get("usable", []) for client in clients)
                bc, cc = ([v for v in figures[(client, case)].get("cpu", []) if v is not None] for client in clients)
                if b and c:
                    cpu = f" ({statistics.median(cc) / statistics.median(bc):.2f}x)" if bc and cc else ""
                    print(f"  after the {case} message: {statistics.median(c) / statistics.median(b):.2f}x{cpu}")


if __name__ == "__main__":
    main()
