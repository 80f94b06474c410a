#include "WsDiscovery.h"

#include "base/Crypto.h"
#include "base/DottedQuad.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace onvif {
namespace {

constexpr const char* kSoapEnvelope = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kAddressing = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr const char* kDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr const char* kProbeAction = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";
constexpr const char* kDiscoveryTo = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
constexpr const char* kNetworkNamespace = "http://www.onvif.org/ver10/network/wsdl";
constexpr const char* kDeviceNamespace = "http://www.onvif.org/ver10/device/wsdl";

// Bounds on what one answer may make us keep. One device sends one match with two or three
// types, one or two addresses and a dozen scopes; the rest is ignored.
constexpr std::size_t kMaxMatches = 16;
constexpr std::size_t kMaxListItems = 32;
constexpr std::size_t kMaxEndpointBytes = 512;
constexpr std::size_t kMaxRelatesToBytes = 512;
constexpr std::size_t kMaxTypeBytes = 256;
constexpr std::size_t kMaxXAddrBytes = 512;
constexpr std::size_t kMaxScopeBytes = 1024;
// A scope's value as the list shows it.
constexpr std::size_t kMaxScopeFieldBytes = 256;

// Collects pugixml's output into a string.
struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, std::size_t size) override
    {
        text.append(static_cast<const char*>(data), size);
    }
};

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsXmlSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsXmlSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// The items of an xs:list (Types, XAddrs, Scopes): separated by white space. At most
// kMaxListItems are kept; an item longer than `maxBytes` is dropped.
std::vector<std::string_view> ListItems(std::string_view text, std::size_t maxBytes)
{
    std::vector<std::string_view> items;
    std::size_t at = 0;
    while (at < text.size() && items.size() < kMaxListItems) {
        while (at < text.size() && IsXmlSpace(text[at]))
            ++at;
        std::size_t end = at;
        while (end < text.size() && !IsXmlSpace(text[end]))
            ++end;
        if (end > at && end - at <= maxBytes)
            items.push_back(text.substr(at, end - at));
        at = end;
    }
    return items;
}

