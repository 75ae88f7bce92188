#!/usr/bin/env python3
"""Reading large vCard files in the client's own web view: the interface's
reader, bundled with the files of bench/ui/vcard_files.ts, runs in the page of
the client started under Xvfb through WebKitWebDriver, so the figure is the
engine's and not Node's. Each file is 5 MB: vCard 2.1 with quoted-printable
soft breaks, and vCard 3.0 folded lines. The reader of the revision before
the linear one runs beside it as the baseline, in the same page and
interleaved run by run; since it is quadratic on soft breaks, its soft-break
file is smaller (OSTREL_BENCH_BASELINE_MB, default 1).

  bench/bench_vcard_webview.py [CLIENT]    CLIENT defaults to build/rel/app/ostrel-mail
OSTREL_BENCH_RUNS (default 5) and OSTREL_BENCH_MB (default 5) change the runs
and the size; OSTREL_BENCH_BASELINE names the baseline's revision (default the
one before the linear reader). Goal: each 5 MB file read under 0.5 s."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_bench as cb  # noqa: E402
from client_env import client_env  # noqa: E402
import e2e_run  # noqa: E402

BASELINE = os.environ.get("OSTREL_BENCH_BASELINE", "1debbcf^")


def bundle(work):
    baseline = os.path.join(work, "baseline-vcard.ts")
    with open(baseline, "wb") as f:
        f.write(subprocess.run(["git", "-C", cb.ROOT, "show", f"{BASELINE}:ui/src/people/vcard.ts"],
                               check=True, capture_output=True).stdout)
    out = os.path.join(work, "vcard-page.js")
    subprocess.run(["node", os.path.join(cb.ROOT, "bench", "ui", "bundle_vcard_page.mjs"), out, baseline], check=True)
    with open(out, encoding="utf-8") as f:
        return f.read()


def main():
    client = cb.client_path(sys.argv)
    runs = int(os.environ.get("OSTREL_BENCH_RUNS", "5"))
    mb = float(os.environ.get("OSTREL_BENCH_MB", "5"))
    baseline_mb = float(os.environ.get("OSTREL_BENCH_BASELINE_MB", "1"))
    work = tempfile.mkdtemp(prefix="ostrel-bench-vcard-")
    try:
        script = bundle(work)
        cases = [("current", "softBreaks", mb), ("current", "folded", mb),
                 ("baseline", "softBreaks", baseline_mb), ("baseline", "folded", mb)]
        times = {c: [] for c in cases}
        with e2e_run.client_session(client, work, client_env(os.path.join(work, "client")), "driver-and-client.log",
                                    root=os.path.join(work, "client")) as d:
            d.find("the client's page", css="body", timeout=60)
            # the quadratic baseline may take long
            d.call("POST", "/timeouts", {"script": 600_000})
            d.run(script)
            sizes = {c: d.run("return __vcardBench.size(arguments[0], arguments[1])", c[1], c[2]) for c in cases}
            for r in range(runs + 1):  # the first round warms the engine and is not counted
                for c in cases:
                    ms = d.call("POST", "/execute/sync", {"script": "return __vcardBench.readOnce(...arguments)", "args": list(c)},
                                timeout=700)
                    if r > 0:
                        times[c].append(ms / 1000)
                print(f"round {r}: " + ", ".join(f"{c[0]} {c[1]} {times[c][-1] if r else 0:.3f} s" for c in cases)
                      + ("" if r else " (warm-up, not counted)"), flush=True)
        for c in cases:
            t = times[c]
            print(f"{c[0]:8} {c[1]:10} {sizes[c] / 1024 / 1024:.1f} MB: median {statistics.median(t):.3f} s, "
                  f"min {min(t):.3f} s, max {max(t):.3f} s over {len(t)} runs")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
