// The ONVIF side over real sockets on 127.0.0.1, wired as main wires it: WS-Discovery answering a
// Probe sent straight to its port, and the device service on each device's HTTP port, with a
// re-addressing that takes effect at SystemReboot.
#include "Digests.h"
#include "DiscoveryService.h"
#include "HttpPortService.h"
#include "LoopbackSupport.h"
#include "Soap.h"
#include "WsDiscovery.h"
#include "WsDiscoveryService.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <thread>

namespace devsim {
namespace {

using namespace std::chrono_literals;

constexpr char kProbe[] =
    R"(<?xml version="1.0" encoding="UTF-8"?><e:Envelope )"
    R"(xmlns:e="http://www.w3.org/2003/05/soap-envelope" )"
    R"(xmlns:w="http://schemas.xmlsoap.org/ws/2004/08/addressing" )"
    R"(xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" )"
    R"(xmlns:dn="http://www.onvif.org/ver10/network/wsdl"><e:Header>)"
    R"(<w:MessageID>urn:uuid:0a0b0c0d-0000-4000-8000-000000000001</w:MessageID>)"
    R"(<w:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>)"
    R"(<w:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action>)"
    R"(</e:Header><e:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>)"
    R"(</e:Body></e:Envelope>)";

// The clock needs no credentials, so it shows which device a port belongs to without them.
std::string Post(std::string_view action, std::string_view host = "127.0.0.1")
{
    const std::string body =
        R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>)"
        R"(<GetSystemDateAndTime xmlns="http://www.onvif.org/ver10/device/wsdl"/>)"
        "</s:Body></s:Envelope>";
    const std::string text = action.empty() ? body : std::string(action);
    return "POST /onvif/device_service HTTP/1.1\r\nHost: " + std::string(host) +
           "\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\n\r\n" + text;
}

class OnvifLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(::mkdtemp(m_directory), nullptr);
        m_logPath = std::string(m_directory) + "/devsim.jsonl";
    }

    // An ONVIF camera with `clones` more on the following ports of 127.0.0.1.
    void AddCameras(unsigned clones)
    {
        const std::uint16_t first = clones == 0 ? FreeTcpPort() : FreeTcpPortRun(clones + 1);
        ASSERT_NE(first, 0);
        for (unsigned k = 0; k <= clones; ++k) {
            Device device;
            device.settings.protocols = Protocols::Onvif;
            device.settings.ip = "127.0.0.1";
            device.settings.httpPort = first + static_cast<std::int32_t>(k);
            device.settings.mac = {0x02,
                                   0,
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(0x30 + k / 256),
                                   static_cast<std::uint8_t>(k % 256)};
            device.settings.libraryPort = 0;
            device.isClone = k > 0;
            m_devices.push_back(device);
        }
    }

    void Start()
    {
        RaiseDescriptorLimit(); // as main does, for the thousand listeners
        ASSERT_TRUE(m_log.Open(m_logPath));
        m_http.emplace(m_loop, m_devices, m_log, nullptr);
        ASSERT_EQ(m_http->Open("127.0.0.1"), "");
        m_discovery.emplace(m_loop, m_devices, m_log, nullptr);
        ASSERT_EQ(m_discovery->Open("127.0.0.1", 0), "");
        m_discovery->SetSettingsObserver([this](std::size_t device, const DeviceSettings& before) {
            m_http->SettingsChanged(device, before);
        });
        m_http->SetOnvifSettingsHandler([this](std::size_t device, const DeviceSettings& before) {
            m_discovery->Reconfigured(device, before, false);
        });
        m_wsDiscovery.emplace(m_loop, m_devices, m_log);
        ASSERT_EQ(m_wsDiscovery->Open(0, "", "127.0.0.1"), "");
        m_thread = std::thread([this] { m_loop.Run(); });
    }

    void TearDown() override
    {
        m_loop.RequestStop();
        if (m_thread.joinable())
            m_thread.join();
        std::remove(m_logPath.c_str());
        ::rmdir(m_directory);
    }

    std::string Exchange(const char* address, std::int32_t port, const std::string& request)
    {
        LoopbackClient client(address, static_cast<std::uint16_t>(port));
        EXPECT_TRUE(client.Valid()) << address << ':' << port;
        client.Send(request);
        return client.ReadUpTo(SIZE_MAX, 5s).bytes;
    }

    char m_directory[32] = "/tmp/devsim-onvif-XXXXXX";
    std::string m_logPath;
    std::vector<Device> m_devices;
    JsonLog m_log;
    EventLoop m_loop;
    std::optional<HttpPortService> m_http;
    std::optional<DiscoveryService> m_discovery;
    std::optional<WsDiscoveryService> m_wsDiscovery;
    std::thread m_thread;
};

