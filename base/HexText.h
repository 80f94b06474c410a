// Hexadecimal digits and the MAC addresses written with them, read by one rule wherever the text
// comes from: a device's datagram or SOAP answer, or the command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

using MacAddress = std::array<std::uint8_t, 6>;

// The value of one hex digit of either case; -1 for any other character.
int HexDigit(char c);

// Six groups of two hex digits, each pair of groups joined by ':' or '-', nothing else around.
std::optional<MacAddress> ParseMacText(std::string_view text);
