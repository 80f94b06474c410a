#include "Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace base {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> Digest(const EVP_MD* algorithm, std::span<const std::uint8_t> bytes)
{
    std::array<std::uint8_t, N> digest{};
    unsigned int length = 0;
    // One call hashes in one go; it fails only when libcrypto cannot allocate its context.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, algorithm, nullptr) != 1 ||
        length != N)
        throw std::runtime_error("libcrypto could not compute a hash");
    return digest;
}

} // namespace

Sha1Digest Sha1(std::span<const std::uint8_t> bytes)
{
    return Digest<20>(EVP_sha1(), bytes);
}

Sha256Digest Sha256(std::span<const std::uint8_t> bytes)
{
    return Digest<32>(EVP_sha256(), bytes);
}

Md5Digest Md5(std::span<const std::uint8_t> bytes)
{
    return Digest<16>(EVP_md5(), bytes);
}

bool RandomBytes(std::span<std::uint8_t> out)
{
    if (out.size() > INT_MAX)
        return false;
    return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

} // namespace base
