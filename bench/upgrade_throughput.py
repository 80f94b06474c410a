#!/usr/bin/env python3
"""Package upload throughput: a 64 MiB package sent by the real Tessarin.exe to a simulated
device on the test LAN, beside the bare anchor (bench/anchors/tcp_sender.exe, under the same
Wine) sending the same file over the same link to a plain receiver in the device's namespace,
in sends of 64 KiB and of 1280 bytes (the tool's piece), all in one run.

    bench/upgrade_throughput.py [--mib 64] [--rounds 3] [--out FILE]

Each round runs the tool, then the anchor at 64 KiB, then at 1280 B; medians are reported. The
tool's figure runs from the Upgrade click (credential check included) to devsim's log line
saying the package is complete; the anchor's from its connect to the receiver's close after the
last byte.

The transfer alone is measured a second way, at one receiver for both: the simulated device.
The tool's transfer runs from devsim's line for the upgrade command to its line for the complete
package; the anchor then sends the same command bytes (as devsim logged them) followed by the
package, in 64 KiB sends, to the same device, and is timed between the same two lines. So the
device's own receiving (it hashes every byte) weighs on both alike.

A benchmark, not a test: it exits 0 whatever it measures. The figures go to stdout and
build/bench/upgrade_throughput.json.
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

sys.path.insert(0, os.path.join(bench.REPO, "tests", "e2e"))
from tessarin_e2e import devsim_events, wait_until  # noqa: E402
from upgrade_panel import upgrade_session  # noqa: E402

DEVICE_IP = "10.77.1.10"
DEVICE_MAC = "02:54:53:20:00:01"
RAW_PORT = 9100
DEVICE_HTTP_PORT = 80
LAN = f"""# Upload bench: one camera whose watch ends at once (type 300, no reboot).
[device]
model = IPCAMERA
name = Bench camera
firmware = 4.1.46.5
ip = {DEVICE_IP}
mask = 255.255.0.0
gateway = 10.77.1.1
mac = {DEVICE_MAC}
http_port = 80
type = 300
user = admin
password = bench
reboot_ms = 0
"""
BLOCKS = (65536, 1280)

# The plain receiver: takes COUNT connections one after the other, reads each to its end,
# answers with the byte count and closes.
RECEIVER = """
import socket, sys
server = socket.socket(); server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("0.0.0.0", int(sys.argv[1]))); server.listen(1)
print("ready", flush=True)
for _ in range(int(sys.argv[2])):
    connection, _ = server.accept()
    total = 0
    while True:
        chunk = connection.recv(1 << 16)
        if not chunk:
            break
        total += len(chunk)
    connection.sendall(str(total).encode())
    connection.close()
"""


def device_transfer(done_before, size):
    """Waits for the device's next complete package; returns its upgrade command's event and the
    seconds from that command to the complete package, as the device logged them."""
    done = wait_until(lambda: devsim_events("upgrade_data")[done_before:], timeout=600,
                      interval=0.05)
    assert done and done[-1]["received"] == size, "the device got the whole package"
    command = [e for e in devsim_events("upgrade_command") if e["time_ms"] <= done[-1]["time_ms"]]
    return done[-1], command[-1], (done[-1]["time_ms"] - command[-1]["time_ms"]) / 1000.0


def tool_upload(session, size):
    """Seconds from the Upgrade click to the device's complete package, the transfer alone, and
    the command's bytes; then the wait for the panel to finish its (immediate) watch."""
    done_before = len(devsim_events("upgrade_data"))
    started = time.time()
    session.upgrade()
    done, command, transfer = device_transfer(done_before, size)
    seconds = done["time_ms"] / 1000.0 - started
    # The watch that follows (5 s, one probe) ends the upgrade; the next round starts after it.
    session.watch_bar(lambda position: position == 100, timeout=60)
    time.sleep(1.5)
    # devsim writes each byte of the command as one character of its JSON text.
    return seconds, transfer, command["raw"].encode("latin-1")


def anchor_to_device(path, size):
    """The anchor's transfer of a file holding the command and the package, to the device, in
    64 KiB sends, timed by the device's log."""
    done_before = len(devsim_events("upgrade_data"))
    bench.run_anchor("tcp_sender", DEVICE_IP, DEVICE_HTTP_PORT, path, BLOCKS[0])
    return device_transfer(done_before, size)[2]


