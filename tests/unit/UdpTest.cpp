// Discovery's UDP calls on loopback: the broadcast and multicast sockets and the receive buffer,
// the outcomes of a non-blocking receive of many datagrams and the wait over several sockets.
#include "net/Udp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t Loopback(std::uint32_t host)
{
    return 0x7F000000u | host;
}

std::uint16_t BoundPort(const net::UniqueSocket& socket)
{
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.sin_port);
}

std::vector<std::uint8_t> Bytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

TEST(BroadcastSocket, IsBoundToItsAddressWithBroadcastOnAndASystemPort)
{
    const net::UniqueSocket socket = net::OpenBroadcastSocket(Loopback(2), 1 << 20);
    ASSERT_TRUE(socket);
    EXPECT_EQ(net::BoundAddress(socket.Get()), Loopback(2));
    EXPECT_NE(BoundPort(socket), 0);
    int broadcast = 0;
    socklen_t size = sizeof broadcast;
    ASSERT_EQ(::getsockopt(socket.Get(), SOL_SOCKET, SO_BROADCAST, &broadcast, &size), 0);
    EXPECT_EQ(broadcast, 1);
}

TEST(BroadcastSocket, AnAddressTheHostDoesNotHaveGetsNone)
{
    // 192.0.2.1 is set aside for documentation; no host owns it, so the bind fails.
    EXPECT_FALSE(net::OpenBroadcastSocket(0xC0000201, 1 << 20));
}

// Linux clamps a receive buffer request to net.core.rmem_max, unless the process may force it.
TEST(BroadcastSocket, AsksPastRmemMaxWhereTheProcessMayForceIt)
{
    std::ifstream sysctl("/proc/sys/net/core/rmem_max");
    long rmemMax = 0;
    ASSERT_TRUE(sysctl >> rmemMax);
    ASSERT_LE(rmemMax, 256L << 20) << "the request below would overflow";
    // CAP_NET_ADMIN is bit 12 of the effective set.
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long long effective = 0;
    while (std::getline(status, line))
        if (line.rfind("CapEff:", 0) == 0)
            effective = std::stoull(line.substr(7), nullptr, 16);
    const bool mayForce = (effective >> 12 & 1) != 0;

    const int request = static_cast<int>(rmemMax) * 2;
    const net::UniqueSocket socket = net::OpenBroadcastSocket(Loopback(2), request);
    ASSERT_TRUE(socket);
    int granted = 0;
    socklen_t size = sizeof granted;
    ASSERT_EQ(::getsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUF, &granted, &size), 0);
    // The kernel doubles what it grants, for its own bookkeeping.
    EXPECT_EQ(granted, mayForce ? 2 * request : 2 * static_cast<int>(rmemMax))
        << "CAP_NET_ADMIN: " << mayForce;
}

// The probe goes out of the interface the socket is bound to, whatever the route to the group
// says, and not past the first router.
TEST(MulticastSocket, IsBoundToItsAddressAndSendsOutOfItWithTtlOne)
{
    const net::UniqueSocket socket = net::OpenMulticastSocket(Loopback(3), 1 << 20);
    ASSERT_TRUE(socket);
    EXPECT_EQ(net::BoundAddress(socket.Get()), Loopback(3));
    EXPECT_NE(BoundPort(socket), 0);
    in_addr interfaceAddress{};
    socklen_t size = sizeof interfaceAddress;
    ASSERT_EQ(::getsockopt(socket.Get(), IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, &size), 0);
    EXPECT_EQ(ntohl(interfaceAddress.s_addr), Loopback(3));
    unsigned char ttl = 0;
    size = sizeof ttl;
    ASSERT_EQ(::getsockopt(socket.Get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &size), 0);
    EXPECT_EQ(ttl, 1);

    EXPECT_FALSE(net::OpenMulticastSocket(0xC0000201, 1 << 20));
}

// Reply-sized buffers for ReceiveDatagrams, and their views.
struct Buffers {
    explicit Buffers(std::size_t count) : bytes(count), views(count), results(count)
    {
        std::copy(bytes.begin(), bytes.end(), views.begin());
    }
    std::vector<std::array<std::uint8_t, 316>> bytes;
    std::vector<std::span<std::uint8_t>> views;
    std::vector<net::ReceiveResult> results;

    net::ReceivedDatagrams Receive(const net::UniqueSocket& socket)
    {
        return net::ReceiveDatagrams(socket.Get(), views, results);
    }
};

TEST(ReceiveDatagrams, TellsWholeEmptyAndCutDatagramsApartInOneCall)
{
    const net::UniqueSocket sender = net::OpenBroadcastSocket(Loopback(1), 1 << 20);
    const net::UniqueSocket receiver = net::OpenBroadcastSocket(Loopback(1), 1 << 20);
    ASSERT_TRUE(sender && receiver);
    const std::uint16_t port = BoundPort(receiver);
    Buffers buffers(8);

    // Non-blocking: an empty queue answers at once.
    net::ReceivedDatagrams received = buffers.Receive(receiver);
    EXPECT_EQ(received.count, 0u);
    EXPECT_EQ(received.stop, net::ReceiveStatus::WouldBlock);

    // The cut one between whole ones: the truncation is told per datagram, not per call.
    const std::vector<std::uint8_t> shorter = Bytes(100), empty, longer = Bytes(400),
                                    whole = Bytes(316);
    for (const auto* datagram : {&shorter, &empty, &longer, &whole})
        ASSERT_TRUE(net::SendDatagram(sender.Get(), Loopback(1), port, *datagram));

    received = buffers.Receive(receiver);
    ASSERT_EQ(received.count, 4u);
    EXPECT_EQ(received.stop, net::ReceiveStatus::WouldBlock);
    const auto& results = buffers.results;
    const auto& bytes = buffers.bytes;
    EXPECT_EQ(results[0].status, net::ReceiveStatus::Received);
    ASSERT_EQ(results[0].length, shorter.size());
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), bytes[0].begin()));
    EXPECT_EQ(results[1].status, net::ReceiveStatus::Received);
    EXPECT_EQ(results[1].length, 0u);
    // The longer one comes as its first 316 bytes; the rest is gone, not a datagram of its own.
    EXPECT_EQ(results[2].status, net::ReceiveStatus::Cut);
    EXPECT_EQ(results[2].length, 316u);
    EXPECT_TRUE(std::equal(bytes[2].begin(), bytes[2].end(), longer.begin()));
    EXPECT_EQ(results[3].status, net::ReceiveStatus::Received);
    EXPECT_EQ(results[3].length, 316u);
    EXPECT_TRUE(std::equal(bytes[3].begin(), bytes[3].end(), whole.begin()));

    received = buffers.Receive(receiver);
    EXPECT_EQ(received.count, 0u);
    EXPECT_EQ(received.stop, net::ReceiveStatus::WouldBlock);
}

