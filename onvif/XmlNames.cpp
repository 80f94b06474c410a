#include "XmlNames.h"

namespace onvif {
namespace {

std::string_view PrefixOf(std::string_view qualifiedName)
{
    const std::size_t colon = qualifiedName.find(':');
    return colon == std::string_view::npos ? std::string_view{} : qualifiedName.substr(0, colon);
}

} // namespace

std::string_view LocalName(std::string_view qualifiedName)
{
    const std::size_t colon = qualifiedName.find(':');
    return colon == std::string_view::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

pugi::xml_node Child(pugi::xml_node parent, std::string_view localName)
{
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && LocalName(child.name()) == localName)
            return child;
    }
    return {};
}

pugi::xml_node Descendant(pugi::xml_node root, std::string_view localName)
{
    // pugixml's own walk, not recursion: a message from the LAN may nest deeply.
    return root.find_node([localName](pugi::xml_node node) {
        return node.type() == pugi::node_element && LocalName(node.name()) == localName;
    });
}

std::string NamespaceUri(pugi::xml_node context, std::string_view prefix)
{
    const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    for (pugi::xml_node node = context; node; node = node.parent()) {
        if (node.type() != pugi::node_element)
            continue;
        if (const pugi::xml_attribute declared = node.attribute(attribute.c_str()))
            return declared.value();
    }
    return {};
}

std::string NamespaceOf(pugi::xml_node element)
{
    return NamespaceUri(element, PrefixOf(element.name()));
}

QualifiedName ResolveQualifiedName(pugi::xml_node context, std::string_view name)
{
    return {NamespaceUri(context, PrefixOf(name)), std::string(LocalName(name))};
}

} // namespace onvif
