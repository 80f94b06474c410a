// HTTP Digest against the examples of RFC 7616 (3.9.1) and RFC 2617 (3.5), and the choice of a
// challenge among what servers send.
#include "http/DigestAuth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// RFC 7616 3.9.1: the server offers SHA-256 and MD5, one challenge per field.
constexpr std::string_view kRfc7616Sha256 =
    "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
    "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
    "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
constexpr std::string_view kRfc7616Md5 =
    "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
    "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
    "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
constexpr DigestCredentials kMufasa{"Mufasa", "Circle of Life"};
constexpr DigestRequest kRfc7616Request{"GET", "/dir/index.html",
                                        "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 1};

std::optional<DigestChallenge> Choose(std::vector<std::string_view> values)
{
    return ChooseDigestChallenge(values);
}

TEST(DigestAuth, AnswersRfc7616WithSha256WhenOffered)
{
    for (const auto& values : {std::vector<std::string_view>{kRfc7616Md5, kRfc7616Sha256},
                               std::vector<std::string_view>{kRfc7616Sha256, kRfc7616Md5}}) {
        const auto challenge = Choose(values);
        ASSERT_TRUE(challenge);
        EXPECT_EQ(challenge->algorithm, DigestChallenge::Algorithm::Sha256);
        EXPECT_EQ(DigestAuthorization(*challenge, kMufasa, kRfc7616Request),
                  "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
                  "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                  "uri=\"/dir/index.html\", algorithm=SHA-256, "
                  "response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\", "
                  "qop=auth, nc=00000001, cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
                  "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
    }
}

TEST(DigestAuth, MatchesTheRfcExamplesWithMd5)
{
    const auto md5 = Choose({kRfc7616Md5});
    ASSERT_TRUE(md5);
    EXPECT_EQ(DigestResponse(*md5, kMufasa, kRfc7616Request), "8ca523f5e9506fed4657c9700eebdbec");

    // RFC 2617 3.5; the same challenge without qop is answered the RFC 2069 way, whose value was
    // computed apart from this code (Python's hashlib: md5(HA1:nonce:HA2)).
    const std::string rfc2617 = "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
    const DigestCredentials credentials{"Mufasa", "Circle Of Life"};
    const DigestRequest request{"GET", "/dir/index.html", "0a4f113b", 1};
    const auto withQop = Choose({rfc2617});
    ASSERT_TRUE(withQop);
    EXPECT_EQ(DigestResponse(*withQop, credentials, request), "6629fae49393a05397450978507c4ef1");

    const auto withoutQop = Choose({"Digest realm=\"testrealm@host.com\", "
                                    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\""});
    ASSERT_TRUE(withoutQop);
    EXPECT_FALSE(withoutQop->qopAuth);
    EXPECT_EQ(DigestResponse(*withoutQop, credentials, request),
              "670fd8c2df070c60b045671b8b24ff02");
    const std::string header = DigestAuthorization(*withoutQop, credentials, request);
    EXPECT_EQ(header.find("qop"), std::string::npos);
    EXPECT_EQ(header.find("cnonce"), std::string::npos);
}

TEST(DigestAuth, ChoosesOnlyChallengesItCanAnswer)
{
    struct Case {
        std::vector<std::string_view> values;
        bool chosen;
        const char* nonce; // of the chosen challenge
    };
    const Case cases[] = {
        {{"Basic realm=\"cam\""}, false, ""},
        {{}, false, ""},
        // Several challenges in one field, a token68 first.
        {{"Basic YWxhZGRpbjpvcGVuc2VzYW1l==, Digest realm=\"cam\", nonce=\"n1\""}, true, "n1"},
        {{"Basic realm=\"cam\", Digest realm=\"cam\", nonce=n2, qop=auth"}, true, "n2"},
        {{"Digest realm=\"a\", nonce=\"md5\", qop=auth, Digest realm=\"a\", nonce=\"sha\", "
          "algorithm=SHA-256, qop=auth"},
         true,
         "sha"},
        // qop=auth is preferred within one algorithm.
        {{"Digest realm=\"a\", nonce=\"plain\"", "Digest realm=\"a\", nonce=\"auth\", qop=auth"},
         true,
         "auth"},
        {{"Digest realm=\"a\", nonce=\"n\", algorithm=SHA-512-256"}, false, ""},
        {{"Digest realm=\"a\", nonce=\"n\", qop=\"auth-int\""}, false, ""},
        {{"Digest realm=\"a\", qop=auth"}, false, ""},
        {{"Digest realm=\"a\", nonce=\"n\", algorithm=MD5-sess"}, false, ""},
        {{"Digest realm=\"a\rInjected: yes\", nonce=\"n\""}, false, ""},
        {{"Digest realm=\"a\", nonce=\"unterminated"}, false, ""},
        {{"Digest realm=\"a\\\"b\", nonce=\"n\\\\3\""}, true, "n\\3"},
    };
    for (const Case& c : cases) {
        const auto challenge = Choose(c.values);
        ASSERT_EQ(challenge.has_value(), c.chosen) << (c.values.empty() ? "" : c.values[0]);
        if (challenge) {
            EXPECT_EQ(challenge->nonce, c.nonce) << c.values[0];
        }
    }
}

TEST(DigestAuth, QuotesWhatTheServerAndTheUserGave)
{
    const auto challenge = Choose({"Digest realm=\"a\\\"b\", nonce=\"n\", qop=auth, "
                                   "algorithm=SHA-256-sess, userhash=true"});
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->realm, "a\"b");
    EXPECT_TRUE(challenge->session);
    EXPECT_TRUE(challenge->userhash);
    const DigestCredentials credentials{"ad\"min", "pw"};
    const std::string header =
        DigestAuthorization(*challenge, credentials, {"POST", "/onvif/device_service", "c", 2});
    EXPECT_NE(header.find("realm=\"a\\\"b\""), std::string::npos) << header;
    EXPECT_NE(header.find("algorithm=SHA-256-sess"), std::string::npos) << header;
    EXPECT_NE(header.find("nc=00000002"), std::string::npos) << header;
    // The user name goes hashed with the realm, not as typed.
    EXPECT_EQ(header.find("ad\\\"min"), std::string::npos) << header;
    EXPECT_NE(header.find("userhash=true"), std::string::npos) << header;
}

} // namespace