std::vector<std::string> ListStrings(pugi::xml_node element, std::size_t maxBytes)
{
    std::vector<std::string> strings;
    for (const std::string_view item : ListItems(element.child_value(), maxBytes))
        strings.emplace_back(item);
    return strings;
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

// The addresses a device service cannot be reached at from another host on the LAN.
bool IsLanHost(std::uint32_t address)
{
    const std::uint32_t first = address >> 24;
    return first != 0 && first != 127 && (address >> 16) != 0xA9FEu && first < 224;
}

std::string PercentDecoded(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        const char* escape = text.data() + i + 1;
        if (text[i] == '%' && i + 2 < text.size() &&
            std::from_chars(escape, escape + 2, value, 16).ptr == escape + 2) {
            bytes += static_cast<char>(value);
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// The length of the well-formed UTF-8 sequence at the start of `bytes` (no overlong forms, no
// surrogates, nothing past U+10FFFF) and its code point; 0 when there is none.
std::size_t Utf8Sequence(std::string_view bytes, char32_t& codePoint)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u)
            return 0;
        codePoint = codePoint << 6 | (byte(i) & 0x3Fu);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// What a decoded scope value may show: whole UTF-8 characters only (a stray byte is dropped),
// no control characters (C0, DEL, C1), at most kMaxScopeFieldBytes.
std::string DisplayText(std::string_view bytes)
{
    std::string text;
    while (!bytes.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = Utf8Sequence(bytes, codePoint);
        if (length == 0) {
            bytes.remove_prefix(1);
            continue;
        }
        const bool control = codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
        if (!control) {
            if (text.size() + length > kMaxScopeFieldBytes)
                break;
            text.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    return text;
}

} // namespace

QualifiedName TypeName(ProbeType type)
{
    switch (type) {
    case ProbeType::NetworkVideoTransmitter:
        return {kNetworkNamespace, "NetworkVideoTransmitter"};
    case ProbeType::Device:
        return {kDeviceNamespace, "Device"};
    }
    return {};
}

bool IsOnvifType(const QualifiedName& type)
{
    for (const ProbeType probeType : kProbeTypes)
        if (type == TypeName(probeType))
            return true;
    return false;
}

std::string NewMessageId()
{
    std::array<std::uint8_t, 16> bytes{};
    if (!base::RandomBytes(bytes))
        return {};
    // RFC 4122: version 4 in the high nibble of byte 6, the variant 10 in the top bits of byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0Fu) | 0x40u);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3Fu) | 0x80u);
    const std::string hex = base::HexLower(bytes);
    return "urn:uuid:" + hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
           hex.substr(16, 4) + '-' + hex.substr(20);
}

std::string BuildProbe(ProbeType type, std::string_view messageId)
{
    // The prefixes Windows writes: some responders (wsdd2 among them) look for them as written.
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node envelope = document.append_child("soap:Envelope");
    envelope.append_attribute("xmlns:soap") = kSoapEnvelope;
    envelope.append_attribute("xmlns:wsa") = kAddressing;
    envelope.append_attribute("xmlns:wsd") = kDiscovery;
    const bool video = type == ProbeType::NetworkVideoTransmitter;
    const char* typePrefix = video ? "dn" : "tds";
    envelope.append_attribute(video ? "xmlns:dn" : "xmlns:tds") =
        video ? kNetworkNamespace : kDeviceNamespace;

    pugi::xml_node header = envelope.append_child("soap:Header");
    header.append_child("wsa:Action").text() = kProbeAction;
    header.append_child("wsa:MessageID").text() = std::string(messageId).c_str();
    header.append_child("wsa:To").text() = kDiscoveryTo;

    pugi::xml_node probe = envelope.append_child("soap:Body").append_child("wsd:Probe");
    const std::string typeText = std::string(typePrefix) + ':' + TypeName(type).localName;
    probe.append_child("wsd:Types").text() = typeText.c_str();

    StringWriter writer;
    document.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return writer.text;
}

std::optional<ProbeMatches> ReadProbeMatches(std::string_view text)
{
    if (text.empty() || text.size() > kMaxProbeMatchesBytes)
        return std::nullopt;
    pugi::xml_document document;
    // No DOCTYPE, no entities beyond XML's five: nothing in the message can make the reader
    // fetch or expand anything.
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8))
        return std::nullopt;
    const pugi::xml_node envelope = document.document_element();
    if (LocalName(envelope.name()) != "Envelope")
        return std::nullopt;
    const pugi::xml_node body = Child(envelope, "Body");
    const pugi::xml_node found = Child(body, "ProbeMatches");
    if (!found)
        return std::nullopt;

    ProbeMatches answer;
    const std::string_view relatesTo =
        Trimmed(Child(Child(envelope, "Header"), "RelatesTo").child_value());
    if (relatesTo.size() <= kMaxRelatesToBytes)
        answer.relatesTo = relatesTo;
    for (pugi::xml_node node = found.first_child(); node && answer.matches.size() < kMaxMatches;
         node = node.next_sibling()) {
        if (node.type() != pugi::node_element || LocalName(node.name()) != "ProbeMatch")
            continue;
        ProbeMatch match;
        const std::string_view endpoint =
            Trimmed(Child(Child(node, "EndpointReference"), "Address").child_value());
        if (endpoint.empty() || endpoint.size() > kMaxEndpointBytes)
            continue;
        match.endpoint = endpoint;
        const pugi::xml_node types = Child(node, "Types");
        for (const std::string_view name : ListItems(types.child_value(), kMaxTypeBytes))
            match.types.push_back(ResolveQualifiedName(types, name));
        match.xaddrs = ListStrings(Child(node, "XAddrs"), kMaxXAddrBytes);
        match.scopes = ListStrings(Child(node, "Scopes"), kMaxScopeBytes);
        const std::string_view version = Trimmed(Child(node, "MetadataVersion").child_value());
        std::uint32_t number = 0;
        const auto [end, error] =
            std::from_chars(version.data(), version.data() + version.size(), number);
        if (!version.empty() && error == std::errc{} && end == version.data() + version.size())
            match.metadataVersion = number;
        answer.matches.push_back(std::move(match));
    }
    return answer;
}

namespace {

std::string ServiceUrl(const ServiceAddress& address)
{
    std::string url = "http://";
    url += DottedText(address.host);
    if (address.port != 80) {
        url += ':';
        url += std::to_string(address.port);
    }
    url += address.path;
    return url;
}

// An XAddr's parts, whatever its host: the strict reading below then judges the host.
std::optional<ServiceAddress> ReadServiceParts(std::string_view xaddr)
{
    // Stricter than the HTTP client's own reading of a URL, which is kept as its callers have
    // always relied on it: an address from the LAN is taken only when every part of it is plain.
    constexpr std::string_view kScheme = "http://";
    if (xaddr.size() < kScheme.size() ||
        !EqualsIgnoringCase(xaddr.substr(0, kScheme.size()), kScheme))
        return std::nullopt;
    const std::string_view rest = xaddr.substr(kScheme.size());
    const std::size_t authorityEnd = std::min(rest.find('/'), rest.size());
    const std::string_view authority = rest.substr(0, authorityEnd);
    const std::size_t colon = authority.find(':');
    const std::optional<std::uint32_t> host = ParseIpv4Text(authority.substr(0, colon));
    if (!host)
        return std::nullopt;
    ServiceAddress address;
    address.host = *host;
    if (colon != std::string_view::npos) {
        const std::string_view digits = authority.substr(colon + 1);
        unsigned port = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (digits.empty() || digits.size() > 5 || error != std::errc{} ||
            end != digits.data() + digits.size() || port == 0 || port > 65535)
            return std::nullopt;
        address.port = static_cast<std::uint16_t>(port);
    }
    address.path = authorityEnd < rest.size() ? std::string(rest.substr(authorityEnd)) : "/";
    // Nothing a request line or a header could be split by.
    for (const char c : address.path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return std::nullopt;
    address.url = ServiceUrl(address);
    return address;
}

bool IsLoopback(std::uint32_t address)
{
    return (address >> 24) == 127;
}

} // namespace

std::optional<ServiceAddress> ReadServiceAddress(std::string_view xaddr)
{
    std::optional<ServiceAddress> address = ReadServiceParts(xaddr);
    if (!address || !IsLanHost(address->host))
        return std::nullopt;
    return address;
}

std::optional<ServiceAddress> ChooseServiceAddress(std::span<const std::string> xaddrs,
                                                   std::uint32_t source)
{
    std::optional<ServiceAddress> first;
    for (const std::string& xaddr : xaddrs) {
        std::optional<ServiceAddress> address = ReadServiceAddress(xaddr);
        if (!address)
            continue;
        if (address->host == source)
            return address;
        if (!first)
            first = std::move(address);
    }
    if (first || !IsLanHost(source))
        return first;
    // A device that names only a loopback address (one that never learnt its own) is reached
    // where its answer came from, on the port and path it names.
    for (const std::string& xaddr : xaddrs) {
        std::optional<ServiceAddress> address = ReadServiceParts(xaddr);
        if (!address || !IsLoopback(address->host))
            continue;
        address->host = source;
        address->url = ServiceUrl(*address);
        return address;
    }
    return std::nullopt;
}

ScopeFields ReadScopeFields(std::span<const std::string> scopes)
{
    constexpr std::string_view kPrefix = "onvif://www.onvif.org/";
    ScopeFields fields;
    for (const std::string& scope : scopes) {
        if (scope.size() <= kPrefix.size() ||
            !EqualsIgnoringCase(std::string_view(scope).substr(0, kPrefix.size()), kPrefix))
            continue;
        const std::string_view rest = std::string_view(scope).substr(kPrefix.size());
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos)
            continue;
        const std::string_view key = rest.substr(0, slash);
        std::string* field = EqualsIgnoringCase(key, "name")       ? &fields.name
                             : EqualsIgnoringCase(key, "hardware") ? &fields.hardware
                             : EqualsIgnoringCase(key, "location") ? &fields.location
                                                                   : nullptr;
        // The first of each kind counts.
        if (field != nullptr && field->empty())
            *field = DisplayText(PercentDecoded(rest.substr(slash + 1)));
    }
    return fields;
}

std::optional<FoundDevice> DeviceFromMatch(const ProbeMatch& match, std::uint32_t source,
                                           std::uint32_t via)
{
    bool onvif = false;
    for (const QualifiedName& type : match.types)
        onvif = onvif || IsOnvifType(type);
    if (!onvif)
        return std::nullopt;
    std::optional<ServiceAddress> service = ChooseServiceAddress(match.xaddrs, source);
    if (!service)
        return std::nullopt;
    return FoundDevice{match.endpoint,
                       std::move(*service),
                       source,
                       via,
                       match.types,
                       ReadScopeFields(match.scopes),
                       match.metadataVersion};
}

} // namespace onvif
