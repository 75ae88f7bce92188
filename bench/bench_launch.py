#!/usr/bin/env python3
"""Launch to inbox, and the reading and compose windows after it: a
signed-in client started under Xvfb through WebKitWebDriver (as the
end-to-end test starts it).

Each run measures, in the real engine:
  - launch: from the session request to the first rows of a 1,000-message
    inbox in the page (goal under 850 ms); the client's own launch steps give
    the time from the first page's answer to the rows painted;
  - an ordinary message: from the click on its row to its body painted in
    the reading pane (goal 0.3 s);
  - a 1.5 MB text message: the same (goal 1 s);
  - Shift+New mail: from the click to the compose window's form able to take
    typing, painted (goal 1 s; bench_compose_window.py times it from the
    pages' side against its goal).
"Painted" is two animation frames after the page holds what is measured.
Medians of repeated launches; the launch steps of the last run are printed.

  bench/bench_launch.py [CLIENT...]   CLIENT defaults to build/rel/app/ostrel-mail
Several clients (a baseline and a change) are measured in interleaved runs;
with two, the ratios of the second's medians to the first's are printed too.
OSTREL_BENCH_RUNS (default 7) and OSTREL_BENCH_MESSAGES (default 1000) change
the runs and the inbox."""

import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_bench as cb  # noqa: E402
from webdriver import ELEMENT, wait_for  # noqa: E402

ORDINARY_MARK = "this is message {n} of the benchmark inbox"

# From the click on the row whose text holds arguments[0] to two frames after
# the reading pane's body frame holds arguments[1]; milliseconds of the page's clock.
OPEN_MESSAGE = """const [subject, mark, done] = arguments;
const row = [...document.querySelectorAll("div[role='listitem']")].find((r) => r.textContent.includes(subject));
if (!row) { done({ error: "no row " + subject }); return; }
row.scrollIntoView({ block: "nearest" });
const start = performance.now();
row.click();
let framed = null;
const tick = () => {
  const frame = [...document.querySelectorAll("[data-reading-pane] iframe")].find((f) => f.title === subject);
  if (frame && framed === null) framed = performance.now() - start;
  const body = frame && frame.contentDocument && frame.contentDocument.body;
  if (body && body.firstChild && body.textContent.includes(mark)) {
    const loaded = performance.now() - start;
    requestAnimationFrame(() => requestAnimationFrame(() => done({ ms: performance.now() - start, framed, loaded })));
  } else if (performance.now() - start > 60000) {
    done({ error: "the body never came" });
  } else {
    requestAnimationFrame(tick);
  }
};
requestAnimationFrame(tick);"""

# In the new compose window: waits until its message body takes typing, then two frames.
FORM_READY = """const done = arguments[0];
const tick = () => {
  const box = document.querySelector("[data-compose-form] [role=textbox][contenteditable=true]");
  if (box) requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
  else requestAnimationFrame(tick);
};
tick();"""

SHIFT_CLICK = ("arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, shiftKey: true}))")


def open_message(driver, subject, mark):
    got = driver.call("POST", "/execute/async", {"script": OPEN_MESSAGE, "args": [subject, mark]}, timeout=90)
    if not isinstance(got, dict) or "ms" not in got:
        raise RuntimeError(f"opening {subject}: {got!r}")
    print(f"  {subject}: frame in the page at {got['framed']:.0f} ms, its body loaded at {got['loaded']:.0f} ms, "
          f"painted at {got['ms']:.0f} ms", flush=True)
    return got["ms"] / 1000.0


def compose_window(driver):
    """Seconds from Shift+click on New mail to the compose window usable, and to
    its window being there for the driver (the web view made, its page not yet)."""
    main = driver.call("GET", "/window/handles")
    # The interface starts in Arabic, the language of a new installation.
    new_mail = driver.find("New mail", xpath="//button[@aria-label='New mail' or @aria-label='رسالة جديدة']")
    start = time.monotonic()
    driver.run(SHIFT_CLICK, {ELEMENT: new_mail})
    handle = wait_for("the compose window", lambda: [h for h in driver.call("GET", "/window/handles") if h not in main],
                      timeout=30, interval=0.005)[0]
    appeared = time.monotonic() - start
    driver.call("POST", "/window", {"handle": handle})
    driver.call("POST", "/execute/async", {"script": FORM_READY, "args": []}, timeout=60)
    seconds = time.monotonic() - start
    driver.call("POST", "/window", {"handle": main[0]})
    print(f"  compose window there at {appeared * 1000:.0f} ms, usable at {seconds * 1000:.0f} ms", flush=True)
    return seconds, appeared


