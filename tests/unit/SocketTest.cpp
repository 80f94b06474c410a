// The socket layer's calls for connections that stay non-blocking, over real sockets on
// 127.0.0.1: a connect that tells refused from pending, the writable wait and the "would block"
// answer around a full send buffer and a reset, Nagle's switch, and a shutdown from another
// thread; and the one way an address becomes a socket address.
#include "net/Socket.h"

#include "base/DottedQuad.h"

#include "LoopbackListener.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace {

using test::Listener;

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A connection made the library's way, non-blocking, and the listener's end of it.
struct Connected {
    net::UniqueSocket client;
    net::UniqueSocket server;
};

Connected Connect(const Listener& listener)
{
    Connected pair;
    pair.client = net::CreateTcpSocket();
    EXPECT_TRUE(pair.client);
    EXPECT_TRUE(net::SetBlocking(pair.client.Get(), false));
    EXPECT_EQ(net::Connect(pair.client.Get(), Loopback(listener.Port()), 5000),
              net::ConnectWait::Connected);
    pair.server.Reset(::accept(listener.Fd(), nullptr, nullptr));
    EXPECT_TRUE(pair.server);
    return pair;
}

// Sends until the system takes no more: true when a send would have blocked, false when one
// failed otherwise.
bool SendUntilFull(net::SocketHandle socket, std::size_t& total)
{
    const std::vector<char> chunk(65536, 'x');
    for (;;) {
        const int sent = net::Send(socket, chunk.data(), static_cast<int>(chunk.size()));
        if (sent <= 0)
            return sent < 0 && net::WouldBlock(net::LastSocketError());
        total += static_cast<std::size_t>(sent);
    }
}

// ----- Connect -----

TEST(SocketConnect, ReachesAListener)
{
    const Listener listener;
    const Connected pair = Connect(listener);
    EXPECT_TRUE(pair.server);
}

TEST(SocketConnect, ClosedPortIsRefusedNotConnected)
{
    std::uint16_t port = 0;
    {
        const Listener closed; // its port is free again once it is gone
        port = closed.Port();
    }
    const net::UniqueSocket socket = net::CreateTcpSocket();
    ASSERT_TRUE(net::SetBlocking(socket.Get(), false));
    EXPECT_EQ(net::Connect(socket.Get(), Loopback(port), 5000), net::ConnectWait::Failed);
}

TEST(SocketConnect, UnansweredConnectTimesOutRatherThanFailing)
{
    // A listener with a full queue drops further connection attempts unanswered, like a device
    // that has gone away.
    const Listener full(0);
    const std::vector<net::UniqueSocket> queued = test::FillBacklog(full);
    const net::UniqueSocket socket = net::CreateTcpSocket();
    ASSERT_TRUE(net::SetBlocking(socket.Get(), false));
    EXPECT_EQ(net::Connect(socket.Get(), Loopback(full.Port()), 300), net::ConnectWait::TimedOut);
}

// ----- Writable wait and would-block -----

TEST(SocketWait, FreshConnectionIsWritableAtOnce)
{
    const Listener listener;
    const Connected pair = Connect(listener);
    EXPECT_TRUE(net::WaitWritable(pair.client.Get(), 5000));
}

TEST(SocketWait, ReceiveWithNothingThereWouldBlock)
{
    const Listener listener;
    const Connected pair = Connect(listener);
    char byte = 0;
    EXPECT_EQ(net::Receive(pair.client.Get(), &byte, 1), -1);
    EXPECT_TRUE(net::WouldBlock(net::LastSocketError()));
}

TEST(SocketWait, FullSendBufferWouldBlockAndIsWritableAgainOnceThePeerReads)
{
    // Small buffers on both sides, so that a peer that does not read stalls the sender soon.
    const Listener listener(8, 4096);
    const Connected pair = Connect(listener);
    const int sendBuffer = 4096;
    ::setsockopt(pair.client.Get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);

    // Acknowledgements still under way may make room once more after the first refusal; the
    // buffer is full when a wait finds no room.
    std::size_t total = 0;
    bool full = false;
    for (int round = 0; round < 20 && !full; ++round) {
        ASSERT_TRUE(SendUntilFull(pair.client.Get(), total));
        full = !net::WaitWritable(pair.client.Get(), 200);
    }
    ASSERT_TRUE(full);

    ASSERT_TRUE(net::SetReceiveTimeout(pair.server.Get(), 10000));
    std::vector<char> buffer(65536);
    for (std::size_t read = 0; read < total;) {
        const int count =
            net::Receive(pair.server.Get(), buffer.data(), static_cast<int>(buffer.size()));
        ASSERT_GT(count, 0);
        read += static_cast<std::size_t>(count);
    }
    EXPECT_TRUE(net::WaitWritable(pair.client.Get(), 5000));
}

