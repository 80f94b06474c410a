"""tessarin-cli's clock command on the mixed LAN of mixed.lan: the Stairwell dome runs two hours
ahead until the command sets it from this computer's clock, the Yard bullet takes HTTP Digest
only, the Office dome refuses admin/admin; and an upgrade is refused to a device known only
through ONVIF before anything is sent.

Usage: cli_clock_test.py PROGRAM   (tessarin-cli, or tessarin-cli.exe to run under Wine)
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
from cli_e2e import Cli, events_since, log_mark  # noqa: E402
from tessarin_e2e import run_tests  # noqa: E402

CLI = Cli(sys.argv[1])

DOME = "10.77.1.40"  # two hours ahead
DOME_MAC = "02:54:53:0A:00:04"
BULLET = "10.77.1.50"  # HTTP Digest only
OFFICE = "10.77.1.80"  # its password is not admin
LOBBY = "10.77.1.10"  # ours only
GATE_MAC = "02:54:53:0a:00:02"  # ONVIF only


def clock(*args, password=None):
    return CLI.run("clock", "--wait", "3", *args, password=password)


def offsets(stdout):
    """Each device's line, "DEVICE  what happened", by device as named."""
    return dict(re.findall(r"(?m)^(\S+)  (.+)$", stdout))


def seconds(text):
    """The offset a line ends with: "... +7200 s" gives 7200."""
    match = re.search(r"([+-]?\d+) s( off)?$", text)
    assert match, text
    return int(match[1])


def test_reads_the_offset_without_credentials():
    mark = log_mark()
    result = clock(DOME, BULLET)
    assert result.returncode == 0, result
    lines = offsets(result.stdout)
    assert set(lines) == {DOME, BULLET}, result.stdout
    assert abs(seconds(lines[DOME]) - 7200) <= 5, lines
    assert abs(seconds(lines[BULLET])) <= 5, lines
    # Only the clock was asked, and no credentials went anywhere.
    calls = events_since(mark, "onvif")
    assert calls and all(c["action"] == "GetSystemDateAndTime" and c["auth"] == "none"
                         for c in calls), calls


def test_sets_the_clocks_side_by_side_and_verifies_them():
    result = clock(DOME, BULLET, "--set", password="admin")
    assert result.returncode == 0, result
    lines = offsets(result.stdout)
    for device in (DOME, BULLET):
        assert lines[device].startswith("set, verified: offset "), lines
        assert abs(seconds(lines[device])) <= 3, lines
    # Read again, the dome is right now; named by its MAC, which a login reads first.
    again = clock(DOME_MAC, password="admin")
    assert again.returncode == 0, again
    assert abs(seconds(offsets(again.stdout)[DOME_MAC])) <= 3, again.stdout


def test_refusals_and_devices_it_cannot_act_on():
    cases = [
        # (arguments, password, exit code, what stdout or stderr says)
        ((OFFICE, "--set"), "admin", 4, "refused the user name and password"),
        ((LOBBY,), None, 2, "did not answer as an ONVIF device"),
        ((LOBBY, "--set"), "admin", 2, "did not answer as an ONVIF device"),
        (("10.77.1.99",), None, 3, "No device with address 10.77.1.99"),
        ((GATE_MAC,), None, 3, "known only after a login"),
        (("not-a-device",), None, 2, "names no device"),
    ]
    for args, password, code, text in cases:
        mark = log_mark()
        result = clock(*args, password=password)
        assert result.returncode == code, (args, result)
        assert text in result.stdout + result.stderr, (args, result)
        if code in (2, 3):
            assert not events_since(mark, "onvif"), (args, events_since(mark, "onvif"))

    # The refused set reached the device only as a login it turned down.
    mark = log_mark()
    assert clock(OFFICE, "--set", password="admin").returncode == 4
    sets = [c for c in events_since(mark, "onvif") if c["action"] == "SetSystemDateAndTime"]
    assert sets and not any(c["authorized"] for c in sets), sets


def test_no_upgrade_for_a_device_known_only_through_onvif():
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "clock_test.package")
    with open(path, "wb") as file:
        file.write(b"\0" * 4096)
    for device in ("10.77.1.20", DOME):
        mark = log_mark()
        result = CLI.run("upgrade", device, "--package", CLI.path_argument(path), "--wait", "3",
                         password="admin")
        assert result.returncode == 2, result
        assert "only as an ONVIF device" in result.stderr, result
        assert "Nothing was sent." in result.stderr, result
        sent = [e for e in events_since(mark)
                if e["event"] in ("http", "onvif", "upgrade_command", "library_hello")]
        assert not sent, sent


def main():
    return run_tests([
        test_reads_the_offset_without_credentials,
        test_sets_the_clocks_side_by_side_and_verifies_them,
        test_refusals_and_devices_it_cannot_act_on,
        test_no_upgrade_for_a_device_known_only_through_onvif,
    ])


if __name__ == "__main__":
    sys.exit(main())
