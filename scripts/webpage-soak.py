#!/usr/bin/python3
"""Soak of the second screen: the page left open with three players and pads running.

Starts the real control server with the test's fake program behind it (three players looping,
a pad fired every two seconds: tests/webpage/webpage_fake_program --loop) and records the
program's longest gap between its 40 ms playback ticks without a page for a while; then opens the
page in headless chromium, signs in with the control token and leaves it open. Every interval it
reads the page's JavaScript heap after a garbage collection, its DOM node and listener counts,
the browser's resident memory (all its processes) and the longest gap between two animation
frames; the program's tick gap keeps coming from the fake program itself.

Not part of the test suite (it takes minutes). Usage:
  scripts/webpage-soak.py [--minutes 10] [--baseline 30] [--interval 10] [--build build/ci]
Exit 1 when the heap or the DOM grew (the last quarter's median against the first's, beyond
noise) or the tick gap with the page open is worse than without it beyond the machine's noise.
"""

import argparse
import os
import statistics
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "webpage"))
import webpage_browser as page  # noqa: E402
import webpage_server as server  # noqa: E402

FRAME_WATCH = r"""
    if (!window.__soak) {
        window.__soak = {last: 0, longest: 0};
        const step = (t) => {
            if (window.__soak.last)
                window.__soak.longest = Math.max(window.__soak.longest, t - window.__soak.last);
            window.__soak.last = t;
            requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
    }
    const longest = window.__soak.longest;
    window.__soak.longest = 0;
    return longest;
"""


def browser_rss_mb(profile):
    """Resident memory of every chromium process of this run's profile."""
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if profile.encode() not in f.read():
                    continue
            with open("/proc/%s/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total / 1024.0


def metrics():
    page.DRIVER.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    values = page.DRIVER.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
    return {m["name"]: m["value"] for m in values}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--baseline", type=float, default=30.0, help="seconds without the page first")
    parser.add_argument("--interval", type=float, default=10.0)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "ci"))
    args = parser.parse_args()
    executable = os.path.join(args.build, "tests", "webpage", "webpage_fake_program")
    if not os.path.exists(executable):
        print("build the fake program first: cmake --build %s --target webpage_fake_program" % args.build)
        return 2

    program = server.Program(executable, language=server.FRENCH, loop=True)
    page.SERVER = program
    try:
        print("baseline: %.0f s without a page" % args.baseline, flush=True)
        time.sleep(args.baseline)
        baseline_gaps = list(program.tick_gaps)
        page.DRIVER = page.make_driver()
        page.DRIVER.execute_cdp_cmd("Performance.enable", {})
        page.sign_in(server.CONTROL)
        page.wait_signed_in_any()
        profile = page.DRIVER.capabilities.get("chrome", {}).get("userDataDir", "vopa-webpage-")
        page.js(FRAME_WATCH)
        gaps_before = len(program.tick_gaps)
        rows = []
        end = time.monotonic() + args.minutes * 60
        print("   s  heap MB  nodes  listeners  browser MB  frame gap ms", flush=True)
        start = time.monotonic()
        while time.monotonic() < end:
            time.sleep(args.interval)
            m = metrics()
            row = (time.monotonic() - start, m.get("JSHeapUsedSize", 0) / 1e6, int(m.get("Nodes", 0)),
                   int(m.get("JSEventListeners", 0)), browser_rss_mb(profile), page.js(FRAME_WATCH))
            rows.append(row)
            print("%4.0f  %7.2f  %5d  %9d  %10.1f  %12.1f" % row, flush=True)
        if page.js("return document.body.dataset.connection") != "connected":
            print("the page lost its connection")
            return 1
        open_gaps = program.tick_gaps[gaps_before:]
    finally:
        if page.DRIVER:
            page.DRIVER.quit()
        program.stop()

    quarter = max(1, len(rows) // 4)
    first, last = rows[:quarter], rows[-quarter:]
    heap_first, heap_last = statistics.median(r[1] for r in first), statistics.median(r[1] for r in last)
    nodes_first, nodes_last = statistics.median(r[2] for r in first), statistics.median(r[2] for r in last)
    rss_first, rss_last = statistics.median(r[4] for r in first), statistics.median(r[4] for r in last)
    print("heap %.2f -> %.2f MB, DOM nodes %d -> %d, browser %.0f -> %.0f MB over %.1f min"
          % (heap_first, heap_last, nodes_first, nodes_last, rss_first, rss_last, args.minutes))
    print("longest frame gap %.0f ms (median of intervals %.0f ms)"
          % (max(r[5] for r in rows), statistics.median(r[5] for r in rows)))
    print("program tick gap without the page: %s ms; with it: %s ms"
          % (baseline_gaps, open_gaps))
    grew = heap_last > heap_first * 1.10 + 0.5 or nodes_last > nodes_first * 1.05 + 50
    worse = bool(baseline_gaps and open_gaps) and \
        statistics.median(open_gaps) > statistics.median(baseline_gaps) * 1.5 + 20
    if grew:
        print("FAIL: the page's memory grew")
    if worse:
        print("FAIL: the program's tick gap grew with the page open")
    return 1 if grew or worse else 0


if __name__ == "__main__":
    sys.exit(main())
