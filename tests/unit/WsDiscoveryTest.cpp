// The WS-Discovery messages: the Probe as a responder reads it, the ProbeMatches of real devices'
// many spellings, and which matches give a device with which service address and scope fields.
#include "onvif/WsDiscovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using onvif::QualifiedName;

constexpr const char* kNetwork = "http://www.onvif.org/ver10/network/wsdl";
constexpr const char* kDevice = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* kOurProbe = "urn:uuid:1b4e28ba-2fa1-41d2-883f-0016d3cca427";

// 10.77.1.20, the address the answers in these tests come from.
constexpr std::uint32_t kSource = 0x0A4D0114u;
constexpr std::uint32_t kVia = 0x0A4D0101u;

// A ProbeMatches as most cameras write it, with the given matches (ProbeMatch elements).
std::string Answer(const std::string& matches, const std::string& relatesTo = kOurProbe)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope"
    xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing"
    xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"
    xmlns:dn="http://www.onvif.org/ver10/network/wsdl"
    xmlns:tds="http://www.onvif.org/ver10/device/wsdl">
<SOAP-ENV:Header>
<wsa:MessageID>urn:uuid:0a6dc791-2be6-4991-9af1-454778a1917a</wsa:MessageID>
<wsa:RelatesTo>)" +
           relatesTo + R"(</wsa:RelatesTo>
<wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>
<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>
</SOAP-ENV:Header>
<SOAP-ENV:Body><d:ProbeMatches>)" +
           matches + R"(</d:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>)";
}

std::string Match(const std::string& endpoint, const std::string& types, const std::string& xaddrs,
                  const std::string& scopes = "")
{
    return "<d:ProbeMatch><wsa:EndpointReference><wsa:Address>" + endpoint +
           "</wsa:Address></wsa:EndpointReference><d:Types>" + types + "</d:Types><d:Scopes>" +
           scopes + "</d:Scopes><d:XAddrs>" + xaddrs +
           "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch>";
}

// The devices a whole answer gives, as the engine takes them.
std::vector<onvif::FoundDevice> Devices(const std::string& text)
{
    std::vector<onvif::FoundDevice> devices;
    const std::optional<onvif::ProbeMatches> answer = onvif::ReadProbeMatches(text);
    if (!answer)
        return devices;
    for (const onvif::ProbeMatch& match : answer->matches)
        if (std::optional<onvif::FoundDevice> device = onvif::DeviceFromMatch(match, kSource, kVia))
            devices.push_back(std::move(*device));
    return devices;
}

TEST(WsDiscoveryProbe, ReadsAsAProbeForItsTypeWhateverTheReaderCallsTheNamespaces)
{
    for (const onvif::ProbeType type : onvif::kProbeTypes) {
        const std::string text = onvif::BuildProbe(type, kOurProbe);
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(text.c_str())) << text;
        const pugi::xml_node envelope = document.document_element();
        EXPECT_EQ(onvif::NamespaceOf(envelope), "http://www.w3.org/2003/05/soap-envelope");
        const pugi::xml_node header = onvif::Child(envelope, "Header");
        const auto headerText = [&](const char* name) {
            const pugi::xml_node element = onvif::Child(header, name);
            EXPECT_EQ(onvif::NamespaceOf(element),
                      "http://schemas.xmlsoap.org/ws/2004/08/addressing")
                << name;
            return std::string(element.child_value());
        };
        EXPECT_EQ(headerText("Action"), "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe");
        EXPECT_EQ(headerText("MessageID"), kOurProbe);
        EXPECT_EQ(headerText("To"), "urn:schemas-xmlsoap-org:ws:2005:04:discovery");
        const pugi::xml_node probe = onvif::Child(onvif::Child(envelope, "Body"), "Probe");
        EXPECT_EQ(onvif::NamespaceOf(probe), "http://schemas.xmlsoap.org/ws/2005/04/discovery");
        const pugi::xml_node types = onvif::Child(probe, "Types");
        // One type each: a device matches only a Probe all of whose types it has.
        EXPECT_EQ(onvif::ResolveQualifiedName(types, types.child_value()), onvif::TypeName(type));
        EXPECT_TRUE(onvif::IsOnvifType(onvif::TypeName(type)));
        // wsdd2 answers only a Probe whose addressing prefix is spelled wsa:.
        EXPECT_NE(text.find("<wsa:MessageID>"), std::string::npos);
    }
    EXPECT_EQ(onvif::TypeName(onvif::ProbeType::NetworkVideoTransmitter),
              (QualifiedName{kNetwork, "NetworkVideoTransmitter"}));
    EXPECT_EQ(onvif::TypeName(onvif::ProbeType::Device), (QualifiedName{kDevice, "Device"}));
}