def step_ms(steps, name):
    for s in steps:
        m = re.match(r"(.*) at (\d+) ms$", s)
        if m and m.group(1).startswith(name):
            return int(m.group(2))
    return None


def summary(what, values, unit="s"):
    values = [v for v in values if v is not None]
    if not values:
        return f"{what}: no figures"
    scale, fmt = (1000.0, "{:.0f} ms") if unit == "ms" else (1.0, "{:.3f} s")
    med = statistics.median(values)
    return (f"{what}: median " + fmt.format(med * scale) + ", min " + fmt.format(min(values) * scale)
            + ", max " + fmt.format(max(values) * scale) + f" over {len(values)} runs")


def measure(client, peers, log, count):
    """One launch of client and the three measures after it; (figures, steps)."""
    signed_in = cb.SignedIn(peers)
    launched = cb.Launched(client, signed_in, log)
    try:
        reading = open_message(launched.driver, f"Quarterly report {count}", ORDINARY_MARK.format(n=count))
        large = open_message(launched.driver, cb.LARGE_SUBJECT, cb.LARGE_MARK)
        compose, compose_appeared = compose_window(launched.driver)
    finally:
        launched.close()
        signed_in.remove()
    steps = cb.launch_steps(log)
    answered, rows = step_ms(steps, "first list_messages answered"), step_ms(steps, "first rows shown")
    loaded, command = step_ms(steps, "page load of main finished"), step_ms(steps, "first command")
    return {
        "launch": launched.seconds,
        "answer_to_rows": (rows - answered) / 1000.0 if rows and answered else None,
        "load_to_command": (command - loaded) / 1000.0 if command and loaded else None,
        "ordinary": reading,
        "large": large,
        "compose": compose,
        "compose_appeared": compose_appeared,
    }, steps


def main():
    """With several clients (a baseline and a change), their runs interleave."""
    clients = [os.path.abspath(a) for a in sys.argv[1:]] or [cb.client_path(sys.argv)]
    runs = int(os.environ.get("OSTREL_BENCH_RUNS", "7"))
    count = int(os.environ.get("OSTREL_BENCH_MESSAGES", "1000"))
    figures = {c: {} for c in clients}
    steps = {}
    with cb.bench_run("ostrel-bench-launch-") as (peers, logs):
        peers.seed_inbox(count, large=True)
        for i in range(runs + 1):  # the first round warms the disk cache and is not counted
            for n, client in enumerate(clients):
                got, steps[client] = measure(client, peers, os.path.join(logs, f"run-{i}-{n}.log"), count)
                print(f"run {i} {client}: launch {got['launch']:.3f} s, ordinary message {got['ordinary']:.3f} s, "
                      f"1.5 MB text {got['large']:.3f} s, compose window {got['compose']:.3f} s"
                      f"{'' if i else ' (warm-up, not counted)'}", flush=True)
                if i > 0:
                    for k, v in got.items():
                        figures[client].setdefault(k, []).append(v)
        for client in clients:
            f = figures[client]
            print(f"== {client}")
            print(summary(f"launch to inbox ({count} messages)", f["launch"]))
            print(summary("  first page answered to rows painted", f["answer_to_rows"], "ms"))
            print(summary("  page loaded to first command", f["load_to_command"], "ms"))
            print(summary("ordinary message, click to body painted", f["ordinary"]))
            print(summary("1.5 MB text message, click to body painted", f["large"]))
            print(summary("Shift+New mail to a usable compose window", f["compose"]))
            print(summary("  to the compose window's handle", f["compose_appeared"], "ms"))
            print("launch steps of the last run:")
            for s in steps[client]:
                print("  " + s)
        cb.print_ratios(figures, clients)


if __name__ == "__main__":
    main()