TEST(ReceiveDatagrams, FillsTheBuffersGivenAndLeavesTheRestQueuedInOrder)
{
    const net::UniqueSocket sender = net::OpenBroadcastSocket(Loopback(1), 1 << 20);
    const net::UniqueSocket receiver = net::OpenBroadcastSocket(Loopback(1), 1 << 20);
    ASSERT_TRUE(sender && receiver);
    // More than one system call takes on Linux.
    constexpr std::size_t kSent = 150;
    for (std::size_t i = 0; i < kSent; ++i) {
        const std::vector<std::uint8_t> datagram(1 + i % 7, static_cast<std::uint8_t>(i));
        ASSERT_TRUE(net::SendDatagram(sender.Get(), Loopback(1), BoundPort(receiver), datagram));
    }

    Buffers few(3);
    net::ReceivedDatagrams received = few.Receive(receiver);
    ASSERT_EQ(received.count, 3u);
    EXPECT_EQ(received.stop, net::ReceiveStatus::Received);

    Buffers many(200);
    received = many.Receive(receiver);
    ASSERT_EQ(received.count, kSent - 3);
    EXPECT_EQ(received.stop, net::ReceiveStatus::WouldBlock);
    for (std::size_t i = 0; i < received.count; ++i) {
        const std::size_t sent = i + 3;
        EXPECT_EQ(many.results[i].status, net::ReceiveStatus::Received);
        EXPECT_EQ(many.results[i].length, 1 + sent % 7) << i;
        EXPECT_EQ(many.bytes[i][0], static_cast<std::uint8_t>(sent)) << i;
    }
}

TEST(ReceiveDatagrams, EachDatagramNamesItsSender)
{
    const net::UniqueSocket first = net::OpenBroadcastSocket(Loopback(1), 1 << 20);
    const net::UniqueSocket second = net::OpenBroadcastSocket(Loopback(2), 1 << 20);
    const net::UniqueSocket receiver = net::OpenBroadcastSocket(Loopback(3), 1 << 20);
    ASSERT_TRUE(first && second && receiver);
    const std::vector<std::uint8_t> datagram = Bytes(10);
    for (const auto* sender : {&first, &second, &first})
        ASSERT_TRUE(net::SendDatagram(sender->Get(), Loopback(3), BoundPort(receiver), datagram));

    Buffers buffers(4);
    ASSERT_EQ(buffers.Receive(receiver).count, 3u);
    const std::pair<std::uint32_t, std::uint16_t> expected[] = {{Loopback(1), BoundPort(first)},
                                                                {Loopback(2), BoundPort(second)},
                                                                {Loopback(1), BoundPort(first)}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(buffers.results[i].from, expected[i].first) << i;
        EXPECT_EQ(buffers.results[i].fromPort, expected[i].second) << i;
    }
}

TEST(ReceiveDatagrams, AClosedSocketFailsRatherThanLookingEmpty)
{
    net::UniqueSocket socket = net::OpenBroadcastSocket(Loopback(1), 1 << 20);
    ASSERT_TRUE(socket);
    const net::SocketHandle closed = socket.Get();
    socket.Reset();
    Buffers buffers(4);
    const net::ReceivedDatagrams received =
        net::ReceiveDatagrams(closed, buffers.views, buffers.results);
    EXPECT_EQ(received.count, 0u);
    EXPECT_EQ(received.stop, net::ReceiveStatus::Failed);
}

TEST(WaitAnyReadable, SaysWhichSocketsHaveSomethingWaiting)
{
    std::vector<net::UniqueSocket> owners;
    std::vector<net::SocketHandle> sockets;
    for (std::uint32_t host = 1; host <= 3; ++host) {
        owners.push_back(net::OpenBroadcastSocket(Loopback(host), 1 << 20));
        ASSERT_TRUE(owners.back());
        sockets.push_back(owners.back().Get());
    }

    EXPECT_EQ(net::WaitAnyReadable(sockets, 20).outcome, net::WaitOutcome::TimedOut);

    const std::vector<std::uint8_t> datagram = Bytes(10);
    ASSERT_TRUE(net::SendDatagram(sockets[0], Loopback(2), BoundPort(owners[1]), datagram));
    const net::ReadableSockets ready = net::WaitAnyReadable(sockets, 1000);
    EXPECT_EQ(ready.outcome, net::WaitOutcome::Ready);
    EXPECT_EQ(ready.readable, (std::vector<bool>{false, true, false}));

    EXPECT_EQ(net::WaitAnyReadable({}, 20).outcome, net::WaitOutcome::Failed);
}

} // namespace
