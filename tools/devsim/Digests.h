// The hashes and random bytes ONVIF's authentication needs, from OpenSSL's libcrypto: SHA-1 for
// the WS-Security password digest, MD5 and SHA-256 for HTTP Digest, random bytes for nonces and
// message ids.
#pragma once

#include <string>
#include <string_view>

namespace devsim {

enum class DigestAlgorithm { Md5, Sha1, Sha256 };

// The raw digest bytes.
std::string Digest(DigestAlgorithm algorithm, std::string_view bytes);
// Lower-case hex of the digest.
std::string DigestHex(DigestAlgorithm algorithm, std::string_view bytes);

// From the system's random source; throws std::runtime_error when it has none.
std::string RandomBytes(std::size_t count);

// "urn:uuid:" and a random (version 4) UUID.
std::string RandomUrnUuid();

} // namespace devsim
