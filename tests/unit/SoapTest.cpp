// The SOAP side of the ONVIF client without a network: the UsernameToken's digest against a
// vector computed apart from this code, the envelope as a device parses it, and answers and
// faults read whatever prefixes the device chose.
#include "onvif/Soap.h"

#include "onvif/XmlNames.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(UsernameToken, DigestMatchesAVectorComputedElsewhere)
{
    // Python: base64.b64encode(hashlib.sha1(bytes(range(16)) + b"2026-12-13T05:00:00Z" +
    //                                       b"secret").digest())
    std::array<std::uint8_t, 16> nonce{};
    for (std::size_t i = 0; i < nonce.size(); ++i)
        nonce[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(onvif::PasswordDigest(nonce, "2026-12-13T05:00:00Z", "secret"),
              "/4rAjgh0vT389bP9SdXcYy+toxE=");
}

TEST(UsernameToken, CreatedFollowsTheDeviceClock)
{
    using namespace std::chrono;
    EXPECT_EQ(onvif::UtcText(sys_days(2024y / February / 29) + 23h + 59min + 58s + 900ms),
              "2024-02-29T23:59:58Z");
    const onvif::Credentials credentials{"admin", "secret"};
    const auto before = floor<seconds>(system_clock::now());
    const auto token = onvif::MakeUsernameToken(credentials, -2h);
    ASSERT_TRUE(token);
    const std::string expected = onvif::UtcText(before - 2h);
    // Within a second of the moment, two hours back.
    EXPECT_TRUE(token->created == expected || token->created == onvif::UtcText(before - 2h + 1s))
        << token->created << " " << expected;
    EXPECT_EQ(token->nonceBase64.size(), 24u);
    const auto other = onvif::MakeUsernameToken(credentials, 0s);
    ASSERT_TRUE(other);
    EXPECT_NE(token->nonceBase64, other->nonceBase64);
}

TEST(SoapEnvelope, CarriesTheTokenAndTheBodyAsADeviceReadsThem)
{
    pugi::xml_document body;
    pugi::xml_node call = body.append_child("tds:GetDeviceInformation");
    call.append_attribute("xmlns:tds") = "http://www.onvif.org/ver10/device/wsdl";
    const onvif::UsernameToken token{"ad<min>&", "digest==", "nonce==", "2026-01-01T00:00:00Z"};
    const std::string text = onvif::Envelope(body, &token);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_EQ(text.find("secret"), std::string::npos);

    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(text.c_str()));
    const pugi::xml_node envelope = parsed.document_element();
    EXPECT_EQ(onvif::NamespaceOf(envelope), onvif::kSoapEnvelopeNamespace);
    const pugi::xml_node usernameToken =
        onvif::Descendant(onvif::Child(envelope, "Header"), "UsernameToken");
    EXPECT_STREQ(onvif::Child(usernameToken, "Username").child_value(), "ad<min>&");
    EXPECT_STREQ(onvif::Child(usernameToken, "Password").child_value(), "digest==");
    EXPECT_NE(std::string(onvif::Child(usernameToken, "Password").attribute("Type").value())
                  .find("#PasswordDigest"),
              std::string::npos);
    EXPECT_STREQ(onvif::Child(usernameToken, "Nonce").child_value(), "nonce==");
    EXPECT_STREQ(onvif::Child(usernameToken, "Created").child_value(), "2026-01-01T00:00:00Z");
    EXPECT_EQ(onvif::NamespaceOf(onvif::Child(usernameToken, "Created")),
              "http://docs.oasis-open.org/wss/2004/01/"
              "oasis-200401-wss-wssecurity-utility-1.0.xsd");
    EXPECT_TRUE(onvif::Child(onvif::Child(envelope, "Body"), "GetDeviceInformation"));

    // Without a token there is no header at all.
    pugi::xml_document bare;
    ASSERT_TRUE(bare.load_string(onvif::Envelope(body, nullptr).c_str()));
    EXPECT_FALSE(onvif::Child(bare.document_element(), "Header"));
}

