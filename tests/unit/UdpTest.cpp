// Discovery's UDP calls on loopback: the broadcast socket, the outcomes of a non-blocking
// receive and the wait over several sockets.
#include "net/Udp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

TEST(ReceiveDatagram, TellsDataEmptyCutAndNothingApart)
{
    const net::UniqueSocket sender = net::OpenBroadcastSocket(Loopback(1), 1 << 20);
    const net::UniqueSocket receiver = net::OpenBroadcastSocket(Loopback(1), 1 << 20);
    ASSERT_TRUE(sender && receiver);
    const std::uint16_t port = BoundPort(receiver);
    std::array<std::uint8_t, 316> buffer{};

    // Non-blocking: an empty queue answers at once.
    EXPECT_EQ(net::ReceiveDatagram(receiver.Get(), buffer).status, net::ReceiveStatus::WouldBlock);

    const std::vector<std::uint8_t> shorter = Bytes(100), empty, longer = Bytes(400);
    for (const auto* datagram : {&shorter, &empty, &longer})
        ASSERT_TRUE(net::SendDatagram(sender.Get(), Loopback(1), port, *datagram));

    net::ReceiveResult received = net::ReceiveDatagram(receiver.Get(), buffer);
    EXPECT_EQ(received.status, net::ReceiveStatus::Received);
    ASSERT_EQ(received.length, shorter.size());
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), buffer.begin()));

    received = net::ReceiveDatagram(receiver.Get(), buffer);
    EXPECT_EQ(received.status, net::ReceiveStatus::Received);
    EXPECT_EQ(received.length, 0u);

    // The longer one comes as its first 316 bytes; the rest is gone, not a datagram of its own.
    buffer.fill(0);
    received = net::ReceiveDatagram(receiver.Get(), buffer);
    EXPECT_EQ(received.status, net::ReceiveStatus::Cut);
    EXPECT_EQ(received.length, buffer.size());
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), longer.begin()));
    EXPECT_EQ(net::ReceiveDatagram(receiver.Get(), buffer).status, net::ReceiveStatus::WouldBlock);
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
