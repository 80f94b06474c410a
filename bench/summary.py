#!/usr/bin/env python3
"""One markdown table of the last benchmark figures (build/bench/*.json), each tool figure
beside its anchor's from the same run, for the README's benchmark section.

    bench/summary.py [--reports build/bench]
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common as bench  # noqa: E402
import onvif_scale  # noqa: E402


def load(folder, name):
    try:
        with open(os.path.join(folder, name + ".json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return None


def mib(kib):
    return None if kib is None else kib / 1024


def discovery_rows(report):
    rows = []
    for result in report["results"]:
        s = result["summary"]
        polled = " (polled)" if s["tool_source"] == "polls" else ""
        rows.append([
            f"search, N={result['n']}, rmem_max {result['rmem_max_in_force']}: last row",
            bench.with_unit(s["tool_last_row_ms"], "ms", 0) + polled,
            bench.with_unit(s["anchor_last_reply_ms"], "ms", 0),
            bench.fmt(s["ratio_tool_to_anchor"], 2),
            f"listed: tool {bench.share(s['tool_listed_share'], s['tool_listed_range'])}, "
            f"anchor {bench.share(s['anchor_listed_share'], s['anchor_listed_range'])}; "
            f"RcvbufErrors: tool {bench.fmt(s['tool_rcvbuf_errors'], 0)}, "
            f"anchor {bench.fmt(s['anchor_rcvbuf_errors'], 0)}; "
            f"rcvbuf {bench.fmt(s['endpoint_rcvbuf_bytes'])} B"
            + ("; still growing at the cap" if s["capped"] else "")])
    largest = max((r for r in report["results"] if r["rmem"] == "host"),
                  key=lambda r: r["n"], default=None)
    if largest:
        s = largest["summary"]
        rows.append([f"memory, {largest['n']} rows: peak RSS (VmHWM)",
                     bench.with_unit(mib(s["tool_vmhwm_kib"]), "MiB"),
                     bench.with_unit(mib(s["tool_vmrss_at_start_kib"]), "MiB at start"), "",
                     "the Wine process of Tessarin.exe, /proc/PID/status"])
    return rows


def cli_search_rows(report):
    rows = []
    for result in report["results"]:
        for privilege, s in result["summary"].items():
            run_as = "root, buffer forced" if privilege == "root" else "user, buffer clamped"
            rows.append([
                f"tessarin-cli search, N={result['n']}, rmem_max {result['rmem_max_in_force']}, "
                f"{run_as}: last new device",
                bench.with_unit(s["tool_last_row_ms"], "ms", 0),
                bench.with_unit(s["anchor_last_reply_ms"], "ms", 0) + " (native loop)",
                bench.fmt(s["ratio_tool_to_anchor"], 2),
                f"listed: cli {bench.share(s['tool_listed_share'], s['tool_listed_range'])} (first "
                f"burst {bench.share(s['tool_first_burst_share'], s['tool_first_burst_range'])}), "
                f"anchor {bench.share(s['anchor_listed_share'], s['anchor_listed_range'])}; "
                f"RcvbufErrors: cli {bench.fmt(s['tool_rcvbuf_errors'], 0)}, "
                f"anchor {bench.fmt(s['anchor_rcvbuf_errors'], 0)}; "
                f"rcvbuf cli {bench.fmt(s['tool_rcvbuf_bytes'])} B, "
                f"anchor {bench.fmt(s['anchor_rcvbuf_bytes'])} B"])
    return rows


def onvif_scale_rows(report):
    return onvif_scale.rows(report["result"]["summary"])


def upload_rows(report):
    mib_total = report["bytes"] // (1024 * 1024)
    tool = f"{bench.fmt(report['tool_seconds'], 2)} s ({bench.fmt(report['tool_mib_per_s'])} MiB/s)"
    return [[f"upload {mib_total} MiB vs 64 KiB sends", tool,
             f"{bench.fmt(report['anchor_64k_seconds'], 2)} s "
             f"({bench.fmt(report['anchor_64k_mib_per_s'])} MiB/s)",
             bench.fmt(report["throughput_ratio_tool_to_anchor_64k"], 3),
             "throughput ratio; tool from click to the device's complete package"],
            [f"upload {mib_total} MiB vs 1280 B sends", tool,
             f"{bench.fmt(report['anchor_1280_seconds'], 2)} s "
             f"({bench.fmt(report['anchor_1280_mib_per_s'])} MiB/s)",
             bench.fmt(report["throughput_ratio_tool_to_anchor_1280"], 3), "throughput ratio"],
            [f"upload {mib_total} MiB, the transfer alone into the device",
             f"{bench.fmt(report.get('tool_transfer_seconds'), 2)} s "
             f"({bench.fmt(report.get('tool_transfer_mib_per_s'))} MiB/s)",
             f"{bench.fmt(report.get('anchor_to_device_seconds'), 2)} s "
             f"({bench.fmt(report.get('anchor_to_device_mib_per_s'))} MiB/s)",
             bench.fmt(report.get("transfer_ratio_tool_to_anchor_64k"), 3),
             "throughput ratio; both timed by the device's log, the anchor in 64 KiB sends"]]


def startup_rows(report):
    dpi = report.get("dpi", 96)
    notes = f"medians of {len(report['starts'])} starts" + (
        f"; {report['note']}" if report.get("note") else "")
    rows = []
    if "window_anchor_first_paint_ms" in report:
        rows.append([f"start-up at {dpi} DPI: first paint since process creation",
                     bench.with_unit(report["tool_first_paint_ms"], "ms", 0),
                     bench.with_unit(report["window_anchor_first_paint_ms"], "ms", 0) +
                     " (bare main window)",
                     bench.fmt(report["ratio_tool_to_window_anchor"], 2), notes])
    rows.append([f"start-up at {dpi} DPI: first paint since process creation",
                 bench.with_unit(report["tool_first_paint_ms"], "ms", 0),
                 bench.with_unit(report["anchor_first_paint_ms"], "ms", 0) + " (bare dialog)",
                 bench.fmt(report["ratio_tool_to_anchor"], 2), notes])
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reports", default=bench.REPORTS)
    args = parser.parse_args()
    rows = []
    sources = []
    for name, make_rows in (("discovery_scale", discovery_rows), ("cli_search", cli_search_rows),
                            ("onvif_scale", onvif_scale_rows),
                            ("upgrade_throughput", upload_rows), ("startup", startup_rows),
                            ("startup-144dpi", startup_rows)):
        report = load(args.reports, name)
        if report is None:
            print(f"summary: no {name}.json in {args.reports}", file=sys.stderr)
            continue
        rows += make_rows(report)
        sources.append(f"{name}: {report['when']}, commit {report['git']['commit']}"
                       + (" (dirty)" if report["git"]["dirty"] else ""))
    print(bench.markdown_table(["figure", "Tessarin", "anchor", "tool/anchor", "notes"], rows))
    print()
    for source in sources:
        print(f"- {source}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
