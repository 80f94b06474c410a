// The ONVIF device service client: its answer readers over odd and hostile answers, and the
// client against a small camera on 127.0.0.1 that checks WS-Security's digest within a five-
// minute window of its own clock, or asks for HTTP Digest, as the cameras on a site do.
#include "onvif/DeviceService.h"

#include "base/DottedQuad.h"
#include "http/DigestAuth.h"
#include "onvif/XmlNames.h"

#include "LoopbackListener.h"
#include "LoopbackPeer.h"
#include "OnvifAnswers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using onvif::Ipv4Address;
using onvif::LoginState;
using onvif::SoapOutcome;

pugi::xml_node Response(pugi::xml_document& document, const std::string& text)
{
    EXPECT_TRUE(document.load_string(text.c_str())) << text;
    return document.document_element();
}

Ipv4Address Ip(const char* text)
{
    return *ParseIpv4Text(text);
}

// ----- Reading answers -----

TEST(DeviceServiceAnswers, ReadsNetworkInterfacesAndLeavesOutWhatIsNotRight)
{
    pugi::xml_document document;
    const pugi::xml_node response = Response(document, R"(
        <GetNetworkInterfacesResponse xmlns="urn:d" xmlns:q="urn:s">
          <NetworkInterfaces token=" eth0 "><q:Enabled>true</q:Enabled>
            <q:Info><q:Name>eth0</q:Name><q:HwAddress> 00:1A:2b:3C:4d:5E </q:HwAddress></q:Info>
            <q:IPv4><q:Enabled>1</q:Enabled><q:Config>
              <q:Manual><q:Address>10.77.1.20</q:Address><q:PrefixLength>24</q:PrefixLength></q:Manual>
              <q:Manual><q:Address>10.9.9.9</q:Address><q:PrefixLength>8</q:PrefixLength></q:Manual>
              <q:FromDHCP><q:Address>10.77.5.5</q:Address><q:PrefixLength>16</q:PrefixLength></q:FromDHCP>
              <q:DHCP>true</q:DHCP></q:Config></q:IPv4></NetworkInterfaces>
          <NetworkInterfaces token="bad"><q:Enabled>yes</q:Enabled>
            <q:Info><q:HwAddress>00:1a:2b:3c:4d</q:HwAddress></q:Info>
            <q:IPv4><q:Config><q:Manual><q:Address>fe80::1</q:Address>
              <q:PrefixLength>33</q:PrefixLength></q:Manual></q:Config></q:IPv4></NetworkInterfaces>
          <NetworkInterfaces/>
        </GetNetworkInterfacesResponse>)");
    const auto interfaces = onvif::ReadNetworkInterfaces(response);
    ASSERT_EQ(interfaces.size(), 3u);
    const onvif::NetworkInterface& first = interfaces[0];
    EXPECT_EQ(first.token, "eth0");
    EXPECT_TRUE(first.enabled && first.ipv4Enabled && first.dhcp);
    EXPECT_EQ(first.mac, (MacAddress{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
    EXPECT_EQ(first.manual.address, Ip("10.77.1.20"));
    EXPECT_EQ(first.manual.prefix, 24);
    EXPECT_EQ(first.Current().address, Ip("10.77.5.5"));
    EXPECT_EQ(first.Current().prefix, 16);

    const onvif::NetworkInterface& bad = interfaces[1];
    EXPECT_FALSE(bad.enabled);
    EXPECT_EQ(bad.mac, std::nullopt);
    EXPECT_EQ(bad.manual.address, std::nullopt);
    EXPECT_EQ(bad.manual.prefix, std::nullopt);
    EXPECT_EQ(bad.Current().address, std::nullopt);
    EXPECT_EQ(interfaces[2].token, "");
}

TEST(DeviceServiceAnswers, ChecksEverySingleValue)
{
    EXPECT_EQ(onvif::ParsePrefix("32"), 32);
    EXPECT_EQ(onvif::ParsePrefix("0"), 0);
    for (const char* bad : {"33", "-1", "", "2 4", "99999999999", "24x"})
        EXPECT_EQ(onvif::ParsePrefix(bad), std::nullopt) << bad;
    EXPECT_EQ(onvif::ParsePort(" 554 "), 554);
    for (const char* bad : {"0", "65536", "-80", "http"})
        EXPECT_EQ(onvif::ParsePort(bad), std::nullopt) << bad;
    EXPECT_EQ(onvif::PrefixFromMask(Ip("255.255.255.0")), 24);
    EXPECT_EQ(onvif::PrefixFromMask(Ip("255.255.255.255")), 32);
    EXPECT_EQ(onvif::PrefixFromMask(Ip("255.255.128.0")), 17);
    EXPECT_EQ(onvif::PrefixFromMask(Ip("255.0.255.0")), std::nullopt);
    EXPECT_EQ(onvif::PrefixFromMask(Ip("0.255.255.255")), std::nullopt);
}

TEST(DeviceServiceAnswers, ReadsTheClockOnlyWhenItIsADate)
{
    using namespace std::chrono;
    const auto answer = [](const char* date, const char* time) {
        return std::string("<R><SystemDateAndTime><LocalDateTime/><UTCDateTime><Date>") + date +
               "</Date><Time>" + time + "</Time></UTCDateTime></SystemDateAndTime></R>";
    };
    struct Case {
        std::string text;
        std::optional<sys_seconds> clock;
    };
    const Case cases[] = {
        {answer("<Year>2026</Year><Month>12</Month><Day>13</Day>",
                "<Hour>7</Hour><Minute>05</Minute><Second>60</Second>"),
         sys_days(2026y / December / 13) + 7h + 5min + 59s},
        {answer("<Year>2023</Year><Month>2</Month><Day>29</Day>",
                "<Hour>0</Hour><Minute>0</Minute><Second>0</Second>"),
         std::nullopt},
        {answer("<Year>2026</Year><Month>1</Month><Day>1</Day>",
                "<Hour>24</Hour><Minute>0</Minute><Second>0</Second>"),
         std::nullopt},
        {answer("<Year>2026</Year><Month>1</Month>", "<Hour>1</Hour><Minute>0</Minute>"),
         std::nullopt},
        {"<R><SystemDateAndTime><LocalDateTime/></SystemDateAndTime></R>", std::nullopt},
    };
    for (const Case& c : cases) {
        pugi::xml_document document;
        EXPECT_EQ(onvif::ReadSystemDateAndTime(Response(document, c.text)), c.clock) << c.text;
    }
}

TEST(DeviceServiceAnswers, ReadsInformationGatewayDnsAndProtocols)
{
    pugi::xml_document information;
    const auto info = onvif::ReadDeviceInformation(Response(information, R"(
        <a:R xmlns:a="urn:x"><a:Manufacturer> Bosch
</a:Manufacturer><a:Model>FLEXIDOME</a:Model><a:FirmwareVersion>7.10</a:FirmwareVersion>
        <a:SerialNumber>S1</a:SerialNumber></a:R>)"));
    EXPECT_EQ(info.manufacturer, "Bosch");
    EXPECT_EQ(info.model, "FLEXIDOME");
    EXPECT_EQ(info.firmware, "7.10");
    EXPECT_EQ(info.serial, "S1");
    EXPECT_EQ(info.hardwareId, "");

    pugi::xml_document gateway;
    EXPECT_EQ(onvif::ReadNetworkDefaultGateway(Response(gateway, R"(
        <R><NetworkGateway><IPv4Address>10.77.0.1</IPv4Address><IPv4Address>nope</IPv4Address>
        <IPv6Address>::1</IPv6Address></NetworkGateway></R>)")),
              std::vector<Ipv4Address>{Ip("10.77.0.1")});

    pugi::xml_document dns;
    const auto servers = onvif::ReadDns(Response(dns, R"(
        <R><DNSInformation><FromDHCP>true</FromDHCP>
          <DNSFromDHCP><Type>IPv4</Type><IPv4Address>10.77.0.2</IPv4Address></DNSFromDHCP>
          <DNSManual><Type>IPv4</Type><IPv4Address>10.77.0.3</IPv4Address></DNSManual>
          <DNSManual><Type>IPv6</Type><IPv6Address>::1</IPv6Address></DNSManual>
        </DNSInformation></R>)"));
    EXPECT_TRUE(servers.fromDhcp);
    EXPECT_EQ(servers.dhcpServers, std::vector<Ipv4Address>{Ip("10.77.0.2")});
    EXPECT_EQ(servers.manual, std::vector<Ipv4Address>{Ip("10.77.0.3")});

    pugi::xml_document protocols;
    const auto read = onvif::ReadNetworkProtocols(Response(protocols, R"(
        <R><NetworkProtocols><Name>HTTP</Name><Enabled>true</Enabled><Port>80</Port>
             <Port>8080</Port><Port>0</Port></NetworkProtocols>
           <NetworkProtocols><Name>HTTP</Name><Enabled>true</Enabled><Port>81</Port></NetworkProtocols>
           <NetworkProtocols><Name>RTSP</Name><Enabled>false</Enabled><Port>554</Port></NetworkProtocols>
           <NetworkProtocols><Name>FTP</Name><Enabled>true</Enabled><Port>21</Port></NetworkProtocols>
        </R>)"));
    EXPECT_TRUE(read.http.present && read.http.enabled);
    EXPECT_EQ(read.http.ports, (std::vector<std::uint16_t>{80, 8080}));
    EXPECT_FALSE(read.https.present);
    EXPECT_TRUE(read.rtsp.present);
    EXPECT_FALSE(read.rtsp.enabled);
    EXPECT_EQ(read.rtsp.ports, std::vector<std::uint16_t>{554});
}

// ----- A camera on loopback -----

std::vector<std::uint8_t> Base64Decode(std::string_view text)
{
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const auto value = kAlphabet.find(c);
        if (value == std::string_view::npos)
            break;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    return bytes;
}

// The value of `key` in a Digest Authorization line, quoted or not.
std::string DigestParam(const std::string& line, const std::string& key)
{
    const auto at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return {};
    auto start = at + key.size() + 2;
    if (line[start] == '"')
        return line.substr(start + 1, line.find('"', start + 1) - start - 1);
    return line.substr(start, line.find_first_of(", \r", start) - start);
}

std::string HeaderLine(const std::string& request, const std::string& name)
{
    const auto at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const auto start = at + name.size() + 4;
    return request.substr(start, request.find("\r\n", start) - start);
}

class FakeCamera {
public:
    std::string user = "admin";
    std::string password = "secret";
    std::chrono::seconds skew{0};
    bool digestOnly = false;
    bool chunked = false;

    FakeCamera() : m_peer([this](int fd, const std::atomic<bool>& stop) { Serve(fd, stop); }) {}
    ~FakeCamera() { m_peer.Finish(); }

    HttpTarget Target() const { return {"127.0.0.1", m_peer.Port(), "/onvif/device_service"}; }
    std::vector<std::string> Requests()
    {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }
    int Challenges() const { return m_challenges; }

private:
    static constexpr const char* kNonce = "a3f1c09be2";

    static std::string ReadWhole(int fd, const std::atomic<bool>& stop)
    {
        std::string request;
        char buffer[4096];
        std::size_t wanted = std::string::npos;
        while (request.size() < wanted && test::Readable(fd, 5s, stop)) {
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(count));
            const auto end = request.find("\r\n\r\n");
            if (end != std::string::npos)
                wanted = end + 4 + std::stoul(HeaderLine(request, "Content-Length"));
        }
        return request;
    }

    void Serve(int fd, const std::atomic<bool>& stop)
    {
        const std::string request = ReadWhole(fd, stop);
        {
            const std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        const std::string contentType = HeaderLine(request, "Content-Type");
        const auto slash = contentType.rfind('/');
        const std::string action = contentType.substr(slash + 1, contentType.size() - slash - 2);
        const std::string body = request.substr(request.find("\r\n\r\n") + 4);

        if (action != "GetSystemDateAndTime") {
            if (digestOnly && !DigestAccepted(request)) {
                ++m_challenges;
                test::SendAll(fd, "HTTP/1.1 401 Unauthorized\r\n"
                                  "WWW-Authenticate: Basic realm=\"cam\"\r\n"
                                  "WWW-Authenticate: Digest realm=\"cam\", qop=\"auth\", "
                                  "nonce=\"" +
                                      std::string(kNonce) +
                                      "\", algorithm=SHA-256\r\n"
                                      "Content-Length: 0\r\n\r\n");
                return;
            }
            if (!digestOnly && !TokenAccepted(body)) {
                Answer(fd, 400,
                       "<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>"
                       "ter:NotAuthorized</s:Value></s:Subcode></s:Code><s:Reason><s:Text "
                       "xml:lang=\"en\">Sender not Authorized</s:Text></s:Reason></s:Fault>");
                return;
            }
        }
        Answer(fd, 200, Content(action, body));
    }

    bool DigestAccepted(const std::string& request) const
    {
        const std::string line = HeaderLine(request, "Authorization");
        if (line.rfind("Digest ", 0) != 0 || DigestParam(line, "nonce") != kNonce ||
            DigestParam(line, "username") != user)
            return false;
        DigestChallenge challenge;
        challenge.algorithm = DigestChallenge::Algorithm::Sha256;
        challenge.qopAuth = true;
        challenge.realm = "cam";
        challenge.nonce = kNonce;
        const std::string cnonce = DigestParam(line, "cnonce");
        const auto count =
            static_cast<std::uint32_t>(std::stoul(DigestParam(line, "nc"), nullptr, 16));
        const std::string expected = DigestResponse(
            challenge, {user, password}, {"POST", DigestParam(line, "uri"), cnonce, count});
        return DigestParam(line, "response") == expected;
    }

    bool TokenAccepted(const std::string& body) const
    {
        pugi::xml_document document;
        if (!document.load_string(body.c_str()))
            return false;
        const pugi::xml_node token = onvif::Descendant(document, "UsernameToken");
        const std::string created = onvif::Child(token, "Created").child_value();
        const auto nonce = Base64Decode(onvif::Child(token, "Nonce").child_value());
        int y, mo, d, h, mi, s;
        if (std::sscanf(created.c_str(), "%d-%d-%dT%d:%d:%dZ", &y, &mo, &d, &h, &mi, &s) != 6)
            return false;
        using namespace std::chrono;
        const sys_seconds when = sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
        const auto deviceNow = system_clock::now() + skew;
        if (when < deviceNow - 5min || when > deviceNow + 5min)
            return false;
        return onvif::Child(token, "Username").child_value() == user &&
               onvif::Child(token, "Password").child_value() ==
                   onvif::PasswordDigest(nonce, created, password);
    }

    std::string Content(const std::string& action, const std::string& body)
    {
        using namespace std::chrono;
        if (action == "SetSystemDateAndTime")
            skew = 0s;
        if (action == "GetSystemDateAndTime")
            return test::SystemDateAndTimeAnswer(skew);
        if (action == "GetDeviceInformation")
            return "<tds:GetDeviceInformationResponse><tds:Manufacturer>Hikvision"
                   "</tds:Manufacturer><tds:Model>DS-2CD2143</tds:Model><tds:FirmwareVersion>"
                   "V5.7.3</tds:FirmwareVersion><tds:SerialNumber>SN42</tds:SerialNumber>"
                   "<tds:HardwareId>88</tds:HardwareId></tds:GetDeviceInformationResponse>";
        if (action == "GetNetworkInterfaces")
            return "<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\">"
                   "<tt:Enabled>true</tt:Enabled><tt:Info><tt:HwAddress>02:00:0a:4d:01:14"
                   "</tt:HwAddress></tt:Info><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config>"
                   "<tt:Manual><tt:Address>10.77.1.20</tt:Address><tt:PrefixLength>24"
                   "</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP></tt:Config></tt:IPv4>"
                   "</tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>";
        if (action == "GetNetworkDefaultGateway")
            return "<tds:GetNetworkDefaultGatewayResponse><tds:NetworkGateway><tt:IPv4Address>"
                   "10.77.1.1</tt:IPv4Address></tds:NetworkGateway>"
                   "</tds:GetNetworkDefaultGatewayResponse>";
        if (action == "GetDNS")
            return "<tds:GetDNSResponse><tds:DNSInformation><tt:FromDHCP>false</tt:FromDHCP>"
                   "<tt:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>10.77.1.2"
                   "</tt:IPv4Address></tt:DNSManual></tds:DNSInformation></tds:GetDNSResponse>";
        if (action == "GetNetworkProtocols")
            return "<tds:GetNetworkProtocolsResponse><tds:NetworkProtocols><tt:Name>HTTP"
                   "</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>8080</tt:Port>"
                   "</tds:NetworkProtocols><tds:NetworkProtocols><tt:Name>RTSP</tt:Name>"
                   "<tt:Enabled>true</tt:Enabled><tt:Port>554</tt:Port></tds:NetworkProtocols>"
                   "</tds:GetNetworkProtocolsResponse>";
        if (action == "SetNetworkInterfaces")
            return "<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>true</tds:RebootNeeded>"
                   "</tds:SetNetworkInterfacesResponse>";
        (void)body;
        return "<tds:" + action + "Response/>";
    }

    void Answer(int fd, int status, const std::string& content)
    {
        const std::string envelope =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
            "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
            "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
            "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:ter=\"http://www.onvif.org/ver10/error\"><SOAP-ENV:Body>" +
            content + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
        std::string answer = "HTTP/1.1 " + std::to_string(status) +
                             (status == 200 ? " OK" : " Bad Request") +
                             "\r\nContent-Type: application/soap+xml; charset=utf-8\r\n";
        if (chunked) {
            answer += "Transfer-Encoding: chunked\r\n\r\n";
            for (std::size_t at = 0; at < envelope.size(); at += 100) {
                const std::string piece = envelope.substr(at, 100);
                char size[16];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                answer += size + piece + "\r\n";
            }
            answer += "0\r\n\r\n";
        } else {
            answer += "Content-Length: " + std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
        }
        test::SendAll(fd, answer);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::atomic<int> m_challenges{0};
    test::Peer m_peer;
};

const onvif::Credentials kAdmin{"admin", "secret"};

// The call in a request's body as "name: element=text element=text ...", in document order.
std::string CallTexts(const std::string& request)
{
    pugi::xml_document document;
    const std::string text = request.substr(request.find("\r\n\r\n") + 4);
    if (!document.load_string(text.c_str()))
        return "not XML";
    pugi::xml_node call = onvif::Child(document.document_element(), "Body").first_child();
    struct Walker : pugi::xml_tree_walker {
        std::string texts;
        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() == pugi::node_pcdata)
                texts += std::string(node.parent().name()) + "=" + node.value() + " ";
            return true;
        }
    } walker;
    walker.texts = std::string(call.name()) + ": ";
    call.traverse(walker);
    return walker.texts;
}

TEST(DeviceServiceClient, ReadsEveryKindOfCamera)
{
    struct Case {
        const char* name;
        std::chrono::seconds skew;
        bool digestOnly;
        bool chunked;
    };
    for (const Case& c : {Case{"two hours ahead", 2h, false, false},
                          Case{"an hour behind, chunked answers", -1h, false, true},
                          Case{"Digest only", 0s, true, false}}) {
        FakeCamera camera;
        camera.skew = c.skew;
        camera.digestOnly = c.digestOnly;
        camera.chunked = c.chunked;
        const onvif::DeviceReading reading = onvif::ReadDevice(camera.Target(), kAdmin, {});
        EXPECT_EQ(reading.error, "") << c.name;
        EXPECT_EQ(reading.outcome, SoapOutcome::Ok) << c.name;
        EXPECT_EQ(reading.login, LoginState::Accepted) << c.name;
        ASSERT_TRUE(reading.clockOffset) << c.name;
        EXPECT_NEAR(double(reading.clockOffset->count()), double(c.skew.count()), 2.0) << c.name;
        EXPECT_EQ(reading.information.manufacturer, "Hikvision") << c.name;
        EXPECT_EQ(reading.information.model, "DS-2CD2143") << c.name;
        ASSERT_EQ(reading.interfaces.size(), 1u) << c.name;
        EXPECT_EQ(reading.interfaces[0].mac, (MacAddress{2, 0, 0x0a, 0x4d, 1, 0x14}));
        EXPECT_EQ(reading.interfaces[0].Current().address, Ip("10.77.1.20")) << c.name;
        EXPECT_EQ(reading.gateways, std::vector<Ipv4Address>{Ip("10.77.1.1")}) << c.name;
        EXPECT_EQ(reading.dns.manual, std::vector<Ipv4Address>{Ip("10.77.1.2")}) << c.name;
        EXPECT_EQ(reading.protocols.http.ports, std::vector<std::uint16_t>{8080}) << c.name;
        EXPECT_EQ(reading.protocols.rtsp.ports, std::vector<std::uint16_t>{554}) << c.name;

        const auto requests = camera.Requests();
        // The clock, then five reads; a Digest device is challenged once, its challenge kept.
        EXPECT_EQ(requests.size(), c.digestOnly ? 7u : 6u) << c.name;
        EXPECT_EQ(camera.Challenges(), c.digestOnly ? 1 : 0) << c.name;
        for (const std::string& request : requests) {
            EXPECT_EQ(request.find("secret"), std::string::npos) << c.name;
            EXPECT_EQ(request.find("Basic"), std::string::npos) << c.name;
            EXPECT_NE(request.find("Content-Type: application/soap+xml; charset=utf-8; action=\""
                                   "http://www.onvif.org/ver10/device/wsdl/"),
                      std::string::npos)
                << c.name;
        }
        // The clock goes without a login.
        EXPECT_EQ(requests[0].find("UsernameToken"), std::string::npos) << c.name;
        EXPECT_EQ(requests[0].find("Authorization"), std::string::npos) << c.name;
    }
}

TEST(DeviceServiceClient, TellsARefusedLoginFromADeviceThatIsNotThere)
{
    for (const bool digestOnly : {false, true}) {
        FakeCamera camera;
        camera.digestOnly = digestOnly;
        const onvif::DeviceReading reading =
            onvif::ReadDevice(camera.Target(), {"admin", "wrong"}, {});
        EXPECT_EQ(reading.login, LoginState::Refused) << digestOnly;
        EXPECT_EQ(reading.outcome, SoapOutcome::Refused) << digestOnly;
        EXPECT_NE(reading.error.find("refused the user name and password"), std::string::npos)
            << reading.error;
        // Discovery's knowledge stays; nothing is read after the refusal.
        EXPECT_TRUE(reading.clockOffset.has_value());
        EXPECT_EQ(reading.information.model, "");
        // The clock, the login, and for Digest the one answer to the challenge.
        EXPECT_EQ(camera.Requests().size(), digestOnly ? 3u : 2u);
    }

    // A closed port refuses the connection: that is no answer, not a refused login.
    std::uint16_t closedPort = 0;
    {
        const test::Listener gone;
        closedPort = gone.Port();
    }
    const HttpTarget nowhere{"127.0.0.1", closedPort, "/onvif/device_service"};
    const onvif::DeviceReading reading = onvif::ReadDevice(nowhere, kAdmin, {});
    EXPECT_EQ(reading.login, LoginState::NotTried);
    EXPECT_EQ(reading.outcome, SoapOutcome::NoAnswer);
    EXPECT_FALSE(reading.error.empty());
}

TEST(DeviceServiceClient, ASilentDeviceEndsWithinTheBudgetAndAStopAtOnce)
{
    test::Peer silent([](int fd, const std::atomic<bool>& stop) {
        test::ReadRequest(fd, stop);
        test::Readable(fd, 30s, stop);
    });
    const HttpTarget target{"127.0.0.1", silent.Port(), "/onvif/device_service"};
    ExchangeBudget budget;
    budget.phase = 300ms;
    auto start = Clock::now();
    onvif::DeviceReading reading = onvif::ReadDevice(target, kAdmin, {}, budget);
    EXPECT_EQ(reading.outcome, SoapOutcome::NoAnswer);
    EXPECT_EQ(reading.login, LoginState::NotTried);
    EXPECT_LT(Clock::now() - start, 1500ms);

    std::stop_source stopper;
    std::thread stopLater([&] {
        std::this_thread::sleep_for(300ms);
        stopper.request_stop();
    });
    start = Clock::now();
    reading = onvif::ReadDevice(target, kAdmin, stopper.get_token());
    const auto took = Clock::now() - start;
    stopLater.join();
    EXPECT_EQ(reading.outcome, SoapOutcome::Stopped);
    EXPECT_LT(took, 550ms);
}

TEST(DeviceServiceClient, ChangesTheNetworkAsAsked)
{
    FakeCamera camera;
    onvif::DeviceService service(camera.Target(), kAdmin);
    ASSERT_TRUE(service.ReadClock({}).Ok());

    const auto manual =
        service.SetNetworkInterfaces("eth0", {false, Ip("10.77.2.30"), Ip("255.255.0.0")}, {});
    ASSERT_TRUE(manual.Ok()) << manual.error;
    EXPECT_TRUE(manual.value); // RebootNeeded
    ASSERT_TRUE(service.SetNetworkInterfaces("eth0", {true, 0, 0}, {}).Ok());
    const std::vector<Ipv4Address> gateway{Ip("10.77.2.1")};
    ASSERT_TRUE(service.SetNetworkDefaultGateway(gateway, {}).Ok());
    const std::vector<Ipv4Address> dns{Ip("10.77.2.2"), Ip("10.77.2.3")};
    ASSERT_TRUE(service.SetDns(false, dns, {}).Ok());
    const std::vector<onvif::ProtocolChange> ports{{onvif::ProtocolChange::Name::Http, true, 8081},
                                                   {onvif::ProtocolChange::Name::Rtsp, true, 8554}};
    ASSERT_TRUE(service.SetNetworkProtocols(ports, {}).Ok());
    ASSERT_TRUE(service.SystemReboot({}).Ok());
    // A mask with a hole goes nowhere.
    const auto hole =
        service.SetNetworkInterfaces("eth0", {false, Ip("10.77.2.30"), Ip("255.0.255.0")}, {});
    EXPECT_EQ(hole.outcome, SoapOutcome::Failed);

    const auto requests = camera.Requests();
    ASSERT_EQ(requests.size(), 7u);
    const auto body = [&](std::size_t i) { return CallTexts(requests[i]); };
    EXPECT_EQ(body(1), "tds:SetNetworkInterfaces: tds:InterfaceToken=eth0 tt:Enabled=true "
                       "tt:Enabled=true tt:Address=10.77.2.30 tt:PrefixLength=16 tt:DHCP=false ");
    EXPECT_EQ(body(2), "tds:SetNetworkInterfaces: tds:InterfaceToken=eth0 tt:Enabled=true "
                       "tt:Enabled=true tt:DHCP=true ");
    EXPECT_EQ(body(3), "tds:SetNetworkDefaultGateway: tds:IPv4Address=10.77.2.1 ");
    EXPECT_EQ(body(4), "tds:SetDNS: tds:FromDHCP=false tt:Type=IPv4 tt:IPv4Address=10.77.2.2 "
                       "tt:Type=IPv4 tt:IPv4Address=10.77.2.3 ");
    EXPECT_EQ(body(5), "tds:SetNetworkProtocols: tt:Name=HTTP tt:Enabled=true tt:Port=8081 "
                       "tt:Name=RTSP tt:Enabled=true tt:Port=8554 ");
    EXPECT_EQ(body(6), "tds:SystemReboot: ");
}

TEST(DeviceServiceClient, SetsTheClockFromThisPcAndReadsItBack)
{
    FakeCamera camera;
    camera.skew = 2h;
    onvif::DeviceService service(camera.Target(), kAdmin);
    const auto before = service.ReadClock({});
    ASSERT_TRUE(before.Ok());
    EXPECT_NEAR(double(before.value.count()), 7200.0, 2.0);
    const auto after = service.SetClockFromThisPc({});
    ASSERT_TRUE(after.Ok()) << after.error;
    EXPECT_NEAR(double(after.value.count()), 0.0, 2.0);
    const auto requests = camera.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].find("<tds:DateTimeType>Manual</tds:DateTimeType>"), std::string::npos);
    EXPECT_NE(requests[1].find("<tt:Year>"), std::string::npos);
}

} // namespace
