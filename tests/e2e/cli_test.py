"""tessarin-cli on the test LAN of cli.lan, as a script or an installer would run it: search in
every format, web, modify of one device and of a batch checked by a new search, and the
refusals, each with its exit code and, where nothing may be sent, devsim's log to prove it.

Usage: cli_test.py PROGRAM   (tessarin-cli, or tessarin-cli.exe to run under Wine)
"""

import csv
import fcntl
import io
import json
import os
import pty
import re
import stat
import struct
import subprocess
import sys
import tempfile
import termios

sys.path.insert(0, os.path.dirname(__file__))
from cli_e2e import Cli, KEYS, events_since, log_mark  # noqa: E402
from tessarin_e2e import run_tests  # noqa: E402

CLI = Cli(sys.argv[1])

CAMERA = "02:54:53:01:00:0A"
NVR = "02:54:53:02:00:14"
DVR = "02:54:53:03:00:1E"
DECODER = "02:54:53:04:00:28"
TWIN_A = "02:54:53:04:00:32"
TWIN_B = "02:54:53:04:00:33"
SINGLE = "02:54:53:05:00:0A"
BATCH = [f"02:54:53:06:00:0{n}" for n in range(1, 6)]
EDGE = "02:54:53:09:00:FF"

# What the search shows of the devices no test changes, as the window's cells.
EXPECTED = {
    CAMERA: {"model": "IPCAMERA", "name": CLI.device_text('Hall, "north" caméra'),
             "firmware": "4.1.46.5",
             "ip": "10.77.1.10", "mask": "255.255.0.0", "gateway": "10.77.0.254",
             "dns": "10.77.0.253", "http_port": 80, "rtsp_port": 554, "mobile_port": 8000,
             "channels": 1, "dhcp": False, "type": 3},
    NVR: {"model": "NVR", "name": "Parking NVR", "firmware": "4.1.9.5", "ip": "10.77.2.20",
          "mask": "255.255.0.0", "gateway": "10.77.0.254", "dns": "10.77.0.253",
          "http_port": 8080, "rtsp_port": 1554, "mobile_port": 9000, "channels": 16,
          "dhcp": True, "type": 250},
    DVR: {"model": "DVR", "name": "Gate recorder", "firmware": "4.1.9.5+HX200",
          "ip": "10.77.3.30", "gateway": "10.77.0.254", "dns": "0.0.0.0", "http_port": 80,
          "channels": 8, "dhcp": False, "type": 150},
    DECODER: {"model": "DECODER", "name": "Wall decoder", "type": 120},
    TWIN_A: {"ip": "10.77.4.50"},
    TWIN_B: {"ip": "10.77.4.50"},
}
LISTED = set(EXPECTED) | {SINGLE, EDGE, *BATCH}
# What a table on a terminal shows unless told otherwise.
DEFAULT_KEYS = ["index", "model", "name", "firmware", "ip", "mac", "http_port", "via", "protocols"]
ENCODER = "02:54:53:04:00:29"


def by_mac(devices):
    return {device["mac"]: device for device in devices}


def test_search_json_lists_every_device_once_with_the_window_rules():
    result = CLI.run("search", "--format", "json", "--wait", "2")
    assert result.returncode == 0, result
    devices = json.loads(result.stdout)
    assert [list(device) for device in devices] == [KEYS] * len(devices)
    macs = [device["mac"] for device in devices]
    # Each device once, the camera on both subnets too; the encoder is no kind the window lists.
    assert sorted(macs) == sorted(LISTED), macs
    assert ENCODER not in macs
    assert [device["index"] for device in devices] == list(range(1, len(devices) + 1))
    found = by_mac(devices)
    for mac, fields in EXPECTED.items():
        for key, value in fields.items():
            assert found[mac][key] == value, (mac, key, found[mac][key], value)
    assert set(device["via"] for device in devices) <= CLI.pc_addresses
    # The camera's replies came to both endpoints; the first one listed it.
    assert found[NVR]["via"] == "10.77.0.1"


