#!/usr/bin/env python3
"""Discovery at scale: how many of N devices the real Tessarin.exe lists after one search and
how long the list takes to fill, beside a bare receive loop doing the same search in the same
run, and the tool's memory at that size.

For each N (default 250, 1000, 4000) a test LAN is built with one simulated IPCAMERA answering
every search as N devices (`clones = N-1`: unique MACs and addresses inside 10.77.0.0/16). In the
PC namespace the tool is started under Wine with its debugger lines kept. Then, ROUNDS times
back to back: the anchor (bench/anchors/udp_receive_loop.exe: one socket set up as the tool's
endpoint, one search, plain receives) and one click on the tool's Search. The tool's figure is
its own trace line `search: K listed at T ms` (T from the Search click); a build
without that line is measured from outside instead, from the click to the poll
(LVM_GETITEMCOUNT through wininspect) that saw the final count. Also measured per search: the
kernel's UDP counters of the PC namespace (RcvbufErrors: datagrams dropped because the socket's
receive buffer was full), the endpoint socket's buffer as `ss` reports it, devsim's send span.

Each N runs twice: with the host's net.core.rmem_max, and with the stock value (212992), which
bench/stock_rmem.py applies to this run alone (see there); `--rmem host|stock` runs one.

    bench/discovery_scale.py [--sizes 250 1000 4000] [--rounds 3] [--rmem both] [--verify-rows]

A benchmark, not a test: it exits 0 whatever it measures, non-zero only when it could not measure.
The table goes to stdout, the figures to build/bench/discovery_scale.json.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common as bench  # noqa: E402
from stock_rmem import STOCK_RMEM_MAX, stock_rmem_max  # noqa: E402

sys.path.insert(0, os.path.join(bench.REPO, "tests", "e2e"))
from tessarin_e2e import TITLE, Tool, require_sandbox, xdotool  # noqa: E402

LIST_ID = 1000
SEARCH_ID = 1001
LVM_GETITEMCOUNT = 0x1004
WM_CLOSE = 0x0010
PC_ADDRESS = "10.77.0.1"
# The first device; clone k announces this address + k and MAC + k, so 4000 devices reach
# 10.77.16.169 and stay far inside the /16.
FIRST_IP = "10.77.1.10"
FIRST_MAC = "02:54:53:10:00:00"

# Without the trace lines each poll starts a Wine process, which costs CPU the tool then lacks:
# the interval grows with the time already waited, so the last-row figure keeps a resolution of
# about 5 %. With them a poll only reads a file.
POLL_MIN_INTERVAL = 0.2
POLL_MAX_INTERVAL = 2.0
POLL_RELATIVE_INTERVAL = 0.05
# The list is taken as final when its count has not moved for this long.
SETTLE_SECONDS = 5.0
# Per search, from the click: a bound on a pathological run, far above any sane figure.
MEASURE_CAP_SECONDS = 240.0
# Between two searches, so that the last one's stragglers are not counted in the next.
PAUSE_SECONDS = 1.0
# Per LAN: set-up (about 15 s), the rounds, teardown.
LAN_TIMEOUT_SECONDS = 900.0


def lan_text(n):
    return "\n".join([
        f"# Discovery bench: one simulated camera answering each search as {n} devices.",
        "[device]",
        "model = IPCAMERA",
        "name = Bench camera",
        "firmware = 4.1.46.5",
        f"ip = {FIRST_IP}",
        "mask = 255.255.0.0",
        f"mac = {FIRST_MAC}",
        f"clones = {n - 1}",
        "",
    ])


# ----------------------------------------------------------------------------------------------
# Inside the PC namespace (run by testlan)


def udp_counters(text):
    """The Udp: lines of /proc/net/snmp as a dict."""
    lines = [line.split() for line in text.splitlines() if line.startswith("Udp:")]
    if len(lines) < 2:
        return {}
    return {key: int(value) for key, value in zip(lines[0][1:], lines[1][1:])}


def read_udp_counters(namespace=None):
    command = ["cat", "/proc/net/snmp"]
    if namespace:
        command = ["ip", "netns", "exec", namespace, *command]
    result = subprocess.run(command, capture_output=True, text=True, timeout=30)
    return udp_counters(result.stdout) if result.returncode == 0 else {}


def counter_delta(before, after):
    return {key: after[key] - before.get(key, 0) for key in after
            if key in ("InDatagrams", "InErrors", "RcvbufErrors", "SndbufErrors", "OutDatagrams")}


def endpoint_memory():
    """(queued, limit): bytes waiting in a UDP socket on the PC's interface and its receive
    buffer limit, from ss; (None, None) when there is no such socket. Wine binds an endpoint on
    an interface address as 0.0.0.0 with SO_BINDTODEVICE, so ss shows 0.0.0.0%eth0. During a
    tool search the tool's endpoint is the only one; during an anchor run the anchor's socket is
    the newer one, listed last."""
    result = subprocess.run(["ss", "-uamnH"], capture_output=True, text=True, timeout=30)
    found = re.findall(r"(?:%eth0|" + re.escape(PC_ADDRESS) + r"):\d+.*?skmem:\(r(\d+),rb(\d+)",
                       result.stdout, re.S)
    return (int(found[-1][0]), int(found[-1][1])) if found else (None, None)


def read_sysctl(name):
    try:
        with open("/proc/sys/" + name.replace(".", "/"), encoding="ascii") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def process_memory(pid):
    """VmRSS and VmHWM (peak resident set) of a process, in KiB, from /proc/<pid>/status."""
    figures = {}
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("Name", "VmRSS", "VmHWM"):
                    figures[key] = value.split()[0] if key == "Name" else int(value.split()[0])
    except OSError:
        pass
    return figures


def devsim_figures(since_wall, until_wall):
    """The simulator's replies and send errors logged between two wall-clock times."""
    log = os.path.join(os.environ["TESSARIN_LAN_DIR"], "devices", "1.log")
    replies = errors = 0
    first = last = None
    reasons = {}
    with open(log, encoding="utf-8") as f:
        for line in f:
            record = json.loads(line)
            if not since_wall * 1000 <= record.get("time_ms", 0) <= until_wall * 1000:
                continue
            if record.get("event") == "reply":
                replies += 1
                stamp = record["time_ms"]
                first = stamp if first is None else first
                last = stamp
            elif record.get("event") == "send_error":
                errors += 1
                reasons[record.get("reason")] = reasons.get(record.get("reason"), 0) + 1
    return {
        "replies_sent": replies,
        "send_errors": errors,
        "send_error_reasons": reasons,
        "send_span_ms": None if first is None else last - first,
    }


