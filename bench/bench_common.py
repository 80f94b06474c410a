"""What the benchmark drivers share: the tool's trace lines read from Wine's debug channels,
the bare anchors run under the same Wine, medians, and the report each driver writes to
build/bench/<name>.json.

The tool writes its figures as debugger lines (OutputDebugStringW). Wine 8 prints such a line,
converted to 8-bit text, on the `seh` channel's warnings (a line written with
OutputDebugStringA goes to the `debugstr` channel instead), both as

    0124:warn:seh:OutputDebugStringA "search: 4000 listed at 812 ms\\n"

so a program started with TRACE_ENV and its standard error kept in a file can be read back
with `debug_lines`.
"""

import datetime
import json
import os
import re
import signal
import statistics
import subprocess

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
WIN_BUILD = os.path.join(REPO, "build", "win")
ANCHORS = os.path.join(WIN_BUILD, "bench")
REPORTS = os.path.join(REPO, "build", "bench")
TESSARIN = os.path.join(WIN_BUILD, "Tessarin.exe")
INSPECTOR = os.path.join(WIN_BUILD, "tools", "wininspect", "wininspect.exe")

# Only the debugger lines: every other channel stays off, as in the tests.
TRACE_ENV = {"WINEDEBUG": "-all,warn+seh,warn+debugstr"}
_DEBUG_LINE = re.compile(r':warn:(?:seh|debugstr):OutputDebugStringA "(.*)"$')
SEARCH_LINE = re.compile(r"^search: (\d+) listed at (\d+(?:\.\d+)?) ms$")
PAINT_LINE = re.compile(r"^start: first paint at (\d+(?:\.\d+)?) ms$")


def debug_lines(path, offset=0):
    """The debugger lines a program wrote to its standard error file from byte `offset` on,
    without their line end, and the offset after the last whole line read."""
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            data = f.read()
    except FileNotFoundError:
        return [], offset
    whole = data[:data.rfind(b"\n") + 1]
    lines = []
    for raw in whole.decode("latin-1").splitlines():
        match = _DEBUG_LINE.search(raw)
        if match:
            # Wine escapes the text C-style: \n, \", \\ and \xNN for the rest.
            text = match.group(1).encode("latin-1").decode("unicode_escape")
            lines.append(text.rstrip("\n"))
    return lines, offset + len(whole)


def search_lines(lines):
    """(rows listed, ms since the search began) of each `search:` line: the window counts from
    the Search click, the command line from its first send."""
    return [(int(m.group(1)), float(m.group(2)))
            for m in map(SEARCH_LINE.match, lines) if m]


def first_paint_ms(lines):
    found = [float(m.group(1)) for m in map(PAINT_LINE.match, lines) if m]
    return found[0] if found else None


def anchor(name):
    return os.path.join(ANCHORS, name + ".exe")


def run_anchor(name, *args, timeout=120):
    """Runs a bare anchor under the run's Wine and returns the JSON object it printed."""
    result = subprocess.run([os.environ["TESSARIN_WINE"], anchor(name), *map(str, args)],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=timeout)
    if result.returncode != 0:
        raise RuntimeError(f"{name} ended with {result.returncode}: {result.stderr.strip()}")
    return json.loads(result.stdout.strip().splitlines()[-1])


def run_testlan(command, timeout, **popen_args):
    """Runs a command under tests/lan/testlan to its end: its exit status, or "timeout" when it
    ran over, after a SIGTERM that takes the LAN down."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, **popen_args)
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.send_signal(signal.SIGTERM)
        process.wait()
        return "timeout"


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def ratio(numerator, denominator, digits=2):
    if numerator is None or not denominator:
        return None
    return round(numerator / denominator, digits)


def fmt(value, digits=1):
    if value is None:
        return "-"
    if isinstance(value, float):
        return f"{value:.{digits}f}"
    return str(value)


def share(median_share, extremes):
    """A median share of N with the lowest and highest round: losses vary a lot from one
    search to the next."""
    low, high = extremes
    if low == high:
        return f"{median_share:.1%}"
    return f"{median_share:.1%} ({low:.0%}-{high:.0%})"


def with_unit(value, unit, digits=1):
    return "-" if value is None else f"{fmt(value, digits)} {unit}"


def markdown_table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def _git(*args):
    result = subprocess.run(["git", "-C", REPO, *args], capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else None


def stamp(name, exe):
    """The head every report starts with: what was measured, when, with which build."""
    return {
        "bench": name,
        "when": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "exe": exe,
        "exe_mtime": datetime.datetime.fromtimestamp(
            os.path.getmtime(exe), datetime.timezone.utc).isoformat(timespec="seconds"),
        "git": {"commit": _git("rev-parse", "--short", "HEAD"),
                "dirty": bool(_git("status", "--porcelain", "--untracked-files=no"))},
    }


def write_report(path, report):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(report, f, indent=1)
    print(f"\nwritten: {path}")