def test_search_csv_and_table_show_the_same_cells():
    listed = by_mac(json.loads(CLI.run("search", "--format", "json", "--wait", "2").stdout))
    result = CLI.run("search", "--format", "csv", "--wait", "2", text_mode=False)
    assert result.returncode == 0, result
    text = result.stdout.decode("utf-8")
    # RFC 4180: CRLF after every record, the header first.
    assert text.endswith("\r\n") and "\n" not in text.replace("\r\n", "")
    rows = list(csv.reader(io.StringIO(text, newline="")))
    assert rows[0] == KEYS
    assert len(rows) == 1 + len(LISTED)
    for row in rows[1:]:
        cells = dict(zip(KEYS, row))
        device = listed[cells["mac"]]
        for key in ("model", "name", "firmware", "ip", "http_port", "type"):
            assert cells[key] == str(device[key]), (key, cells[key], device[key])
        assert cells["dhcp"] == ("Open" if device["dhcp"] else "Close")

    result = CLI.run("search", "--wait", "2")
    assert result.returncode == 0, result
    lines = result.stdout.splitlines()
    assert lines[0].split() == KEYS
    # Aligned: every column starts where its title does.
    starts = [lines[0].index(key) for key in KEYS]
    assert len(lines) == 1 + len(LISTED)
    for line in lines[1:]:
        mac = line[starts[KEYS.index("mac")]:].split()[0]
        assert mac in listed, line
        assert line[starts[KEYS.index("ip")]:].split()[0] == listed[mac]["ip"], line
        # A device on both subnets is listed through whichever endpoint heard it first.
        via = line[starts[KEYS.index("via")]:].split()[0]
        assert via == listed[mac]["via"] or (mac in (CAMERA, SINGLE) and
                                             via in CLI.pc_addresses), line


def on_terminal(*args, columns):
    """Runs the program with its standard output on a terminal `columns` wide; its exit code
    and what the terminal got, line ends as the terminal turns them."""
    controller, terminal = pty.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
    process = subprocess.Popen(CLI.command(*args), stdin=subprocess.DEVNULL, stdout=terminal,
                               stderr=subprocess.PIPE, env=CLI.environment())
    os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the program ended and closed its side
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    process.stderr.read()
    return process.wait(timeout=60), shown.decode("utf-8").replace("\r\n", "\n")


def test_search_on_a_terminal_fits_it_and_wide_shows_every_column():
    # The terminal's table: the columns read first, each line within the terminal's width.
    if CLI.wine:
        return
    code, shown = on_terminal("search", "--wait", "2", columns=100)
    lines = shown.splitlines()
    assert code == 0, shown
    assert lines[0].split() == DEFAULT_KEYS, lines[0]
    assert all(len(line) <= 100 for line in lines), lines
    macs = {re.search(r"[0-9A-F]{2}(?::[0-9A-F]{2}){5}", line)[0] for line in lines[1:]}
    assert macs == LISTED, lines
    code, shown = on_terminal("search", "--wait", "2", "--wide", columns=100)
    assert code == 0 and shown.splitlines()[0].split() == KEYS, shown
    # Named columns, in the order named, also into a pipe.
    result = CLI.run("search", "--wait", "2", "--columns", "mac,ip")
    assert result.returncode == 0, result
    assert result.stdout.splitlines()[0].split() == ["mac", "ip"], result.stdout
    assert {line.split()[0] for line in result.stdout.splitlines()[1:]} == LISTED, result.stdout


def test_search_warns_of_an_address_two_devices_announce():
    result = CLI.run("search", "--format", "json", "--wait", "2")
    assert result.returncode == 0, result
    warnings = [line for line in result.stderr.splitlines() if "10.77.4.50" in line]
    assert len(warnings) == 1, result.stderr
    assert TWIN_A in warnings[0] and TWIN_B in warnings[0], warnings


