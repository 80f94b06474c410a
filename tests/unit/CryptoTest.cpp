// The system's hashes and random source, through base/Crypto.h. Built into the native tests
// (libcrypto) and the Windows tests (CNG), so both implementations meet the same vectors.
#include "base/Crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct HashCase {
    std::string input;
    const char* md5;
    const char* sha1;
    const char* sha256;
};

// FIPS 180's and RFC 1321's examples; a million 'a's goes past every internal block boundary.
const HashCase kHashCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
     "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Crypto, HashesMatchThePublishedVectors)
{
    for (const HashCase& c : kHashCases) {
        SCOPED_TRACE(c.input.substr(0, 8));
        EXPECT_EQ(base::HexLower(base::Md5(base::BytesOf(c.input))), c.md5);
        EXPECT_EQ(base::HexLower(base::Sha1(base::BytesOf(c.input))), c.sha1);
        EXPECT_EQ(base::HexLower(base::Sha256(base::BytesOf(c.input))), c.sha256);
    }
}

TEST(Crypto, RandomBytesFillTheBufferAndDifferEachTime)
{
    std::vector<std::uint8_t> first(32, 0), second(32, 0);
    ASSERT_TRUE(base::RandomBytes(first));
    ASSERT_TRUE(base::RandomBytes(second));
    EXPECT_NE(first, second);
    // 32 zero bytes from a working source: one chance in 2^256.
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](std::uint8_t b) { return b != 0; }));
    EXPECT_TRUE(base::RandomBytes({}));
}

} // namespace
