"""tessarin-cli modify on devices of the mixed LAN (mixed.lan) known only through ONVIF: the login
first, as the credential check; then the device service's calls and the reboot the device asks
for; verified by searches that find the same device with its new settings.

Usage: cli_onvif_modify_test.py PROGRAM   (tessarin-cli, or tessarin-cli.exe to run under Wine)
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from cli_e2e import Cli, events_since, log_mark  # noqa: E402
from tessarin_e2e import run_tests  # noqa: E402

CLI = Cli(sys.argv[1])

GATE = "02:54:53:0A:00:02"    # ONVIF only, 10.77.1.20
YARD = "02:54:53:0A:00:05"    # ONVIF only, HTTP Digest only, 10.77.1.50
OFFICE = "02:54:53:0A:00:08"  # ONVIF only, its password is not admin, 10.77.1.80

# What may reach a device before its credentials are known to be right: the login's reads.
READS = {"GetSystemDateAndTime", "GetDeviceInformation", "GetNetworkInterfaces",
         "GetNetworkDefaultGateway", "GetDNS", "GetNetworkProtocols"}


def calls(mark, mac):
    return [e for e in events_since(mark, "onvif") if e["mac"] == mac]


def changes(mark, mac):
    return [e["changes"] for e in events_since(mark, "modified") if e["mac"] == mac]


def listed(password="admin"):
    result = CLI.run("search", "--wait", "3", "--format", "json", password=password)
    assert result.returncode == 0, result
    return {device["name"]: device for device in json.loads(result.stdout)}


def test_refused_password_is_exit_4_with_nothing_sent_but_the_login():
    mark = log_mark()
    result = CLI.run("modify", "10.77.1.80", "--ip", "10.77.1.180", "--yes", "--wait", "3",
                     password="admin")
    assert result.returncode == 4, result
    assert "Password error!" in result.stdout, result
    sent = calls(mark, OFFICE)
    assert sent and {e["action"] for e in sent} <= READS, sent
    assert not any(e["authorized"] for e in sent if e["action"] != "GetSystemDateAndTime"), sent
    assert not changes(mark, OFFICE) and not events_since(mark, "onvif_reboot")


def test_an_address_in_use_is_refused_and_nothing_is_changed():
    # 10.77.1.10 is the lobby camera's, one of ours.
    mark = log_mark()
    result = CLI.run("modify", "10.77.1.20", "--ip", "10.77.1.10", "--yes", "--wait", "3",
                     password="admin")
    assert result.returncode == 2 and "already uses" in result.stderr, result
    assert {e["action"] for e in calls(mark, GATE)} <= READS, calls(mark, GATE)
    assert not changes(mark, GATE)


def test_onvif_only_and_digest_only_devices_get_new_addresses_and_are_verified():
    mark = log_mark()
    result = CLI.run("modify", "10.77.1.20", "10.77.1.50", "--ip", "10.77.1.120",
                     "--http-port", "8088", "--yes", "--wait", "3", password="admin")
    assert result.returncode == 0, result
    lines = [line.split() for line in result.stdout.splitlines()]
    assert lines == [[GATE, "10.77.1.20", "->", "10.77.1.120", "verified"],
                     [YARD, "10.77.1.50", "->", "10.77.1.121", "verified"]], result
    for mac, ip in ((GATE, "10.77.1.120"), (YARD, "10.77.1.121")):
        # A Digest-only device answers a first try of each call with its challenge.
        actions = [e["action"] for e in calls(mark, mac)
                   if e["action"] not in READS and e["authorized"]]
        assert actions[:5] == ["SetNetworkInterfaces", "SetNetworkDefaultGateway", "SetDNS",
                               "SetNetworkProtocols", "SystemReboot"], actions
        assert any(c.get("ip") == ip and c.get("http_port") == 8088
                   for c in changes(mark, mac)), changes(mark, mac)
    # The Digest-only device was reached through Digest alone; neither got a plain password.
    assert {e["auth"] for e in calls(mark, YARD) if e["authorized"]} == {"http-digest"}
    assert {e["auth"] for e in calls(mark, GATE)} <= {"none", "ws-security", "http-digest"}

    devices = listed()
    for name, mac, ip in (("Gate camera", GATE, "10.77.1.120"),
                          ("Yard bullet", YARD, "10.77.1.121")):
        device = devices[name]
        assert (device["ip"], device["mac"], device["http_port"], device["login"]) == \
            (ip, mac, 8088, "accepted"), device


def main():
    return run_tests([
        test_refused_password_is_exit_4_with_nothing_sent_but_the_login,
        test_an_address_in_use_is_refused_and_nothing_is_changed,
        test_onvif_only_and_digest_only_devices_get_new_addresses_and_are_verified,
    ])


if __name__ == "__main__":
    sys.exit(main())