def test_search_from_one_local_address_finds_only_its_subnet():
    mark = log_mark()
    result = CLI.run("search", "--format", "json", "--wait", "2", "--from", "10.78.0.1")
    assert result.returncode == 0, result
    devices = json.loads(result.stdout)
    assert sorted((d["mac"], d["via"]) for d in devices) == [(CAMERA, "10.78.0.1"),
                                                            (SINGLE, "10.78.0.1")]
    # Three searches within the wait, all from the one address.
    searches = events_since(mark, "search")
    assert {event["sender_address"] for event in searches} == {"10.78.0.1"}
    assert len([e for e in searches if e["device"] == 1]) == 3


def test_search_of_an_empty_network_prints_the_header_or_an_empty_array():
    # Nothing answers on loopback. Under Wine the host's addresses are its interfaces' without
    # loopback, so there this search has nowhere to go from.
    if CLI.wine:
        return
    for form, expected in (("json", "[]"), ("csv", ",".join(KEYS)), ("table", None)):
        result = CLI.run("search", "--format", form, "--wait", "1", "--from", "127.0.0.1")
        assert result.returncode == 0, result
        if expected is None:
            assert result.stdout.split() == KEYS
        else:
            assert result.stdout.strip() == expected


def test_search_with_no_address_to_search_from_fails():
    # A namespace of its own with no interface up: nothing can be opened, and that is no empty
    # network. Native only: the Windows program's sockets live in the wineserver.
    if CLI.wine:
        return
    result = subprocess.run(["unshare", "--net", CLI.program, "search", "--wait", "1"],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            env=CLI.environment(), timeout=60)
    assert result.returncode == 1, result
    assert "No local IPv4 address could be opened" in result.stderr, result
    assert result.stdout == "", result


def test_web_prints_the_device_page_and_opens_it():
    result = CLI.run("web", NVR.lower().replace(":", "-"), "--wait", "2")
    assert (result.returncode, result.stdout.strip()) == (0, "http://10.77.2.20:8080/"), result
    result = CLI.run("web", "10.77.1.10", "--wait", "2")
    assert (result.returncode, result.stdout.strip()) == (0, "http://10.77.1.10:80/"), result

    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "opened")
        env = {}
        if not CLI.wine:
            # The system's browser is xdg-open: one of ours that writes down what it got, and
            # the password it was handed, if any.
            opener = os.path.join(folder, "xdg-open")
            with open(opener, "w", encoding="utf-8") as script:
                script.write('#!/bin/sh\nprintf "%s [%s]\\n" "$1" "$TESSARIN_PASSWORD"'
                             f' >> {log}\n')
            os.chmod(opener, stat.S_IRWXU)
            env["PATH"] = folder + os.pathsep + os.environ["PATH"]
        else:
            log = os.environ["TESSARIN_BROWSER_LOG"]
        result = CLI.run("web", DVR, "--open", "--wait", "2", env=env, password="secret")
        assert result.returncode == 0, result
        with open(log, encoding="utf-8") as opened:
            # Wine's browser hand-over drops an explicit :80.
            last = opened.read().splitlines()[-1]
            assert last.split()[0] in ("http://10.77.3.30:80/", "http://10.77.3.30/"), last
            assert "secret" not in last, last


def test_a_device_that_did_not_answer_is_exit_3():
    for name in ("02:54:53:09:09:09", "10.77.9.9"):
        result = CLI.run("web", name, "--wait", "1")
        assert result.returncode == 3, result
        assert name in result.stderr, result.stderr
    # An address that two devices announce names neither.
    result = CLI.run("web", "10.77.4.50", "--wait", "1")
    assert result.returncode == 2 and TWIN_A in result.stderr and TWIN_B in result.stderr, result
    # One device named by its address and by its MAC.
    mark = log_mark()
    result = CLI.run("modify", "10.77.1.10", CAMERA, "--http-port", "8082", "--wait", "1",
                     password="admin")
    assert result.returncode == 2 and "named twice" in result.stderr, result
    assert not events_since(mark, "modify") and not events_since(mark, "http")