TEST(WsDiscoveryProbe, EachMessageIdIsAFreshVersion4Uuid)
{
    const std::regex uuid4("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                           "[0-9a-f]{12}");
    const std::string first = onvif::NewMessageId();
    const std::string second = onvif::NewMessageId();
    EXPECT_TRUE(std::regex_match(first, uuid4)) << first;
    EXPECT_TRUE(std::regex_match(second, uuid4)) << second;
    EXPECT_NE(first, second);
}

TEST(ProbeMatches, ReadsEveryFieldOfAMatchAndTheProbeItAnswers)
{
    const std::optional<onvif::ProbeMatches> answer = onvif::ReadProbeMatches(Answer(
        Match("urn:uuid:a1", "dn:NetworkVideoTransmitter tds:Device",
              "http://10.77.1.20/onvif/device_service http://[fe80::1]/onvif/device_service",
              "onvif://www.onvif.org/type/video_encoder\n onvif://www.onvif.org/name/Lobby")));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->relatesTo, kOurProbe);
    ASSERT_EQ(answer->matches.size(), 1u);
    const onvif::ProbeMatch& match = answer->matches[0];
    EXPECT_EQ(match.endpoint, "urn:uuid:a1");
    EXPECT_EQ(match.types, (std::vector<QualifiedName>{{kNetwork, "NetworkVideoTransmitter"},
                                                       {kDevice, "Device"}}));
    EXPECT_EQ(match.xaddrs, (std::vector<std::string>{"http://10.77.1.20/onvif/device_service",
                                                      "http://[fe80::1]/onvif/device_service"}));
    EXPECT_EQ(match.scopes, (std::vector<std::string>{"onvif://www.onvif.org/type/video_encoder",
                                                      "onvif://www.onvif.org/name/Lobby"}));
    EXPECT_EQ(match.metadataVersion, 1u);
}

