#!/usr/bin/env python3
"""The Linux command line's search at scale: how many of N devices `tessarin-cli search` lists
and when its last new device came, beside a bare native receive loop doing one search in the
same run, on the same LAN, with the same receive buffer limit.

For each N (default 250, 1000, 4000) a test LAN is built as discovery_scale.py builds it (one
simulated IPCAMERA answering every search as N devices) and run with Linux's stock
net.core.rmem_max (212992), which bench/stock_rmem.py applies to this run alone. Both programs
ask for a 4 MiB receive buffer: SO_RCVBUFFORCE first, which only a process with CAP_NET_ADMIN
may use and which rmem_max does not clamp, then SO_RCVBUF, which it does. So each round runs
both programs twice: as root (the forced 4 MiB) and as the user nobody (no capability: the
stock clamp, the figure of an ordinary user), back to back:

- the anchor, the Release build's bench/anchors/udp_receive_loop_posix.cpp: one socket on the
  PC's address, one search, plain blocking receives until N replies or 5 s of silence;
- `tessarin-cli search --format json --wait W --from 10.77.0.1 --trace`, the same Release
  build: its devices are counted in the JSON it prints; its trace lines
  (`search: K listed at T ms`, T from the round's start, just before the first search goes out)
  say when the last new device was listed. The command searches again at 0.5 and 1.5 s: the
  devices listed before the first repeat are those of the first burst, the anchor's equal.

    bench/cli_search.py [--sizes 250 1000 4000] [--rounds 3] [--wait 3]

A benchmark, not a test: it exits 0 whatever it measures, non-zero only when it could not measure.
The table goes to stdout, the figures to build/bench/cli_search.json.
"""

import argparse
import json
import os
import subprocess
import sys
import shutil
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common as bench  # noqa: E402
import discovery_scale as scale  # noqa: E402
from stock_rmem import STOCK_RMEM_MAX, stock_rmem_max  # noqa: E402

# The Release build without sanitizers that `make dist` packages; `make bench` builds these two
# targets in it.
RELEASE_BUILD = os.path.join(bench.REPO, "build", "deb")
CLI = os.path.join(RELEASE_BUILD, "tessarin-cli")
ANCHOR = os.path.join(RELEASE_BUILD, "bench", "udp_receive_loop")

# A user without CAP_NET_ADMIN, as most who run the command are.
UNPRIVILEGED = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
PRIVILEGES = {"root": [], "user": UNPRIVILEGED}
# The command's first repeat of the search datagram (devices/SearchRound.h).
FIRST_REPEAT_MS = 500
PAUSE_SECONDS = 1.0
LAN_TIMEOUT_SECONDS = 900.0


# ----------------------------------------------------------------------------------------------
# Inside the PC namespace (run by testlan)


def run_anchor(anchor, n, prefix):
    counters = scale.Counters()
    result = subprocess.run(prefix + [anchor, scale.PC_ADDRESS, str(n)],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise RuntimeError(f"udp_receive_loop ended with {result.returncode}: {result.stderr}")
    figures = json.loads(result.stdout.strip().splitlines()[-1])
    figures.update(counters.result())
    return figures


def run_cli(cli, n, prefix, wait):
    counters = scale.Counters()
    command = prefix + [cli, "search", "--format", "json", "--wait", str(wait), "--from",
                        scale.PC_ADDRESS, "--trace"]
    started = time.monotonic()
    # Its output goes to files: a pipe left unread until the end would fill with trace lines and
    # stall the receiver thread that writes them.
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                   text=True)
        # The endpoint's receive buffer as the kernel granted it (`ss` rb: twice the size it
        # took), read once after the last repeat's burst; the anchor's socket is closed by then.
        time.sleep(max(0.2, wait - 0.5))
        _, buffer_size = scale.endpoint_memory()
        status = process.wait(timeout=wait + 30)
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    if status != 0:
        raise RuntimeError(f"tessarin-cli ended with {status}: {stderr}")
    listed = json.loads(stdout)
    lines = bench.search_lines(stderr.splitlines())
    final = lines[-1][0] if lines else 0
    first_burst = [line for line in lines if line[1] < FIRST_REPEAT_MS]
    figures = {
        "listed": len(listed),
        "distinct_macs": len({device["mac"] for device in listed}),
        "listed_first_burst": first_burst[-1][0] if first_burst else 0,
        # When the final count was first reached: the last new device's batch.
        "last_row_ms": next((ms for count, ms in lines if count == final), None),
        "first_row_ms": lines[0][1] if lines else None,
        "trace_lines": len(lines),
        "endpoint_rcvbuf_bytes": buffer_size,
        "wall_s": round(time.monotonic() - started, 2),
    }
    figures.update(counters.result())
    return figures


