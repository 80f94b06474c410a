// The library client without the DLL, against the device simulator's library port on 127.0.0.1:
// devsim speaks the protocol from its own reading of PROTOCOL.md. The stop during an open is
// played by a listener of the test's own, which greets only when the test says so, with bytes
// written out by hand.
#include "upgrade/ProtocolLibraryClient.h"

#include "dvsnet/Connection.h"

#include "DevsimProcess.h"
#include "LoopbackListener.h"
#include "tests/DvnpBytes.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using dvnp_bytes::Bytes;
using dvnp_bytes::Cat;
using dvnp_bytes::FrameBytes;
using dvnp_bytes::Text;
using dvnp_bytes::U32;

constexpr auto kPatience = 30s;

// A port on 127.0.0.1 that was free a moment ago: devsim's library port must be written into
// its config, so the system cannot pick it at bind time.
std::uint16_t FreeLoopbackPort()
{
    return test::Listener().Port();
}

// One recorder with its library port, answering to admin/secret; installs in half a second and
// does not reboot afterwards.
std::string RecorderConfig(std::uint16_t libraryPort, std::int32_t libraryResult = 0)
{
    return "[device]\n"
           "model = NVR\n"
           "firmware = 2.1.0+V7\n"
           "ip = 127.0.0.1\n"
           "mac = 00:1A:2B:3C:4D:50\n"
           "http_port = 0\n"
           "user = admin\n"
           "password = secret\n"
           "library_port = " +
           std::to_string(libraryPort) +
           "\n"
           "library_install_ms = 500\n"
           "library_result = " +
           std::to_string(libraryResult) +
           "\n"
           "reboot_ms = 0\n";
}

// A package file in the temporary folder, removed at the end.
class PackageFile {
public:
    explicit PackageFile(std::size_t size)
    {
        char pattern[] = "/tmp/tessarin-library-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("no temporary folder");
        m_folder = pattern;
        std::ofstream file(Path(), std::ios::binary);
        for (std::size_t i = 0; i < size; ++i)
            file.put(static_cast<char>(i * 7 + (i >> 8)));
    }
    ~PackageFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    std::string Path() const { return (m_folder / "V7_2.1_client.package").string(); }

private:
    std::filesystem::path m_folder;
};

// The client's reports, in order.
class Reports {
public:
    LibraryClient::ProgressHandler Handler()
    {
        return [this](const LibraryClient::Progress& progress) {
            const std::lock_guard lock(m_mutex);
            m_seen.emplace_back(progress.percent, progress.finished);
            m_status = progress.status;
            m_changed.notify_all();
        };
    }
    // The reports once the last has come, or as they are when it does not come in time.
    std::vector<std::pair<std::int32_t, bool>> UntilFinished()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kPatience,
                           [this] { return !m_seen.empty() && m_seen.back().second; });
        return m_seen;
    }
    // The status of the last report.
    std::int32_t Status()
    {
        const std::lock_guard lock(m_mutex);
        return m_status;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::int32_t, bool>> m_seen;
    std::int32_t m_status = -1;
};

// Logs in to the recorder on `client`'s port, hands over the package and waits for the last report.
std::vector<std::pair<std::int32_t, bool>> Transfer(ProtocolLibraryClient& client,
                                                    const PackageFile& package, Reports& reports)
{
    if (!client.Open("127.0.0.1", "admin", "secret", {}) ||
        !client.Update(package.Path(), reports.Handler())) {
        ADD_FAILURE() << "no transfer";
        return {};
    }
    return reports.UntilFinished();
}

bool Contains(const std::string& line, const std::string& text)
{
    return line.find(text) != std::string::npos;
}

TEST(ProtocolLibraryClient, LogsInAndReportsATransferToTheDevicesInstallation)
{
    const std::uint16_t port = FreeLoopbackPort();
    const test::Devsim devsim(RecorderConfig(port));
    // More than two of devsim's chunks of 16384 bytes.
    const PackageFile package(40000);
    Reports reports;
    {
        ProtocolLibraryClient client(port);
        const auto seen = Transfer(client, package, reports);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), std::make_pair(100, true));
        bool installing = false;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].second, i + 1 == seen.size()) << i;
            if (i > 0) {
                EXPECT_GE(seen[i].first, seen[i - 1].first) << i;
            }
            installing = installing || (seen[i].first >= 90 && seen[i].first < 100);
        }
        EXPECT_TRUE(installing) << "no report while the device installed";
        EXPECT_EQ(reports.Status(), 0);
    }

    const auto logins = devsim.Events("library_login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(Contains(logins[0], R"("user":"admin","password":"secret","accepted":true)"))
        << logins[0];
    const auto packages = devsim.Events("library_package");
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_TRUE(Contains(packages[0], R"("name":"V7_2.1_client.package","size":40000)"))
        << packages[0];
    EXPECT_TRUE(Contains(packages[0], R"("received":40000)")) << packages[0];
    EXPECT_TRUE(Contains(packages[0], R"("outcome":"installing")")) << packages[0];
    // The client said goodbye when it went.
    const auto closes = devsim.AwaitEvents("library_close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(Contains(closes[0], R"("by":"peer","reason":0)")) << closes[0];
}

TEST(ProtocolLibraryClient, AnInstallationTheDeviceFailsEndsWithTheLibrarysStatus)
{
    // The device takes the package, then its installation fails: the last report says so, and
    // the runner turns it into a failure instead of "done".
    const std::uint16_t port = FreeLoopbackPort();
    const test::Devsim devsim(RecorderConfig(port, 12));
    const PackageFile package(20000);
    Reports reports;
    ProtocolLibraryClient client(port);
    const auto seen = Transfer(client, package, reports);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().second);
    EXPECT_EQ(reports.Status(), static_cast<std::int32_t>(dvsnet::Status::Device));
}

