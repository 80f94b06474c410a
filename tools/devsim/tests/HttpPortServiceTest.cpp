// The HTTP port over real TCP on 127.0.0.1: the web server, the upgrade command, progress and
// the reboot, wired as main wires them (discovery, web server, reboot with a plain file in place
// of the echo sysctl).
#include "DiscoveryService.h"
#include "HttpPortService.h"
#include "LoopbackSupport.h"
#include "Reboot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace devsim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A request as the tool writes it: fixed lines, the Authorization line always, Host last.
std::string ToolRequest(const std::string& target, const std::string& token,
                        const std::string& method = "GET")
{
    return method + " " + target + " HTTP/1.1\r\n" +
           "Accept: */*\r\n"
           "Accept-Language: en-us\r\n"
           "Accept-Encoding: gzip, default\r\n"
           "User-Agent: http client\r\n"
           "Authorization: Basic " +
           token + "\r\nHost: 127.0.0.1\r\n\r\n";
}

constexpr char kAdminToken[] = "YWRtaW46YWRtaW4="; // admin:admin

std::string UpgradeCommandText(std::size_t size)
{
    return "CMD:UPGRADE MCTP/1.0 CS\n@" + std::to_string(size) + "@\nEND\n";
}

// 100,000 bytes whose SHA-256 is known from elsewhere.
Bytes TestPackage()
{
    Bytes bytes(100000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 % 251);
    return bytes;
}
constexpr char kTestPackageSha256[] =
    "96ad0ddabe9c733d4550fde750255a94806811029be67504bd9bd68e556686b9";

class Client : public LoopbackClient {
public:
    using LoopbackClient::LoopbackClient;

    using LoopbackClient::Send;
    void Send(const Bytes& bytes)
    {
        Send({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }
    Received Read(std::chrono::milliseconds quiet = 5s, std::size_t count = SIZE_MAX)
    {
        return ReadUpTo(count, quiet);
    }
};

class HttpPortLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(::mkdtemp(m_directory), nullptr);
        m_logPath = std::string(m_directory) + "/devsim.jsonl";
        m_sysctlPath = std::string(m_directory) + "/icmp_echo_ignore_all";
        std::ofstream(m_sysctlPath) << "0\n";
    }

    // One device a call; every device gets a port of its own unless the test sets one.
    Device& AddDevice(std::int32_t type = 0)
    {
        Device device;
        device.settings.ip = "127.0.0.1";
        device.settings.mac = {0x02, 0, 0,
                               0,    0, static_cast<std::uint8_t>(0x10 + m_devices.size())};
        device.settings.type = type;
        device.settings.httpPort = FreeTcpPort();
        device.settings.rebootMs = 0; // only the reboot test wants one
        m_devices.push_back(device);
        return m_devices.back();
    }
    std::uint16_t PortOf(std::size_t device) const
    {
        return static_cast<std::uint16_t>(m_devices[device].settings.httpPort);
    }

    void Start()
    {
        ASSERT_TRUE(m_log.Open(m_logPath));
        m_icmp.emplace(m_sysctlPath);
        m_reboot.emplace(m_loop, m_devices, m_log, &*m_icmp, "");
        m_http.emplace(m_loop, m_devices, m_log,
                       [this](std::size_t device) { m_reboot->PackageInstalled(device); });
        ASSERT_EQ(m_http->Open("127.0.0.1"), "");
        m_discovery.emplace(m_loop, m_devices, m_log, nullptr);
        ASSERT_EQ(m_discovery->Open("127.0.0.1", 0), "");
        m_discovery->SetSettingsObserver([this](std::size_t device, const DeviceSettings& before) {
            m_http->SettingsChanged(device, before);
        });
        m_thread = std::thread([this] { m_loop.Run(); });
    }

    void TearDown() override
    {
        m_loop.RequestStop();
        if (m_thread.joinable())
            m_thread.join();
        m_discovery.reset();
        m_http.reset();
        m_reboot.reset();
        m_icmp.reset();
        std::remove(m_logPath.c_str());
        std::remove(m_sysctlPath.c_str());
        ::rmdir(m_directory);
    }