def inside_lan(args):
    size = args.mib * 1024 * 1024
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "bench.package")
    with open(path, "wb") as package:
        package.write(bytes((i * 7 + 3) % 251 for i in range(1 << 20)) * args.mib)
    windows_path = "Z:" + path.replace("/", "\\")

    namespace = os.environ["TESSARIN_LAN_NS_PREFIX"] + "d1"
    receiver = subprocess.Popen(["ip", "netns", "exec", namespace, sys.executable, "-c", RECEIVER,
                                 str(RAW_PORT), str(args.rounds * len(BLOCKS))],
                                stdout=subprocess.PIPE, text=True)
    receiver.stdout.readline()
    rounds = []
    framed = path + ".framed"
    with upgrade_session(args.exe, bench.INSPECTOR, tempfile.mkdtemp(), devices=1) as s:
        s.select(DEVICE_MAC)
        s.fill(windows_path, "admin", "bench")
        for _ in range(args.rounds):
            seconds, transfer, command = tool_upload(s, size)
            figures = {"tool_seconds": round(seconds, 3), "tool_transfer_seconds": transfer}
            if not os.path.exists(framed):
                with open(framed, "wb") as out, open(path, "rb") as package:
                    out.write(command)
                    out.write(package.read())
            figures["anchor_to_device_seconds"] = anchor_to_device(
                "Z:" + framed.replace("/", "\\"), size)
            for block in BLOCKS:
                sent = bench.run_anchor("tcp_sender", DEVICE_IP, RAW_PORT, windows_path, block)
                assert sent["bytes"] == size, sent
                figures[f"anchor_{block}_seconds"] = sent["seconds"]
            rounds.append(figures)
            print(json.dumps(figures), flush=True)
        s.close()
    receiver.wait(timeout=10)

    def mib_per_s(seconds):
        return round(args.mib / seconds, 1) if seconds else None

    tool = bench.median([r["tool_seconds"] for r in rounds])
    tool_transfer = bench.median([r["tool_transfer_seconds"] for r in rounds])
    anchor_device = bench.median([r["anchor_to_device_seconds"] for r in rounds])
    anchor_64k = bench.median([r["anchor_65536_seconds"] for r in rounds])
    anchor_1280 = bench.median([r["anchor_1280_seconds"] for r in rounds])
    report = bench.stamp("upgrade_throughput", args.exe)
    report.update({
        "bytes": size,
        "rounds": rounds,
        "tool_seconds": tool,
        "anchor_64k_seconds": anchor_64k,
        "anchor_1280_seconds": anchor_1280,
        "tool_mib_per_s": mib_per_s(tool),
        "anchor_64k_mib_per_s": mib_per_s(anchor_64k),
        "anchor_1280_mib_per_s": mib_per_s(anchor_1280),
        # Throughput ratios: below 1, the tool moves the bytes slower than the anchor.
        "throughput_ratio_tool_to_anchor_64k": bench.ratio(anchor_64k, tool, 3),
        "throughput_ratio_tool_to_anchor_1280": bench.ratio(anchor_1280, tool, 3),
        # The transfer alone, both into the simulated device and timed by its log.
        "tool_transfer_seconds": tool_transfer,
        "anchor_to_device_seconds": anchor_device,
        "tool_transfer_mib_per_s": mib_per_s(tool_transfer),
        "anchor_to_device_mib_per_s": mib_per_s(anchor_device),
        "transfer_ratio_tool_to_anchor_64k": bench.ratio(anchor_device, tool_transfer, 3),
    })
    report["table"] = bench.markdown_table(
        ["what", "seconds", "MiB/s", "tool/anchor throughput"],
        [[f"tool, {args.mib} MiB", bench.fmt(tool, 2), bench.fmt(report["tool_mib_per_s"]), ""],
         ["anchor, 64 KiB sends", bench.fmt(anchor_64k, 2),
          bench.fmt(report["anchor_64k_mib_per_s"]),
          bench.fmt(report["throughput_ratio_tool_to_anchor_64k"], 3)],
         ["anchor, 1280 B sends", bench.fmt(anchor_1280, 2),
          bench.fmt(report["anchor_1280_mib_per_s"]),
          bench.fmt(report["throughput_ratio_tool_to_anchor_1280"], 3)],
         ["tool, the transfer alone (device's log)", bench.fmt(tool_transfer, 2),
          bench.fmt(report["tool_transfer_mib_per_s"]), ""],
         ["anchor, 64 KiB sends to the device (device's log)", bench.fmt(anchor_device, 2),
          bench.fmt(report["anchor_to_device_mib_per_s"]),
          bench.fmt(report["transfer_ratio_tool_to_anchor_64k"], 3)]])
    print()
    print(report["table"])
    bench.write_report(args.out, report)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--exe", default=bench.TESSARIN)
    parser.add_argument("--out", default=os.path.join(bench.REPORTS, "upgrade_throughput.json"))
    args = parser.parse_args()
    if os.environ.get("TESSARIN_LAN_DIR"):
        inside_lan(args)
        return 0
    for path in (args.exe, bench.INSPECTOR, bench.anchor("tcp_sender")):
        if not os.path.exists(path):
            parser.error(f"{path} is missing: make build first")
    with tempfile.NamedTemporaryFile("w", suffix=".lan", delete=False) as lan:
        lan.write(LAN)
    try:
        return subprocess.call([os.path.join(bench.REPO, "tests", "lan", "testlan"), "--lan",
                                lan.name, "--", sys.executable, os.path.abspath(__file__),
                                "--mib", str(args.mib), "--rounds", str(args.rounds),
                                "--exe", os.path.abspath(args.exe),
                                "--out", os.path.abspath(args.out)])
    finally:
        os.unlink(lan.name)


if __name__ == "__main__":
    sys.exit(main())
