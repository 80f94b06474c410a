#include "OnvifDevice.h"

#include "Digests.h"
#include "Soap.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

namespace devsim {
namespace {

using namespace std::chrono_literals;

std::string Base64(std::string_view bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    text.resize(std::size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                            reinterpret_cast<const unsigned char*>(bytes.data()),
                                            int(bytes.size()))));
    return text;
}

const SystemTime kNow = *ParseDateTime("2026-12-13T06:00:00Z");

// A request in prefixes of the client's choosing, with a UsernameToken for the password unless
// it is empty; Created is on the client's clock, `created`.
std::string Call(std::string_view action, std::string_view password = {}, SystemTime created = kNow)
{
    std::string header;
    if (!password.empty()) {
        const std::string nonce = "0123456789abcdef";
        const std::string when = FormatDateTime(created);
        header = "<q:Security xmlns:q=\"wsse\"><q:UsernameToken><q:Username>admin</q:Username>"
                 "<q:Password Type=\"...#PasswordDigest\">" +
                 Base64(Digest(DigestAlgorithm::Sha1, nonce + when + std::string(password))) +
                 "</q:Password><q:Nonce>" + Base64(nonce) +
                 "</q:Nonce><u:Created xmlns:u=\"wsu\">" + when +
                 "</u:Created></q:UsernameToken></q:Security>";
    }
    return R"(<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope" )"
           R"(xmlns:dev="http://www.onvif.org/ver10/device/wsdl" )"
           R"(xmlns:sch="http://www.onvif.org/ver10/schema"><env:Header>)" +
           header + "</env:Header><env:Body>" + std::string(action) + "</env:Body></env:Envelope>";
}

HttpRequest Post(std::optional<std::string> authorization = std::nullopt)
{
    HttpRequest request{"POST", "/onvif/device_service", "HTTP/1.1", {}};
    if (authorization)
        request.headers.emplace_back("Authorization", *authorization);
    return request;
}

Device Camera()
{
    Device device;
    device.settings.protocols = Protocols::Onvif;
    device.settings.ip = "10.77.1.20";
    device.settings.mask = "255.255.0.0";
    device.settings.gateway = "10.77.0.254";
    device.settings.mac = {0x02, 0x54, 0x53, 0x01, 0x00, 0x14};
    device.settings.password = "peer-pass";
    device.settings.manufacturer = "Acme";
    return device;
}

// The answer's body, parsed: its Body's first element.
pugi::xml_node Body(const OnvifAnswer& answer, soap::Envelope& envelope)
{
    soap::ParseEnvelope(answer.response.substr(answer.response.find("\r\n\r\n") + 4), envelope);
    return envelope.body.first_child();
}

int Part(pugi::xml_node dateTime, std::string_view group, std::string_view name)
{
    return std::stoi(soap::Text(soap::Path(dateTime, {group, name})));
}

TEST(OnvifDevice, ClockIsOpenToEveryoneAndShowsTheSkew)
{
    Device device = Camera();
    device.settings.clockSkewS = 7200;
    const OnvifAnswer answer =
        AnswerOnvif(Post(), Call("<dev:GetSystemDateAndTime/>"), device, kNow);
    ASSERT_EQ(answer.status, 200) << answer.response;
    EXPECT_EQ(answer.credentials.scheme, "none");
    soap::Envelope envelope;
    const pugi::xml_node utc =
        soap::Path(Body(answer, envelope), {"SystemDateAndTime", "UTCDateTime"});
    EXPECT_EQ(Part(utc, "Time", "Hour"), 8);
    EXPECT_EQ(Part(utc, "Date", "Day"), 13);
    EXPECT_NE(answer.response.find("Content-Type: application/soap+xml"), std::string::npos);
}