    std::vector<std::string> LogLines(const std::string& event) const
    {
        return EventLines(m_logPath, event);
    }
    // For lines written after the client can see anything (a close, a timer).
    std::vector<std::string> WaitForLines(const std::string& event, std::size_t count,
                                          std::chrono::milliseconds limit = 5s) const
    {
        return WaitForEventLines(m_logPath, event, count, limit);
    }
    std::string SysctlContent() const
    {
        std::ifstream file(m_sysctlPath);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // One request, the whole answer up to the server's close.
    Client::Received Exchange(std::size_t device, const std::string& request)
    {
        Client client("127.0.0.1", PortOf(device));
        EXPECT_TRUE(client.Valid()) << std::strerror(client.Error());
        client.Send(request);
        return client.Read();
    }

    // Command, acknowledgement, optional size field, package: what both upgrade routines do
    // before their final read.
    void Upload(Client& client, const Bytes& package, bool sizeField)
    {
        client.Send(UpgradeCommandText(package.size()));
        EXPECT_EQ(client.Read(5s, 4).bytes, "ACK\n");
        if (sizeField) {
            const auto size = static_cast<std::uint32_t>(package.size());
            client.Send(Bytes{static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                              static_cast<std::uint8_t>(size >> 16),
                              static_cast<std::uint8_t>(size >> 24)});
        }
        for (std::size_t offset = 0; offset < package.size(); offset += 1280)
            client.Send(Bytes(package.begin() + static_cast<std::ptrdiff_t>(offset),
                              package.begin() + static_cast<std::ptrdiff_t>(
                                                    std::min(offset + 1280, package.size()))));
    }

    char m_directory[32] = "/tmp/devsim-http-XXXXXX";
    std::string m_logPath;
    std::string m_sysctlPath;
    std::vector<Device> m_devices;
    JsonLog m_log;
    EventLoop m_loop;
    std::optional<IcmpEchoSwitch> m_icmp;
    std::optional<RebootService> m_reboot;
    std::optional<HttpPortService> m_http;
    std::optional<DiscoveryService> m_discovery;
    std::thread m_thread;
};

std::string BodyOf(const std::string& response)
{
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

TEST_F(HttpPortLoopback, ToolsRequestGetsAnExactlyFramedAnswerAndTheClose)
{
    AddDevice();
    Start();
    const std::string request = ToolRequest("/vb.htm?paratest=authority", kAdminToken);
    // Whole, and one byte a send: the header may arrive in any pieces.
    for (const bool inPieces : {false, true}) {
        Client client("127.0.0.1", PortOf(0));
        ASSERT_TRUE(client.Valid());
        if (inPieces) {
            for (char c : request) {
                client.Send(std::string(1, c));
                std::this_thread::sleep_for(100us);
            }
        } else {
            client.Send(request);
        }
        const Client::Received answer = client.Read();
        EXPECT_TRUE(answer.closed) << inPieces;
        EXPECT_EQ(answer.bytes, "HTTP/1.1 200 OK\r\n"
                                "Content-Type: text/html\r\n"
                                "Content-Length: 15\r\n"
                                "Connection: close\r\n"
                                "\r\n"
                                "paratest=ok<br>")
            << inPieces;
    }
    const auto lines = LogLines("http");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(Has(lines[1], R"("method":"GET","target":"/vb.htm?paratest=authority",)"
                              R"("authorization":"Basic YWRtaW46YWRtaW4=","user":"admin",)"
                              R"("authorized":true,"status":200,)"
                              R"("raw":"GET /vb.htm?paratest=authority HTTP/1.1\u000d\u000a)"
                              R"(Accept: */*\u000d\u000a)"));
    EXPECT_TRUE(Has(lines[1], R"(Host: 127.0.0.1\u000d\u000a\u000d\u000a")"));
    EXPECT_TRUE(Has(lines[0], R"("from":"127.0.0.1:)"));
    EXPECT_TRUE(Has(lines[0], R"("mac":"02:00:00:00:00:10")"));
}

TEST_F(HttpPortLoopback, QueriesAnswerOnlyTheDevicesUserAndPassword)
{
    AddDevice().settings.password = "Bay-2024";
    Start();
    struct Case {
        std::string request;
        int status;
        const char* body;
        const char* logged; // authorization, user and authorized as the log shows them
    };
    const std::string good = "YWRtaW46QmF5LTIwMjQ="; // admin:Bay-2024
    const Case cases[] = {
        {ToolRequest("/vb.htm?paratest=authority", good), 200, "paratest=ok<br>",
         R"("authorization":"Basic YWRtaW46QmF5LTIwMjQ=","user":"admin","authorized":true)"},
        {ToolRequest("/vb.htm?getserialnum=", good), 200, "getserialnum=SN020000000010<br>",
         R"("user":"admin","authorized":true)"},
        {ToolRequest("/vb.htm?getlongsesn=", good), 200, "getlongsesn=SN020000000010<br>",
         R"("user":"admin","authorized":true)"},
        {ToolRequest("/vb.htm?setuser=admin&upgradeprocess", good), 200, "process=0<br>",
         R"("user":"admin","authorized":true)"},
        // admin:admin, the default password, is not this device's.
        {ToolRequest("/vb.htm?paratest=authority", kAdminToken), 401, "401 Unauthorized\n",
         R"("user":"admin","authorized":false)"},
        // guest:Bay-2024
        {ToolRequest("/vb.htm?getserialnum=", "Z3Vlc3Q6QmF5LTIwMjQ="), 401, "401 Unauthorized\n",
         R"("user":"guest","authorized":false)"},
        // admin: (empty password)
        {ToolRequest("/vb.htm?paratest=authority", "YWRtaW46"), 401, "401 Unauthorized\n",
         R"("user":"admin","authorized":false)"},
        // The tool sends the line even with an empty token.
        {ToolRequest("/vb.htm?getlongsesn=", ""), 401, "401 Unauthorized\n",
         R"("authorization":"Basic","user":"","authorized":false)"},
        // Not base64 (padding missing).
        {ToolRequest("/vb.htm?paratest=authority", "YWRtaW46QmF5LTIwMjQ"), 401,
         "401 Unauthorized\n", R"("user":null,"authorized":false)"},
        {"GET /vb.htm?paratest=authority HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 401,
         "401 Unauthorized\n", R"("authorization":null,"user":null,"authorized":false)"},
        {ToolRequest("/vb.htm?setuser=admin&upgradeprocess", "YWRtaW46d3Jvbmc="), 401,
         "401 Unauthorized\n", R"("authorized":false)"},
        // Lines ending in LF alone are a request too.
        {"GET /vb.htm?paratest=authority HTTP/1.1\nAuthorization: Basic " + good + "\n\n", 200,
         "paratest=ok<br>", R"("authorized":true)"},
        // Other pages do not exist, whoever asks.
        {ToolRequest("/index.html", good), 404, "404 Not Found\n", R"("authorized":true)"},
        {ToolRequest("/vb.htm?paratest=other", good), 404, "404 Not Found\n",
         R"("authorized":true)"},
        {ToolRequest("/vb.htm?paratest=authority", good, "POST"), 405, "405 Method Not Allowed\n",
         R"("authorized":true)"},
    };
    for (const Case& c : cases) {
        const std::size_t before = LogLines("http").size();
        const Client::Received answer = Exchange(0, c.request);
        const std::string status = "HTTP/1.1 " + std::to_string(c.status) + ' ';
        EXPECT_TRUE(answer.bytes.starts_with(status)) << c.request << answer.bytes;
        EXPECT_TRUE(answer.closed) << c.request;
        EXPECT_EQ(BodyOf(answer.bytes), c.body) << c.request;
        EXPECT_TRUE(Has(answer.bytes,
                        "\r\nContent-Length: " + std::to_string(std::strlen(c.body)) + "\r\n"));
        EXPECT_TRUE(Has(answer.bytes, "\r\nConnection: close\r\n"));
        EXPECT_EQ(answer.bytes.find("WWW-Authenticate: Basic realm=\"device\"\r\n") !=
                      std::string::npos,
                  c.status == 401)
            << c.request;

        const auto lines = LogLines("http");
        ASSERT_EQ(lines.size(), before + 1) << c.request;
        EXPECT_TRUE(Has(lines.back(), c.logged));
        EXPECT_TRUE(Has(lines.back(), "\"status\":" + std::to_string(c.status) + ","));
        EXPECT_TRUE(Has(lines.back(), "\"raw\":" + JsonQuoted(c.request)));
    }
    // Refused queries do not count as progress polls.
    EXPECT_EQ(LogLines("progress").size(), 1u);
}

TEST_F(HttpPortLoopback, MalformedAndOversizedRequestsAreRefused)
{
    AddDevice();
    Start();
    struct Case {
        std::string request;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"HELLO\r\n\r\n", 400, "request line"},
        {"GET /vb.htm?paratest=authority HTTP/1.1\r\nno colon\r\n\r\n", 400, "header line 2"},
        {"GET /" + std::string(kMaxRequestHeader, 'a'), 431, "longer than"},
    };
    for (const Case& c : cases) {
        const Client::Received answer = Exchange(0, c.request);
        EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 " + std::to_string(c.status) + ' '))
            << answer.bytes;
        EXPECT_TRUE(answer.closed);
        const auto lines = LogLines("http");
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(Has(lines.back(), R"("method":null,"target":null,)"));
        EXPECT_TRUE(Has(lines.back(), "\"status\":" + std::to_string(c.status)));
        EXPECT_TRUE(Has(lines.back(), c.error));
    }
}

TEST_F(HttpPortLoopback, BehavioursForTheToolsFailurePaths)
{
    AddDevice().settings.httpBehaviour = HttpBehaviour::Silent;
    AddDevice().settings.httpBehaviour = HttpBehaviour::Close;
    Device& status = AddDevice();
    status.settings.httpBehaviour = HttpBehaviour::Status;
    status.settings.httpStatus = 503;
    AddDevice().settings.httpDelayMs = 400;
    Start();
    const std::string request = ToolRequest("/vb.htm?paratest=authority", kAdminToken);

    // Silent: the request is read and logged, and nothing ever comes back.
    {
        Client client("127.0.0.1", PortOf(0));
        client.Send(request);
        const Client::Received answer = client.Read(300ms);
        EXPECT_EQ(answer.bytes, "");
        EXPECT_FALSE(answer.closed);
        const auto lines = WaitForLines("http", 1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(Has(lines[0], R"("authorized":true,"status":null,)"));
        client.Close();
        EXPECT_EQ(WaitForLines("http_unanswered", 1).size(), 1u);
    }
    // Close: accepted, then closed before a byte is read.
    {
        const Client::Received answer = Exchange(1, request);
        EXPECT_EQ(answer.bytes, "");
        EXPECT_TRUE(answer.closed);
        const auto dropped = LogLines("http_dropped");
        ASSERT_EQ(dropped.size(), 1u);
        EXPECT_TRUE(Has(dropped[0], R"("reason":"http_behaviour close")"));
        EXPECT_EQ(LogLines("http").size(), 1u);
    }
    // status:503, for right and wrong credentials alike.
    for (const char* token : {kAdminToken, "YWRtaW46d3Jvbmc="}) {
        const Client::Received answer =
            Exchange(2, ToolRequest("/vb.htm?paratest=authority", token));
        EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 503 Service Unavailable\r\n"))
            << answer.bytes;
        EXPECT_TRUE(answer.closed);
    }
    // http_delay_ms: nothing at first, then the whole answer.
    {
        Client client("127.0.0.1", PortOf(3));
        client.Send(request);
        EXPECT_EQ(client.Read(100ms).bytes, "");
        const Client::Received answer = client.Read();
        EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 200 OK\r\n"));
        EXPECT_TRUE(answer.closed);
    }
}

TEST_F(HttpPortLoopback, UpgradeTakesBothFramingsAndAnswersTheResultCode)
{
    struct Case {
        std::int32_t type;
        std::int32_t result;
        UpgradeFinal final;
        const char* answer; // what the device sends after the package
    };
    const Case cases[] = {
        {0, 0, UpgradeFinal::Normal, "@0@"},   // watched with pings
        {310, 7, UpgradeFinal::Normal, "@7@"}, // watched, fails with 7
        {210, 0, UpgradeFinal::Normal, "@0@"}, // size field, then polled
        {255, 0, UpgradeFinal::None, ""},      // polled; the tool ignores the answer anyway
        {42, 0, UpgradeFinal::Garbage, "result=0\n"},
        {320, 7, UpgradeFinal::Half, "@7"},
    };
    for (const Case& c : cases) {
        Device& device = AddDevice(c.type);
        device.settings.upgradeResult = c.result;
        device.settings.upgradeFinal = c.final;
    }
    Start();
    const Bytes package = TestPackage();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Client client("127.0.0.1", PortOf(i));
        ASSERT_TRUE(client.Valid());
        Upload(client, package, c.type >= 200 && c.type <= 299);
        // The answer comes at once; the connection stays open after it.
        const Client::Received answer = client.Read(300ms, std::strlen(c.answer) + 1);
        EXPECT_EQ(answer.bytes, c.answer) << "type " << c.type;
        EXPECT_FALSE(answer.closed) << "type " << c.type;
        client.Send("zz"); // anything after the package is counted, not read as a package
        client.Close();

        const auto closed = WaitForLines("upgrade_closed", i + 1);
        ASSERT_EQ(closed.size(), i + 1);
        EXPECT_TRUE(Has(closed[i], R"("extra_bytes":2)"));
        const auto command = LogLines("upgrade_command");
        ASSERT_EQ(command.size(), i + 1);
        const bool sizeField = c.type >= 200 && c.type <= 299;
        EXPECT_TRUE(Has(command[i], std::string(R"("size":100000,"size_field":)") +
                                        (sizeField ? "true" : "false") +
                                        R"(,"ack":"ACK\u000a",)"
                                        R"("raw":"CMD:UPGRADE MCTP/1.0 CS\u000a@100000@\u000a)"
                                        R"(END\u000a")"));
        const auto data = LogLines("upgrade_data");
        ASSERT_EQ(data.size(), i + 1);
        EXPECT_TRUE(Has(data[i], std::string(R"("received":100000,"sha256":")") +
                                     kTestPackageSha256 + "\""));
        const auto answers = LogLines("upgrade_answer");
        ASSERT_EQ(answers.size(), i + 1);
        EXPECT_TRUE(Has(answers[i], "\"code\":" + std::to_string(c.result) + ",\"answer\":" +
                                        (c.final == UpgradeFinal::None ? std::string("null")
                                                                       : JsonQuoted(c.answer))));
    }
    const auto sizes = LogLines("upgrade_size");
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_TRUE(Has(sizes[0], R"("size":100000,"matches_command":true)"));
    EXPECT_TRUE(LogLines("upgrade_incomplete").empty());
}

TEST_F(HttpPortLoopback, UpgradeConnectionDroppedMidTransfer)
{
    AddDevice().settings.upgradeCloseAfter = 4096;
    Start();
    const Bytes package = TestPackage();
    Client client("127.0.0.1", PortOf(0));
    client.Send(UpgradeCommandText(package.size()));
    EXPECT_EQ(client.Read(5s, 4).bytes, "ACK\n");
    client.Send(Bytes(package.begin(), package.begin() + 8192));
    const Client::Received after = client.Read(5s);
    EXPECT_TRUE(after.closed);
    EXPECT_EQ(after.bytes, "") << "no final answer from a device that gave up";

    const auto incomplete = WaitForLines("upgrade_incomplete", 1);
    ASSERT_EQ(incomplete.size(), 1u);
    EXPECT_TRUE(Has(incomplete[0], R"("phase":"package")"));
    EXPECT_TRUE(Has(incomplete[0], R"("expected":100000,"reason":"closed by the device)"));
    EXPECT_TRUE(LogLines("upgrade_data").empty());
    EXPECT_TRUE(LogLines("upgrade_answer").empty());
}

TEST_F(HttpPortLoopback, UpgradeCommandMayArriveInPiecesAndMustBeExact)
{
    AddDevice();
    AddDevice().settings.upgradeAck = false;
    Start();

    // In pieces, the last one carrying the first package bytes too.
    {
        Client client("127.0.0.1", PortOf(0));
        client.Send("CMD:UP");
        std::this_thread::sleep_for(20ms);
        client.Send("GRADE MCTP/1.0 CS\n@3@\nEN");
        std::this_thread::sleep_for(20ms);
        client.Send("D\nab");
        EXPECT_EQ(client.Read(5s, 4).bytes, "ACK\n");
        client.Send("c");
        EXPECT_EQ(client.Read(5s, 3).bytes, "@0@");
    }
    // No acknowledgement: the tool gives up after its time-out and closes.
    {
        Client client("127.0.0.1", PortOf(1));
        client.Send(UpgradeCommandText(10));
        const Client::Received answer = client.Read(300ms);
        EXPECT_EQ(answer.bytes, "");
        EXPECT_FALSE(answer.closed);
        client.Close();
        const auto incomplete = WaitForLines("upgrade_incomplete", 1);
        ASSERT_EQ(incomplete.size(), 1u);
        EXPECT_TRUE(Has(incomplete[0], R"("phase":"package","received":0,"expected":10,)"));
        const auto command = LogLines("upgrade_command");
        ASSERT_EQ(command.size(), 2u);
        EXPECT_TRUE(Has(command[1], R"("ack":null)"));
    }
    // A command that is not the tool's is logged and the connection closed.
    {
        Client client("127.0.0.1", PortOf(0));
        client.Send("CMD:UPGRADE MCTP/1.0 CS\r\n@3@\r\nEND\r\n");
        const Client::Received answer = client.Read();
        EXPECT_EQ(answer.bytes, "");
        EXPECT_TRUE(answer.closed);
        const auto errors = LogLines("upgrade_error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(Has(errors[0], R"("raw":"CMD:UPGRADE MCTP/1.0 CS\u000d\u000a@3@\u000d)"));
    }
}

TEST_F(HttpPortLoopback, ProgressRisesAfterAPackageOnly)
{
    AddDevice(210);
    Device& custom = AddDevice(210);
    custom.settings.progressValues = {"30", "87.9", "100"};
    Start();
    const auto poll = [this](std::size_t device, int times) {
        std::vector<std::string> bodies;
        for (int i = 0; i < times; ++i)
            bodies.push_back(BodyOf(
                Exchange(device, ToolRequest("/vb.htm?setuser=admin&upgradeprocess", kAdminToken))
                    .bytes));
        return bodies;
    };
    using Bodies = std::vector<std::string>;
    EXPECT_EQ(poll(0, 2), (Bodies{"process=0<br>", "process=0<br>"}));

    for (std::size_t device : {0u, 1u}) {
        Client client("127.0.0.1", PortOf(device));
        Upload(client, Bytes(5000, 0x5A), true);
        EXPECT_EQ(client.Read(5s, 3).bytes, "@0@");
        // The tool polls while it still holds the upgrade connection.
        if (device == 0)
            EXPECT_EQ(poll(0, 7),
                      (Bodies{"process=0<br>", "process=25<br>", "process=50<br>", "process=75<br>",
                              "process=100<br>", "process=100<br>", "process=100<br>"}));
        else
            EXPECT_EQ(poll(1, 4), (Bodies{"process=30<br>", "process=87.9<br>", "process=100<br>",
                                          "process=100<br>"}));
    }
    const auto progress = LogLines("progress");
    ASSERT_EQ(progress.size(), 13u);
    EXPECT_TRUE(Has(progress[0], R"("setuser":"admin","value":0,)"));
    EXPECT_TRUE(Has(progress[10], R"("value":87.9,)"));
}

TEST_F(HttpPortLoopback, RebootSilencesTheDeviceForAWhile)
{
    Device& device = AddDevice(0);
    device.settings.rebootDelayMs = 50;
    device.settings.rebootMs = 1500;
    Device& failing = AddDevice(0);
    failing.settings.upgradeResult = 5; // no reboot after a failed upgrade
    failing.settings.rebootDelayMs = 50;
    failing.settings.rebootMs = 1500;
    Start();

    UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const auto searchAndCount = [&]() {
        Bytes request(180);
        std::memcpy(request.data(), "searching..", 11);
        request[12] = 2;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(m_discovery->Port());
        ::sendto(udp.Get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
        std::size_t replies = 0;
        pollfd ready{udp.Get(), POLLIN, 0};
        while (::poll(&ready, 1, 300) == 1) {
            char buffer[512];
            if (::recv(udp.Get(), buffer, sizeof buffer, 0) > 0)
                ++replies;
        }
        return replies;
    };
    const std::string query = ToolRequest("/vb.htm?paratest=authority", kAdminToken);

    for (std::size_t i : {1u, 0u}) {
        Client client("127.0.0.1", PortOf(i));
        client.Send(UpgradeCommandText(10));
        client.Read(5s, 4);
        client.Send(std::string(10, 'p'));
        client.Read(5s, 3);
        if (i == 0) {
            // Kept open through the reboot, as the tool does while it watches.
            const auto down = WaitForLines("reboot", 1);
            ASSERT_EQ(down.size(), 1u);
            EXPECT_TRUE(
                Has(down[0], R"("phase":"down","mac":"02:00:00:00:00:10","icmp":"ignored")"));
            EXPECT_EQ(SysctlContent(), "1\n");

            const Client::Received refused = Exchange(0, query);
            EXPECT_EQ(refused.bytes, "");
            EXPECT_TRUE(refused.closed);
            EXPECT_TRUE(Has(LogLines("http_dropped").at(0), R"("reason":"rebooting")"));
            EXPECT_EQ(searchAndCount(), 1u); // only the other device answers
            EXPECT_EQ(LogLines("unanswered").size(), 1u);
            // The other device's web server is not affected.
            EXPECT_TRUE(Exchange(1, query).bytes.starts_with("HTTP/1.1 200 OK\r\n"));

            const auto up = WaitForLines("reboot", 2);
            ASSERT_EQ(up.size(), 2u);
            EXPECT_TRUE(Has(up[1], R"("phase":"up","mac":"02:00:00:00:00:10","icmp":"answered")"));
            EXPECT_EQ(SysctlContent(), "0\n");
            EXPECT_FALSE(client.Read(10ms).closed);
        }
    }
    EXPECT_TRUE(Exchange(0, query).bytes.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(searchAndCount(), 2u);
    EXPECT_EQ(LogLines("reboot").size(), 2u); // none for the failed upgrade
}

// Modify IP requests move the listener: a new http_port, and a bound address that was the
// device's own.
TEST_F(HttpPortLoopback, ModifyIpMovesTheWebServer)
{
    Device& device = AddDevice();
    Start();
    const std::uint16_t oldPort = PortOf(0);
    const std::uint16_t newPort = FreeTcpPort();

    Bytes modify(180);
    std::memcpy(modify.data(), "searching..", 11);
    modify[12] = 3;
    const auto put = [&](std::size_t offset, const std::string& text) {
        std::memcpy(modify.data() + offset, text.data(), text.size());
    };
    put(13, "127.0.0.1");
    put(29, "127.0.0.2");
    put(45, "255.0.0.0");
    std::copy(device.settings.mac.begin(), device.settings.mac.end(), modify.begin() + 93);
    for (std::size_t i = 0; i < 4; ++i)
        modify[100 + i] = static_cast<std::uint8_t>(newPort >> (8 * i));
    UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(m_discovery->Port());
    ASSERT_EQ(::sendto(udp.Get(), modify.data(), modify.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to),
              180);
    const auto listens = WaitForLines("http_listen", 3);
    ASSERT_EQ(listens.size(), 3u);
    EXPECT_TRUE(Has(listens[1],
                    "\"bind\":\"127.0.0.1:" + std::to_string(oldPort) + "\",\"state\":\"closed\""));
    EXPECT_TRUE(Has(listens[2],
                    "\"bind\":\"127.0.0.2:" + std::to_string(newPort) + "\",\"state\":\"open\""));

    const std::string query = ToolRequest("/vb.htm?paratest=authority", kAdminToken);
    for (const auto& [address, port] :
         {std::pair{"127.0.0.1", oldPort}, std::pair{"127.0.0.1", newPort},
          std::pair{"127.0.0.2", oldPort}}) {
        Client client(address, port);
        EXPECT_FALSE(client.Valid()) << address << ":" << port;
        EXPECT_EQ(client.Error(), ECONNREFUSED) << address << ":" << port;
    }
    Client moved("127.0.0.2", newPort);
    ASSERT_TRUE(moved.Valid());
    moved.Send(query);
    EXPECT_TRUE(moved.Read().bytes.starts_with("HTTP/1.1 200 OK\r\n"));
}

} // namespace
} // namespace devsim