TEST(SocketWait, ResetConnectionEndsTheWaitAndTheSendFailsForGood)
{
    const Listener listener;
    Connected pair = Connect(listener);
    // Closing with a zero linger time resets the connection instead of ending it in order.
    const linger reset{1, 0};
    ::setsockopt(pair.server.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    pair.server.Reset();

    ASSERT_TRUE(net::WaitWritable(pair.client.Get(), 5000));
    const char byte = 'x';
    EXPECT_EQ(net::Send(pair.client.Get(), &byte, 1), -1);
    // Taken for "would block", the reset would keep a sender waiting until its deadline.
    EXPECT_FALSE(net::WouldBlock(net::LastSocketError()));
}

// ----- Options and shutdown -----

TEST(SocketOptions, NoDelaySwitchesNagleOff)
{
    const net::UniqueSocket socket = net::CreateTcpSocket();
    const auto noDelay = [&] {
        int value = -1;
        socklen_t size = sizeof value;
        EXPECT_EQ(::getsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &value, &size), 0);
        return value;
    };
    ASSERT_EQ(noDelay(), 0);
    ASSERT_TRUE(net::SetNoDelay(socket.Get()));
    EXPECT_NE(noDelay(), 0);
}

TEST(SocketShutdown, EndsAReceiveBlockedOnAnotherThreadAndThePeerSeesTheEnd)
{
    const Listener listener;
    const Connected pair = Connect(listener);
    ASSERT_TRUE(net::SetBlocking(pair.client.Get(), true));
    // Should the shutdown not reach the blocked receive, it fails after this instead of hanging.
    ASSERT_TRUE(net::SetReceiveTimeout(pair.client.Get(), 10000));
    ASSERT_TRUE(net::SetReceiveTimeout(pair.server.Get(), 10000));

    int received = -2;
    std::thread reader([&] {
        char byte = 0;
        received = net::Receive(pair.client.Get(), &byte, 1);
    });
    net::Shutdown(pair.client.Get());
    reader.join();
    EXPECT_EQ(received, 0);

    char byte = 0;
    EXPECT_EQ(net::Receive(pair.server.Get(), &byte, 1), 0);
}

// Only a dotted address is ever used: a name (a device may announce anything as its address)
// never reaches a resolver, and leading zeros are decimal.
TEST(ResolveIpv4, TakesFourNumbersUpTo255AndNeverAName)
{
    const struct {
        const char* text;
        std::optional<std::uint32_t> address;
    } cases[] = {
        {"10.77.1.10", 0x0A4D010A},      {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFF}, {"010.077.001.010", 0x0A4D010A},
        {"10.77.1.256", std::nullopt},   {"10.77.1", std::nullopt},
        {"10.77.1.10.", std::nullopt},   {"10.77..10", std::nullopt},
        {"10.77.1.1000", std::nullopt},  {"10.77.1.-1", std::nullopt},
        {"10.77.1.+1", std::nullopt},    {" 10.77.1.10", std::nullopt},
        {"10.77.1.10 ", std::nullopt},   {"10.77.1.0x1", std::nullopt},
        {"localhost", std::nullopt},     {"NAS01", std::nullopt},
        {"host.example", std::nullopt},  {"", std::nullopt},
        {"2130706433", std::nullopt},    {"127.1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseIpv4Text(c.text), c.address);
        sockaddr_in address{};
        ASSERT_EQ(net::ResolveIpv4(c.text, 8080, address), c.address.has_value());
        if (c.address) {
            EXPECT_EQ(address.sin_family, AF_INET);
            EXPECT_EQ(ntohl(address.sin_addr.s_addr), *c.address);
            EXPECT_EQ(ntohs(address.sin_port), 8080);
        }
    }
    sockaddr_in address{};
    EXPECT_FALSE(net::ResolveIpv4(nullptr, 80, address));
}

} // namespace
