#include "DigestAuth.h"

#include "base/Crypto.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

bool SameText(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool IsTokenChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

struct Challenge {
    std::string scheme;
    std::vector<std::pair<std::string, std::string>> params;
    bool controlCharacters = false;

    std::optional<std::string_view> Param(std::string_view name) const
    {
        for (const auto& [key, value] : params) {
            if (SameText(key, name))
                return value;
        }
        return std::nullopt;
    }
};

// Splits a WWW-Authenticate value into challenges: a scheme, then either a token68 (Basic's and
// Bearer's, which nothing here reads) or name=value pairs separated by commas. A bare token
// where a pair could start begins the next challenge. Reading stops at anything that fits none.
class ChallengeReader {
public:
    explicit ChallengeReader(std::string_view text) : m_text(text) {}

    void ReadInto(std::vector<Challenge>& challenges)
    {
        for (;;) {
            SkipSeparators();
            Challenge challenge;
            challenge.scheme = Token();
            if (challenge.scheme.empty())
                return;
            SkipBlanks();
            const bool complete = SkipToken68() || ReadParams(challenge);
            challenges.push_back(std::move(challenge));
            if (!complete)
                return;
        }
    }

private:
    char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    void SkipBlanks()
    {
        while (Peek() == ' ' || Peek() == '\t')
            ++m_at;
    }
    void SkipSeparators()
    {
        while (Peek() == ' ' || Peek() == '\t' || Peek() == ',')
            ++m_at;
    }
    std::string Token()
    {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && IsTokenChar(m_text[m_at]))
            ++m_at;
        return std::string(m_text.substr(start, m_at - start));
    }
    // Passes over a token68 and is true when one stands here, ended by a comma or the text's end.
    bool SkipToken68()
    {
        const std::size_t mark = m_at;
        const auto isToken68 = [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) ||
                   std::string_view("-._~+/").find(c) != std::string_view::npos;
        };
        while (m_at < m_text.size() && isToken68(m_text[m_at]))
            ++m_at;
        const bool any = m_at != mark;
        while (Peek() == '=')
            ++m_at;
        SkipBlanks();
        if (any && (Peek() == ',' || Peek() == '\0'))
            return true;
        m_at = mark;
        return false;
    }
    // The pairs of one challenge; false when reading has to stop altogether.
    bool ReadParams(Challenge& challenge)
    {
        for (;;) {
            SkipSeparators();
            if (m_at == m_text.size())
                return true;
            const std::size_t mark = m_at;
            std::string name = Token();
            if (name.empty())
                return false;
            SkipBlanks();
            if (Peek() != '=') {
                m_at = mark;
                return true;
            }
            ++m_at;
            SkipBlanks();
            std::optional<std::string> value = Value(challenge.controlCharacters);
            if (!value)
                return false;
            challenge.params.emplace_back(std::move(name), std::move(*value));
        }
    }
    std::optional<std::string> Value(bool& controlCharacters)
    {
        if (Peek() != '"') {
            std::string token = Token();
            if (token.empty())
                return std::nullopt;
            return token;
        }
        ++m_at;
        std::string value;
        while (m_at < m_text.size()) {
            char c = m_text[m_at++];
            if (c == '"')
                return value;
            if (c == '\\' && m_at < m_text.size())
                c = m_text[m_at++];
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                controlCharacters = true;
            value += c;
        }
        return std::nullopt; // no closing quote
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

std::optional<DigestChallenge> Usable(const Challenge& challenge)
{
    if (!SameText(challenge.scheme, "Digest") || challenge.controlCharacters)
        return std::nullopt;
    DigestChallenge digest;
    const std::string_view algorithm = challenge.Param("algorithm").value_or("MD5");
    if (SameText(algorithm, "MD5") || SameText(algorithm, "MD5-sess")) {
        digest.algorithm = DigestChallenge::Algorithm::Md5;
    } else if (SameText(algorithm, "SHA-256") || SameText(algorithm, "SHA-256-sess")) {
        digest.algorithm = DigestChallenge::Algorithm::Sha256;
    } else {
        return std::nullopt;
    }
    digest.session =
        algorithm.size() > 5 && SameText(algorithm.substr(algorithm.size() - 5), "-sess");
    const auto nonce = challenge.Param("nonce");
    if (!nonce || nonce->empty())
        return std::nullopt;
    digest.nonce = std::string(*nonce);
    digest.realm = std::string(challenge.Param("realm").value_or(""));
    if (const auto opaque = challenge.Param("opaque"))
        digest.opaque = std::string(*opaque);
    if (const auto qop = challenge.Param("qop")) {
        // A list such as "auth,auth-int"; only auth is answered.
        std::string_view list = *qop;
        while (!list.empty() && !digest.qopAuth) {
            const auto comma = list.find(',');
            std::string_view item = list.substr(0, comma);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
                item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
                item.remove_suffix(1);
            digest.qopAuth = SameText(item, "auth");
            list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        }
        if (!digest.qopAuth)
            return std::nullopt;
    }
    // Without qop (RFC 2069) the client's nonce takes no part, so a session hash cannot be made.
    if (!digest.qopAuth && digest.session)
        return std::nullopt;
    digest.userhash = SameText(challenge.Param("userhash").value_or("false"), "true");
    return digest;
}

int Preference(const DigestChallenge& challenge)
{
    return (challenge.algorithm == DigestChallenge::Algorithm::Sha256 ? 2 : 0) +
           (challenge.qopAuth ? 1 : 0);
}

std::string Hash(DigestChallenge::Algorithm algorithm, std::string_view text)
{
    if (algorithm == DigestChallenge::Algorithm::Sha256)
        return base::HexLower(base::Sha256(base::BytesOf(text)));
    return base::HexLower(base::Md5(base::BytesOf(text)));
}

// A quoted-string with its quote and backslash escaped.
std::string Quoted(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

std::string NonceCountText(std::uint32_t count)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(count));
    return text;
}

