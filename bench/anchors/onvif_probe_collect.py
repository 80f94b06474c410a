#!/usr/bin/env python3
"""A bare WS-Discovery probe-and-collect loop: the anchor of `tessarin-cli search`'s ONVIF
listing. One UDP socket bound to LOCAL_ADDRESS:0 (IP_MULTICAST_IF on it, TTL 1, an 8 MiB receive
buffer as the tool asks: SO_RCVBUFFORCE, else SO_RCVBUF) sends the two Probes
(dn:NetworkVideoTransmitter, tds:Device; a fresh MessageID each) to 239.255.255.250:3702 at 0,
0.5 and 1.5 s, as the command does, and collects answers until WAIT seconds after the first send.
It parses only enough to count: a ProbeMatch whose RelatesTo is one of its MessageIDs, keyed by
its EndpointReference's Address.

    onvif_probe_collect.py LOCAL_ADDRESS WAIT_SECONDS [--endpoints FILE]

Prints {"endpoints": n, "answers": a, "last_new_ms": t, "wall_ms": w}; t and w from just
before the first send. --endpoints writes "ENDPOINT ADDRESS PORT" a line, for the read anchor.
"""

import json
import re
import socket
import sys
import time
import uuid

GROUP = ("239.255.255.250", 3702)
SO_RCVBUFFORCE = 33
BUFFER = 8 * 1024 * 1024
REPEATS_S = (0.0, 0.5, 1.5)
TYPES = (("dn", "http://www.onvif.org/ver10/network/wsdl", "NetworkVideoTransmitter"),
         ("tds", "http://www.onvif.org/ver10/device/wsdl", "Device"))

PROBE = ('<?xml version="1.0" encoding="UTF-8"?>'
         '<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope"'
         ' xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing"'
         ' xmlns:wsd="http://schemas.xmlsoap.org/ws/2005/04/discovery"'
         ' xmlns:{prefix}="{namespace}"><soap:Header>'
         '<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action>'
         '<wsa:MessageID>{id}</wsa:MessageID>'
         '<wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To></soap:Header>'
         '<soap:Body><wsd:Probe><wsd:Types>{prefix}:{name}</wsd:Types></wsd:Probe></soap:Body>'
         '</soap:Envelope>')


def element(name, text):
    """The text of the first element with this local name, whatever its prefix."""
    match = re.search(r"<(?:[\w.-]+:)?" + name + r"\b[^>]*>\s*([^<]*?)\s*</", text)
    return match.group(1) if match else None


def main():
    local, wait = sys.argv[1], float(sys.argv[2])
    endpoints_file = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--endpoints" else None
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, BUFFER)
    except OSError:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, BUFFER)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(local))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    sock.bind((local, 0))

    ours = set()
    found = {}
    answers = 0
    last_new = None
    start = time.monotonic()
    pending = list(REPEATS_S)
    while True:
        now = time.monotonic() - start
        while pending and pending[0] <= now:
            pending.pop(0)
            for prefix, namespace, name in TYPES:
                message_id = f"urn:uuid:{uuid.uuid4()}"
                ours.add(message_id)
                sock.sendto(PROBE.format(prefix=prefix, namespace=namespace, name=name,
                                         id=message_id).encode(), GROUP)
        until = min([wait] + pending[:1])
        if now >= wait:
            break
        sock.settimeout(max(0.001, until - now))
        try:
            data, source = sock.recvfrom(65536)
        except socket.timeout:
            continue
        answers += 1
        text = data.decode("utf-8", "replace")
        if element("RelatesTo", text) not in ours:
            continue
        endpoint = element("Address", text)
        xaddrs = element("XAddrs", text) or ""
        if not endpoint or not xaddrs or endpoint in found:
            continue
        port = re.search(r"http://[^/:\s]+:(\d+)/", xaddrs)
        found[endpoint] = (source[0], int(port.group(1)) if port else 80)
        last_new = (time.monotonic() - start) * 1000
    wall = (time.monotonic() - start) * 1000
    if endpoints_file:
        with open(endpoints_file, "w", encoding="utf-8") as f:
            for endpoint, (address, port) in found.items():
                f.write(f"{endpoint} {address} {port}\n")
    print(json.dumps({"endpoints": len(found), "answers": answers,
                      "last_new_ms": None if last_new is None else round(last_new, 1),
                      "wall_ms": round(wall, 1)}))


if __name__ == "__main__":
    main()
