// HTTP Digest authentication (RFC 7616, and RFC 2617's form without qop) for the services that
// answer 401 with a Digest challenge: the password never leaves this PC, only a hash bound to
// the server's nonce, the method and the path. Basic is never answered here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct DigestChallenge {
    enum class Algorithm { Md5, Sha256 };
    Algorithm algorithm = Algorithm::Md5;
    // "-sess": the first hash also covers the nonce and the client's nonce.
    bool session = false;
    // qop=auth offered; without it the response is RFC 2069's, which only MD5 may use.
    bool qopAuth = false;
    bool userhash = false;
    std::string realm;
    std::string nonce;
    std::optional<std::string> opaque;
};

// Reads the values of every WWW-Authenticate field of an answer (each may hold several
// challenges) and picks the Digest challenge to answer: SHA-256 before MD5, qop=auth before
// none. Nothing when there is no Digest challenge this client can answer: an unknown algorithm,
// only qop=auth-int, no nonce, or a value holding control characters (which would end up in our
// own request's head).
std::optional<DigestChallenge> ChooseDigestChallenge(std::span<const std::string_view> values);

struct DigestCredentials {
    std::string_view user;
    std::string_view password;
};

struct DigestRequest {
    std::string_view method; // "POST"
    std::string_view uri;    // the request line's path
    std::string_view cnonce; // the client's nonce, fresh for a new challenge
    std::uint32_t nonceCount = 1;
};

// The "response" hash in lower-case hex.
std::string DigestResponse(const DigestChallenge& challenge, const DigestCredentials& credentials,
                           const DigestRequest& request);

// The whole value of the Authorization field: "Digest username=..., response=...".
std::string DigestAuthorization(const DigestChallenge& challenge,
                                const DigestCredentials& credentials, const DigestRequest& request);
