#include "WsDiscovery.h"

#include <gtest/gtest.h>

namespace devsim {
namespace {

// A Probe as the sender writes it: its own prefixes and declarations, then the Types text.
std::string Probe(std::string_view declarations, std::string_view types,
                  std::string_view scopes = {}, std::string_view action = "Probe")
{
    return R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" )"
           R"(xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" )"
           R"(xmlns:w="http://schemas.xmlsoap.org/ws/2005/04/discovery" )" +
           std::string(declarations) +
           "><s:Header><a:MessageID>urn:uuid:1111</a:MessageID>"
           "<a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
           "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/" +
           std::string(action) + "</a:Action></s:Header><s:Body><w:Probe><w:Types>" +
           std::string(types) + "</w:Types>" +
           (scopes.empty() ? "" : "<w:Scopes>" + std::string(scopes) + "</w:Scopes>") +
           "</w:Probe></s:Body></s:Envelope>";
}

constexpr char kOnvifPrefixes[] = R"(xmlns:dn="http://www.onvif.org/ver10/network/wsdl" )"
                                  R"(xmlns:tds="http://www.onvif.org/ver10/device/wsdl")";

DeviceSettings Camera()
{
    DeviceSettings settings;
    settings.protocols = Protocols::Onvif;
    settings.ip = "10.77.1.20";
    settings.httpPort = 8080;
    settings.mac = {0x02, 0x54, 0x53, 0x01, 0x00, 0x14};
    settings.model = "AV 200";
    settings.name = "Gate / north";
    settings.location = "Car park";
    return settings;
}

TEST(WsDiscovery, ProbeTypesMatchByNamespaceAndLocalName)
{
    DeviceSettings nvtOnly = Camera();
    nvtOnly.onvifTypes = OnvifTypes::NetworkVideoTransmitter;
    struct Case {
        const char* what;
        std::string probe;
        bool camera;  // matches a camera of both types
        bool nvtOnly; // matches a camera that announces only NetworkVideoTransmitter
    };
    const Case cases[] = {
        {"both types", Probe(kOnvifPrefixes, "dn:NetworkVideoTransmitter tds:Device"), true, false},
        {"the transmitter", Probe(kOnvifPrefixes, "dn:NetworkVideoTransmitter"), true, true},
        {"the device", Probe(kOnvifPrefixes, "tds:Device"), true, false},
        {"no types", Probe(kOnvifPrefixes, ""), true, true},
        {"other prefixes, same namespaces",
         Probe(R"(xmlns:x="http://www.onvif.org/ver10/device/wsdl")", "x:Device"), true, false},
        {"a default namespace",
         Probe(R"(xmlns="http://www.onvif.org/ver10/network/wsdl")", "NetworkVideoTransmitter"),
         true, true},
        // What wsdd2 and Windows look for: a Device of another namespace.
        {"a Device of another namespace",
         Probe(R"(xmlns:wsdp="http://schemas.xmlsoap.org/ws/2006/02/devprof")", "wsdp:Device"),
         false, false},
        {"an undeclared prefix", Probe("", "tds:Device"), false, false},
        {"a matching scope",
         Probe(kOnvifPrefixes, "", "onvif://www.onvif.org/name onvif://www.onvif.org/location/"),
         true, true},
        {"a scope only a text prefix of one", Probe(kOnvifPrefixes, "", "onvif://www.onvif.org/na"),
         false, false},
        {"a Hello", Probe(kOnvifPrefixes, "", "", "Hello"), false, false},
    };
    for (const Case& c : cases) {
        const DiscoveryRequest request = ParseDiscoveryRequest(c.probe);
        EXPECT_EQ(Matches(request, Camera()), c.camera) << c.what;
        EXPECT_EQ(Matches(request, nvtOnly), c.nvtOnly) << c.what;
    }

    DeviceSettings noScopes = Camera();
    noScopes.onvifScopes = false;
    EXPECT_TRUE(Matches(ParseDiscoveryRequest(Probe(kOnvifPrefixes, "")), noScopes));
    EXPECT_FALSE(Matches(
        ParseDiscoveryRequest(Probe(kOnvifPrefixes, "", "onvif://www.onvif.org/name")), noScopes));
}

TEST(WsDiscovery, RequestsThatAreNoProbeSayWhy)
{
    for (const auto& [text, reason] : std::initializer_list<std::pair<std::string, std::string>>{
             {"not xml", "not a SOAP envelope"},
             {"<a><b/></a>", "not a SOAP envelope"},
             {Probe(kOnvifPrefixes, "", "", "Bye"), "neither a Probe nor a Resolve"},
         }) {
        const DiscoveryRequest request = ParseDiscoveryRequest(text);
        EXPECT_EQ(request.kind, DiscoveryRequest::Kind::Other) << text;
        EXPECT_EQ(request.error, reason) << text;
    }
    std::string withoutId = Probe(kOnvifPrefixes, "");
    withoutId.replace(withoutId.find("urn:uuid:1111"), 13, "");
    EXPECT_EQ(ParseDiscoveryRequest(withoutId).error, "no MessageID");
}

TEST(WsDiscovery, ProbeMatchCarriesWhatAClientReads)
{
    const DiscoveryRequest request = ParseDiscoveryRequest(Probe(kOnvifPrefixes, "tds:Device"));
    const std::string text = BuildMatch(request, Camera(), "urn:uuid:2222", 7, 3);

    soap::Envelope envelope;
    soap::ParseEnvelope(text, envelope);
    ASSERT_TRUE(envelope.Valid()) << text;
    EXPECT_EQ(soap::Text(soap::Child(envelope.header, "RelatesTo")), "urn:uuid:1111");
    EXPECT_EQ(soap::Text(soap::Child(envelope.header, "MessageID")), "urn:uuid:2222");
    EXPECT_EQ(soap::Text(soap::Child(envelope.header, "Action")),
              "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches");
    const pugi::xml_node match = soap::Path(envelope.body, {"ProbeMatches", "ProbeMatch"});
    EXPECT_EQ(soap::Text(soap::Path(match, {"EndpointReference", "Address"})),
              "urn:uuid:d5e71000-0f1e-4c0a-8d1e-025453010014");
    EXPECT_EQ(soap::ReadQNames(soap::Child(match, "Types")),
              (std::vector<soap::QName>{{soap::kNetworkNs, "NetworkVideoTransmitter"},
                                        {soap::kDeviceNs, "Device"}}));
    const std::string scopes = soap::Text(soap::Child(match, "Scopes"));
    for (const char* scope :
         {"onvif://www.onvif.org/name/Gate%20%2F%20north",
          "onvif://www.onvif.org/hardware/AV%20200", "onvif://www.onvif.org/location/Car%20park"})
        EXPECT_NE(scopes.find(scope), std::string::npos) << scopes;
    EXPECT_EQ(soap::Text(soap::Child(match, "XAddrs")),
              "http://10.77.1.20:8080/onvif/device_service");
    EXPECT_EQ(soap::Text(soap::Child(match, "MetadataVersion")), "1");

    DeviceSettings odd = Camera();
    odd.onvifScopes = false;
    odd.xaddrHost = "127.0.0.1";
    odd.onvifTypes = OnvifTypes::Device;
    soap::ParseEnvelope(BuildMatch(request, odd, "urn:uuid:3333", 7, 4), envelope);
    const pugi::xml_node oddMatch = soap::Path(envelope.body, {"ProbeMatches", "ProbeMatch"});
    EXPECT_FALSE(soap::Child(oddMatch, "Scopes"));
    EXPECT_EQ(soap::Text(soap::Child(oddMatch, "Types")), "tds:Device");
    EXPECT_EQ(soap::Text(soap::Child(oddMatch, "XAddrs")),
              "http://127.0.0.1:8080/onvif/device_service");
}

TEST(WsDiscovery, ResolveFindsTheEndpoint)
{
    const std::string resolve =
        R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope" )"
        R"(xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" )"
        R"(xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"><e:Header>)"
        R"(<a:MessageID>urn:uuid:4444</a:MessageID>)"
        R"(<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Resolve</a:Action>)"
        R"(</e:Header><e:Body><d:Resolve><a:EndpointReference><a:Address>)" +
        EndpointAddress(Camera()) +
        "</a:Address></a:EndpointReference></d:Resolve></e:Body></e:Envelope>";
    const DiscoveryRequest request = ParseDiscoveryRequest(resolve);
    EXPECT_TRUE(Matches(request, Camera()));
    DeviceSettings other = Camera();
    other.mac[5] = 0x15;
    EXPECT_FALSE(Matches(request, other));
    EXPECT_NE(BuildMatch(request, Camera(), "urn:uuid:5", 1, 1).find("d:ResolveMatch>"),
              std::string::npos);
}

TEST(WsDiscovery, PercentEncodingKeepsOnlyUnreservedCharacters)
{
    EXPECT_EQ(PercentEncode("Az09-._~"), "Az09-._~");
    EXPECT_EQ(PercentEncode("a b/c%d"), "a%20b%2Fc%25d");
    EXPECT_EQ(PercentEncode("caméra"), "cam%C3%A9ra");
}

} // namespace
} // namespace devsim
