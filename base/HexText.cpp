#include "HexText.h"

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<MacAddress> ParseMacText(std::string_view text)
{
    if (text.size() != 17)
        return std::nullopt;
    MacAddress mac{};
    for (std::size_t group = 0; group < mac.size(); ++group) {
        const std::size_t at = group * 3;
        if (group > 0 && text[at - 1] != ':' && text[at - 1] != '-')
            return std::nullopt;
        const int high = HexDigit(text[at]);
        const int low = HexDigit(text[at + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        mac[group] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}
