"""tessarin-cli on the mixed LAN of mixed.lan: our devices beside other makers' ONVIF devices,
with the faults ONVIF devices are known for, one row per device in every format.

Usage: cli_mixed_test.py PROGRAM   (tessarin-cli, or tessarin-cli.exe to run under Wine)
"""

import csv
import io
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from cli_e2e import Cli, KEYS, events_since, log_mark  # noqa: E402
from tessarin_e2e import run_tests  # noqa: E402

CLI = Cli(sys.argv[1])

# What each device of mixed.lan shows after a login with admin/admin: ip, protocols, login, and
# the fields that prove the login read the device. None: no login was made.
EXPECTED = {
    "Lobby camera": ("10.77.1.10", "ours", None),
    "Gate camera": ("10.77.1.20", "ONVIF", "accepted"),
    "Loading bay camera": ("10.77.1.30", "both", "accepted"),
    "Stairwell dome": ("10.77.1.40", "ONVIF", "accepted"),
    "Yard bullet": ("10.77.1.50", "ONVIF", "accepted"),
    "Side door camera": ("10.77.1.60", "ONVIF", "accepted"),
    # Its XAddr says 127.0.0.1: the row takes the address the answer came from.
    "Parking PTZ": ("10.77.1.70", "ONVIF", "accepted"),
    "Office dome": ("10.77.1.80", "ONVIF", "refused"),
    # gSOAP's responder: nothing answers at its XAddr.
    "Warehouse camera": ("10.77.1.90", "ONVIF", "failed"),
    # On the wire at 10.77.9.64, announcing 192.168.1.64 through ours: one row, ours first.
    "Factory default camera": ("192.168.1.64", "both", "accepted"),
}


def search(*args, password="admin"):
    result = CLI.run("search", "--wait", "3", *args, password=password)
    assert result.returncode == 0, result
    return result


def by_name(devices):
    named = {}
    for device in devices:
        assert device["name"] not in named, ("two rows", device["name"], devices)
        named[device["name"]] = device
    return named


def test_one_row_per_device_across_protocols_with_every_login_state():
    result = search("--format", "json")
    devices = by_name(json.loads(result.stdout))
    # wsdd2's Windows computer gives no row: its wsdp:Device is no tds:Device.
    assert sorted(devices) == sorted(EXPECTED), sorted(devices)
    for name, (ip, protocols, login) in EXPECTED.items():
        device = devices[name]
        assert [key for key in device] == KEYS, device
        assert (device["ip"], device["protocols"], device["login"]) == (ip, protocols, login), \
            device
    # The logins read what ONVIF tells: the manufacturer, the MAC, the clock two hours ahead
    # (and the login still went through), the Digest-only device, the one answering only
    # NetworkVideoTransmitter.
    assert devices["Gate camera"]["manufacturer"] == "Acme Vision"
    assert devices["Gate camera"]["mac"] == "02:54:53:0A:00:02"
    assert devices["Gate camera"]["model"] == "AV-200"
    assert devices["Gate camera"]["firmware"] == "3.2.1"
    assert devices["Gate camera"]["mobile_port"] is None
    assert abs(devices["Stairwell dome"]["clock_offset_s"] - 7200) <= 5, devices["Stairwell dome"]
    assert devices["Yard bullet"]["mac"] == "02:54:53:0A:00:05"
    assert devices["Side door camera"]["mac"] == "02:54:53:0A:00:06"
    # The device on both protocols keeps our reply's cells.
    assert devices["Loading bay camera"]["http_port"] == 8080
    assert devices["Loading bay camera"]["type"] == 42
    # The refused one is listed from discovery alone.
    assert devices["Office dome"]["mac"] == ""
    assert devices["Office dome"]["model"] == "BL-D30"
    assert "ONVIF login to 10.77.1.80 refused" in result.stderr, result.stderr


def test_credentials_go_only_where_asked_and_only_as_digests():
    mark = log_mark()
    search("--format", "csv", password=None)
    # No password source: nothing but discovery reaches an ONVIF device.
    assert not events_since(mark, "onvif"), events_since(mark, "onvif")
    rows = list(csv.DictReader(io.StringIO(CLI.run("search", "--wait", "3", "--format", "csv")
                                           .stdout)))
    assert {row["login"] for row in rows if row["protocols"] == "ONVIF"} == {"not tried"}

    mark = log_mark()
    search("--format", "csv")
    calls = events_since(mark, "onvif")
    assert calls, "no ONVIF call logged"
    for call in calls:
        # A token's digest or HTTP Digest, never a plain password in any form.
        assert call["auth"] in ("none", "ws-security", "http-digest"), call
        assert "PasswordText" not in call.get("auth_reason", ""), call
    # The device whose XAddr says 127.0.0.1 was reached, where it answered from.
    ptz = [call for call in calls if call["mac"] == "02:54:53:0A:00:07"]
    assert any(call["authorized"] for call in ptz), ptz


def test_the_table_shows_the_protocols_and_logins():
    result = search("--wide")
    lines = result.stdout.splitlines()
    assert lines[0].split() == KEYS, lines[0]
    assert len(lines) == 1 + len(EXPECTED), lines
    assert any("Warehouse camera" in line and line.rstrip().endswith("failed") for line in lines)


def main():
    return run_tests([
        test_one_row_per_device_across_protocols_with_every_login_state,
        test_credentials_go_only_where_asked_and_only_as_digests,
        test_the_table_shows_the_protocols_and_logins,
    ])


if __name__ == "__main__":
    sys.exit(main())
