"""devsim's ONVIF devices against clients we did not write, on the test LAN of onvif_peers.lan:
onvif-util (Debian's onvif-tools) and the npm package onvif each find the cameras by their
WS-Discovery Probe and read their information and network interfaces; onvif-util re-addresses
one camera, which then answers at its new address.

Usage: onvif_peers_test.py NODE_MODULES   (where the npm package onvif has been installed)
"""

import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from cli_e2e import events_since, log_mark  # noqa: E402
from tessarin_e2e import run_tests, wait_until  # noqa: E402

NODE_MODULES = sys.argv[1]
READ_DEVICES = os.path.join(os.path.dirname(__file__), "..", "peers", "onvif-npm",
                            "read_devices.js")
USER, PASSWORD = "admin", "peer-pass"

GATE = {"ip": "10.77.1.20", "mac": "02:54:53:01:00:14", "manufacturer": "Acme Vision",
        "model": "AV-200", "name": "Gate camera", "firmware": "3.2.1", "serial": "AV200-0001"}
HALL = {"ip": "10.77.2.30", "mac": "02:54:53:02:00:1E", "manufacturer": "Tessarin Labs",
        "model": "IPCAMERA", "name": "Hall camera", "firmware": "4.1.46.5",
        "serial": "SN0254530200" "1E"}
PLAIN_NVR_IP = "10.77.3.40"
NEW_GATE_IP = "10.77.1.21"


def onvif_util(*args, commands=None):
    """onvif-util's output; `commands` go to its session's standard input, quit last."""
    stdin = None if commands is None else "\n".join([*commands, "quit"]) + "\n"
    result = subprocess.run(["onvif-util", *args], input=stdin, capture_output=True, text=True,
                            timeout=120)
    return result.stdout + result.stderr


def session(address, *commands):
    return onvif_util("-u", USER, "-p", PASSWORD, address, commands=list(commands))


def test_onvif_util_finds_the_onvif_cameras_and_not_the_device_of_our_protocol_alone():
    mark = log_mark()
    output = onvif_util("-a")
    found = set(re.findall(r"^(10\.\d+\.\d+\.\d+) \((.*)\)$", output, re.MULTILINE))
    assert found == {(GATE["ip"], f"{GATE['name']} {GATE['model']}"),
                     (HALL["ip"], f"{HALL['name']} {HALL['model']}")}, output
    assert PLAIN_NVR_IP not in output, output
    # The Probe came by multicast and each camera answered it once, to the port it came from.
    probes = events_since(mark, "probe")
    matches = events_since(mark, "wsd_match")
    assert {p["device"] for p in probes} == {1, 2}, probes
    assert sorted(m["mac"] for m in matches) == [GATE["mac"], HALL["mac"]], matches
    assert all(m["to"] == probes[0]["from"] for m in matches), (probes, matches)


def test_npm_onvif_discovers_the_cameras_and_reads_information_and_interfaces():
    mark = log_mark()
    result = subprocess.run(["node", READ_DEVICES, USER, PASSWORD], capture_output=True,
                            text=True, timeout=60, env={**os.environ, "NODE_PATH": NODE_MODULES})
    assert result.returncode == 0, result.stderr
    devices = {d["xaddrs"]: d for d in json.loads(result.stdout)}
    assert set(devices) == {f"http://{c['ip']}:80/onvif/device_service" for c in (GATE, HALL)}
    for camera in (GATE, HALL):
        device = devices[f"http://{camera['ip']}:80/onvif/device_service"]
        assert device["endpoint"].endswith(camera["mac"].replace(":", "").lower()), device
        assert device["types"] == "dn:NetworkVideoTransmitter tds:Device", device
        assert "onvif://www.onvif.org/name/" + camera["name"].replace(" ", "%20") in \
            device["scopes"].split(), device
        assert device["information"].get("data") == {
            "manufacturer": camera["manufacturer"], "model": camera["model"],
            "firmwareVersion": camera["firmware"], "serialNumber": camera["serial"],
            "hardwareId": camera["model"]}, device
        [interface] = device["interfaces"]["data"]
        assert interface["info"]["hwAddress"] == camera["mac"], interface
        assert interface["IPv4"]["config"]["manual"] == {"address": camera["ip"],
                                                         "prefixLength": 16}, interface
        assert interface["IPv4"]["config"]["DHCP"] is False, interface
    # Every call but the clock carried a UsernameToken digest that passed.
    calls = events_since(mark, "onvif")
    assert {c["action"] for c in calls} >= {"GetSystemDateAndTime", "GetDeviceInformation",
                                            "GetNetworkInterfaces"}, calls
    for call in calls:
        if call["action"] != "GetSystemDateAndTime":
            assert (call["auth"], call["authorized"], call["status"]) == \
                ("ws-security", True, 200), call


def test_onvif_util_reads_the_network_settings():
    output = session(HALL["ip"], "get network")
    assert "serial: " + HALL["serial"] in output, output
    for line in (f"IP Address: {HALL['ip']}", "DHCP:       NO"):
        assert line in output, output


def test_onvif_util_changes_the_address_and_the_camera_answers_at_the_new_one():
    mark = log_mark()
    output = session(GATE["ip"], f"set ip_address {NEW_GATE_IP}")
    # SetNetworkInterfaces says a reboot is needed, onvif-util reboots, and the camera moves.
    moved = wait_until(lambda: [e for e in events_since(mark, "modified")
                                if e["mac"] == GATE["mac"]], timeout=10)
    assert moved and moved[0]["changes"] == {"ip": NEW_GATE_IP}, (moved, output)
    actions = [c["action"] for c in events_since(mark, "onvif") if c["device"] == 1]
    assert "SetNetworkInterfaces" in actions and "SystemReboot" in actions, actions
    output = session(NEW_GATE_IP, "get network")
    assert f"IP Address: {NEW_GATE_IP}" in output, output
    assert "serial: " + GATE["serial"] in output, output


def main():
    # Multicast leaves the PC only with a route for it; the devices join on their interface.
    routes = subprocess.run(["ip", "route", "show", "224.0.0.0/4"], capture_output=True,
                            text=True, check=True).stdout
    if not routes.strip():
        subprocess.run(["ip", "route", "add", "224.0.0.0/4", "dev", "eth0"], check=True)
    return run_tests([
        test_onvif_util_finds_the_onvif_cameras_and_not_the_device_of_our_protocol_alone,
        test_npm_onvif_discovers_the_cameras_and_reads_information_and_interfaces,
        test_onvif_util_reads_the_network_settings,
        test_onvif_util_changes_the_address_and_the_camera_answers_at_the_new_one,
    ])


if __name__ == "__main__":
    sys.exit(main())