TEST(OnvifDevice, CredentialsDecideEverythingButTheClock)
{
    Device digestOnly = Camera();
    digestOnly.settings.onvifAuth = OnvifAuth::DigestOnly;
    const auto digest = [](std::string_view password) {
        const std::string ha1 =
            DigestHex(DigestAlgorithm::Md5, "admin:devsim:" + std::string(password));
        const std::string ha2 = DigestHex(DigestAlgorithm::Md5, "POST:/onvif/device_service");
        return "Digest username=\"admin\", realm=\"devsim\", nonce=\"n\", "
               "uri=\"/onvif/device_service\", qop=auth, nc=1, cnonce=\"c\", response=\"" +
               DigestHex(DigestAlgorithm::Md5, ha1 + ":n:1:c:auth:" + ha2) + "\"";
    };
    const std::string goodDigest = digest("peer-pass");
    const std::string information = "<dev:GetDeviceInformation/>";
    Device twoHoursAhead = Camera();
    twoHoursAhead.settings.clockSkewS = 7200;
    struct Case {
        const char* what;
        Device device;
        std::optional<std::string> authorization;
        std::string body;
        int status;
        const char* fault;
        bool challenged;
    };
    const Case cases[] = {
        {"no credentials", Camera(), {}, Call(information), 400, "ter:NotAuthorized", false},
        {"a UsernameToken", Camera(), {}, Call(information, "peer-pass"), 200, "", false},
        {"a wrong password",
         Camera(),
         {},
         Call(information, "wrong"),
         400,
         "ter:NotAuthorized",
         false},
        // The device is two hours ahead: a Created on the PC's clock is refused, one corrected
        // by the offset passes.
        {"a Created two hours off",
         twoHoursAhead,
         {},
         Call(information, "peer-pass"),
         400,
         "ter:NotAuthorized",
         false},
        {"a Created corrected",
         twoHoursAhead,
         {},
         Call(information, "peer-pass", kNow + 2h),
         200,
         "",
         false},
        {"HTTP Digest", Camera(), goodDigest, Call(information), 200, "", false},
        {"a wrong Digest", Camera(), digest("wrong"), Call(information), 401, "ter:NotAuthorized",
         true},
        {"Digest only, a UsernameToken",
         digestOnly,
         {},
         Call(information, "peer-pass"),
         401,
         "ter:NotAuthorized",
         true},
        {"Digest only, Digest", digestOnly, goodDigest, Call(information), 200, "", false},
        {"Digest only, the clock",
         digestOnly,
         {},
         Call("<dev:GetSystemDateAndTime/>"),
         200,
         "",
         false},
        {"an unknown action",
         Camera(),
         {},
         Call("<dev:GetZoom/>", "peer-pass"),
         500,
         "ter:ActionNotSupported",
         false},
        {"no envelope", Camera(), {}, "GetDeviceInformation", 400, "ter:WellFormed", false},
    };
    for (const Case& c : cases) {
        Device device = c.device;
        const OnvifAnswer answer = AnswerOnvif(Post(c.authorization), c.body, device, kNow);
        EXPECT_EQ(answer.status, c.status) << c.what << "\n" << answer.response;
        EXPECT_EQ(answer.fault, c.fault) << c.what;
        EXPECT_EQ(answer.response.find("WWW-Authenticate: Digest") != std::string::npos,
                  c.challenged)
            << c.what;
        if (c.status == 200 && answer.action == "GetDeviceInformation") {
            soap::Envelope envelope;
            EXPECT_EQ(soap::Text(soap::Child(Body(answer, envelope), "Manufacturer")), "Acme");
        }
    }
}

TEST(OnvifDevice, ReadsTheNetworkSettingsWithTheMacOurSearchShows)
{
    Device device = Camera();
    device.settings.protocols = Protocols::Both;
    soap::Envelope envelope;
    const pugi::xml_node interfaces =
        Body(AnswerOnvif(Post(), Call("<dev:GetNetworkInterfaces/>", "peer-pass"), device, kNow),
             envelope);
    EXPECT_EQ(soap::Text(soap::Path(interfaces, {"NetworkInterfaces", "Info", "HwAddress"})),
              "02:54:53:01:00:14");
    const pugi::xml_node manual =
        soap::Path(interfaces, {"NetworkInterfaces", "IPv4", "Config", "Manual"});
    EXPECT_EQ(soap::Text(soap::Child(manual, "Address")), "10.77.1.20");
    EXPECT_EQ(soap::Text(soap::Child(manual, "PrefixLength")), "16");

    const pugi::xml_node protocols =
        Body(AnswerOnvif(Post(), Call("<dev:GetNetworkProtocols/>", "peer-pass"), device, kNow),
             envelope);
    EXPECT_EQ(soap::Text(soap::Path(protocols, {"NetworkProtocols", "Port"})), "80");
    EXPECT_EQ(soap::Text(soap::Path(protocols.last_child(), {"Port"})), "554");
}