def test_bad_input_is_exit_2_with_nothing_sent():
    cases = [
        ("web", "02:54:53:01:00"),
        ("web", "02:54:53:01:00:0G"),
        ("web", "10.77.1.256"),
        ("web", "10.77.1"),
        ("search", "--from", "10.77.0.300"),
        ("search", "--from", "10.77.9.9"),
        ("search", "--format", "xml"),
        ("search", "--wait", "-1"),
        ("modify", CAMERA, "--ip", "10.77.1.1000"),
        ("modify", CAMERA, "--mask", "255.255.0"),
        ("modify", CAMERA, "--http-port", "70000"),
        ("modify", CAMERA, "--rtsp-port", "0"),
        ("modify", CAMERA, "--dhcp", "maybe"),
        ("modify", CAMERA, "--dhcp", "on", "--ip", "10.77.1.11"),
        ("modify", CAMERA, CAMERA.lower(), "--http-port", "8080"),
        # Nothing to change.
        ("modify", CAMERA),
        ("upgrade", CAMERA, "--package", "/no/such/package.bin"),
        ("upgrade", CAMERA, "--package", __file__, "--parallel", "0"),
        ("upgrade", CAMERA, "--package", __file__, "--parallel", "17"),
        ("upgrade", CAMERA),
        ("frobnicate",),
    ]
    for args in cases:
        mark = log_mark()
        result = CLI.run(*args, password="admin")
        assert result.returncode == 2, (args, result)
        assert result.stderr.strip(), args
        assert not events_since(mark), (args, events_since(mark))

    # No password from anywhere, and no terminal to ask on.
    mark = log_mark()
    result = CLI.run("modify", CAMERA, "--http-port", "8080")
    assert result.returncode == 2 and "TESSARIN_PASSWORD" in result.stderr, result
    assert not events_since(mark)
    result = CLI.run("modify", CAMERA, "--http-port", "8080", "--password-file", "/no/such/file")
    assert result.returncode == 2 and "/no/such/file" in result.stderr, result
    assert not events_since(mark)


def test_the_password_file_wins_over_the_environment_and_loses_its_byte_order_mark():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "password")
        with open(path, "wb") as file:
            file.write(b"\xef\xbb\xbfsingle-1\r\nsecond line\r\n")
        mark = log_mark()
        # The camera is given the port it has: the request changes nothing on it. (Its gateway
        # is outside its segment, which --yes accepts.)
        result = CLI.run("modify", SINGLE, "--http-port", "80", "--yes", "--no-verify",
                         "--password-file", CLI.path_argument(path), "--wait", "2",
                         password="wrong")
    assert result.returncode == 0 and "sent" in result.stdout, result
    assert [e["authorized"] for e in events_since(mark, "http")] == [True]
    assert len(events_since(mark, "modify")) >= 1


def test_results_that_cannot_be_written_are_exit_1():
    with open("/dev/full", "wb") as full:
        result = CLI.run("search", "--wait", "1", stdout=full)
    assert result.returncode == 1, result
    assert "standard output" in result.stderr, result


def test_ctrl_c_stops_the_search_and_the_list_so_far_is_printed():
    if CLI.wine:
        return  # SIGINT reaches the native program only
    process = CLI.start("search", "--format", "json", "--wait", "20")
    code, stdout, stderr = CLI.interrupt(process, after=2)
    assert code == 130 and "cut short" in stderr, (code, stderr)
    # Every device had answered the first search datagram by then.
    assert set(by_mac(json.loads(stdout))) == LISTED, stdout


def search_json(*args):
    result = CLI.run("search", "--format", "json", "--wait", "2", *args)
    assert result.returncode == 0, result
    return by_mac(json.loads(result.stdout))


