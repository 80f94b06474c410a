#include "Udp.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#ifndef _WIN32
#include <cerrno>
#include <poll.h>
#endif

namespace net {

namespace {

sockaddr_in Ipv4Address(std::uint32_t address, std::uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = htonl(address);
    result.sin_port = htons(port);
    return result;
}

// `result` with the sender `address` filled in, when it is an IPv4 one.
ReceiveResult WithSender(ReceiveResult result, const sockaddr_in& address)
{
    if (address.sin_family == AF_INET) {
        result.from = ntohl(address.sin_addr.s_addr);
        result.fromPort = ntohs(address.sin_port);
    }
    return result;
}

// Asks for the receive buffer, binds to `localAddress` at a system port and turns blocking off;
// empty when the bind or the switch fails. A buffer size the system refuses is no failure.
UniqueSocket BindForDatagrams(UniqueSocket socket, std::uint32_t localAddress,
                              int receiveBufferBytes)
{
    const auto* size = reinterpret_cast<const char*>(&receiveBufferBytes);
#ifdef SO_RCVBUFFORCE
    // Linux clamps SO_RCVBUF to net.core.rmem_max (212992 unless the host raised it); a process
    // with CAP_NET_ADMIN (root) may go past it, everyone else gets the clamped size.
    if (::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUFFORCE, size, sizeof(receiveBufferBytes)) !=
        0)
#endif
        ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUF, size, sizeof(receiveBufferBytes));
    const sockaddr_in local = Ipv4Address(localAddress, 0);
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
        return UniqueSocket();
    if (!SetBlocking(socket.Get(), false))
        return UniqueSocket();
    return socket;
}

} // namespace

UniqueSocket OpenBroadcastSocket(std::uint32_t localAddress, int receiveBufferBytes)
{
    UniqueSocket socket(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!socket)
        return socket;
    const int broadcast = 1;
    if (::setsockopt(socket.Get(), SOL_SOCKET, SO_BROADCAST,
                     reinterpret_cast<const char*>(&broadcast), sizeof(broadcast)) != 0)
        return UniqueSocket();
    return BindForDatagrams(std::move(socket), localAddress, receiveBufferBytes);
}

UniqueSocket OpenMulticastSocket(std::uint32_t localAddress, int receiveBufferBytes)
{
    UniqueSocket socket(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!socket)
        return socket;
    in_addr interfaceAddress{};
    interfaceAddress.s_addr = htonl(localAddress);
    if (::setsockopt(socket.Get(), IPPROTO_IP, IP_MULTICAST_IF,
                     reinterpret_cast<const char*>(&interfaceAddress),
                     sizeof(interfaceAddress)) != 0)
        return UniqueSocket();
        // Winsock reads the TTL as a DWORD; Linux takes an int or a single byte, BSDs only the
        // byte.
#ifdef _WIN32
    const DWORD ttl = 1;
#else
    const unsigned char ttl = 1;
#endif
    if (::setsockopt(socket.Get(), IPPROTO_IP, IP_MULTICAST_TTL,
                     reinterpret_cast<const char*>(&ttl), sizeof(ttl)) != 0)
        return UniqueSocket();
    return BindForDatagrams(std::move(socket), localAddress, receiveBufferBytes);
}