def measure(n, args):
    searches = []
    for _ in range(args.rounds):
        for privilege, prefix in PRIVILEGES.items():
            anchor = run_anchor(args.anchor, n, prefix)
            time.sleep(PAUSE_SECONDS)
            tool = run_cli(args.cli, n, prefix, args.wait)
            time.sleep(PAUSE_SECONDS)
            searches.append({"privilege": privilege, "anchor": anchor, "tool": tool})
    with open(args.measure[1], "w", encoding="utf-8") as f:
        json.dump({"n": n, "wait_s": args.wait, "rounds": searches,
                   "rmem_max": scale.read_sysctl("net.core.rmem_max")}, f)
    return 0


# ----------------------------------------------------------------------------------------------
# On the machine: one test LAN per size, all of it with the stock rmem_max


def run_lan(n, args, work):
    lan = os.path.join(work, f"cli-{n}.lan")
    result_path = os.path.join(work, f"cli-{n}.json")
    with open(lan, "w", encoding="ascii") as f:
        f.write(scale.lan_text(n))
    command = [os.path.join(bench.REPO, "tests", "lan", "testlan"), "--lan", lan, "--",
               sys.executable, os.path.abspath(__file__), "--measure", str(n), result_path,
               "--rounds", str(args.rounds), "--wait", str(args.wait), "--cli", args.cli,
               "--anchor", args.anchor]
    started = time.monotonic()
    with stock_rmem_max() as join_cgroup:
        status = bench.run_testlan(command, LAN_TIMEOUT_SECONDS, preexec_fn=join_cgroup)
    if status != 0 or not os.path.exists(result_path):
        print(f"cli_search: N={n}: testlan ended with {status}", file=sys.stderr)
        return None
    with open(result_path, encoding="utf-8") as f:
        result = json.load(f)
    result["rmem_max_in_force"] = STOCK_RMEM_MAX
    result["lan_wall_s"] = round(time.monotonic() - started, 1)
    result["summary"] = {privilege: summarize(result, privilege) for privilege in PRIVILEGES}
    return result


def summarize(result, privilege):
    """The medians over one privilege's rounds, for the table and the README."""
    n = result["n"]
    rounds = [r for r in result["rounds"] if r["privilege"] == privilege]
    anchors = [r["anchor"] for r in rounds]
    tools = [r["tool"] for r in rounds]
    anchor_ms = bench.median([a["last_reply_ms"] for a in anchors])
    tool_ms = bench.median([t["last_row_ms"] for t in tools])

    def shares(values):
        return bench.median([v / n for v in values]), [min(values) / n, max(values) / n]

    anchor_share, anchor_range = shares([a["replies"] for a in anchors])
    tool_share, tool_range = shares([t["listed"] for t in tools])
    burst_share, burst_range = shares([t["listed_first_burst"] for t in tools])
    return {
        "anchor_last_reply_ms": anchor_ms,
        "anchor_listed_share": anchor_share,
        "anchor_listed_range": anchor_range,
        "anchor_rcvbuf_errors": bench.median([a["pc_udp"].get("RcvbufErrors") for a in anchors]),
        "anchor_rcvbuf_bytes": anchors[-1].get("rcvbuf"),
        "tool_last_row_ms": tool_ms,
        "tool_listed_share": tool_share,
        "tool_listed_range": tool_range,
        "tool_first_burst_share": burst_share,
        "tool_first_burst_range": burst_range,
        "tool_rcvbuf_errors": bench.median([t["pc_udp"].get("RcvbufErrors") for t in tools]),
        "tool_rcvbuf_bytes": tools[-1]["endpoint_rcvbuf_bytes"],
        "ratio_tool_to_anchor": bench.ratio(tool_ms, anchor_ms),
    }


