// The host's own IPv4 addresses, as discovery makes its endpoints from them.
#include "net/LocalAddresses.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(LocalIpv4Addresses, IncludeTheLoopbackAddressOfTheInterfaceThatIsUp)
{
    const std::vector<std::uint32_t> addresses = net::LocalIpv4Addresses();
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), 0x7F000001u), addresses.end());
}

} // namespace