std::string UserName(const DigestChallenge& challenge, std::string_view user)
{
    if (!challenge.userhash)
        return std::string(user);
    return Hash(challenge.algorithm, std::string(user) + ":" + challenge.realm);
}

} // namespace

std::optional<DigestChallenge> ChooseDigestChallenge(std::span<const std::string_view> values)
{
    std::vector<Challenge> challenges;
    for (const std::string_view value : values)
        ChallengeReader(value).ReadInto(challenges);
    std::optional<DigestChallenge> chosen;
    for (const Challenge& challenge : challenges) {
        std::optional<DigestChallenge> usable = Usable(challenge);
        if (usable && (!chosen || Preference(*usable) > Preference(*chosen)))
            chosen = std::move(usable);
    }
    return chosen;
}

std::string DigestResponse(const DigestChallenge& challenge, const DigestCredentials& credentials,
                           const DigestRequest& request)
{
    const auto algorithm = challenge.algorithm;
    std::string ha1 = Hash(algorithm, std::string(credentials.user) + ":" + challenge.realm + ":" +
                                          std::string(credentials.password));
    if (challenge.session)
        ha1 = Hash(algorithm, ha1 + ":" + challenge.nonce + ":" + std::string(request.cnonce));
    const std::string ha2 =
        Hash(algorithm, std::string(request.method) + ":" + std::string(request.uri));
    if (!challenge.qopAuth)
        return Hash(algorithm, ha1 + ":" + challenge.nonce + ":" + ha2);
    return Hash(algorithm, ha1 + ":" + challenge.nonce + ":" + NonceCountText(request.nonceCount) +
                               ":" + std::string(request.cnonce) + ":auth:" + ha2);
}

std::string DigestAuthorization(const DigestChallenge& challenge,
                                const DigestCredentials& credentials, const DigestRequest& request)
{
    std::string value = "Digest username=" + Quoted(UserName(challenge, credentials.user));
    value += ", realm=" + Quoted(challenge.realm);
    value += ", nonce=" + Quoted(challenge.nonce);
    value += ", uri=" + Quoted(request.uri);
    value += ", algorithm=";
    value += challenge.algorithm == DigestChallenge::Algorithm::Sha256 ? "SHA-256" : "MD5";
    if (challenge.session)
        value += "-sess";
    value += ", response=" + Quoted(DigestResponse(challenge, credentials, request));
    if (challenge.qopAuth) {
        value += ", qop=auth, nc=" + NonceCountText(request.nonceCount);
        value += ", cnonce=" + Quoted(request.cnonce);
    }
    if (challenge.opaque)
        value += ", opaque=" + Quoted(*challenge.opaque);
    if (challenge.userhash)
        value += ", userhash=true";
    return value;
}
