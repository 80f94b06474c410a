// WS-Discovery 2005/04 as ONVIF devices answer it: reading a Probe (or a Resolve), deciding
// whether a device matches it, and writing the device's ProbeMatch. Pure functions; the socket
// is WsDiscoveryService's.
#pragma once

#include "Device.h"
#include "Soap.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

inline constexpr std::uint16_t kWsDiscoveryPort = 3702;
inline constexpr char kWsDiscoveryGroup[] = "239.255.255.250";

struct DiscoveryRequest {
    enum class Kind { Probe, Resolve, Other };
    Kind kind = Kind::Other;
    std::string action;    // wsa:Action as sent
    std::string messageId; // wsa:MessageID
    // Probe: the types every match must have (empty: any) and the scopes it must have.
    std::vector<soap::QName> types;
    bool typesUnresolved = false; // a prefix nobody declared: no type can match
    std::vector<std::string> scopes;
    std::string matchBy; // the Scopes' MatchBy, empty for the default (RFC 3986)
    // Resolve: the endpoint asked for.
    std::string address;
    std::string error; // why the datagram is no request (then kind is Other)
};

DiscoveryRequest ParseDiscoveryRequest(std::string_view datagram);

// The device's WS-Discovery identity, fixed by its MAC so that it survives a restart:
// "urn:uuid:..." with the MAC in its last twelve digits.
std::string EndpointAddress(const DeviceSettings& settings);
// http://HOST:PORT/onvif/device_service, HOST the xaddrHost or the device's ip.
std::string DeviceServiceUrl(const DeviceSettings& settings);
inline constexpr std::string_view kDeviceServicePath = "/onvif/device_service";
// The media service's address: the same server, which answers both services' actions.
std::string MediaServiceUrl(const DeviceSettings& settings);
inline constexpr std::string_view kMediaServicePath = "/onvif/media_service";

std::vector<soap::QName> DeviceTypes(const DeviceSettings& settings);
// onvif://www.onvif.org/... scopes, the texts percent-encoded; none when onvifScopes is off.
std::vector<std::string> DeviceScopes(const DeviceSettings& settings);

// RFC 3986 percent-encoding of everything but the unreserved characters.
std::string PercentEncode(std::string_view text);

// A Probe matches when each of its types is one of the device's (namespace URI and local name)
// and each of its scopes is one of the device's or a prefix of one by whole path segments
// (strcmp0: equal). A Resolve matches the device's endpoint address.
bool Matches(const DiscoveryRequest& request, const DeviceSettings& settings);

// The answer to a matching request: a ProbeMatches with one ProbeMatch, or a ResolveMatches.
// relatesTo is the request's MessageID; messageId a fresh one; instanceId and messageNumber
// the sender's AppSequence.
std::string BuildMatch(const DiscoveryRequest& request, const DeviceSettings& settings,
                       std::string_view messageId, std::uint32_t instanceId,
                       std::uint32_t messageNumber);

} // namespace devsim
