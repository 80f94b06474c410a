// The discovery engine against the real device simulator on 127.0.0.1: devsim shares no code
// with the engine's datagram writer, so a mistake in what the engine sends, or in how it reads
// what comes back, shows here even when the engine's own tests agree with it.
#include "discovery/DiscoveryEngine.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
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

// devsim on 127.0.0.1 at a port the system picks, stopped with the object.
class Devsim {
public:
    Devsim()
    {
        char pattern[] = "/tmp/tessarin-engine-devsim-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("no temporary folder");
        m_folder = pattern;
        std::ofstream(m_folder / "devices.conf") << kConfig;

        int output[2];
        if (::pipe(output) != 0)
            throw std::runtime_error("no pipe");
        const std::string config = (m_folder / "devices.conf").string();
        const std::string log = LogPath().string();
        const char* arguments[] = {TESSARIN_DEVSIM_PROGRAM,
                                   "--config",
                                   config.c_str(),
                                   "--log",
                                   log.c_str(),
                                   "--bind",
                                   "127.0.0.1",
                                   "--port",
                                   "0",
                                   nullptr};
        m_pid = ::fork();
        if (m_pid == 0) {
            // A test that crashes leaves no devsim behind: the child goes with this process.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(output[1], STDOUT_FILENO);
            ::close(output[0]);
            ::close(output[1]);
            ::execv(TESSARIN_DEVSIM_PROGRAM, const_cast<char* const*>(arguments));
            ::_exit(127);
        }
        ::close(output[1]);
        if (m_pid < 0) {
            ::close(output[0]);
            throw std::runtime_error("devsim did not start");
        }
        const bool ready = ReadyLine(output[0]);
        ::close(output[0]);
        if (!ready)
            throw std::runtime_error("devsim did not say it was ready");
        m_port = ReadPort();
    }
    ~Devsim()
    {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    Devsim(const Devsim&) = delete;
    Devsim& operator=(const Devsim&) = delete;

    std::uint16_t Port() const { return m_port; }
    std::string Log() const
    {
        std::ifstream file(LogPath());
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    // The log lines of one event.
    std::vector<std::string> Events(const std::string& event) const
    {
        std::vector<std::string> lines;
        std::istringstream log(Log());
        for (std::string line; std::getline(log, line);)
            if (line.starts_with("{\"event\":\"" + event + "\""))
                lines.push_back(line);
        return lines;
    }

private:
    std::filesystem::path LogPath() const { return m_folder / "requests.log"; }

    static bool ReadyLine(int fd)
    {
        std::string text;
        while (text.find("devsim ready\n") == std::string::npos) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(kPatience / 1ms)) <= 0)
                return false;
            char chunk[256];
            const ssize_t count = ::read(fd, chunk, sizeof chunk);
            if (count <= 0)
                return false;
            text.append(chunk, static_cast<std::size_t>(count));
        }
        return true;
    }

    // From the ready line, {"event":"ready","bind":"127.0.0.1:PORT",...}.
    std::uint16_t ReadPort() const
    {
        const std::vector<std::string> ready = Events("ready");
        const std::string key = "\"bind\":\"127.0.0.1:";
        const auto at = ready.empty() ? std::string::npos : ready[0].find(key);
        if (at == std::string::npos)
            throw std::runtime_error("no port in devsim's ready line");
        return static_cast<std::uint16_t>(std::stoi(ready[0].substr(at + key.size())));
    }

    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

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
        : m_engine(m_replies.Handler(),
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

    Devsim m_devsim;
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
