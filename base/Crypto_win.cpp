#include "Crypto.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

namespace base {
namespace {

// One hash in one go through CNG: the algorithm provider is opened per call, which costs
// microseconds and keeps no state between threads.
template <std::size_t N>
std::array<std::uint8_t, N> Digest(LPCWSTR algorithmId, std::span<const std::uint8_t> bytes)
{
    std::array<std::uint8_t, N> digest{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, algorithmId, nullptr, 0)))
        throw std::runtime_error("CNG has no such hash");
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool done = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    // BCryptHashData takes at most 4 GiB at once.
    for (std::span<const std::uint8_t> rest = bytes; done && !rest.empty();) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(rest.size(), 1u << 30));
        done = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(rest.data()), piece, 0));
        rest = rest.subspan(piece);
    }
    done = done && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), N, 0));
    if (hash)
        BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!done)
        throw std::runtime_error("CNG could not compute a hash");
    return digest;
}

} // namespace

Sha1Digest Sha1(std::span<const std::uint8_t> bytes)
{
    return Digest<20>(BCRYPT_SHA1_ALGORITHM, bytes);
}

Sha256Digest Sha256(std::span<const std::uint8_t> bytes)
{
    return Digest<32>(BCRYPT_SHA256_ALGORITHM, bytes);
}

Md5Digest Md5(std::span<const std::uint8_t> bytes)
{
    return Digest<16>(BCRYPT_MD5_ALGORITHM, bytes);
}

bool RandomBytes(std::span<std::uint8_t> out)
{
    for (std::span<std::uint8_t> rest = out; !rest.empty();) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(rest.size(), 1u << 30));
        if (!BCRYPT_SUCCESS(
                BCryptGenRandom(nullptr, rest.data(), piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        rest = rest.subspan(piece);
    }
    return true;
}

} // namespace base