// Which answers give a device, and with which service address. The answer comes from 10.77.1.20.
TEST(ProbeMatches, AMatchGivesADeviceOnlyWithAnOnvifTypeAndAUsableAddress)
{
    const std::string good = "http://10.77.1.20/onvif/device_service";
    struct Case {
        const char* what;
        std::string text;
        // The service URL of each device given, in order.
        std::vector<std::string> urls;
    };
    const Case cases[] = {
        {"the usual prefixes",
         Answer(Match("urn:uuid:a", "dn:NetworkVideoTransmitter", good)),
         {good}},
        {"only tds:Device", Answer(Match("urn:uuid:a", "tds:Device", good)), {good}},
        {"prefixes of the device's own choosing",
         R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"
                xmlns:x="http://schemas.xmlsoap.org/ws/2004/08/addressing">
              <e:Header><x:RelatesTo>urn:uuid:1b4e28ba-2fa1-41d2-883f-0016d3cca427</x:RelatesTo>
              </e:Header>
              <e:Body><ns2:ProbeMatches xmlns:ns2="http://schemas.xmlsoap.org/ws/2005/04/discovery"
                  xmlns:ns9="http://www.onvif.org/ver10/network/wsdl">
                <ns2:ProbeMatch><x:EndpointReference><x:Address>urn:uuid:a</x:Address>
                  </x:EndpointReference><ns2:Types>ns9:NetworkVideoTransmitter</ns2:Types>
                  <ns2:XAddrs>http://10.77.1.20/onvif/device_service</ns2:XAddrs>
                </ns2:ProbeMatch></ns2:ProbeMatches></e:Body></e:Envelope>)",
         {good}},
        {"types in the default namespace, declared on the element",
         Answer(R"(<d:ProbeMatch><wsa:EndpointReference><wsa:Address>urn:uuid:a</wsa:Address>
             </wsa:EndpointReference>
             <d:Types xmlns="http://www.onvif.org/ver10/device/wsdl">Device</d:Types>
             <d:XAddrs>http://10.77.1.20/onvif/device_service</d:XAddrs></d:ProbeMatch>)"),
         {good}},
        // A Windows computer answering wsdd2's way: Device by local name, but not ONVIF's.
        {"a Windows computer's wsdp:Device",
         Answer(R"(<d:ProbeMatch xmlns:wsdp="http://schemas.xmlsoap.org/ws/2006/02/devprof"
               xmlns:pub="http://schemas.microsoft.com/windows/pub/2005/07">
             <wsa:EndpointReference><wsa:Address>urn:uuid:w</wsa:Address></wsa:EndpointReference>
             <d:Types>wsdp:Device pub:Computer</d:Types>
             <d:XAddrs>http://10.77.1.20:3702/6f8d3bd8-bb54-4b70-a1b1-c1e6f0a9a1a2</d:XAddrs>
             <d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch>)"),
         {}},
        {"a type whose prefix is declared nowhere",
         Answer(Match("urn:uuid:a", "onvif:NetworkVideoTransmitter", good)),
         {}},
        {"a printer", Answer(Match("urn:uuid:p", "wsa:Printer", good)), {}},
        {"no XAddrs", Answer(Match("urn:uuid:a", "dn:NetworkVideoTransmitter", "")), {}},
        // A camera that never learnt its own address: reached where it answered from.
        {"only loopback", Answer(Match("urn:uuid:a", "tds:Device", "http://127.0.0.1:8000/onvif")),
         {"http://10.77.1.20:8000/onvif"}},
        {"only IPv6 and link-local",
         Answer(Match("urn:uuid:a", "tds:Device", "http://[fe80::2]/onvif http://169.254.7.1/")),
         {}},
        {"loopback, IPv6 and link-local before a usable one",
         Answer(Match("urn:uuid:a", "tds:Device",
                      "http://127.0.0.1/onvif http://[fe80::2]/onvif http://169.254.7.1/onvif "
                      "http://10.77.1.99:8080/onvif/device_service")),
         {"http://10.77.1.99:8080/onvif/device_service"}},
        {"the address the answer came from before the first",
         Answer(
             Match("urn:uuid:a", "tds:Device", "http://192.168.0.5/onvif/device_service " + good)),
         {good}},
        {"two matches in one answer",
         Answer(Match("urn:uuid:a", "tds:Device", good) +
                Match("urn:uuid:b", "dn:NetworkVideoTransmitter",
                      "http://10.77.1.21/onvif/device_service")),
         {good, "http://10.77.1.21/onvif/device_service"}},
        {"a match without an endpoint", Answer(Match("", "tds:Device", good)), {}},
    };
    for (const Case& test : cases) {
        std::vector<std::string> urls;
        for (const onvif::FoundDevice& device : Devices(test.text)) {
            urls.push_back(device.service.url);
            EXPECT_EQ(device.source, kSource);
            EXPECT_EQ(device.via, kVia);
        }
        EXPECT_EQ(urls, test.urls) << test.what;
    }
}

// Whatever comes from the LAN: too long, cut short or no ProbeMatches at all gives nothing.
TEST(ProbeMatches, AnythingButAWholeProbeMatchesReadsAsNothing)
{
    const std::string whole = Answer(Match("urn:uuid:a", "tds:Device", "http://10.77.1.20/"));
    ASSERT_TRUE(onvif::ReadProbeMatches(whole));
    for (std::size_t length = 0; length < whole.size(); ++length)
        EXPECT_FALSE(onvif::ReadProbeMatches(whole.substr(0, length))) << length;

    // Well-formed, but more than any device sends.
    std::string padded = whole;
    padded.insert(padded.find("<SOAP-ENV:Header>"),
                  "<pad>" + std::string(onvif::kMaxProbeMatchesBytes, 'x') + "</pad>");
    EXPECT_FALSE(onvif::ReadProbeMatches(padded));

    const char* others[] = {
        "",
        "searching..",
        "<a/>",
        R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body><d:Probe
            xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"/></s:Body></s:Envelope>)",
    };
    for (const char* text : others) {
        const std::optional<onvif::ProbeMatches> answer = onvif::ReadProbeMatches(text);
        EXPECT_TRUE(!answer || answer->matches.empty()) << text;
    }

    // An entity the message declares is never expanded.
    const std::optional<onvif::ProbeMatches> declared = onvif::ReadProbeMatches(
        R"(<!DOCTYPE e [<!ENTITY x "urn:uuid:a">]><e:Envelope xmlns:e="urn:e"><e:Body>
            <ProbeMatches><ProbeMatch><EndpointReference><Address>&x;</Address>
            </EndpointReference></ProbeMatch></ProbeMatches></e:Body></e:Envelope>)");
    if (declared) {
        for (const onvif::ProbeMatch& match : declared->matches)
            EXPECT_NE(match.endpoint, "urn:uuid:a");
    }
}