bool SendDatagram(SocketHandle socket, std::uint32_t address, std::uint16_t port,
                  std::span<const std::uint8_t> datagram)
{
    const sockaddr_in destination = Ipv4Address(address, port);
    const auto* bytes = reinterpret_cast<const char*>(datagram.data());
#ifdef _WIN32
    const int sent = ::sendto(socket, bytes, static_cast<int>(datagram.size()), 0,
                              reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
    return sent >= 0 && static_cast<std::size_t>(sent) == datagram.size();
#else
    for (;;) {
        const ssize_t sent =
            ::sendto(socket, bytes, datagram.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
        if (sent >= 0)
            return static_cast<std::size_t>(sent) == datagram.size();
        if (errno != EINTR)
            return false;
    }
#endif
}

ReceivedDatagrams ReceiveDatagrams(SocketHandle socket,
                                   std::span<const std::span<std::uint8_t>> buffers,
                                   std::span<ReceiveResult> results)
{
    const std::size_t wanted = std::min(buffers.size(), results.size());
    ReceivedDatagrams received;
#ifdef _WIN32
    for (; received.count < wanted; ++received.count) {
        const std::span<std::uint8_t> buffer = buffers[received.count];
        sockaddr_in sender{};
        int senderLength = sizeof(sender);
        const int length = ::recvfrom(socket, reinterpret_cast<char*>(buffer.data()),
                                      static_cast<int>(buffer.size()), 0,
                                      reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (length != SOCKET_ERROR) {
            results[received.count] =
                WithSender({ReceiveStatus::Received, static_cast<std::size_t>(length)}, sender);
            continue;
        }
        const int error = LastSocketError();
        // Winsock fills the buffer with the datagram's first bytes and drops the rest.
        if (error == WSAEMSGSIZE) {
            results[received.count] = WithSender({ReceiveStatus::Cut, buffer.size()}, sender);
            continue;
        }
        received.stop = WouldBlock(error) ? ReceiveStatus::WouldBlock : ReceiveStatus::Failed;
        return received;
    }
#else
    // Datagrams per system call: the message headers live on the stack.
    constexpr std::size_t kPerCall = 64;
    std::array<mmsghdr, kPerCall> headers{};
    std::array<iovec, kPerCall> parts{};
    std::array<sockaddr_in, kPerCall> senders{};
    while (received.count < wanted) {
        const std::size_t asked = std::min(kPerCall, wanted - received.count);
        for (std::size_t i = 0; i < asked; ++i) {
            const std::span<std::uint8_t> buffer = buffers[received.count + i];
            parts[i] = iovec{buffer.data(), buffer.size()};
            headers[i] = mmsghdr{};
            headers[i].msg_hdr.msg_iov = &parts[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            senders[i] = sockaddr_in{};
            headers[i].msg_hdr.msg_name = &senders[i];
            headers[i].msg_hdr.msg_namelen = sizeof(senders[i]);
        }
        // On a non-blocking socket this returns what was waiting, at least one datagram. An
        // error met after the first datagram is kept by the kernel for the next call.
        const int got =
            ::recvmmsg(socket, headers.data(), static_cast<unsigned>(asked), 0, nullptr);
        if (got < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            received.stop = WouldBlock(error) ? ReceiveStatus::WouldBlock : ReceiveStatus::Failed;
            return received;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i, ++received.count) {
            // BSD sockets return the bytes that fit and say in each message's flags that more
            // were dropped.
            results[received.count] =
                WithSender((headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0
                               ? ReceiveResult{ReceiveStatus::Cut, parts[i].iov_len}
                               : ReceiveResult{ReceiveStatus::Received, headers[i].msg_len},
                           senders[i]);
        }
        // Fewer than asked: the next call says whether the queue is empty or an error came.
    }
#endif
    received.stop = ReceiveStatus::Received;
    return received;
}

std::optional<std::uint32_t> BoundAddress(SocketHandle socket)
{
    sockaddr_in bound{};
#ifdef _WIN32
    int length = sizeof(bound);
#else
    socklen_t length = sizeof(bound);
#endif
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        bound.sin_family != AF_INET)
        return std::nullopt;
    return ntohl(bound.sin_addr.s_addr);
}

ReadableSockets WaitAnyReadable(std::span<const SocketHandle> sockets, int milliseconds)
{
    ReadableSockets result;
    result.readable.assign(sockets.size(), false);
    if (sockets.empty())
        return result;
#ifdef _WIN32
    if (sockets.size() > kMaxWaitSockets)
        return result;
    fd_set readable;
    FD_ZERO(&readable);
    for (const SocketHandle socket : sockets)
        FD_SET(socket, &readable);
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    const int ready = ::select(0, &readable, nullptr, nullptr, &limit);
#else
    // poll rather than select: a descriptor number above FD_SETSIZE must not overrun an fd_set.
    std::vector<pollfd> entries;
    entries.reserve(sockets.size());
    for (const SocketHandle socket : sockets)
        entries.push_back(pollfd{socket, POLLIN, 0});
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    int ready = 0;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        ready = ::poll(entries.data(), static_cast<nfds_t>(entries.size()),
                       left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready >= 0 || errno != EINTR)
            break;
    }
#endif
    if (ready < 0)
        return result;
    if (ready == 0) {
        result.outcome = WaitOutcome::TimedOut;
        return result;
    }
    for (std::size_t i = 0; i < sockets.size(); ++i) {
#ifdef _WIN32
        result.readable[i] = FD_ISSET(sockets[i], &readable) != 0;
#else
        // An error or a hang-up is readable too: the receive that follows reports it.
        result.readable[i] = entries[i].revents != 0;
#endif
    }
    result.outcome = WaitOutcome::Ready;
    return result;
}

} // namespace net
