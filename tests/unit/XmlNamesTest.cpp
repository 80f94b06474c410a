#include "onvif/XmlNames.h"

#include <gtest/gtest.h>

namespace {

pugi::xml_document Parse(const char* text)
{
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(text));
    return document;
}

TEST(XmlNames, FindsElementsWhateverTheirPrefix)
{
    const pugi::xml_document document = Parse(R"(
        <s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope">
          <s:Body><ns7:GetDeviceInformationResponse xmlns:ns7="http://www.onvif.org/ver10/device/wsdl">
            <ns7:Model>Q1615</ns7:Model><Serial>42</Serial>
          </ns7:GetDeviceInformationResponse></s:Body></s:Envelope>)");
    const pugi::xml_node body = onvif::Child(document.document_element(), "Body");
    ASSERT_TRUE(body);
    const pugi::xml_node answer = onvif::Child(body, "GetDeviceInformationResponse");
    EXPECT_STREQ(onvif::Child(answer, "Model").text().get(), "Q1615");
    EXPECT_STREQ(onvif::Child(answer, "Serial").text().get(), "42");
    EXPECT_STREQ(onvif::Descendant(document.document_element(), "Serial").text().get(), "42");
    EXPECT_FALSE(onvif::Child(body, "Model"));
    EXPECT_EQ(onvif::NamespaceOf(answer), "http://www.onvif.org/ver10/device/wsdl");
}

TEST(XmlNames, ResolvesANamesPrefixWhereItsTextStands)
{
    // The same prefix means different things in two places: the nearest declaration counts, and
    // a Windows computer's wsdp:Device is not an ONVIF tds:Device.
    const pugi::xml_document document = Parse(R"(
        <e xmlns:d="http://www.onvif.org/ver10/device/wsdl" xmlns="urn:default">
          <Types>d:Device</Types>
          <inner xmlns:d="http://schemas.xmlsoap.org/ws/2006/02/devprof"><Types>d:Device</Types></inner>
          <Types>Plain</Types>
          <Types>x:Unknown</Types>
        </e>)");
    const pugi::xml_node outer = onvif::Child(document.document_element(), "Types");
    const pugi::xml_node inner =
        onvif::Child(onvif::Child(document.document_element(), "inner"), "Types");
    EXPECT_EQ(onvif::ResolveQualifiedName(outer, outer.text().get()),
              (onvif::QualifiedName{"http://www.onvif.org/ver10/device/wsdl", "Device"}));
    EXPECT_EQ(onvif::ResolveQualifiedName(inner, inner.text().get()),
              (onvif::QualifiedName{"http://schemas.xmlsoap.org/ws/2006/02/devprof", "Device"}));
    EXPECT_EQ(onvif::ResolveQualifiedName(outer, "Plain"),
              (onvif::QualifiedName{"urn:default", "Plain"}));
    EXPECT_EQ(onvif::ResolveQualifiedName(outer, "x:Unknown"),
              (onvif::QualifiedName{"", "Unknown"}));
}

} // namespace