class Counters:
    """The PC's and the device's UDP counters, and the simulator's log, over one search."""

    def __init__(self):
        self.device_ns = os.environ["TESSARIN_LAN_NS_PREFIX"] + "d1"
        self.pc = read_udp_counters()
        self.device = read_udp_counters(self.device_ns)
        self.wall = time.time()

    def result(self):
        figures = {"pc_udp": counter_delta(self.pc, read_udp_counters()),
                   "device_udp": counter_delta(self.device, read_udp_counters(self.device_ns))}
        figures.update(devsim_figures(self.wall, time.time()))
        return figures


def anchor_search(n):
    counters = Counters()
    result = bench.run_anchor("udp_receive_loop", PC_ADDRESS, n, timeout=MEASURE_CAP_SECONDS)
    result.update(counters.result())
    return result


def tool_search(n, trace, traced, search_point, row_count):
    """One click on Search and the wait for the final list: the trace lines when the build has
    them (`traced`: an earlier search saw them), else polls of the row count."""
    counters = Counters()
    _, offset = bench.debug_lines(trace)
    click = time.monotonic()
    xdotool("mousemove", str(search_point["cx"]), str(search_point["cy"]), "click", "1")

    # (seconds since the click, row count, bytes still queued in the endpoint socket): the
    # queue shows whether the receiver or the window's handling is behind.
    samples = []
    lines = []
    buffer_size = None
    last_change = click
    count = 0
    unanswered = 0
    while True:
        waited = time.monotonic() - click
        time.sleep(POLL_MIN_INTERVAL if traced else min(
            POLL_MAX_INTERVAL, max(POLL_MIN_INTERVAL, POLL_RELATIVE_INTERVAL * waited)))
        new_lines, offset = bench.debug_lines(trace, offset)
        lines += bench.search_lines(new_lines)
        traced = traced or bool(lines)
        now_count = lines[-1][0] if lines else (0 if traced else row_count())
        now = time.monotonic()
        queued, limit = endpoint_memory()
        buffer_size = buffer_size or limit
        samples.append((round(now - click, 3), now_count, queued))
        if now_count is None:
            unanswered += 1
            if now - click < MEASURE_CAP_SECONDS:
                continue
            break
        if now_count != count:
            count, last_change = now_count, now
        if count >= n:
            break
        if now - last_change >= SETTLE_SECONDS or now - click >= MEASURE_CAP_SECONDS:
            break
    # A poll of the window may have seen the final count before the first trace line was read.
    lines += bench.search_lines(bench.debug_lines(trace, offset)[0])
    count = lines[-1][0] if lines else count

    result = {
        "listed": count,
        "lost": n - count,
        # When the socket was first seen empty: all replies handed from the kernel to the tool.
        "socket_drained_s": next((t for t, _, q in samples if q == 0), None),
        "unanswered_polls": unanswered,
        "stopped_s": samples[-1][0],
        # Still adding rows when the cap ended the wait: the missing ones were not lost, they
        # were not listed yet.
        "capped": count < n and time.monotonic() - last_change < SETTLE_SECONDS,
        "endpoint_rcvbuf_bytes": buffer_size,
        "samples": samples,
    }
    if lines:
        result.update(source="trace", trace=lines, first_row_ms=lines[0][1],
                      last_row_ms=lines[-1][1], listed_in_window=row_count())
    else:
        first_row = next((t for t, c, _ in samples if c), None)
        last_row = next((t for t, c, _ in samples if c == count), None) if count else None
        result.update(source="polls",
                      first_row_ms=None if first_row is None else round(first_row * 1000),
                      last_row_ms=None if last_row is None else round(last_row * 1000))
    result.update(counters.result())
    return result


