"""The test LAN carries WS-Discovery's multicast: a datagram to 239.255.255.250:3702 from one of
the PC's addresses reaches a socket joined to the group on a device's interface on the same
bridge, and that socket's unicast answer comes back to the sending port; nothing crosses to the
other bridge.

Usage: tests/lan/testlan --no-wine --lan tests/e2e/multicast.lan -- python3 lan_multicast_test.py
"""

import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from tessarin_e2e import run_tests  # noqa: E402

GROUP = ("239.255.255.250", 3702)
# Long enough for a datagram over two veths and a bridge; short, since "not received" waits it
# out.
ANSWER_WAIT_S = 1.0

# A group member in a device's namespace: joined on one of its addresses only, it answers every
# datagram it gets, unicast, with its own address and the payload.
MEMBER = r"""
import socket, sys
group, port, iface = sys.argv[1], int(sys.argv[2]), sys.argv[3]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", port))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             socket.inet_aton(group) + socket.inet_aton(iface))
print("joined", flush=True)
while True:
    data, source = s.recvfrom(2048)
    s.sendto(iface.encode() + b" " + data, source)
"""


def namespace(device):
    return f"{os.environ['TESSARIN_LAN_NS_PREFIX']}d{device}"


class Member:
    """The member program running in DEVICE's namespace, joined on ADDRESS."""

    def __init__(self, device, address):
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", namespace(device), sys.executable, "-c", MEMBER, GROUP[0],
             str(GROUP[1]), address], stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().strip() == "joined"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=5)


def send_to_group(source, payload):
    """Sends PAYLOAD to the group from SOURCE (an address of the PC, or None for a socket bound
    to none, which leaves by the multicast route) and returns the answers (address, text)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        if source:
            s.bind((source, 0))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source))
        s.sendto(payload.encode(), GROUP)
        s.settimeout(ANSWER_WAIT_S)
        answers = []
        try:
            while True:
                data, (address, _) = s.recvfrom(2048)
                answers.append((address, data.decode()))
        except socket.timeout:
            return answers
    finally:
        s.close()


def test_group_datagrams_reach_members_on_the_senders_bridge_only():
    # (sender, device, the address the device joins on, whether the datagram reaches it)
    cases = [
        ("10.77.0.1", 1, "10.77.1.10", True),
        ("10.77.0.1", 2, "10.77.1.12", True),
        ("10.78.0.1", 2, "10.78.1.12", True),
        ("10.78.0.1", 3, "10.78.1.13", True),
        # No address named: out through the 224.0.0.0/4 route of eth0, br0's side.
        (None, 1, "10.77.1.10", True),
        ("10.77.0.1", 3, "10.78.1.13", False),
        ("10.78.0.1", 1, "10.77.1.10", False),
        # Joined on its br0 side only, the camera on both bridges does not take br1's datagram.
        ("10.78.0.1", 2, "10.77.1.12", False),
    ]
    failures = []
    for number, (sender, device, joined, reaches) in enumerate(cases):
        payload = f"probe {number}"
        with Member(device, joined):
            answers = send_to_group(sender, payload)
        expected = [(joined, f"{joined} {payload}")] if reaches else []
        if answers != expected:
            failures.append(f"from {sender} to device {device} on {joined}: {answers}")
    assert not failures, "\n".join(failures)


def test_every_member_on_the_bridge_answers_one_datagram():
    with Member(1, "10.77.1.10"), Member(2, "10.77.1.12"), Member(3, "10.78.1.13"):
        answers = send_to_group("10.77.0.1", "to all")
    assert sorted(address for address, _ in answers) == ["10.77.1.10", "10.77.1.12"], answers


def main():
    return run_tests([
        test_group_datagrams_reach_members_on_the_senders_bridge_only,
        test_every_member_on_the_bridge_answers_one_datagram,
    ])


if __name__ == "__main__":
    sys.exit(main())
