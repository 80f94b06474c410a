#include "WsDiscovery.h"

#include "WebInterface.h"

#include <algorithm>
#include <sstream>

namespace devsim {

namespace {

constexpr char kProbeAction[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";
constexpr char kResolveAction[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Resolve";
constexpr char kAnonymous[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
constexpr char kStrcmp0[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0";
constexpr char kRfc3986[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986";

std::vector<std::string> Words(std::string_view text)
{
    std::vector<std::string> words;
    std::istringstream stream{std::string(text)};
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

bool ScopeMatches(std::string_view wanted, std::string_view scope, std::string_view matchBy)
{
    if (matchBy == kStrcmp0)
        return wanted == scope;
    while (wanted.ends_with('/'))
        wanted.remove_suffix(1);
    return scope == wanted || (scope.starts_with(wanted) && scope[wanted.size()] == '/');
}

std::string TypesText(const DeviceSettings& settings)
{
    std::string text;
    for (const soap::QName& type : DeviceTypes(settings))
        text += (text.empty() ? "" : " ") +
                std::string(type.ns == soap::kNetworkNs ? "dn:" : "tds:") + type.local;
    return text;
}

std::string Joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : " ") + item;
    return text;
}

} // namespace

DiscoveryRequest ParseDiscoveryRequest(std::string_view datagram)
{
    DiscoveryRequest request;
    soap::Envelope envelope;
    soap::ParseEnvelope(datagram, envelope);
    if (!envelope.Valid()) {
        request.error = "not a SOAP envelope";
        return request;
    }
    request.action = soap::Text(soap::Child(envelope.header, "Action"));
    request.messageId = soap::Text(soap::Child(envelope.header, "MessageID"));
    if (const pugi::xml_node probe = soap::Child(envelope.body, "Probe");
        probe && request.action == kProbeAction) {
        request.kind = DiscoveryRequest::Kind::Probe;
        if (const pugi::xml_node types = soap::Child(probe, "Types")) {
            const auto names = soap::ReadQNames(types);
            request.typesUnresolved = !names;
            request.types = names.value_or(std::vector<soap::QName>{});
        }
        const pugi::xml_node scopes = soap::Child(probe, "Scopes");
        request.scopes = Words(scopes.child_value());
        request.matchBy = scopes.attribute("MatchBy").value();
    } else if (const pugi::xml_node resolve = soap::Child(envelope.body, "Resolve");
               resolve && request.action == kResolveAction) {
        request.kind = DiscoveryRequest::Kind::Resolve;
        request.address = soap::Text(soap::Path(resolve, {"EndpointReference", "Address"}));
    } else {
        request.error = "neither a Probe nor a Resolve";
    }
    if (request.kind != DiscoveryRequest::Kind::Other && request.messageId.empty()) {
        request.kind = DiscoveryRequest::Kind::Other;
        request.error = "no MessageID";
    }
    return request;
}

std::string EndpointAddress(const DeviceSettings& settings)
{
    std::string digits = SerialNumber(settings).substr(2);
    std::transform(digits.begin(), digits.end(), digits.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    return "urn:uuid:d5e71000-0f1e-4c0a-8d1e-" + digits;
}

std::string DeviceServiceUrl(const DeviceSettings& settings)
{
    const std::string& host = settings.xaddrHost.empty() ? settings.ip : settings.xaddrHost;
    return "http://" + host + ':' + std::to_string(settings.httpPort) +
           std::string(kDeviceServicePath);
}

std::string MediaServiceUrl(const DeviceSettings& settings)
{
    const std::string& host = settings.xaddrHost.empty() ? settings.ip : settings.xaddrHost;
    return "http://" + host + ':' + std::to_string(settings.httpPort) +
           std::string(kMediaServicePath);
}

std::vector<soap::QName> DeviceTypes(const DeviceSettings& settings)
{
    std::vector<soap::QName> types;
    if (settings.onvifTypes != OnvifTypes::Device)
        types.push_back({soap::kNetworkNs, "NetworkVideoTransmitter"});
    if (settings.onvifTypes != OnvifTypes::NetworkVideoTransmitter)
        types.push_back({soap::kDeviceNs, "Device"});
    return types;
}

std::vector<std::string> DeviceScopes(const DeviceSettings& settings)
{
    if (!settings.onvifScopes)
        return {};
    constexpr std::string_view kBase = "onvif://www.onvif.org/";
    std::vector<std::string> scopes = {
        std::string(kBase) + "type/video_encoder", std::string(kBase) + "Profile/Streaming",
        std::string(kBase) + "name/" + PercentEncode(settings.name),
        std::string(kBase) + "hardware/" + PercentEncode(settings.model)};
    if (!settings.location.empty())
        scopes.push_back(std::string(kBase) + "location/" + PercentEncode(settings.location));
    return scopes;
}

std::string PercentEncode(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kDigits[byte >> 4];
            encoded += kDigits[byte & 0xF];
        }
    }
    return encoded;
}

bool Matches(const DiscoveryRequest& request, const DeviceSettings& settings)
{
    switch (request.kind) {
    case DiscoveryRequest::Kind::Other:
        return false;
    case DiscoveryRequest::Kind::Resolve:
        return request.address == EndpointAddress(settings);
    case DiscoveryRequest::Kind::Probe:
        break;
    }
    if (request.typesUnresolved)
        return false;
    const std::vector<soap::QName> types = DeviceTypes(settings);
    for (const soap::QName& wanted : request.types)
        if (std::find(types.begin(), types.end(), wanted) == types.end())
            return false;
    if (!request.matchBy.empty() && request.matchBy != kRfc3986 && request.matchBy != kStrcmp0)
        return request.scopes.empty();
    const std::vector<std::string> scopes = DeviceScopes(settings);
    return std::all_of(request.scopes.begin(), request.scopes.end(), [&](const std::string& s) {
        return std::any_of(scopes.begin(), scopes.end(), [&](const std::string& scope) {
            return ScopeMatches(s, scope, request.matchBy);
        });
    });
}

std::string BuildMatch(const DiscoveryRequest& request, const DeviceSettings& settings,
                       std::string_view messageId, std::uint32_t instanceId,
                       std::uint32_t messageNumber)
{
    const bool probe = request.kind == DiscoveryRequest::Kind::Probe;
    pugi::xml_document document;
    pugi::xml_node header;
    pugi::xml_node body = soap::NewEnvelope(document, &header);
    soap::AddText(header, "wsa:MessageID", messageId);
    soap::AddText(header, "wsa:RelatesTo", request.messageId);
    soap::AddText(header, "wsa:To", kAnonymous);
    soap::AddText(header, "wsa:Action",
                  probe ? "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches"
                        : "http://schemas.xmlsoap.org/ws/2005/04/discovery/ResolveMatches");
    pugi::xml_node sequence = header.append_child("d:AppSequence");
    sequence.append_attribute("InstanceId") = instanceId;
    sequence.append_attribute("MessageNumber") = messageNumber;

    pugi::xml_node match = body.append_child(probe ? "d:ProbeMatches" : "d:ResolveMatches")
                               .append_child(probe ? "d:ProbeMatch" : "d:ResolveMatch");
    soap::AddText(match.append_child("wsa:EndpointReference"), "wsa:Address",
                  EndpointAddress(settings));
    soap::AddText(match, "d:Types", TypesText(settings));
    const std::vector<std::string> scopes = DeviceScopes(settings);
    if (!scopes.empty())
        soap::AddText(match, "d:Scopes", Joined(scopes));
    soap::AddText(match, "d:XAddrs", DeviceServiceUrl(settings));
    soap::AddText(match, "d:MetadataVersion", "1");
    return soap::Serialize(document);
}

} // namespace devsim
