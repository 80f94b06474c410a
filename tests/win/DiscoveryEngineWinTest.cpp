// The discovery engine on Winsock, where it differs from BSD sockets: select's set of at most 64
// sockets, and a datagram longer than the buffer reported as an error (WSAEMSGSIZE) that must not
// kill the endpoint. A fake device on loopback hears each endpoint's search and answers it.
#include "discovery/DiscoveryEngine.h"
#include "net/Udp.h"

#include "LoopbackListenerWin.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Collects what the engine hands over and the engine's trace lines.
struct Collected {
    std::mutex lock;
    std::vector<ReceivedReply> replies;
    std::vector<std::string> traces;

    std::size_t Count()
    {
        std::lock_guard guard(lock);
        return replies.size();
    }
};

// A UDP socket on 127.0.0.1 that takes the searches and answers each endpoint that sent one.
class FakeDevice {
public:
    FakeDevice()
    {
        int port = 0;
        m_socket.Reset(test::UdpOnLoopback(port, 2000));
        m_port = static_cast<std::uint16_t>(port);
    }

    std::uint16_t Port() const { return m_port; }

    // Takes `count` searches and remembers where each came from.
    void TakeSearches(std::size_t count)
    {
        char buffer[512];
        for (std::size_t i = 0; i < count; ++i) {
            sockaddr_in from{};
            int length = sizeof(from);
            if (::recvfrom(m_socket.Get(), buffer, sizeof(buffer), 0,
                           reinterpret_cast<sockaddr*>(&from), &length) <= 0)
                return;
            m_senders.push_back(from);
        }
    }
    const std::vector<sockaddr_in>& Senders() const { return m_senders; }

    void Answer(const sockaddr_in& to, const std::string& datagram) const
    {
        ::sendto(m_socket.Get(), datagram.data(), static_cast<int>(datagram.size()), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }

private:
    net::UniqueSocket m_socket;
    std::uint16_t m_port = 0;
    std::vector<sockaddr_in> m_senders;
};

std::string Reply(char lastMacByte)
{
    std::string reply(kSearchReplySize, '\0');
    std::memcpy(reply.data(), "searching..", 12);
    reply[12] = 1;
    std::memcpy(reply.data() + 13, "NVR", 3);
    reply[28] = lastMacByte;
    return reply;
}

template <typename Condition> bool Eventually(Condition condition)
{
    for (int i = 0; i < 200 && !condition(); ++i)
        ::Sleep(10);
    return condition();
}

class EngineOnWinsock : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_sockets.Started()); }

    DiscoveryEngine::Options OptionsFor(std::uint32_t endpoints)
    {
        DiscoveryEngine::Options options;
        options.addresses = [endpoints] {
            std::vector<std::uint32_t> addresses;
            for (std::uint32_t host = 1; host <= endpoints; ++host)
                addresses.push_back(INADDR_LOOPBACK - 1 + host);
            return addresses;
        };
        options.destination = INADDR_LOOPBACK;
        options.port = m_device.Port();
        options.trace = [this](const std::string& line) {
            std::lock_guard guard(m_collected.lock);
            m_collected.traces.push_back(line);
        };
        return options;
    }
    DiscoveryEngine::BatchHandler Collect()
    {
        return [this](std::span<const ReceivedReply> batch) {
            std::lock_guard guard(m_collected.lock);
            m_collected.replies.insert(m_collected.replies.end(), batch.begin(), batch.end());
        };
    }

    net::SocketLibrary m_sockets;
    FakeDevice m_device;
    Collected m_collected;
};

TEST_F(EngineOnWinsock, GarbageOfEveryLengthNeitherStopsTheReceiverNorIsHandedOver)
{
    DiscoveryEngine engine(Collect(), OptionsFor(1));
    engine.Start();
    engine.Search();
    m_device.TakeSearches(1);
    ASSERT_EQ(m_device.Senders().size(), 1u);

    // Every length from 0 to 2000 bytes, some starting like a reply of the wrong kind; those
    // longer than a reply come to the receiver as WSAEMSGSIZE.
    std::string junk(2000, '\x5A');
    std::memcpy(junk.data(), "searching..", 12);
    for (int length = 0; length <= 2000; ++length) {
        junk[12] = static_cast<char>(length % 2 == 0 ? 2 : 3);
        m_device.Answer(m_device.Senders()[0], junk.substr(0, length));
    }
    // A real reply still gets through afterwards, and only it is handed over.
    m_device.Answer(m_device.Senders()[0], Reply(1));
    ASSERT_TRUE(Eventually([&] { return m_collected.Count() >= 1; }));
    ::Sleep(200);
    EXPECT_EQ(m_collected.Count(), 1u);
    EXPECT_EQ(engine.EndpointAddresses().size(), 1u) << "no endpoint died of an oversized datagram";
}

TEST_F(EngineOnWinsock, SixtyFiveEndpointsAreServedUpToTheSixtyFourthWithoutHarm)
{
    DiscoveryEngine engine(Collect(), OptionsFor(65));
    engine.Start();
    engine.Search();
    m_device.TakeSearches(65);
    ASSERT_EQ(m_device.Senders().size(), 65u) << "every endpoint sends its search";
    // Each endpoint is answered; the 65th is not read, the others are, the receiver stays up.
    for (std::size_t i = 0; i < 65; ++i)
        m_device.Answer(m_device.Senders()[i], Reply(static_cast<char>(i + 1)));
    ASSERT_TRUE(Eventually([&] { return m_collected.Count() >= 64; }));
    ::Sleep(300);
    std::lock_guard guard(m_collected.lock);
    std::set<std::uint32_t> via;
    for (const ReceivedReply& reply : m_collected.replies)
        via.insert(reply.via);
    EXPECT_EQ(via.size(), 64u);
    EXPECT_EQ(via.count(INADDR_LOOPBACK + 64), 0u) << "127.0.0.65 is left out";
    ASSERT_FALSE(m_collected.traces.empty());
    EXPECT_NE(m_collected.traces.back().find("127.0.0.65"), std::string::npos)
        << m_collected.traces.back();
}

} // namespace