TEST(ProtocolLibraryClient, NoConnectionWithoutALogin)
{
    const PackageFile package(10);
    {
        SCOPED_TRACE("login refused");
        const std::uint16_t port = FreeLoopbackPort();
        const test::Devsim devsim(RecorderConfig(port));
        ProtocolLibraryClient client(port);
        EXPECT_FALSE(client.Open("127.0.0.1", "admin", "wrong", {}));
        // Nothing to hand a package to.
        EXPECT_FALSE(client.Update(package.Path(), [](const LibraryClient::Progress&) {}));
        const auto logins = devsim.Events("library_login");
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_TRUE(Contains(logins[0], R"("accepted":false)")) << logins[0];
    }
    {
        SCOPED_TRACE("nothing listens");
        ProtocolLibraryClient client(FreeLoopbackPort());
        EXPECT_FALSE(client.Open("127.0.0.1", "admin", "secret", {}));
    }
}

// The next frame on a blocking socket: its type and payload, or nothing when the client closed or
// stayed silent.
std::optional<std::pair<std::uint8_t, Bytes>> ReadFrame(int fd)
{
    const auto readExactly = [fd](Bytes& bytes) {
        for (std::size_t have = 0; have < bytes.size();) {
            const ssize_t count = ::recv(fd, bytes.data() + have, bytes.size() - have, 0);
            if (count <= 0)
                return false;
            have += static_cast<std::size_t>(count);
        }
        return true;
    };
    Bytes header(12);
    if (!readExactly(header))
        return std::nullopt;
    Bytes payload(header[8] | header[9] << 8 | header[10] << 16 | header[11] << 24);
    if (payload.size() > 65536 || !readExactly(payload))
        return std::nullopt;
    return std::make_pair(header[5], payload);
}

TEST(ProtocolLibraryClient, StopEndsAnOpenTheDeviceDoesNotAnswerAndTheLateOpenClosesItself)
{
    enum : std::uint8_t { kHello = 1, kWelcome, kLogin, kLoginResult, kInfoRequest, kInfo };
    constexpr std::uint8_t kClose = 15;
    const test::Listener listener;
    ProtocolLibraryClient client(listener.Port());
    std::stop_source stop;
    std::thread stopping([&] {
        // The system completes the connection for the listener; nothing answers the greeting.
        listener.ConnectionWaiting(kPatience);
        stop.request_stop();
    });
    EXPECT_FALSE(client.Open("127.0.0.1", "admin", "secret", stop.get_token()));
    stopping.join();

    // Now the device answers, and the open left behind completes.
    const net::UniqueSocket device(::accept(listener.Fd(), nullptr, nullptr));
    ASSERT_TRUE(device);
    const timeval quiet{static_cast<long>(kPatience / 1s), 0};
    ::setsockopt(device.Get(), SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
    // Reads the client's request and sends the device's answer.
    const auto answer = [&](std::uint8_t request, std::uint8_t type, const Bytes& payload) {
        const auto frame = ReadFrame(device.Get());
        const Bytes bytes = FrameBytes(type, payload);
        return frame && frame->first == request &&
               test::SendAll(
                   device.Get(),
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    ASSERT_TRUE(answer(kHello, kWelcome, U32(65536)));
    ASSERT_TRUE(answer(kLogin, kLoginResult, {0}));
    ASSERT_TRUE(answer(kInfoRequest, kInfo,
                       Cat({Text("NVR-8"), Text("Hall 2"), Text("2.1.0+V7"), U32(8), U32(0)})));
    const auto goodbye = ReadFrame(device.Get());
    ASSERT_TRUE(goodbye);
    EXPECT_EQ(goodbye->first, kClose);
    EXPECT_EQ(goodbye->second, U32(0));

    // The client holds no connection.
    const PackageFile package(10);
    EXPECT_FALSE(client.Update(package.Path(), [](const LibraryClient::Progress&) {}));
}

} // namespace
