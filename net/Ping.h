// The two reachability probes that follow a device through its reboot after an upgrade: one as
// the system's ICMP service sends it, one over a raw ICMP socket. Each call opens and closes its
// own handle or socket and waits at most about a second. Ping.cpp serves Windows (where Winsock
// must be started), PingPosix.cpp Linux.
#pragma once

#include <cstdint>
#include <string>

// What one echo request found out about an address.
enum class EchoAnswer {
    // A reply came.
    Answered,
    // The request went out and nothing answered within the wait, or the network said at once
    // that nothing is there.
    Silent,
    // No request could go out (no ICMP socket or handle, no such address): whether anything
    // answers there is unknown, and the address must not be taken for free.
    CannotProbe,
};

// Filled by a successful PingRaw.
struct PingResult {
    // IPv4 source address of the reply, network byte order.
    std::uint32_t replyAddress = 0;
    // Milliseconds from just before the send to just after the receive.
    std::uint32_t replyTimeMs = 0;
};

// One echo with the 12-byte payload "Data Buffer\0", 1000 ms wait.
// `address` is a dotted IPv4 address; a name is never looked up (CannotProbe). Windows sends it
// through IcmpSendEcho2. Linux through an ICMP datagram socket where net.ipv4.ping_group_range
// admits one of the process's groups, otherwise through a raw socket (which wants root or
// CAP_NET_RAW); either way other ICMP messages arriving meanwhile are passed over.
EchoAnswer PingIcmp(const std::string& address);

// One echo request (EchoRequest.h) over a raw ICMP socket, then one datagram read within 1 s;
// true when it is the reply to this process's request. `frequency` is the ticks per second of the
// counter the probe reads (PingCounterFrequency), used only for `replyTimeMs`. On false the
// thread's last error (errno on Linux) tells why: the time-out error (WSAETIMEDOUT, ETIMEDOUT)
// when nothing came, the unexpected-reply error (ERROR_UNEXP_NET_ERR, EPROTO) when something else
// came first (a foreign ICMP message makes the probe fail; it is not retried), or the error of
// the failed call. Without the rights raw sockets need, Windows fails at once, every time; Linux
// sends the same request through an ICMP datagram socket where net.ipv4.ping_group_range allows.
bool PingRaw(PingResult& result, const std::string& address, std::int64_t frequency);

// Ticks per second of the counter PingRaw times the reply with: the performance counter on
// Windows, the monotonic clock on Linux.
std::int64_t PingCounterFrequency();
