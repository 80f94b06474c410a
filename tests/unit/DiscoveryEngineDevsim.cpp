// The discovery engine against the real device simulator on 127.0.0.1: devsim shares no code
// with the engine's datagram writer, so a mistake in what the engine sends, or in how it reads
// what comes back, shows here even when the engine's own tests agree with it.
#include "discovery/DiscoveryEngine.h"

#include "DevsimProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;
constexpr std::uint32_t kLoopback = 0x7F000001;

// Five cameras: one configured and four clones (MAC and address counted up from it). No web
// server and no library port, so nothing but the discovery socket is bound.
constexpr char kConfig[] = "[device]\n"
                           "model = IPCAMERA\n"
                           "name = Lobby\n"
                           "firmware = 4.1.46.5\n"
                           "ip = 10.77.0.20\n"
                           "mac = 00:1A:2B:3C:4D:10\n"
                           "http_port = 0\n"
                           "library_port = 0\n"
                           "clones = 4\n";

class Replies {
public:
    DiscoveryEngine::BatchHandler Handler()
    {
        return [this](std::span<const ReceivedReply> batch) {
            std::lock_guard lock(m_lock);
            m_replies.insert(m_replies.end(), batch.begin(), batch.end());
            m_changed.notify_all();
        };
    }
    // Waits for `count` replies in all and takes them.
    std::vector<ReceivedReply> Take(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, kPatience, [&] { return m_replies.size() >= count; });
        return std::exchange(m_replies, {});
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<ReceivedReply> m_replies;
};

class DiscoveryEngineWithDevsim : public ::testing::Test {
protected:
    DiscoveryEngineWithDevsim()
        : m_devsim(kConfig),
          m_engine(m_replies.Handler(),
                   DiscoveryEngine::Options{[] { return std::vector<std::uint32_t>{kLoopback}; },
                                            kLoopback,
                                            m_devsim.Port(),
                                            {}})
    {
        m_engine.Start();
    }

    // The replies of one search, by MAC text.
    std::map<std::string, SearchReply> Search()
    {
        m_engine.Search();
        std::map<std::string, SearchReply> devices;
        for (const ReceivedReply& reply : m_replies.Take(5)) {
            EXPECT_EQ(reply.via, kLoopback);
            const SearchReply fields = ReadSearchReply(reply.datagram);
            devices[MacText(fields.mac)] = fields;
        }
        return devices;
    }

    test::Devsim m_devsim;
    Replies m_replies;
    DiscoveryEngine m_engine;
};

TEST_F(DiscoveryEngineWithDevsim, EveryDeviceAnswersTheSearch)
{
    const auto devices = Search();
    ASSERT_EQ(devices.size(), 5u);
    for (int k = 0; k < 5; ++k) {
        const std::string mac = "00:1A:2B:3C:4D:1" + std::to_string(k);
        ASSERT_EQ(devices.count(mac), 1u) << mac;
        const SearchReply& device = devices.at(mac);
        EXPECT_EQ(device.model, "IPCAMERA");
        EXPECT_EQ(device.ipAddress, "10.77.0.2" + std::to_string(k));
        EXPECT_EQ(device.firmwareVersion, "4.1.46.5");
        EXPECT_EQ(device.deviceName, k == 0 ? "Lobby" : "Lobby #" + std::to_string(k));
    }
    // devsim read the endpoint's address from the request.
    const auto searches = m_devsim.Events("search");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_NE(searches[0].find("\"length\":180"), std::string::npos) << searches[0];
    EXPECT_NE(searches[0].find("\"sender_address\":\"127.0.0.1\""), std::string::npos)
        << searches[0];
}

TEST_F(DiscoveryEngineWithDevsim, AModifyRequestChangesTheDeviceOfItsMac)
{
    ModifySettings settings;
    settings.currentAddress = 0x0A4D0016; // 10.77.0.22
    settings.ipAddress = 0x0A4D0063;      // 10.77.0.99
    settings.subnetMask = 0xFFFF0000;
    settings.gateway = 0x0A4D0001;
    settings.dns = 0x0A4D0035;
    settings.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x12};
    settings.httpPort = 8080;
    settings.rtspPort = 10554;
    settings.mobilePort = 18000;
    m_engine.SendModify(settings);

    const auto devices = Search();
    ASSERT_EQ(devices.count("00:1A:2B:3C:4D:12"), 1u);
    const SearchReply& changed = devices.at("00:1A:2B:3C:4D:12");
    EXPECT_EQ(changed.ipAddress, "10.77.0.99");
    EXPECT_EQ(changed.subnetMask, "255.255.0.0");
    EXPECT_EQ(changed.gateway, "10.77.0.1");
    EXPECT_EQ(changed.dns, "10.77.0.53");
    EXPECT_EQ(changed.httpPort, 8080);
    EXPECT_EQ(changed.rtspPort, 10554);
    EXPECT_EQ(changed.mobilePort, 18000);
    ASSERT_EQ(devices.count("00:1A:2B:3C:4D:11"), 1u);
    EXPECT_EQ(devices.at("00:1A:2B:3C:4D:11").ipAddress, "10.77.0.21");

    const auto modifies = m_devsim.Events("modify");
    ASSERT_EQ(modifies.size(), 1u);
    EXPECT_NE(modifies[0].find("\"length\":180"), std::string::npos) << modifies[0];
    EXPECT_NE(modifies[0].find("\"current_address\":\"10.77.0.22\""), std::string::npos)
        << modifies[0];
}

} // namespace