// A site's thousand cameras, played by one devsim on the ports of one address.
TEST_F(OnvifLoopback, EachOfAThousandClonesAnswersTheProbeWithItsOwnMatchAndServesItsOwnPort)
{
    constexpr std::size_t kCameras = 1000;
    AddCameras(kCameras - 1);
    // Spread as WS-Discovery asks, so that no answer is lost in a full receive buffer.
    for (Device& device : m_devices)
        device.settings.probeMatchDelayMs = 500;
    Device ours; // our protocol alone: no ProbeMatch
    ours.settings.ip = "127.0.0.1";
    ours.settings.httpPort = FreeTcpPort();
    ours.settings.mac = {0x02, 0, 0, 0, 0x31, 0};
    ours.settings.libraryPort = 0;
    m_devices.push_back(ours);
    Start();

    UniqueFd client(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(m_wsDiscovery->Port());
    ASSERT_GT(::sendto(client.Get(), kProbe, sizeof kProbe - 1, 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              0);
    std::set<std::string> xaddrs, endpoints, relatesTo;
    std::string datagram(65536, '\0');
    for (std::size_t i = 0; i < kCameras; ++i) {
        pollfd ready{client.Get(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "match " << i;
        const ssize_t length = ::recv(client.Get(), datagram.data(), datagram.size(), 0);
        soap::Envelope envelope;
        soap::ParseEnvelope(std::string_view(datagram).substr(0, std::size_t(length)), envelope);
        relatesTo.insert(soap::Text(soap::Child(envelope.header, "RelatesTo")));
        const pugi::xml_node match = soap::Path(envelope.body, {"ProbeMatches", "ProbeMatch"});
        xaddrs.insert(soap::Text(soap::Child(match, "XAddrs")));
        endpoints.insert(soap::Text(soap::Path(match, {"EndpointReference", "Address"})));
    }
    EXPECT_EQ(relatesTo, std::set<std::string>{"urn:uuid:0a0b0c0d-0000-4000-8000-000000000001"});
    EXPECT_EQ(xaddrs.size(), kCameras);
    EXPECT_EQ(endpoints.size(), kCameras);
    EXPECT_TRUE(xaddrs.contains(DeviceServiceUrl(m_devices[kCameras - 1].settings)));
    pollfd more{client.Get(), POLLIN, 0};
    EXPECT_EQ(::poll(&more, 1, 200), 0) << "one match too many";
    const auto probes = EventLines(m_logPath, "probe");
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_TRUE(Has(probes[0], "\"matches\":1000"));

    // Each port is its own device's service.
    for (const std::size_t device : {std::size_t{0}, kCameras - 1}) {
        const std::string answer =
            Exchange("127.0.0.1", m_devices[device].settings.httpPort, Post(""));
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    }
    const auto calls = WaitForEventLines(m_logPath, "onvif", 2, 5s);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(Has(calls[1], "\"mac\":\"02:00:00:00:33:E7\""));
}

TEST_F(OnvifLoopback, ReAddressedCameraAnswersAtItsNewAddressAndPortAfterTheReboot)
{
    AddCameras(0);
    Start();
    const std::int32_t port = m_devices[0].settings.httpPort;
    const std::int32_t newPort = FreeTcpPort();
    // Credentials are the device service's own concern (tested beside it): Digest here.
    const auto call = [&](const std::string& action) {
        const std::string body = R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" )"
                                 R"(xmlns:t="http://www.onvif.org/ver10/device/wsdl" )"
                                 R"(xmlns:tt="http://www.onvif.org/ver10/schema"><s:Body>)" +
                                 action + "</s:Body></s:Envelope>";
        // An Expect: 100-continue client waits for the go-ahead before its body.
        LoopbackClient client("127.0.0.1", static_cast<std::uint16_t>(port));
        const std::string ha1 = DigestHex(DigestAlgorithm::Md5, "admin:devsim:admin");
        const std::string ha2 = DigestHex(DigestAlgorithm::Md5, "POST:/onvif/device_service");
        client.Send("POST /onvif/device_service HTTP/1.1\r\nContent-Length: " +
                    std::to_string(body.size()) +
                    "\r\nExpect: 100-continue\r\nAuthorization: Digest username=\"admin\", "
                    "realm=\"devsim\", nonce=\"n\", uri=\"/onvif/device_service\", qop=auth, "
                    "nc=1, cnonce=\"c\", response=\"" +
                    DigestHex(DigestAlgorithm::Md5, ha1 + ":n:1:c:auth:" + ha2) + "\"\r\n\r\n");
        EXPECT_EQ(client.ReadUpTo(25, 5s).bytes, "HTTP/1.1 100 Continue\r\n\r\n");
        client.Send(body);
        return client.ReadUpTo(SIZE_MAX, 5s).bytes;
    };
    EXPECT_NE(call("<t:SetNetworkInterfaces><t:InterfaceToken>eth0</t:InterfaceToken>"
                   "<t:NetworkInterface><tt:IPv4><tt:Manual><tt:Address>127.0.0.2</tt:Address>"
                   "<tt:PrefixLength>8</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP>"
                   "</tt:IPv4></t:NetworkInterface></t:SetNetworkInterfaces>")
                  .find("<tds:RebootNeeded>true</tds:RebootNeeded>"),
              std::string::npos);
    EXPECT_TRUE(call("<t:SetNetworkProtocols><t:NetworkProtocols><tt:Name>HTTP</tt:Name>"
                     "<tt:Enabled>true</tt:Enabled><tt:Port>" +
                     std::to_string(newPort) +
                     "</tt:Port></t:NetworkProtocols></t:SetNetworkProtocols>")
                    .starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(EventLines(m_logPath, "modified").empty()) << "changed before the reboot";
    EXPECT_TRUE(call("<t:SystemReboot/>").starts_with("HTTP/1.1 200 OK\r\n"));

    const auto modified = WaitForEventLines(m_logPath, "modified", 1, 5s);
    ASSERT_EQ(modified.size(), 1u);
    EXPECT_TRUE(Has(modified[0], "\"changes\":{\"ip\":\"127.0.0.2\",\"mask\":\"255.0.0.0\","
                                 "\"http_port\":" +
                                     std::to_string(newPort) + "}"));
    // The listener followed the address it was bound to and the port.
    std::string answer;
    for (int attempt = 0; attempt < 50 && answer.empty(); ++attempt) {
        LoopbackClient probe("127.0.0.2", static_cast<std::uint16_t>(newPort));
        if (probe.Valid()) {
            probe.Send(Post("", "127.0.0.2"));
            answer = probe.ReadUpTo(SIZE_MAX, 5s).bytes;
        } else {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
}

} // namespace
} // namespace devsim