TEST(ServiceAddress, OnlyAPlainHttpAddressOfALanHostIsUsable)
{
    struct Case {
        const char* xaddr;
        const char* url; // nullptr: not usable
    };
    const Case cases[] = {
        {"http://10.77.1.20/onvif/device_service", "http://10.77.1.20/onvif/device_service"},
        {"http://10.77.1.20:80", "http://10.77.1.20/"},
        {"HTTP://10.77.1.20:8080", "http://10.77.1.20:8080/"},
        {"http://10.77.1.20:65535/x?y=1", "http://10.77.1.20:65535/x?y=1"},
        {"https://10.77.1.20/onvif/device_service", nullptr},
        {"http://camera.local/onvif/device_service", nullptr},
        {"http://[2001:db8::5]/onvif/device_service", nullptr},
        {"http://127.0.0.1/onvif/device_service", nullptr},
        {"http://127.8.9.10/", nullptr},
        {"http://0.0.0.0/", nullptr},
        {"http://169.254.10.20/", nullptr},
        {"http://239.255.255.250/", nullptr},
        {"http://255.255.255.255/", nullptr},
        {"http://10.77.1.20:0/", nullptr},
        {"http://10.77.1.20:65536/", nullptr},
        {"http://10.77.1.20:/", nullptr},
        {"http://10.77.1.20:80:81/", nullptr},
        {"http://user@10.77.1.20/", nullptr},
        {"http://10.77.1.20@evil/", nullptr},
        {"http://010.77.1.20/", "http://10.77.1.20/"},
        {"http://10.77.1.20/a\x01"
         "b",
         nullptr},
    };
    for (const Case& test : cases) {
        const std::optional<onvif::ServiceAddress> address = onvif::ReadServiceAddress(test.xaddr);
        if (test.url == nullptr) {
            EXPECT_FALSE(address) << test.xaddr;
            continue;
        }
        ASSERT_TRUE(address) << test.xaddr;
        EXPECT_EQ(address->url, test.url);
    }
    const std::optional<onvif::ServiceAddress> parts =
        onvif::ReadServiceAddress("http://10.77.1.20:8080/onvif/device_service");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->host, 0x0A4D0114u);
    EXPECT_EQ(parts->port, 8080);
    EXPECT_EQ(parts->path, "/onvif/device_service");
}

TEST(ScopeFields, NameHardwareAndLocationArePercentDecodedDisplayableText)
{
    struct Case {
        std::vector<std::string> scopes;
        onvif::ScopeFields fields;
    };
    const Case cases[] = {
        {{"onvif://www.onvif.org/type/NetworkVideoTransmitter",
          "onvif://www.onvif.org/name/Lobby%20Cam", "onvif://www.onvif.org/hardware/Q1615-LE",
          "onvif://www.onvif.org/location/country/norway"},
         {"Lobby Cam", "Q1615-LE", "country/norway"}},
        // UTF-8 written out as its bytes; the host part of the scheme in any case.
        {{"ONVIF://WWW.ONVIF.ORG/name/Caf%C3%A9%20%E6%9D%B1"}, {"Caf\u00e9 \u6771", "", ""}},
        // Control characters and broken UTF-8 are dropped; a bad escape stays as written.
        {{"onvif://www.onvif.org/name/A%0D%0Ab%1B[2J%C3c%E2%82%9F%zz"},
         {"Ab[2Jc\u209f%zz", "", ""}},
        // The first of each kind counts; an empty one does not.
        {{"onvif://www.onvif.org/name/", "onvif://www.onvif.org/name/One",
          "onvif://www.onvif.org/name/Two"},
         {"One", "", ""}},
        {{"http://www.onvif.org/name/NotAScope", "onvif://www.example.com/name/Other",
          "onvif://www.onvif.org/nameX/Y"},
         {}},
    };
    for (const Case& test : cases) {
        const onvif::ScopeFields fields = onvif::ReadScopeFields(test.scopes);
        EXPECT_EQ(fields.name, test.fields.name) << test.scopes[0];
        EXPECT_EQ(fields.hardware, test.fields.hardware) << test.scopes[0];
        EXPECT_EQ(fields.location, test.fields.location) << test.scopes[0];
    }
    // A name as long as the scope allows is cut to what a row shows, between characters.
    std::string longName = "onvif://www.onvif.org/name/";
    for (int i = 0; i < 400; ++i)
        longName += "%C3%A9";
    const std::string name = onvif::ReadScopeFields(std::vector{longName}).name;
    EXPECT_LE(name.size(), 256u);
    EXPECT_GE(name.size(), 254u);
    EXPECT_EQ(name.size() % 2, 0u);
}

} // namespace
