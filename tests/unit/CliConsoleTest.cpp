// The console's text on Linux, where the devices' 8-bit text is taken as UTF-8: what reaches
// the terminal, and the wide text the package-name rule compares.
#include "cli/Console.h"

#include <gtest/gtest.h>

namespace {

TEST(ConsoleText, DeviceTextKeepsUtf8AndMarksEveryOtherByte)
{
    const std::string r = "\xEF\xBF\xBD"; // U+FFFD
    const struct {
        std::string device;
        std::string shown;
    } cases[] = {
        {"Lobby camera", "Lobby camera"},
        {"Cam\xC3\xA9ra \xE5\x85\xA5\xE5\x8F\xA3", "Cam\xC3\xA9ra \xE5\x85\xA5\xE5\x8F\xA3"},
        {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},
        // Latin-1 é, a lone continuation byte, a sequence cut short, an overlong form, a
        // surrogate, and a lead byte beyond U+10FFFF: one replacement character each byte.
        {"Cam\xE9ra", "Cam" + r + "ra"},
        {"\x80", r},
        {"\xE5\x85", r + r},
        {"\xC0\xAF", r + r},
        {"\xED\xA0\x80", r + r + r},
        {"\xF5\x80\x80\x80", r + r + r + r},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::Utf8FromDevice(c.device), c.shown) << c.device;
}

TEST(ConsoleText, WideTextDecodesUtf8AndTakesOtherBytesAsLatin1)
{
    EXPECT_EQ(cli::WideFromDevice("HX_4.1"), L"HX_4.1");
    EXPECT_EQ(cli::WideFromDevice("Cam\xC3\xA9ra"), L"Cam\u00E9ra");
    EXPECT_EQ(cli::WideFromDevice("\xE5\x85\xA5"), L"\u5165");
    EXPECT_EQ(cli::WideFromDevice("Cam\xE9ra"), L"Cam\u00E9ra");
    EXPECT_EQ(cli::DeviceFromUtf8("Cam\xC3\xA9ra"), "Cam\xC3\xA9ra");
}

} // namespace
