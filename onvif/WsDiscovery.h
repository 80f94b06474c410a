// The WS-Discovery messages ONVIF devices are found by (SOAP 1.2, WS-Addressing 2004/08,
// WS-Discovery 2005/04): the Probe we multicast, the ProbeMatches a device sends back, and which
// of those answers make a device. Everything read here comes from whoever answers on the LAN:
// sizes are bounded, a malformed message gives nothing, and a type counts only by its namespace.
#pragma once

#include "onvif/XmlNames.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace onvif {

// 239.255.255.250:3702, host byte order.
constexpr std::uint32_t kWsDiscoveryGroup = 0xEFFFFFFAu;
constexpr std::uint16_t kWsDiscoveryPort = 3702;

// The longest answer read. A ProbeMatches with a few types, addresses and scopes takes one or two
// KiB; a longer one is no device's.
constexpr std::size_t kMaxProbeMatchesBytes = 16 * 1024;

// The device types we probe for, one Probe each: a device matches a Probe only when it has every
// type the Probe lists, and some answer only one of these.
enum class ProbeType {
    NetworkVideoTransmitter, // dn:NetworkVideoTransmitter
    Device,                  // tds:Device
};
constexpr ProbeType kProbeTypes[] = {ProbeType::NetworkVideoTransmitter, ProbeType::Device};

QualifiedName TypeName(ProbeType type);
// True for the two ONVIF types above, by namespace URI and local name: a Windows computer's
// wsdp:Device is not tds:Device.
bool IsOnvifType(const QualifiedName& type);

// A fresh "urn:uuid:" message ID: a version 4 UUID from the system's random source. Empty when
// that source failed.
std::string NewMessageId();

// The Probe for one type, as the datagram's text.
std::string BuildProbe(ProbeType type, std::string_view messageId);

// One ProbeMatch as it was written, each list in the message's order and cut to a bound.
struct ProbeMatch {
    // EndpointReference/Address: the device's stable name, kept across address changes.
    std::string endpoint;
    std::vector<QualifiedName> types;
    std::vector<std::string> xaddrs;
    std::vector<std::string> scopes;
    std::optional<std::uint32_t> metadataVersion;
};

struct ProbeMatches {
    // The MessageID of the Probe this answers.
    std::string relatesTo;
    std::vector<ProbeMatch> matches;
};

// Reads a ProbeMatches message. Nothing when the text is too long, is not well-formed XML or is
// no ProbeMatches; a match without an endpoint is left out.
std::optional<ProbeMatches> ReadProbeMatches(std::string_view text);

// A device service address that may be used: http, a numeric IPv4 host that is a LAN host's
// (not loopback, 0.0.0.0/8, link-local, multicast or broadcast), a port.
struct ServiceAddress {
    // Rebuilt from the parts: "http://192.168.1.20:8080/onvif/device_service", the port left
    // out when it is 80.
    std::string url;
    // Host byte order.
    std::uint32_t host = 0;
    std::uint16_t port = 80;
    // "/" when the XAddr had none.
    std::string path;
};

// The strict reading of one XAddr; nothing when it is not usable.
std::optional<ServiceAddress> ReadServiceAddress(std::string_view xaddr);

// The XAddr whose host is `source`, the address the answer came from; else the first usable one;
// else, when the device names only loopback addresses, the first of them's port and path at
// `source` (a usable address itself).
std::optional<ServiceAddress> ChooseServiceAddress(std::span<const std::string> xaddrs,
                                                   std::uint32_t source);

// What a device says of itself in its scopes ("onvif://www.onvif.org/name/Lobby%20Cam"):
// percent-decoded, valid UTF-8, control characters dropped, cut to a bound. Empty when absent.
struct ScopeFields {
    std::string name;
    std::string hardware;
    std::string location;
};
ScopeFields ReadScopeFields(std::span<const std::string> scopes);

// A device one ProbeMatch gives.
struct FoundDevice {
    std::string endpoint;
    // The service address chosen among its XAddrs.
    ServiceAddress service;
    // Where the answer came from and the local address that received it, host byte order.
    std::uint32_t source = 0;
    std::uint32_t via = 0;
    std::vector<QualifiedName> types;
    ScopeFields scopes;
    std::optional<std::uint32_t> metadataVersion;
};

// The device a match describes, or nothing: it needs at least one ONVIF type and one usable
// XAddr. Windows computers, printers and devices that name only loopback give nothing.
std::optional<FoundDevice> DeviceFromMatch(const ProbeMatch& match, std::uint32_t source,
                                           std::uint32_t via);

} // namespace onvif
