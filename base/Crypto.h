// Hashes and random bytes from the system's own implementations: CNG (bcrypt.dll) on Windows,
// OpenSSL's libcrypto elsewhere. The ONVIF logins need SHA-1 (WS-Security's password digest),
// MD5 and SHA-256 (HTTP Digest) and unpredictable nonces.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;
using Md5Digest = std::array<std::uint8_t, 16>;

Sha1Digest Sha1(std::span<const std::uint8_t> bytes);
Sha256Digest Sha256(std::span<const std::uint8_t> bytes);
Md5Digest Md5(std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> BytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Fills `out` from the system's cryptographic random source. False when that source failed:
// there is no weaker fallback, the caller gives up on what needed the bytes.
[[nodiscard]] bool RandomBytes(std::span<std::uint8_t> out);

// Lower-case hexadecimal, two digits a byte, as HTTP Digest writes its hashes.
std::string HexLower(std::span<const std::uint8_t> bytes);

} // namespace base
