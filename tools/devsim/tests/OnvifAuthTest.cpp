#include "OnvifAuth.h"

#include "Digests.h"
#include "Soap.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

namespace devsim {
namespace {

using namespace std::chrono_literals;

std::string Base64(std::string_view bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    text.resize(std::size_t(length));
    return text;
}

// A SOAP header with a UsernameToken as a client writes it.
std::string Header(std::string_view user, std::string_view password, std::string_view created,
                   std::string_view type = "PasswordDigest",
                   std::string_view nonce = "nonce-16-bytes!!")
{
    const std::string value =
        type == "PasswordDigest"
            ? Base64(Digest(DigestAlgorithm::Sha1,
                            std::string(nonce) + std::string(created) + std::string(password)))
            : std::string(password);
    return R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Header>)"
           R"(<Security xmlns="http://docs.oasis-open.org/wss/2004/01/)"
           R"(oasis-200401-wss-wssecurity-secext-1.0.xsd">)"
           "<UsernameToken><Username>" +
           std::string(user) +
           "</Username><Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-username-token-profile-1.0#" +
           std::string(type) + "\">" + value + "</Password><Nonce>" + Base64(nonce) +
           "</Nonce><wsu:Created xmlns:wsu=\"x\">" + std::string(created) +
           "</wsu:Created></UsernameToken></Security></s:Header><s:Body/></s:Envelope>";
}

TEST(OnvifAuth, UsernameTokenDigestWithinFiveMinutesOfTheDevicesClock)
{
    DeviceSettings settings;
    settings.password = "peer-pass";
    const SystemTime device = *ParseDateTime("2026-12-13T08:00:00Z");
    struct Case {
        std::string header;
        bool passed;
        const char* reason; // a part of it
    };
    const Case cases[] = {
        {Header("admin", "peer-pass", "2026-12-13T08:00:00Z"), true, ""},
        {Header("admin", "peer-pass", "2026-12-13T08:04:59.500Z"), true, ""},
        {Header("admin", "peer-pass", "2026-12-13T07:55:00Z"), true, ""},
        {Header("admin", "peer-pass", "2026-12-13T10:00:00+02:00"), true, ""},
        {Header("admin", "peer-pass", "2026-12-13T08:05:01Z"), false, "more than 5 min"},
        // A PC two hours behind a device that did not correct its Created.
        {Header("admin", "peer-pass", "2026-12-13T06:00:00Z"), false, "more than 5 min"},
        {Header("admin", "wrong", "2026-12-13T08:00:00Z"), false, "wrong user or password"},
        {Header("root", "peer-pass", "2026-12-13T08:00:00Z"), false, "wrong user or password"},
        {Header("admin", "peer-pass", "2026-12-13T08:00:00Z", "PasswordText"), false,
         "plain-text password refused"},
        {Header("admin", "peer-pass", "13/12/2026 08:00"), false, "malformed"},
    };
    for (const Case& c : cases) {
        soap::Envelope envelope;
        soap::ParseEnvelope(c.header, envelope);
        const OnvifCredentials result = CheckUsernameToken(envelope.header, settings, device);
        EXPECT_EQ(result.scheme, "ws-security");
        EXPECT_EQ(result.passed, c.passed) << c.header;
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    }

    soap::Envelope bare;
    soap::ParseEnvelope(R"(<e:Envelope xmlns:e="x"><e:Body/></e:Envelope>)", bare);
    const OnvifCredentials none = CheckUsernameToken(bare.header, settings, device);
    EXPECT_EQ(none.scheme, "none");
    EXPECT_FALSE(none.passed);
}

// What an RFC 7616 client answers to the device's challenge.
std::string DigestAnswer(DigestAlgorithm algorithm, const char* name, std::string_view password,
                         std::string_view uri = "/onvif/device_service")
{
    const std::string ha1 = DigestHex(algorithm, "admin:devsim:" + std::string(password));
    const std::string ha2 = DigestHex(algorithm, "POST:" + std::string(uri));
    const std::string response = DigestHex(algorithm, ha1 + ":abc:00000001:xyz:auth:" + ha2);
    return std::string("Digest username=\"admin\", realm=\"devsim\", nonce=\"abc\", uri=\"") +
           std::string(uri) + "\", algorithm=" + name +
           ", qop=auth, nc=00000001, cnonce=\"xyz\", response=\"" + response + "\"";
}

TEST(OnvifAuth, HttpDigestWithMd5OrSha256)
{
    DeviceSettings settings;
    settings.password = "peer-pass";
    struct Case {
        std::string header;
        bool passed;
    };
    const Case cases[] = {
        {DigestAnswer(DigestAlgorithm::Md5, "MD5", "peer-pass"), true},
        {DigestAnswer(DigestAlgorithm::Sha256, "SHA-256", "peer-pass"), true},
        {DigestAnswer(DigestAlgorithm::Sha256, "SHA-256", "wrong"), false},
        {DigestAnswer(DigestAlgorithm::Md5, "SHA-256", "peer-pass"), false},
        {DigestAnswer(DigestAlgorithm::Md5, "MD5", "peer-pass", "/elsewhere"), false},
        {DigestAnswer(DigestAlgorithm::Sha1, "SHA-1", "peer-pass"), false},
    };
    for (const Case& c : cases) {
        const OnvifCredentials result =
            CheckHttpAuthorization(c.header, "POST", "/onvif/device_service", settings);
        EXPECT_EQ(result.scheme, "http-digest");
        EXPECT_EQ(result.passed, c.passed) << c.header;
        EXPECT_EQ(result.user, "admin");
    }
    EXPECT_EQ(CheckHttpAuthorization("Basic YWRtaW46cGVlci1wYXNz", "POST", "/onvif/device_service",
                                     settings)
                  .scheme,
              "http-other");

    const std::string challenges = DigestChallenges();
    EXPECT_NE(challenges.find("algorithm=SHA-256"), std::string::npos);
    EXPECT_NE(challenges.find("algorithm=MD5"), std::string::npos);
    EXPECT_NE(challenges.find("qop=\"auth\""), std::string::npos);
}

TEST(OnvifAuth, DateTimesReadAndWritten)
{
    EXPECT_EQ(FormatDateTime(*ParseDateTime("2026-02-28T23:59:59.999Z")), "2026-02-28T23:59:59Z");
    EXPECT_EQ(FormatDateTime(*ParseDateTime("2026-03-01T01:30:00+02:30")), "2026-02-28T23:00:00Z");
    EXPECT_EQ(FormatDateTime(*ParseDateTime("2026-03-01T01:30:00")), "2026-03-01T01:30:00Z");
    for (const char* bad : {"2026-02-30T00:00:00Z", "2026-03-01T24:00:00Z", "2026-03-01",
                            "2026-03-01T01:30:00.Z", "2026-03-01T01:30:00Zjunk"})
        EXPECT_FALSE(ParseDateTime(bad)) << bad;
}

} // namespace
} // namespace devsim
