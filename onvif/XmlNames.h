// Reading SOAP and WS-Discovery messages by what their names mean rather than how they are
// spelled: devices choose their own prefixes (tds:, dev:, ns2:, none at all), so elements are
// found by local name, and where a name's namespace matters (a device type in a ProbeMatch) the
// prefix is resolved through the declarations in scope.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace onvif {

// "tds:GetDeviceInformation" -> "GetDeviceInformation"; a name without a prefix is its own.
std::string_view LocalName(std::string_view qualifiedName);

// The first child element of `parent` with this local name (empty node when none).
pugi::xml_node Child(pugi::xml_node parent, std::string_view localName);

// The first element below `root` (not `root` itself), depth first, with this local name.
pugi::xml_node Descendant(pugi::xml_node root, std::string_view localName);

// The namespace URI that `prefix` stands for where `context` is (its own declarations first,
// then its ancestors'); the empty prefix asks for the default namespace. Empty when undeclared.
std::string NamespaceUri(pugi::xml_node context, std::string_view prefix);

// The namespace URI of the element's own name.
std::string NamespaceOf(pugi::xml_node element);

// A name read from an element's text, such as a device type "dn:NetworkVideoTransmitter", with
// its prefix resolved where the text stands.
struct QualifiedName {
    std::string namespaceUri;
    std::string localName;

    bool operator==(const QualifiedName&) const = default;
};
QualifiedName ResolveQualifiedName(pugi::xml_node context, std::string_view name);

} // namespace onvif