def measure(n, rounds, result_path, exe, inspector, verify_rows):
    require_sandbox()
    artifacts = os.path.join(os.environ["TESSARIN_LAN_DIR"], "bench-artifacts")
    trace = os.path.join(artifacts, "tool.stderr")
    tool = Tool(exe, inspector, artifacts, env=bench.TRACE_ENV, stderr_path=trace)
    try:
        tool.wait_for_window()
        time.sleep(0.5)
        memory_at_start = process_memory(tool.process.pid)

        def row_count():
            """The list's row count, or None when the window did not answer within wininspect's
            5 s (its thread busy in one long handler: worth seeing in the samples)."""
            answer = tool.inspect("send", "--title", TITLE, "--id", str(LIST_ID),
                                  "--msg", hex(LVM_GETITEMCOUNT), check=False)
            return answer[0]["result"] if answer else None

        search_point = tool.rect(SEARCH_ID)
        searches = []
        for _ in range(rounds):
            anchor = anchor_search(n)
            time.sleep(PAUSE_SECONDS)
            traced = any(s["tool"]["source"] == "trace" for s in searches)
            searches.append({"anchor": anchor,
                             "tool": tool_search(n, trace, traced, search_point, row_count)})
            time.sleep(PAUSE_SECONDS)
        result = {
            "n": n,
            "rounds": searches,
            "rmem_default": read_sysctl("net.core.rmem_default"),
            "rmem_max": read_sysctl("net.core.rmem_max"),
            "memory_at_start_kib": memory_at_start,
            "memory_after_kib": process_memory(tool.process.pid),
        }
        if verify_rows:
            started = time.monotonic()
            records = tool.inspect("list", "--title", TITLE, "--id", str(LIST_ID))
            rows = [r["cells"] for r in records if "row" in r]
            result["verified"] = {
                "rows": len(rows),
                "distinct_macs": len({row[8] for row in rows}),
                "numbered_in_order": [row[0] for row in rows] == [str(i + 1)
                                                                   for i in range(len(rows))],
                "read_s": round(time.monotonic() - started, 1),
            }
    finally:
        try:
            tool.post(WM_CLOSE)
            tool.wait_exit()
        finally:
            tool.stop()

    with open(result_path, "w", encoding="utf-8") as f:
        json.dump(result, f)
    return 0


