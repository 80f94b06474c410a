// SOAP 1.2 as WS-Discovery and the ONVIF device service use it, over pugixml: reading elements
// by their local names whatever prefix the sender chose, resolving the prefixes of QName texts
// (the Types of a Probe) to namespace URIs, and writing envelopes with fixed prefixes.
#pragma once

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devsim::soap {

inline constexpr char kEnvelopeNs[] = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr char kAddressingNs[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
inline constexpr char kDiscoveryNs[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
inline constexpr char kNetworkNs[] = "http://www.onvif.org/ver10/network/wsdl";
inline constexpr char kDeviceNs[] = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr char kMediaNs[] = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr char kSchemaNs[] = "http://www.onvif.org/ver10/schema";
inline constexpr char kErrorNs[] = "http://www.onvif.org/ver10/error";

// "wsa:To" gives "To", "To" gives "To".
std::string_view LocalName(std::string_view qualified);

// The first child element with that local name, or an empty node.
pugi::xml_node Child(pugi::xml_node parent, std::string_view localName);
// The element at the end of a path of local names below `node`, or an empty node.
pugi::xml_node Path(pugi::xml_node node, std::initializer_list<std::string_view> localNames);
// The element's text, trimmed of white space.
std::string Text(pugi::xml_node node);

// The namespace URI a prefix ("" for the default namespace) stands for at `node`, from the
// xmlns declarations on it and its ancestors; nothing when none declares it.
std::optional<std::string> NamespaceOf(pugi::xml_node node, std::string_view prefix);

struct QName {
    std::string ns;
    std::string local;
    bool operator==(const QName&) const = default;
};

// A list of QNames as WS-Discovery writes Types ("dn:NetworkVideoTransmitter tds:Device"),
// resolved at `node`. Nothing when a prefix is not declared: such a list names no known type.
std::optional<std::vector<QName>> ReadQNames(pugi::xml_node node);

// A parsed envelope: its Header and Body, empty nodes when the text is no SOAP envelope.
struct Envelope {
    pugi::xml_document document;
    pugi::xml_node header;
    pugi::xml_node body;
    bool Valid() const { return !body.empty(); }
};
// Fills `envelope` from the text; the document keeps no reference to it.
void ParseEnvelope(std::string_view text, Envelope& envelope);

// A new envelope with the prefixes every answer uses (SOAP-ENV, wsa, d, dn, tds, trt, tt, ter) and
// empty Header and Body; returns the body, the header through `header`.
pugi::xml_node NewEnvelope(pugi::xml_document& document, pugi::xml_node* header = nullptr);
// The document as one line of UTF-8 with its XML declaration.
std::string Serialize(const pugi::xml_document& document);

// A SOAP 1.2 fault: Code/Value (env:Sender or env:Receiver), a Subcode ter:..., a Reason text.
std::string Fault(std::string_view code, std::string_view subcode, std::string_view reason);

// Element with a text child, appended to parent.
pugi::xml_node AddText(pugi::xml_node parent, const char* name, std::string_view text);

} // namespace devsim::soap
