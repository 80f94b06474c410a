#!/usr/bin/env python3
"""A thousand ONVIF cameras: how long `tessarin-cli search` takes to list them, and to list and
read them all with credentials, beside bare anchors doing the same work in the same run.

One simulated camera (bench/onvif_1000.lan) answers every WS-Discovery Probe as 1000 ONVIF
devices: distinct EndpointReferences and MACs, their device services on distinct ports of one
address. In the PC namespace, ROUNDS times, alternating:

- the probe anchor (bench/anchors/onvif_probe_collect.py): the same two Probes at the same
  moments as the command (0, 0.5, 1.5 s), collecting ProbeMatches until the same wait ends;
- `tessarin-cli search --format json --wait W --from 10.77.0.1`: the listing alone;
- the read anchor (bench/anchors/onvif_read_client.py) on what the probe anchor found:
  GetSystemDateAndTime and the five reads with a UsernameToken, 32 devices at once;
- the same command with `--user admin --password-file F`: the listing and every login;
- with `--wine-cli` (default: the Windows build's tessarin-cli.exe when it is there), the same
  two runs of the Windows command under the test LAN's Wine.

Each program is timed from its start to its end (its process, as a person would see it); the
anchors' "listing and reads" is the two anchors' sum. Devices are counted in each output: a run
that misses devices is reported as such beside its time, not taken as fast.

    bench/onvif_scale.py [--rounds 3] [--wait 3] [--cli build/deb/tessarin-cli]
                         [--wine-cli build/win/tessarin-cli.exe | --wine-cli ""]

A benchmark, not a test: it exits 0 whatever it measures, non-zero only when it could not measure.
The table goes to stdout, the figures to build/bench/onvif_scale.json.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common as bench  # noqa: E402

RELEASE_BUILD = os.path.join(bench.REPO, "build", "deb")
CLI = os.path.join(RELEASE_BUILD, "tessarin-cli")
WINE_CLI = os.path.join(bench.WIN_BUILD, "tessarin-cli.exe")
WINE_RUN = os.path.join(bench.REPO, "tests", "lan", "wine-run")
# The simulator as the command is measured: Release, so that the devices are not what is slow.
DEVSIM = os.path.join(RELEASE_BUILD, "tools", "devsim", "devsim")
LAN = os.path.join(bench.BENCH, "onvif_1000.lan")
PROBE_ANCHOR = os.path.join(bench.BENCH, "anchors", "onvif_probe_collect.py")
READ_ANCHOR = os.path.join(bench.BENCH, "anchors", "onvif_read_client.py")
DEVICES = 1000
PC_ADDRESS = "10.77.0.1"
USER = "admin"
PASSWORD = "admin"
PAUSE_SECONDS = 1.0
RUN_TIMEOUT_SECONDS = 300.0
LAN_TIMEOUT_SECONDS = 1800.0


# ----------------------------------------------------------------------------------------------
# Inside the PC namespace (run by testlan)


def timed(command):
    """(stdout, stderr, wall seconds) of one program, its output in files: a pipe left unread
    would fill and stall it."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        started = time.monotonic()
        status = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                timeout=RUN_TIMEOUT_SECONDS).returncode
        wall = time.monotonic() - started
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    if status != 0:
        raise RuntimeError(f"{command[0]} ended with {status}: {stderr[-2000:]}")
    return stdout, stderr, wall


def run_cli(cli, wait, password_file=None):
    """One search; a .exe runs under the LAN's Wine, which sees the root folder as drive Z:."""
    wine = cli.lower().endswith(".exe")
    command = [cli, "search", "--format", "json", "--wait", str(wait), "--from", PC_ADDRESS]
    if password_file:
        path = "Z:" + password_file.replace("/", "\\") if wine else password_file
        command += ["--user", USER, "--password-file", path]
    stdout, stderr, wall = timed([WINE_RUN, *command] if wine else command)
    rows = json.loads(stdout)
    onvif = [row for row in rows if str(row.get("protocols")).lower() in ("onvif", "both")]
    read = [row for row in onvif if row.get("login") == "accepted" and row.get("mac")]
    return {"wall_s": round(wall, 3), "rows": len(rows), "onvif_rows": len(onvif),
            "read": len(read), "distinct_macs": len({row["mac"] for row in read}),
            "stderr_lines": len(stderr.splitlines()), "stderr_head": [line[:200] for line in stderr.splitlines()[:3]]}