TEST(SoapAnswer, IsReadByLocalNamesAndFaultsAreToldApart)
{
    using Kind = onvif::SoapAnswer::Kind;
    struct Case {
        const char* name;
        const char* text;
        Kind kind;
        const char* responseOrReason; // the response's local name, or the fault's reason
        bool refusal;
    };
    const Case cases[] = {
        {"default namespace, no prefixes",
         R"(<Envelope xmlns="http://www.w3.org/2003/05/soap-envelope"><Body>)"
         R"(<GetDNSResponse xmlns="http://www.onvif.org/ver10/device/wsdl"/></Body></Envelope>)",
         Kind::Response, "GetDNSResponse", false},
        {"odd prefixes, a header and comments first",
         R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="urn:x"><SOAP-ENV:Header/>)"
         R"(<SOAP-ENV:Body><!-- hi --> <ns9:GetDNSResponse xmlns:ns9="urn:y"/></SOAP-ENV:Body>)"
         R"(</SOAP-ENV:Envelope>)",
         Kind::Response, "GetDNSResponse", false},
        {"ONVIF's refusal",
         R"(<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope" )"
         R"(xmlns:ter="http://www.onvif.org/ver10/error"><env:Body><env:Fault><env:Code>)"
         R"(<env:Value>env:Sender</env:Value><env:Subcode><env:Value>ter:NotAuthorized)"
         R"(</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang="en">)"
         R"(Sender not Authorized</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>)",
         Kind::Fault, "Sender not Authorized", true},
        {"WS-Security's refusal, nested subcodes",
         R"(<s:Envelope xmlns:s="x"><s:Body><s:Fault><s:Code><s:Value>s:Sender</s:Value>)"
         R"(<s:Subcode><s:Value>ter:InvalidArgVal</s:Value><s:Subcode><s:Value>)"
         R"(wsse:FailedAuthentication</s:Value></s:Subcode></s:Subcode></s:Code></s:Fault>)"
         R"(</s:Body></s:Envelope>)",
         Kind::Fault, "", true},
        {"another fault",
         R"(<s:Envelope xmlns:s="x"><s:Body><s:Fault><s:Code><s:Value>s:Receiver</s:Value>)"
         R"(<s:Subcode><s:Value>ter:ActionNotSupported</s:Value></s:Subcode></s:Code>)"
         R"(<s:Reason><s:Text>Optional Action Not Implemented</s:Text></s:Reason></s:Fault>)"
         R"(</s:Body></s:Envelope>)",
         Kind::Fault, "Optional Action Not Implemented", false},
        {"SOAP 1.1 fault",
         R"(<e:Envelope xmlns:e="y"><e:Body><e:Fault><faultcode>e:Client</faultcode>)"
         R"(<faultstring>Bad
request</faultstring></e:Fault></e:Body></e:Envelope>)",
         Kind::Fault, "Bad request", false},
        {"not XML", "<html><body>Not Found", Kind::NotSoap, "", false},
        {"XML but not an envelope", "<Body><X/></Body>", Kind::NotSoap, "", false},
        {"empty body", "<Envelope><Body>  </Body></Envelope>", Kind::NotSoap, "", false},
        {"no body", "<Envelope><Header/></Envelope>", Kind::NotSoap, "", false},
        {"an entity that is not defined",
         "<!DOCTYPE a [<!ENTITY b SYSTEM \"file:///etc/passwd\">]><Envelope><Body><R>&b;</R>"
         "</Body></Envelope>",
         Kind::Response, "R", false},
    };
    for (const Case& c : cases) {
        const onvif::SoapAnswer answer = onvif::ReadSoapAnswer(c.text);
        ASSERT_EQ(answer.kind, c.kind) << c.name;
        if (c.kind == Kind::Response) {
            EXPECT_EQ(onvif::LocalName(answer.response.name()), c.responseOrReason) << c.name;
            EXPECT_EQ(std::string(answer.response.child_value()).find("root:"), std::string::npos)
                << c.name;
        }
        if (c.kind == Kind::Fault) {
            EXPECT_EQ(answer.fault.reason, c.responseOrReason) << c.name;
            EXPECT_EQ(onvif::IsRefusal(answer.fault), c.refusal) << c.name;
        }
    }
}

TEST(DeviceText, KeepsATextShortAndOnOneLine)
{
    EXPECT_EQ(onvif::DeviceText("  Axis\r\nQ1615\t"), "Axis  Q1615");
    EXPECT_EQ(onvif::DeviceText(std::string(1000, 'a')).size(), onvif::kMaxDeviceTextBytes);
    // A character of two bytes that would be cut in half goes whole.
    const std::string umlauts = std::string(onvif::kMaxDeviceTextBytes - 1, 'a') + "\xC3\xA4z";
    EXPECT_EQ(onvif::DeviceText(umlauts), std::string(onvif::kMaxDeviceTextBytes - 1, 'a'));
}

} // namespace