TEST(OnvifDevice, AddressAndPortsWaitForTheRebootGatewayAndDnsDoNot)
{
    Device device = Camera();
    const auto call = [&](const std::string& action) {
        return AnswerOnvif(Post(), Call(action, "peer-pass"), device, kNow);
    };
    const OnvifAnswer set =
        call("<dev:SetNetworkInterfaces><dev:InterfaceToken>eth0</dev:InterfaceToken>"
             "<dev:NetworkInterface><sch:Enabled>true</sch:Enabled><sch:IPv4><sch:Enabled>true"
             "</sch:Enabled><sch:Manual><sch:Address>10.77.1.21</sch:Address><sch:PrefixLength>24"
             "</sch:PrefixLength></sch:Manual><sch:DHCP>false</sch:DHCP></sch:IPv4>"
             "</dev:NetworkInterface></dev:SetNetworkInterfaces>");
    soap::Envelope envelope;
    EXPECT_EQ(soap::Text(soap::Child(Body(set, envelope), "RebootNeeded")), "true");
    EXPECT_EQ(call("<dev:SetNetworkProtocols><dev:NetworkProtocols><sch:Name>HTTP</sch:Name>"
                   "<sch:Enabled>true</sch:Enabled><sch:Port>8080</sch:Port>"
                   "</dev:NetworkProtocols></dev:SetNetworkProtocols>")
                  .status,
              200);
    EXPECT_EQ(call("<dev:SetNetworkDefaultGateway><dev:IPv4Address>10.77.1.1</dev:IPv4Address>"
                   "</dev:SetNetworkDefaultGateway>")
                  .status,
              200);
    EXPECT_EQ(call("<dev:SetDNS><dev:FromDHCP>false</dev:FromDHCP><dev:DNSManual><sch:Type>IPv4"
                   "</sch:Type><sch:IPv4Address>10.77.1.2</sch:IPv4Address></dev:DNSManual>"
                   "</dev:SetDNS>")
                  .status,
              200);
    EXPECT_EQ(device.settings.ip, "10.77.1.20");
    EXPECT_EQ(device.settings.httpPort, 80);
    EXPECT_EQ(device.settings.gateway, "10.77.1.1");
    EXPECT_EQ(device.settings.dns, "10.77.1.2");

    EXPECT_TRUE(call("<dev:SystemReboot/>").reboot);
    ApplyPendingNetwork(device);
    EXPECT_EQ(device.settings.ip, "10.77.1.21");
    EXPECT_EQ(device.settings.mask, "255.255.255.0");
    EXPECT_EQ(device.settings.httpPort, 8080);
    EXPECT_EQ(device.settings.dhcp, 0);

    // Refused without a trace: a bad address, another interface.
    for (const char* bad :
         {"<dev:SetNetworkInterfaces><dev:InterfaceToken>eth0</dev:InterfaceToken>"
          "<dev:NetworkInterface><sch:IPv4><sch:Manual><sch:Address>10.77.1.256</sch:Address>"
          "<sch:PrefixLength>24</sch:PrefixLength></sch:Manual></sch:IPv4></dev:NetworkInterface>"
          "</dev:SetNetworkInterfaces>",
          "<dev:SetNetworkInterfaces><dev:InterfaceToken>wlan0</dev:InterfaceToken>"
          "</dev:SetNetworkInterfaces>"}) {
        EXPECT_EQ(call(bad).status, 400) << bad;
        EXPECT_FALSE(device.state.pendingNetwork.ip) << bad;
    }
}

TEST(OnvifDevice, SettingTheClockMovesTheSkew)
{
    Device device = Camera();
    device.settings.clockSkewS = 7200;
    const OnvifAnswer answer = AnswerOnvif(
        Post(),
        Call("<dev:SetSystemDateAndTime><dev:DateTimeType>Manual</dev:DateTimeType>"
             "<dev:DaylightSavings>false</dev:DaylightSavings><dev:UTCDateTime><sch:Date>"
             "<sch:Year>2026</sch:Year><sch:Month>12</sch:Month><sch:Day>13</sch:Day></sch:Date>"
             "<sch:Time><sch:Hour>6</sch:Hour><sch:Minute>0</sch:Minute><sch:Second>30"
             "</sch:Second></sch:Time></dev:UTCDateTime></dev:SetSystemDateAndTime>",
             "peer-pass", kNow + 2h),
        device, kNow);
    EXPECT_EQ(answer.status, 200) << answer.response;
    EXPECT_EQ(device.settings.clockSkewS, 30);
}

} // namespace
} // namespace devsim
