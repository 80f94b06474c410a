"""The WS-Discovery peers of the test LAN that we did not write answer Probes as the tool will
send them: gSOAP's responder (built from Debian's gSOAP, WS-Discovery 2005/04) as an ONVIF
NetworkVideoTransmitter, and Debian's wsdd2 as a Windows computer, which answers only a Probe
whose WS-Addressing prefix is "wsa" and whatever types it asks for. onvif-util, a client we did
not write either, finds the gSOAP responders.

Usage: tests/lan/testlan --no-wine --lan tests/e2e/wsdd_peers.lan -- python3 wsdd_peers_test.py
"""

import io
import os
import socket
import subprocess
import sys
import tempfile
import urllib.parse
import uuid
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
from tessarin_e2e import run_tests  # noqa: E402

PC = "10.77.0.1"
GROUP = ("239.255.255.250", 3702)
# gSOAP waits up to 500 ms before it answers, as WS-Discovery asks of a target service.
ANSWER_WAIT_S = 1.5

SOAP = "http://www.w3.org/2003/05/soap-envelope"
WSA = "http://schemas.xmlsoap.org/ws/2004/08/addressing"
WSD = "http://schemas.xmlsoap.org/ws/2005/04/discovery"
NVT = ("http://www.onvif.org/ver10/network/wsdl", "NetworkVideoTransmitter")
DEVICE = ("http://www.onvif.org/ver10/device/wsdl", "Device")
DEVPROF_DEVICE = ("http://schemas.xmlsoap.org/ws/2006/02/devprof", "Device")
COMPUTER = ("http://schemas.microsoft.com/windows/pub/2005/07", "Computer")

GSOAP = "10.77.9.10"
GSOAP_NVT_ONLY = "10.77.9.11"
WSDD2 = "10.77.9.20"


def probe_message(message_id, types, wsa_prefix="wsa"):
    """A Probe as ONVIF clients write it: SOAP 1.2, WS-Addressing 2004/08, WS-Discovery
    2005/04. TYPES are (prefix, namespace, name), each prefix declared on the envelope."""
    declarations = "".join(f' xmlns:{p}="{ns}"' for p, ns, _ in types)
    listed = " ".join(f"{p}:{name}" for p, _, name in types)
    a = wsa_prefix
    return (f'<?xml version="1.0" encoding="UTF-8"?>'
            f'<s:Envelope xmlns:s="{SOAP}" xmlns:{a}="{WSA}" xmlns:d="{WSD}"{declarations}>'
            f"<s:Header><{a}:MessageID>{message_id}</{a}:MessageID>"
            f"<{a}:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</{a}:To>"
            f"<{a}:Action>{WSD}/Probe</{a}:Action></s:Header>"
            f"<s:Body><d:Probe><d:Types>{listed}</d:Types></d:Probe></s:Body></s:Envelope>")


class Match:
    """One ProbeMatch and its message, its QNames resolved with the answer's own prefixes."""

    def __init__(self, source, header, match, prefixes):
        def text(element, path):
            found = element.find(path)
            return found.text.strip() if found is not None and found.text else None

        def qnames(value):
            result = set()
            for qname in (value or "").split():
                prefix, _, name = qname.rpartition(":")
                result.add((prefixes.get(prefix, prefix), name))
            return result

        self.source = source
        self.relates_to = text(header, f"{{{WSA}}}RelatesTo")
        self.endpoint = text(match, f"{{{WSA}}}EndpointReference/{{{WSA}}}Address")
        self.types = qnames(text(match, f"{{{WSD}}}Types"))
        self.scopes = (text(match, f"{{{WSD}}}Scopes") or "").split()
        self.xaddrs = (text(match, f"{{{WSD}}}XAddrs") or "").split()

    def scope(self, kind):
        prefix = f"onvif://www.onvif.org/{kind}/"
        return [urllib.parse.unquote(s[len(prefix):]) for s in self.scopes
                if s.startswith(prefix)]


def parse_matches(source, data):
    prefixes = {}
    for _, (prefix, uri) in ET.iterparse(io.BytesIO(data), events=("start-ns",)):
        prefixes[prefix] = uri
    envelope = ET.fromstring(data)
    header = envelope.find(f"{{{SOAP}}}Header")
    matches = envelope.findall(f"{{{SOAP}}}Body/{{{WSD}}}ProbeMatches/{{{WSD}}}ProbeMatch")
    return [Match(source, header, m, prefixes) for m in matches]


def probe(types, wsa_prefix="wsa"):
    """Sends one Probe from the PC to the group and returns its MessageID and every ProbeMatch
    that came back within the wait."""
    message_id = f"urn:uuid:{uuid.uuid4()}"
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((PC, 0))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(PC))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        s.sendto(probe_message(message_id, types, wsa_prefix).encode(), GROUP)
        s.settimeout(ANSWER_WAIT_S)
        matches = []
        try:
            while True:
                data, (source, _) = s.recvfrom(65536)
                matches += parse_matches(source, data)
        except socket.timeout:
            return message_id, matches
    finally:
        s.close()


def by_source(matches):
    return {m.source: m for m in matches}


