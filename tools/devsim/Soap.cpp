#include "Soap.h"

#include <sstream>

namespace devsim::soap {

namespace {

constexpr std::string_view kSpace = " \t\r\n";

std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

} // namespace

std::string_view LocalName(std::string_view qualified)
{
    const auto colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

pugi::xml_node Child(pugi::xml_node parent, std::string_view localName)
{
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && LocalName(child.name()) == localName)
            return child;
    return {};
}

pugi::xml_node Path(pugi::xml_node node, std::initializer_list<std::string_view> localNames)
{
    for (const std::string_view name : localNames)
        node = Child(node, name);
    return node;
}

std::string Text(pugi::xml_node node)
{
    return std::string(Trim(node.child_value()));
}

std::optional<std::string> NamespaceOf(pugi::xml_node node, std::string_view prefix)
{
    const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    for (; node; node = node.parent())
        if (const pugi::xml_attribute declaration = node.attribute(attribute.c_str()))
            return std::string(declaration.value());
    return std::nullopt;
}

std::optional<std::vector<QName>> ReadQNames(pugi::xml_node node)
{
    std::vector<QName> names;
    std::istringstream words(node.child_value());
    for (std::string word; words >> word;) {
        const auto colon = word.find(':');
        const std::string prefix = colon == std::string::npos ? "" : word.substr(0, colon);
        const std::optional<std::string> ns = NamespaceOf(node, prefix);
        if (!ns)
            return std::nullopt;
        names.push_back({*ns, std::string(LocalName(word))});
    }
    return names;
}

void ParseEnvelope(std::string_view text, Envelope& envelope)
{
    envelope.header = {};
    envelope.body = {};
    if (!envelope.document.load_buffer(text.data(), text.size(), pugi::parse_default))
        return;
    const pugi::xml_node root = envelope.document.document_element();
    if (LocalName(root.name()) != "Envelope")
        return;
    envelope.header = Child(root, "Header");
    envelope.body = Child(root, "Body");
}

pugi::xml_node NewEnvelope(pugi::xml_document& document, pugi::xml_node* header)
{
    document.reset();
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = document.append_child("SOAP-ENV:Envelope");
    root.append_attribute("xmlns:SOAP-ENV") = kEnvelopeNs;
    root.append_attribute("xmlns:wsa") = kAddressingNs;
    root.append_attribute("xmlns:d") = kDiscoveryNs;
    root.append_attribute("xmlns:dn") = kNetworkNs;
    root.append_attribute("xmlns:tds") = kDeviceNs;
    root.append_attribute("xmlns:trt") = kMediaNs;
    root.append_attribute("xmlns:tt") = kSchemaNs;
    root.append_attribute("xmlns:ter") = kErrorNs;
    pugi::xml_node head = root.append_child("SOAP-ENV:Header");
    if (header != nullptr)
        *header = head;
    return root.append_child("SOAP-ENV:Body");
}

std::string Serialize(const pugi::xml_document& document)
{
    std::ostringstream text;
    document.save(text, "", pugi::format_raw);
    return text.str();
}

std::string Fault(std::string_view code, std::string_view subcode, std::string_view reason)
{
    pugi::xml_document document;
    pugi::xml_node fault = NewEnvelope(document).append_child("SOAP-ENV:Fault");
    pugi::xml_node codeNode = fault.append_child("SOAP-ENV:Code");
    AddText(codeNode, "SOAP-ENV:Value", code);
    AddText(codeNode.append_child("SOAP-ENV:Subcode"), "SOAP-ENV:Value", subcode);
    pugi::xml_node text = fault.append_child("SOAP-ENV:Reason").append_child("SOAP-ENV:Text");
    text.append_attribute("xml:lang") = "en";
    text.text().set(std::string(reason).c_str());
    return Serialize(document);
}

pugi::xml_node AddText(pugi::xml_node parent, const char* name, std::string_view text)
{
    pugi::xml_node node = parent.append_child(name);
    node.text().set(std::string(text).c_str());
    return node;
}

} // namespace devsim::soap