# ----------------------------------------------------------------------------------------------
# On the machine: one test LAN per size and rmem_max


def run_lan(n, rmem, args, work, exe, inspector):
    lan = os.path.join(work, f"scale-{n}.lan")
    result_path = os.path.join(work, f"scale-{n}-{rmem}.json")
    with open(lan, "w", encoding="ascii") as f:
        f.write(lan_text(n))
    command = [os.path.join(bench.REPO, "tests", "lan", "testlan"), "--lan", lan, "--",
               sys.executable, os.path.abspath(__file__), "--measure", str(n), result_path,
               exe, inspector, "--rounds", str(args.rounds)]
    command += ["--verify-rows"] if args.verify_rows else []

    def lan(join_cgroup=None):
        return bench.run_testlan(command, LAN_TIMEOUT_SECONDS, preexec_fn=join_cgroup)

    started = time.monotonic()
    if rmem == "stock":
        with stock_rmem_max() as join_cgroup:
            status = lan(join_cgroup)
    else:
        status = lan()
    if status != 0 or not os.path.exists(result_path):
        print(f"discovery_scale: N={n} ({rmem} rmem_max): testlan ended with {status}",
              file=sys.stderr)
        return None
    with open(result_path, encoding="utf-8") as f:
        result = json.load(f)
    result["rmem"] = rmem
    result["rmem_max_in_force"] = STOCK_RMEM_MAX if rmem == "stock" else result["rmem_max"]
    result["lan_wall_s"] = round(time.monotonic() - started, 1)
    result["summary"] = summarize(result)
    return result


def summarize(result):
    """The medians over the rounds that the table and the README show."""
    n = result["n"]
    anchors = [r["anchor"] for r in result["rounds"]]
    tools = [r["tool"] for r in result["rounds"]]
    anchor_ms = bench.median([a["last_reply_ms"] for a in anchors])
    tool_ms = bench.median([t["last_row_ms"] for t in tools])
    return {
        "anchor_last_reply_ms": anchor_ms,
        "anchor_listed_share": bench.median([a["replies"] / n for a in anchors]),
        "anchor_listed_range": [min(a["replies"] for a in anchors) / n,
                                max(a["replies"] for a in anchors) / n],
        "anchor_rcvbuf_errors": bench.median([a["pc_udp"].get("RcvbufErrors") for a in anchors]),
        "tool_last_row_ms": tool_ms,
        "tool_source": tools[0]["source"],
        "tool_listed_share": bench.median([t["listed"] / n for t in tools]),
        "tool_listed_range": [min(t["listed"] for t in tools) / n,
                              max(t["listed"] for t in tools) / n],
        "tool_rcvbuf_errors": bench.median([t["pc_udp"].get("RcvbufErrors") for t in tools]),
        "tool_socket_drained_s": bench.median([t["socket_drained_s"] for t in tools]),
        # A polled figure counts from the click at a poll's resolution: no ratio with it.
        "ratio_tool_to_anchor": bench.ratio(tool_ms, anchor_ms) if tools[0]["source"] == "trace"
        else None,
        "endpoint_rcvbuf_bytes": tools[-1]["endpoint_rcvbuf_bytes"],
        "capped": any(t["capped"] for t in tools),
        "tool_vmhwm_kib": result["memory_after_kib"].get("VmHWM"),
        "tool_vmrss_at_start_kib": result["memory_at_start_kib"].get("VmRSS"),
    }