def run_probe_anchor(wait, endpoints):
    stdout, _, wall = timed([sys.executable, PROBE_ANCHOR, PC_ADDRESS, str(wait),
                             "--endpoints", endpoints])
    figures = json.loads(stdout.strip().splitlines()[-1])
    figures["wall_s"] = round(wall, 3)
    return figures


def run_read_anchor(endpoints, password_file):
    stdout, _, wall = timed([sys.executable, READ_ANCHOR, endpoints, USER, password_file, "32"])
    figures = json.loads(stdout.strip().splitlines()[-1])
    figures["wall_s"] = round(wall, 3)
    return figures


def measure(result_path, args):
    work = tempfile.mkdtemp(prefix="onvif-bench-")
    password_file = os.path.join(work, "password")
    with open(password_file, "w", encoding="ascii") as f:
        f.write(PASSWORD + "\n")
    endpoints = os.path.join(work, "endpoints")
    rounds = []
    for _ in range(args.rounds):
        probe = run_probe_anchor(args.wait, endpoints)
        time.sleep(PAUSE_SECONDS)
        listing = run_cli(args.cli, args.wait)
        time.sleep(PAUSE_SECONDS)
        reads = run_read_anchor(endpoints, password_file)
        time.sleep(PAUSE_SECONDS)
        logins = run_cli(args.cli, args.wait, password_file)
        time.sleep(PAUSE_SECONDS)
        rounds.append({"probe_anchor": probe, "cli_listing": listing, "read_anchor": reads,
                       "cli_logins": logins})
        if args.wine_cli:
            rounds[-1]["wine_listing"] = run_cli(args.wine_cli, args.wait)
            time.sleep(PAUSE_SECONDS)
            rounds[-1]["wine_logins"] = run_cli(args.wine_cli, args.wait, password_file)
            time.sleep(PAUSE_SECONDS)
        print(json.dumps(rounds[-1]), file=sys.stderr, flush=True)
    with open(result_path, "w", encoding="utf-8") as f:
        json.dump({"devices": DEVICES, "wait_s": args.wait, "rounds": rounds}, f)
    return 0


# ----------------------------------------------------------------------------------------------
# On the machine


# The programs measured, as their runs are named in a round, and as the table names them.
PROGRAMS = {"cli": "tessarin-cli", "wine": "tessarin-cli.exe under Wine"}


def summarize(result):
    rounds = result["rounds"]

    def med(side, key):
        return bench.median([r[side][key] for r in rounds])

    def counts(side, key):
        values = [r[side][key] for r in rounds]
        return {"median": bench.median(values), "min": min(values), "max": max(values)}

    anchor_total = bench.median([r["probe_anchor"]["wall_s"] + r["read_anchor"]["wall_s"]
                                 for r in rounds])
    probe, reads = med("probe_anchor", "wall_s"), med("read_anchor", "wall_s")
    summary = {
        "rounds": len(rounds),
        "probe_anchor_s": probe,
        "anchors_total_s": anchor_total,
        "read_anchor_s": reads,
        "anchor_listed": counts("probe_anchor", "endpoints"),
        "anchor_read": counts("read_anchor", "distinct_macs"),
        "complete": all(r["probe_anchor"]["endpoints"] == DEVICES and
                        r["read_anchor"]["distinct_macs"] == DEVICES for r in rounds),
        "programs": {},
    }
    for program in PROGRAMS:
        if f"{program}_listing" not in rounds[0]:
            continue
        listing = med(f"{program}_listing", "wall_s")
        logins = med(f"{program}_logins", "wall_s")
        summary["programs"][program] = {
            "listing_s": listing,
            "listing_ratio": bench.ratio(listing, probe),
            "logins_s": logins,
            "logins_ratio": bench.ratio(logins, anchor_total),
            # The reads alone: the run with logins less the listing (medians).
            "reads_s": round(logins - listing, 3),
            "reads_ratio": bench.ratio(logins - listing, reads),
            "listed": counts(f"{program}_listing", "onvif_rows"),
            "read": counts(f"{program}_logins", "distinct_macs"),
        }
        summary["complete"] &= all(r[f"{program}_listing"]["onvif_rows"] == DEVICES and
                                   r[f"{program}_logins"]["distinct_macs"] == DEVICES
                                   for r in rounds)
    return summary