def test_modify_one_device_asks_first_then_sends_from_every_address_and_verifies():
    # Its gateway stays 10.77.0.254, outside the new address's segment: the window would ask.
    args = ("modify", SINGLE, "--ip", "10.77.5.77", "--http-port", "8081", "--wait", "2")
    mark = log_mark()
    result = CLI.run(*args, password="single-1")
    assert result.returncode == 2, result
    assert "not in the same network segment" in result.stderr and "--yes" in result.stderr
    assert not events_since(mark, "modify")

    mark = log_mark()
    result = CLI.run(*args, "--yes", password="single-1")
    assert result.returncode == 0, result
    assert result.stdout.split() == [SINGLE, "10.77.5.10", "->", "10.77.5.77", "verified"]
    # The credentials were checked first, as the window does for a camera.
    checks = [e for e in events_since(mark, "http") if e["mac"] == SINGLE]
    assert [(e["target"], e["authorized"]) for e in checks][:1] == [
        ("/vb.htm?paratest=authority", True)], checks
    # One request from each of the PC's addresses; fields not given keep what it announced.
    sent = [e for e in events_since(mark, "modify") if e["device"] == 8]
    assert sorted(e["from"].split(":")[0] for e in sent) == ["10.77.0.1", "10.78.0.1"], sent
    for event in sent:
        assert (event["current_address"], event["ip"], event["mask"], event["gateway"],
                event["dns"], event["mac"], event["http_port"], event["rtsp_port"],
                event["mobile_port"], event["dhcp"]) == (
            "10.77.5.10", "10.77.5.77", "255.255.0.0", "10.77.0.254", "10.77.0.253", SINGLE,
            8081, 554, 8000, 0), event
    device = search_json()[SINGLE]
    assert (device["ip"], device["http_port"]) == ("10.77.5.77", 8081), device


def test_modify_batch_of_five_takes_consecutive_addresses_in_the_order_given():
    order = [BATCH[2], BATCH[0], BATCH[4], BATCH[1], BATCH[3]]
    mark = log_mark()
    result = CLI.run("modify", *order, "--ip", "10.77.6.101", "--yes", "--wait", "2",
                     password="batch")
    assert result.returncode == 0, result
    lines = [line.split() for line in result.stdout.splitlines()]
    assert [(line[0], line[3], line[4]) for line in lines] == [
        (mac, f"10.77.6.{101 + n}", "verified") for n, mac in enumerate(order)], lines
    assert len({e["mac"] for e in events_since(mark, "modified")}) == 5
    found = search_json()
    for n, mac in enumerate(order):
        assert found[mac]["ip"] == f"10.77.6.{101 + n}", found[mac]


def test_refused_batches_send_nothing():
    cases = [
        # The third address leaves the /25 of the first.
        ((BATCH[0], BATCH[1], BATCH[2], "--ip", "10.77.7.126", "--mask", "255.255.255.128"),
         "outside the subnet"),
        ((BATCH[0], BATCH[1], "--ip", "10.77.7.254"), ".255"),
        # The second address is the camera's.
        ((BATCH[0], BATCH[1], "--ip", "10.77.1.9"), CAMERA),
        # Twin B's namespace answers a ping at this address, though no device announces it.
        ((BATCH[0], "--ip", "10.77.4.51"), "ping"),
    ]
    for args, said in cases:
        mark = log_mark()
        result = CLI.run("modify", *args, "--yes", "--wait", "2", password="batch")
        assert result.returncode == 2 and said in result.stderr, (args, result)
        assert not events_since(mark, "modify"), args
        # Refused before the credentials were even checked.
        assert not events_since(mark, "http"), args


def test_the_windows_rules_refuse_before_anything_is_sent():
    cases = [
        (("--http-port", "100"), 2, "HTTP port is 80 or from 1025 to 65534"),
        (("--http-port", "554"), 2, "The port is repeated!"),
        (("--rtsp-port", "4000"), 2, "The port is repeated!"),
    ]
    for args, code, said in cases:
        mark = log_mark()
        result = CLI.run("modify", SINGLE, *args, "--wait", "2", password="single-1")
        assert result.returncode == code and said in result.stderr, (args, result)
        assert not events_since(mark, "modify"), args
        # Known without the device: its password was never asked for.
        assert not events_since(mark, "http"), args
    # The NVR takes its addresses from DHCP.
    result = CLI.run("modify", NVR, "--ip", "10.77.2.21", "--wait", "2", password="admin")
    assert result.returncode == 2 and "--dhcp off" in result.stderr, result