def table(results):
    header = ["N", "rmem_max", "anchor ms", "tool ms", "tool/anchor", "anchor listed",
              "tool listed", "RcvbufErrors anchor/tool", "rcvbuf B", "peak RSS MiB"]
    rows = []
    for r in results:
        s = r["summary"]
        tool_ms = bench.fmt(s["tool_last_row_ms"], 0) + (" (polled)" if s["tool_source"] ==
                                                         "polls" else "")
        rows.append([
            str(r["n"]), str(r["rmem_max_in_force"]), bench.fmt(s["anchor_last_reply_ms"], 0),
            tool_ms + (" cap" if s["capped"] else ""), bench.fmt(s["ratio_tool_to_anchor"], 2),
            bench.share(s["anchor_listed_share"], s["anchor_listed_range"]),
            bench.share(s["tool_listed_share"], s["tool_listed_range"]),
            f"{bench.fmt(s['anchor_rcvbuf_errors'], 0)}/{bench.fmt(s['tool_rcvbuf_errors'], 0)}",
            bench.fmt(s["endpoint_rcvbuf_bytes"]),
            bench.fmt(None if s["tool_vmhwm_kib"] is None else s["tool_vmhwm_kib"] / 1024, 1)])
    return bench.markdown_table(header, rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[250, 1000, 4000])
    parser.add_argument("--rounds", type=int, default=5,
                        help="anchor and tool searches per LAN, interleaved (medians reported)")
    parser.add_argument("--rmem", choices=["both", "host", "stock"], default="both",
                        help="net.core.rmem_max: the host's, the stock 212992, or both")
    parser.add_argument("--exe", default=bench.TESSARIN)
    parser.add_argument("--inspector", default=bench.INSPECTOR)
    parser.add_argument("--out", default=os.path.join(bench.REPORTS, "discovery_scale.json"))
    parser.add_argument("--verify-rows", action="store_true",
                        help="read every row once at the end (about 7 ms a row) and check MACs")
    parser.add_argument("--measure", nargs=2, metavar=("N", "RESULT"), help=argparse.SUPPRESS)
    parser.add_argument("measure_tools", nargs="*", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.measure:
        exe, inspector = args.measure_tools
        return measure(int(args.measure[0]), args.rounds, args.measure[1], exe, inspector,
                       args.verify_rows)

    for size in args.sizes:
        if not 1 <= size <= 60000:
            parser.error(f"size {size}: 1 to 60000 devices fit the bench's /16")
    for path in (args.exe, args.inspector, bench.anchor("udp_receive_loop")):
        if not os.path.exists(path):
            parser.error(f"{path} is missing: make build first")
    exe, inspector = os.path.abspath(args.exe), os.path.abspath(args.inspector)

    host_rmem_max = read_sysctl("net.core.rmem_max")
    settings = ["host", "stock"] if args.rmem == "both" else [args.rmem]
    notes = []
    if host_rmem_max == STOCK_RMEM_MAX and "stock" in settings:
        notes.append("the host's rmem_max is the stock value: the host runs are the stock runs")
        settings = ["host"]
    work = tempfile.mkdtemp(prefix="tessarin-bench-")
    results = []
    try:
        for n in args.sizes:
            for rmem in settings:
                try:
                    result = run_lan(n, rmem, args, work, exe, inspector)
                except OSError as error:
                    notes.append(f"no run with the stock rmem_max: {error}")
                    settings.remove("stock")
                    continue
                if result is None:
                    return 1
                results.append(result)
                s = result["summary"]
                print(f"N={n} rmem_max={result['rmem_max_in_force']}: anchor "
                      f"{bench.fmt(s['anchor_last_reply_ms'], 0)} ms, tool "
                      f"{bench.fmt(s['tool_last_row_ms'], 0)} ms ({s['tool_source']}), "
                      f"{s['tool_listed_share']:.1%} listed", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print()
    print(table(results))
    for note in notes:
        print(f"note: {note}")
    report = bench.stamp("discovery_scale", exe)
    report.update(host_rmem_max=host_rmem_max, notes=notes, results=results,
                  table=table(results))
    bench.write_report(args.out, report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
