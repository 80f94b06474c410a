// How tessarin-cli reads the devices it is given: what it takes, and what it refuses before
// anything is sent. Addresses are read as the socket layer reads them (SocketTest).
#include "cli/Commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(MacArgument, TakesColonsOrDashesInEitherCase)
{
    const MacAddress mac{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCF};
    const struct {
        const char* text;
        std::optional<MacAddress> mac;
    } cases[] = {
        {"00:11:22:aa:bb:cf", mac},
        {"00-11-22-AA-BB-CF", mac},
        {"00:11:22-Aa-bB:cf", mac},
        {"00:11:22:aa:bb", std::nullopt},
        {"00:11:22:aa:bb:cf:", std::nullopt},
        {"00:11:22:aa:bb:cg", std::nullopt},
        {"0:11:22:aa:bb:cf0", std::nullopt},
        {"00.11.22.aa.bb.cf", std::nullopt},
        {"00:11:22:aa:bb: f", std::nullopt},
        {"10.77.1.10", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::ParseMacArgument(c.text), c.mac) << c.text;
}

} // namespace