def test_wrong_password_is_exit_4_with_nothing_changed():
    mark = log_mark()
    result = CLI.run("modify", SINGLE, "--http-port", "8082", "--yes", "--wait", "2",
                     password="wrong")
    assert result.returncode == 4, result
    assert result.stdout.split() == [SINGLE, "10.77.5.77", "->", "10.77.5.77", "failed:",
                                     "Password", "error!"], result
    assert [e["authorized"] for e in events_since(mark, "http")] == [False]
    assert not events_since(mark, "modify")


def test_a_device_that_refuses_the_password_fails_alone():
    # The batch's password is not the single camera's: it fails, the batch camera goes on.
    mark = log_mark()
    result = CLI.run("modify", BATCH[0], SINGLE, "--mobile-port", "9001", "--yes", "--wait", "2",
                     password="batch")
    assert result.returncode == 4, result
    lines = [line.split() for line in result.stdout.splitlines()]
    assert [line[0] for line in lines] == [BATCH[0], SINGLE], lines
    assert lines[0][4:] == ["verified"], lines
    assert lines[1][4:] == ["failed:", "Password", "error!"], lines
    assert [e["mac"] for e in events_since(mark, "modified")] == [BATCH[0]]


def test_an_unknown_device_is_exit_3_with_nothing_changed():
    mark = log_mark()
    result = CLI.run("modify", SINGLE, "02:54:53:09:09:09", "--http-port", "8082", "--wait", "2",
                     password="single-1")
    assert result.returncode == 3 and "02:54:53:09:09:09" in result.stderr, result
    assert not events_since(mark, "modify") and not events_since(mark, "http")


def test_a_device_whose_address_ends_in_255_is_refused_as_the_window_refuses_it():
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "edge.package")
    with open(path, "wb") as file:
        file.write(b"\0" * 1000)
    # Both are refusals with nothing sent: exit 2.
    for args, code in ((("modify", EDGE, "--http-port", "8081"), 2),
                       (("upgrade", EDGE, "--package", CLI.path_argument(path)), 2)):
        mark = log_mark()
        result = CLI.run(*args, "--wait", "2", password="admin")
        assert result.returncode == code and "10.77.9.255" in result.stderr, (args, result)
        assert not events_since(mark, "http") and not events_since(mark, "modify"), args
        assert not events_since(mark, "upgrade_command"), args


def main():
    return run_tests([
        test_search_json_lists_every_device_once_with_the_window_rules,
        test_search_csv_and_table_show_the_same_cells,
        test_search_on_a_terminal_fits_it_and_wide_shows_every_column,
        test_search_warns_of_an_address_two_devices_announce,
        test_search_from_one_local_address_finds_only_its_subnet,
        test_search_of_an_empty_network_prints_the_header_or_an_empty_array,
        test_search_with_no_address_to_search_from_fails,
        test_web_prints_the_device_page_and_opens_it,
        test_a_device_that_did_not_answer_is_exit_3,
        test_bad_input_is_exit_2_with_nothing_sent,
        test_the_password_file_wins_over_the_environment_and_loses_its_byte_order_mark,
        test_results_that_cannot_be_written_are_exit_1,
        test_ctrl_c_stops_the_search_and_the_list_so_far_is_printed,
        test_modify_one_device_asks_first_then_sends_from_every_address_and_verifies,
        test_modify_batch_of_five_takes_consecutive_addresses_in_the_order_given,
        test_refused_batches_send_nothing,
        test_the_windows_rules_refuse_before_anything_is_sent,
        test_wrong_password_is_exit_4_with_nothing_changed,
        test_a_device_that_refuses_the_password_fails_alone,
        test_an_unknown_device_is_exit_3_with_nothing_changed,
        test_a_device_whose_address_ends_in_255_is_refused_as_the_window_refuses_it,
    ])


if __name__ == "__main__":
    sys.exit(main())
