// The UDP calls of device discovery: a broadcast or multicast socket bound to one local address, a
// send to an address and port, a non-blocking receive of the waiting datagrams that tells a cut
// datagram from an error, the bound address, and one wait over many sockets. Winsock and BSD
// sockets report these differently (WSAEMSGSIZE against MSG_TRUNC, select's fd_set against poll,
// the types of the multicast options); the callers see one answer.
#pragma once

#include "Socket.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace net {

// A UDP socket with SO_BROADCAST on, bound to `localAddress` (host byte order) at a port the
// system picks, non-blocking so that its queue can be drained. The receive buffer size is asked
// for and may be refused or clamped without failing the socket (Linux clamps it to
// net.core.rmem_max, except for a process with CAP_NET_ADMIN, which may force it). Empty when the
// socket, the broadcast option, the bind or the non-blocking switch fails.
UniqueSocket OpenBroadcastSocket(std::uint32_t localAddress, int receiveBufferBytes);

// A UDP socket for sending to a multicast group out of one interface: bound to `localAddress`
// (host byte order) at a port the system picks, IP_MULTICAST_IF set to that address so that the
// group is reached on the interface that address belongs to whatever the routing table says,
// and a multicast TTL of 1 so that nothing leaves the local link. Non-blocking, with the receive
// buffer asked for as OpenBroadcastSocket asks for it. Empty when any step but the buffer size
// fails. It joins no group: the answers come back unicast to its port.
UniqueSocket OpenMulticastSocket(std::uint32_t localAddress, int receiveBufferBytes);

// Sends one datagram to `address` (host byte order) and `port`. False when the system did not
// take all of it.
bool SendDatagram(SocketHandle socket, std::uint32_t address, std::uint16_t port,
                  std::span<const std::uint8_t> datagram);

enum class ReceiveStatus {
    // `length` bytes arrived (0 for an empty datagram).
    Received,
    // The datagram was longer than the buffer: the buffer holds its first bytes and `length` is
    // the buffer's size.
    Cut,
    // Nothing is waiting.
    WouldBlock,
    // The socket reported an error.
    Failed,
};

// One datagram read.
struct ReceiveResult {
    ReceiveStatus status = ReceiveStatus::Failed; // Received or Cut
    std::size_t length = 0;
    // The sender, host byte order; 0 when the system did not give an IPv4 address.
    std::uint32_t from = 0;
    std::uint16_t fromPort = 0;
};

struct ReceivedDatagrams {
    // Datagrams read: the i-th is in the i-th buffer, as the i-th result tells.
    std::size_t count = 0;
    // Why the reading stopped: WouldBlock (the queue is empty) or Failed (the socket reported an
    // error, after the datagrams counted); Received when every buffer was filled and more may
    // be waiting.
    ReceiveStatus stop = ReceiveStatus::Failed;
};

// Reads the datagrams waiting on the socket without waiting, one into each buffer in order of
// arrival, at most as many as there are buffers and results (give at least one), each with its
// sender's address. A receive interrupted by a signal is repeated. Linux takes many
// datagrams in one system call; Windows reads them one at a time.
ReceivedDatagrams ReceiveDatagrams(SocketHandle socket,
                                   std::span<const std::span<std::uint8_t>> buffers,
                                   std::span<ReceiveResult> results);

// The local IPv4 address (host byte order) the socket is bound to, if the system tells it.
std::optional<std::uint32_t> BoundAddress(SocketHandle socket);

enum class WaitOutcome { Ready, TimedOut, Failed };

struct ReadableSockets {
    WaitOutcome outcome = WaitOutcome::Failed;
    // One entry per socket waited on, in the same order: true when a receive on it would not
    // block (a datagram or an error is there). All false unless the outcome is Ready.
    std::vector<bool> readable;
};

// The most sockets one wait takes on Windows, whose select set has room for no more; elsewhere
// poll has no such bound.
#ifdef _WIN32
constexpr std::size_t kMaxWaitSockets = FD_SETSIZE;
#endif

// Waits up to `milliseconds` until at least one of `sockets` is readable. An empty list, and on
// Windows a list longer than kMaxWaitSockets, fails at once without waiting.
ReadableSockets WaitAnyReadable(std::span<const SocketHandle> sockets, int milliseconds);

} // namespace net