PRIVILEGE_TEXT = {"root": "root (forced buffer)", "user": "user nobody (clamped buffer)"}


def table(results):
    header = ["N", "run as", "anchor ms", "cli ms", "cli/anchor", "anchor listed",
              "cli listed", "cli first burst", "RcvbufErrors anchor/cli", "rcvbuf B anchor/cli"]
    rows = []
    for r in results:
        for privilege, s in r["summary"].items():
            rows.append([
                str(r["n"]), PRIVILEGE_TEXT[privilege], bench.fmt(s["anchor_last_reply_ms"], 0),
                bench.fmt(s["tool_last_row_ms"], 0), bench.fmt(s["ratio_tool_to_anchor"], 2),
                bench.share(s["anchor_listed_share"], s["anchor_listed_range"]),
                bench.share(s["tool_listed_share"], s["tool_listed_range"]),
                bench.share(s["tool_first_burst_share"], s["tool_first_burst_range"]),
                bench.fmt(s["anchor_rcvbuf_errors"], 0) + "/" +
                bench.fmt(s["tool_rcvbuf_errors"], 0),
                f"{bench.fmt(s['anchor_rcvbuf_bytes'])}/{bench.fmt(s['tool_rcvbuf_bytes'])}"])
    return bench.markdown_table(header, rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[250, 1000, 4000])
    parser.add_argument("--rounds", type=int, default=3,
                        help="anchor and command searches per LAN and user (medians reported)")
    parser.add_argument("--wait", type=float, default=3.0, help="the command's --wait")
    parser.add_argument("--cli", default=CLI)
    parser.add_argument("--anchor", default=ANCHOR)
    parser.add_argument("--out", default=os.path.join(bench.REPORTS, "cli_search.json"))
    parser.add_argument("--measure", nargs=2, metavar=("N", "RESULT"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.cli, args.anchor = os.path.abspath(args.cli), os.path.abspath(args.anchor)

    if args.measure:
        return measure(int(args.measure[0]), args)

    for size in args.sizes:
        if not 1 <= size <= 60000:
            parser.error(f"size {size}: 1 to 60000 devices fit the bench's /16")
    for path in (args.cli, args.anchor):
        if not os.path.exists(path):
            parser.error(f"{path} is missing: make bench builds it")
    work = tempfile.mkdtemp(prefix="tessarin-bench-")
    results = []
    try:
        for n in args.sizes:
            try:
                result = run_lan(n, args, work)
            except OSError as error:
                print(f"cli_search: the stock rmem_max cannot be applied here: {error}",
                      file=sys.stderr)
                return 1
            if result is None:
                return 1
            results.append(result)
            for privilege, s in result["summary"].items():
                print(f"N={n} {privilege}: anchor {bench.fmt(s['anchor_last_reply_ms'], 0)} ms "
                      f"{s['anchor_listed_share']:.1%}, cli {bench.fmt(s['tool_last_row_ms'], 0)}"
                      f" ms {s['tool_listed_share']:.1%}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print()
    print(table(results))
    report = bench.stamp("cli_search", args.cli)
    report.update(host_rmem_max=scale.read_sysctl("net.core.rmem_max"),
                  anchor=args.anchor, results=results, table=table(results))
    bench.write_report(args.out, report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