def test_each_peer_answers_the_types_it_holds():
    nvt = ("dn", *NVT)
    device = ("tds", *DEVICE)
    # (what the Probe lists, its WS-Addressing prefix, who answers)
    cases = [
        ([nvt], "wsa", {GSOAP, GSOAP_NVT_ONLY, WSDD2}),
        ([device], "wsa", {GSOAP, WSDD2}),
        ([nvt, device], "wsa", {GSOAP, WSDD2}),
        # gSOAP matches a type by namespace and name, whatever prefix the Probe gives it.
        ([("ns7", *NVT)], "wsa", {GSOAP, GSOAP_NVT_ONLY, WSDD2}),
        ([("wsdp", *DEVPROF_DEVICE)], "wsa", {WSDD2}),
        ([], "wsa", {GSOAP, GSOAP_NVT_ONLY, WSDD2}),
        # wsdd2 reads the header by its prefix: another one and it does not answer at all.
        ([nvt], "a", {GSOAP, GSOAP_NVT_ONLY}),
    ]
    failures = []
    for types, wsa_prefix, expected in cases:
        message_id, matches = probe(types, wsa_prefix)
        answered = {m.source for m in matches}
        if answered != expected or len(matches) != len(expected):
            failures.append(f"{types} ({wsa_prefix}:): {sorted(answered)} in {len(matches)}"
                            f" matches, expected {sorted(expected)}")
        failures += [f"{m.source} relates to {m.relates_to}, not {message_id}"
                     for m in matches if m.relates_to != message_id]
    assert not failures, "\n".join(failures)


def test_gsoap_answers_as_an_onvif_camera():
    _, matches = probe([("dn", *NVT)])
    camera, loopback = by_source(matches)[GSOAP], by_source(matches)[GSOAP_NVT_ONLY]
    assert camera.endpoint == "urn:uuid:0b1d4c2a-7e39-4f10-9a55-3c8e2f6d7a01"
    assert camera.types == {NVT, DEVICE}, camera.types
    assert camera.scope("name") == ["Gate camera 2"], camera.scopes
    assert camera.scope("hardware") == ["GS-100"], camera.scopes
    assert camera.xaddrs == [f"http://{GSOAP}/onvif/device_service"], camera.xaddrs
    assert loopback.types == {NVT}, loopback.types
    assert loopback.xaddrs == ["http://127.0.0.1/onvif/device_service"], loopback.xaddrs


def test_wsdd2_answers_as_a_windows_computer_with_no_scopes():
    _, matches = probe([("dn", *NVT)])
    computer = by_source(matches)[WSDD2]
    # Its devprof Device shares the local name "Device" with ONVIF's tds:Device.
    assert computer.types == {DEVPROF_DEVICE, COMPUTER}, computer.types
    assert computer.scopes == [], computer.scopes
    assert computer.endpoint.startswith("urn:uuid:"), computer.endpoint
    (xaddr,) = computer.xaddrs
    assert urllib.parse.urlsplit(xaddr).netloc == f"{WSDD2}:3702", xaddr


def test_onvif_util_finds_the_gsoap_responders_and_not_wsdd2():
    # onvif-util, an ONVIF client we did not write, probes and lists what it found by name and
    # hardware from the Scopes. It takes the XAddr's host as it comes, 127.0.0.1 included.
    result = subprocess.run(["onvif-util", "-a"], capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert "Found 2 cameras" in lines, result.stdout
    assert f"{GSOAP} (Gate camera 2 GS-100)" in lines, result.stdout
    assert "127.0.0.1 (Loopback camera GS-50)" in lines, result.stdout


def test_a_wrong_peer_section_is_refused_before_anything_starts():
    testlan = os.path.join(os.path.dirname(__file__), "..", "lan", "testlan")
    # (LAN file, what the refusal says, with the line it names)
    cases = [
        ("[wsdd2]\nhostname = PC\n", ":1: [wsdd2] needs ns_addresses"),
        ("[wsdd_gsoap]\nns_addresses = 10.77.9.10/16\nmac = 02:00:00:00:00:01\n",
         ':3: unknown [wsdd_gsoap] key "mac"'),
        ("[wsdd2]\nns_addresses = 192.168.1.20/24\n", ":2: \"192.168.1.20/24\" is not"),
        ("[wsdd_gsoap]\nns_addresses = 10.77.9.10/16\n[wsdd2]\nns_addresses = 10.77.9.10/16\n",
         "address 10.77.9.10 of peer 2 is also the address of peer 1"),
    ]
    failures = []
    for text, refusal in cases:
        with tempfile.NamedTemporaryFile("w", suffix=".lan") as lan:
            lan.write(text)
            lan.flush()
            result = subprocess.run([testlan, "--no-wine", "--lan", lan.name, "--", "true"],
                                    capture_output=True, text=True, timeout=30)
        if result.returncode != 2 or refusal not in result.stderr:
            failures.append(f"{text!r}: exit {result.returncode}, {result.stderr.strip()!r}")
    assert not failures, "\n".join(failures)


def main():
    return run_tests([
        test_each_peer_answers_the_types_it_holds,
        test_gsoap_answers_as_an_onvif_camera,
        test_wsdd2_answers_as_a_windows_computer_with_no_scopes,
        test_onvif_util_finds_the_gsoap_responders_and_not_wsdd2,
        test_a_wrong_peer_section_is_refused_before_anything_starts,
    ])


if __name__ == "__main__":
    sys.exit(main())
