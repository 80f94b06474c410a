#!/usr/bin/env python3
"""A bare ONVIF read client: the anchor of `tessarin-cli search --password-file`'s logins. For
each device of ENDPOINTS_FILE (lines "ENDPOINT ADDRESS PORT", as onvif_probe_collect.py writes
them), READERS at once: GetSystemDateAndTime without credentials (the device's clock offset),
then GetDeviceInformation, GetNetworkInterfaces, GetNetworkDefaultGateway, GetDNS and
GetNetworkProtocols, each with a WS-Security UsernameToken PasswordDigest whose Created is
corrected by the offset. One plain connection per request, as the tool makes them.

    onvif_read_client.py ENDPOINTS_FILE USER PASSWORD_FILE [READERS]

Prints {"devices": n, "read": r, "distinct_macs": m, "failed": f, "wall_ms": w}: a device is
read when all six answers were 200 and the interfaces named a MAC.
"""

import base64
import calendar
import concurrent.futures
import datetime
import hashlib
import json
import os
import re
import socket
import sys
import time

PATH = "/onvif/device_service"
TIMEOUT_S = 10
ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"'
            ' xmlns:tds="http://www.onvif.org/ver10/device/wsdl">{header}'
            '<s:Body><tds:{call}/></s:Body></s:Envelope>')
SECURITY = ('<s:Header><wsse:Security s:mustUnderstand="1"'
            ' xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/'
            'oasis-200401-wss-wssecurity-secext-1.0.xsd"'
            ' xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/'
            'oasis-200401-wss-wssecurity-utility-1.0.xsd"><wsse:UsernameToken>'
            '<wsse:Username>{user}</wsse:Username>'
            '<wsse:Password Type="http://docs.oasis-open.org/wss/2004/01/'
            'oasis-200401-wss-username-token-profile-1.0#PasswordDigest">{digest}</wsse:Password>'
            '<wsse:Nonce EncodingType="http://docs.oasis-open.org/wss/2004/01/'
            'oasis-200401-wss-soap-message-security-1.0#Base64Binary">{nonce}</wsse:Nonce>'
            '<wsu:Created>{created}</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>')
READS = ("GetDeviceInformation", "GetNetworkInterfaces", "GetNetworkDefaultGateway", "GetDNS",
         "GetNetworkProtocols")


def post(address, port, body):
    """(status, body text) of one POST on a connection of its own."""
    data = body.encode()
    request = (f"POST {PATH} HTTP/1.1\r\nHost: {address}:{port}\r\n"
               "Content-Type: application/soap+xml; charset=utf-8\r\n"
               f"Content-Length: {len(data)}\r\nConnection: close\r\n\r\n").encode() + data
    with socket.create_connection((address, port), timeout=TIMEOUT_S) as sock:
        sock.sendall(request)
        chunks = []
        while chunk := sock.recv(65536):
            chunks.append(chunk)
    reply = b"".join(chunks)
    head, _, rest = reply.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/") else 0
    return status, rest.decode("utf-8", "replace")


def element(name, text):
    match = re.search(r"<(?:[\w.-]+:)?" + name + r"\b[^>]*>\s*([^<]*?)\s*</", text)
    return match.group(1) if match else None


def clock_offset(text):
    """Device clock minus ours, in seconds, from a GetSystemDateAndTime answer's UTCDateTime."""
    utc = text[text.find("UTCDateTime"):]
    fields = [int(element(name, utc) or 0)
              for name in ("Year", "Month", "Day", "Hour", "Minute", "Second")]
    return calendar.timegm(tuple(fields) + (0, 0, 0)) - time.time()


def token(user, password, offset):
    nonce = os.urandom(16)
    created = datetime.datetime.fromtimestamp(time.time() + offset, datetime.timezone.utc)
    created = created.strftime("%Y-%m-%dT%H:%M:%SZ")
    digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + password).digest())
    return SECURITY.format(user=user, digest=digest.decode(), created=created,
                           nonce=base64.b64encode(nonce).decode())


def read(device, user, password):
    """The device's MAC when all six answers came, else None."""
    _, address, port = device
    port = int(port)
    status, text = post(address, port, ENVELOPE.format(header="", call="GetSystemDateAndTime"))
    if status != 200:
        return None
    offset = clock_offset(text)
    mac = None
    for call in READS:
        status, text = post(address, port,
                            ENVELOPE.format(header=token(user, password, offset), call=call))
        if status != 200:
            return None
        if call == "GetNetworkInterfaces":
            mac = element("HwAddress", text)
    return mac


def main():
    endpoints_file, user, password_file = sys.argv[1:4]
    readers = int(sys.argv[4]) if len(sys.argv) > 4 else 32
    with open(endpoints_file, encoding="utf-8") as f:
        devices = [line.split() for line in f if line.strip()]
    with open(password_file, "rb") as f:
        password = f.readline().rstrip(b"\r\n")
    start = time.monotonic()
    failed = 0
    macs = []
    with concurrent.futures.ThreadPoolExecutor(readers) as pool:
        for future in [pool.submit(read, device, user, password) for device in devices]:
            try:
                mac = future.result()
            except OSError:
                mac = None
            if mac:
                macs.append(mac.lower())
            else:
                failed += 1
    wall = (time.monotonic() - start) * 1000
    print(json.dumps({"devices": len(devices), "read": len(macs), "distinct_macs": len(set(macs)),
                      "failed": failed, "wall_ms": round(wall, 1)}))


if __name__ == "__main__":
    main()
