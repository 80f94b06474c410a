#!/usr/bin/env python3
"""Start-up: milliseconds from the process's creation to the main window's first paint, for the
real Tessarin.exe and for two bare anchors: a bare dialog (bench/anchors/bare_dialog.exe) and a
bare window with the main window's controls (bench/anchors/bare_main_window.exe), started in
turn under the same Wine in one sandbox whose display has DPI dots per inch.

    bench/startup.py [--starts 5] [--dpi 96] [--out FILE]

Every figure is taken inside the program the same way: the process's creation time
(GetProcessTimes) against the system time after the first WM_PAINT's EndPaint. The tool writes
its figure as the debugger line `start: first paint at T ms`, read from Wine's debug channel;
the anchors print it. One start of each comes first and is not counted (the fresh prefix's
first start loads what later starts find cached); then STARTS starts of each, interleaved, and
their medians. A benchmark, not a test: it exits 0 whatever it measures. The figures go to
stdout and build/bench/startup.json (at another DPI, build/bench/startup-DPIdpi.json).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common as bench  # noqa: E402

sys.path.insert(0, os.path.join(bench.REPO, "tests", "e2e"))
from tessarin_e2e import WM_CLOSE, Tool  # noqa: E402

# How long a start may take before the tool is taken to write no `start:` line.
PAINT_WAIT_SECONDS = 30.0


def tool_start(exe, artifacts, index):
    """The tool's first-paint figure of one start, or None when it wrote none."""
    trace = os.path.join(artifacts, f"tool-{index}.stderr")
    tool = Tool(exe, bench.INSPECTOR, artifacts, env=bench.TRACE_ENV, stderr_path=trace)
    try:
        deadline = time.monotonic() + PAINT_WAIT_SECONDS
        painted = None
        # Only the file is read while the tool starts: a wininspect poll would compete for CPU.
        while painted is None and time.monotonic() < deadline and tool.running():
            time.sleep(0.05)
            painted = bench.first_paint_ms(bench.debug_lines(trace)[0])
        tool.post(WM_CLOSE)
        tool.wait_exit()
    finally:
        tool.stop()
    return painted


def inside_sandbox(args):
    artifacts = tempfile.mkdtemp()
    bench.run_anchor("bare_dialog")
    bench.run_anchor("bare_main_window")
    traced = tool_start(args.exe, artifacts, 0) is not None
    starts = []
    for index in range(1, args.starts + 1):
        starts.append({"anchor_ms": bench.run_anchor("bare_dialog")["first_paint_ms"],
                       "window_anchor_ms": bench.run_anchor("bare_main_window")["first_paint_ms"],
                       "tool_ms": tool_start(args.exe, artifacts, index) if traced else None})
        print(starts[-1], flush=True)
    anchor_ms = bench.median([s["anchor_ms"] for s in starts])
    window_anchor_ms = bench.median([s["window_anchor_ms"] for s in starts])
    tool_ms = bench.median([s["tool_ms"] for s in starts])
    report = bench.stamp("startup", args.exe)
    report.update(dpi=args.dpi, starts=starts, anchor_first_paint_ms=anchor_ms,
                  window_anchor_first_paint_ms=window_anchor_ms, tool_first_paint_ms=tool_ms,
                  ratio_tool_to_anchor=bench.ratio(tool_ms, anchor_ms),
                  ratio_tool_to_window_anchor=bench.ratio(tool_ms, window_anchor_ms))
    if not traced:
        report["note"] = "this build writes no `start: first paint` line"
    report["table"] = bench.markdown_table(
        ["what", f"first paint ms (median), {args.dpi} DPI", "tool/anchor"],
        [["bare dialog", bench.fmt(anchor_ms), ""],
         ["bare main window", bench.fmt(window_anchor_ms), ""],
         ["Tessarin.exe", bench.fmt(tool_ms),
          f"{bench.fmt(report['ratio_tool_to_window_anchor'], 2)} (bare main window), "
          f"{bench.fmt(report['ratio_tool_to_anchor'], 2)} (bare dialog)"]])
    print()
    print(report["table"])
    if not traced:
        print(f"note: {report['note']}")
    bench.write_report(args.out, report)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--dpi", type=int, default=96,
                        help="the display's DPI in the sandbox (Wine's LogPixels): 96, 120, 144, 192")
    parser.add_argument("--exe", default=bench.TESSARIN)
    parser.add_argument("--out")
    args = parser.parse_args()
    if args.out is None:
        name = "startup.json" if args.dpi == 96 else f"startup-{args.dpi}dpi.json"
        args.out = os.path.join(bench.REPORTS, name)
    if os.environ.get("TESSARIN_SANDBOX") == "1":
        inside_sandbox(args)
        return 0
    for path in (args.exe, bench.INSPECTOR, bench.anchor("bare_dialog"),
                 bench.anchor("bare_main_window")):
        if not os.path.exists(path):
            parser.error(f"{path} is missing: make build first")
    # The sandbox's prefix takes the scale from TESSARIN_DPI (tests/lan/README.md).
    return subprocess.call([os.path.join(bench.REPO, "tests", "lan", "sandbox"), "--",
                            sys.executable, os.path.abspath(__file__), "--starts",
                            str(args.starts), "--dpi", str(args.dpi),
                            "--exe", os.path.abspath(args.exe),
                            "--out", os.path.abspath(args.out)],
                           env=dict(os.environ, TESSARIN_DPI=str(args.dpi)))


if __name__ == "__main__":
    sys.exit(main())