def count_text(c):
    if c["min"] == c["max"]:
        return f"{c['median']}/{DEVICES}"
    return f"{c['median']}/{DEVICES} ({c['min']}-{c['max']})"


def rows(s):
    """The figures as rows of the summary table: figure, Tessarin, anchor, ratio, notes."""
    table = []
    for program, p in s["programs"].items():
        name = PROGRAMS[program]
        table += [
            [f"{name} search, {DEVICES} ONVIF devices, listing: start to end",
             bench.with_unit(p["listing_s"], "s", 2),
             bench.with_unit(s["probe_anchor_s"], "s", 2) + " (probe loop)",
             bench.fmt(p["listing_ratio"], 2),
             f"listed: {count_text(p['listed'])}, anchor {count_text(s['anchor_listed'])}; "
             f"medians of {s['rounds']} runs"],
            [f"{name} search --password-file, {DEVICES} ONVIF devices, listed and read",
             bench.with_unit(p["logins_s"], "s", 2),
             bench.with_unit(s["anchors_total_s"], "s", 2) + " (probe loop + read client)",
             bench.fmt(p["logins_ratio"], 2),
             f"read: {count_text(p['read'])}, anchor {count_text(s['anchor_read'])}; "
             f"32 at once; medians of {s['rounds']} runs"],
            [f"{name}, the reads alone ({DEVICES} x 6 requests)",
             bench.with_unit(p["reads_s"], "s", 2) + " (with logins less listing)",
             bench.with_unit(s["read_anchor_s"], "s", 2) + " (read client)",
             bench.fmt(p["reads_ratio"], 2), "medians"],
        ]
    return table


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3,
                        help="runs of each side, alternating (medians reported)")
    parser.add_argument("--wait", type=float, default=3.0, help="the command's --wait")
    parser.add_argument("--cli", default=CLI)
    parser.add_argument("--wine-cli", default=WINE_CLI if os.path.exists(WINE_CLI) else "",
                        help="the Windows command, run under Wine as well (\"\": not)")
    parser.add_argument("--devsim", default=DEVSIM)
    parser.add_argument("--out", default=os.path.join(bench.REPORTS, "onvif_scale.json"))
    parser.add_argument("--measure", metavar="RESULT", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.cli = os.path.abspath(args.cli)
    args.wine_cli = args.wine_cli and os.path.abspath(args.wine_cli)

    if args.measure:
        return measure(args.measure, args)

    for path in (args.cli, args.devsim):
        if not os.path.exists(path):
            parser.error(f"{path} is missing: make bench builds it")
    work = tempfile.mkdtemp(prefix="tessarin-bench-")
    result_path = os.path.join(work, "onvif.json")
    command = [os.path.join(bench.REPO, "tests", "lan", "testlan"), "--lan", LAN,
               *([] if args.wine_cli else ["--no-wine"]),
               "--", sys.executable, os.path.abspath(__file__), "--measure", result_path,
               "--rounds", str(args.rounds), "--wait", str(args.wait), "--cli", args.cli,
               "--wine-cli", args.wine_cli]
    env = dict(os.environ, TESSARIN_DEVSIM=os.path.abspath(args.devsim))
    started = time.monotonic()
    status = bench.run_testlan(command, LAN_TIMEOUT_SECONDS, env=env)
    if status != 0 or not os.path.exists(result_path):
        print(f"onvif_scale: testlan ended with {status}", file=sys.stderr)
        return 1
    with open(result_path, encoding="utf-8") as f:
        result = json.load(f)
    result["lan_wall_s"] = round(time.monotonic() - started, 1)
    result["summary"] = summarize(result)
    text = bench.markdown_table(["figure", "Tessarin", "anchor", "tool/anchor", "notes"],
                                rows(result["summary"]))
    print()
    print(text)
    if not result["summary"]["complete"]:
        print("onvif_scale: a run missed devices (see the counts)", file=sys.stderr)
    report = bench.stamp("onvif_scale", args.cli)
    report.update(devsim=os.path.abspath(args.devsim), result=result, table=text)
    bench.write_report(args.out, report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
