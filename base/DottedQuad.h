// Dotted IPv4 texts as the list rows show them, turned into the 32-bit values the IP address
// controls hold (first octet in the most significant byte), and those values written back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Each part is read with LeadingInt and keeps only its low 8 bits (256 gives 0, 300 gives 44).
// A text with fewer than three dots gives 0 for the parts it lacks; empty text gives 0.
std::uint32_t ParseDottedQuad(std::wstring_view text);
std::uint32_t ParseDottedQuad(std::string_view text);

// The strict reading, for an address that is used to reach something: four decimal numbers of
// one to three digits, each at most 255, joined by dots and nothing else. Leading zeros are
// decimal ("010" is 10), as the address controls read them, never octal as inet_aton would.
std::optional<std::uint32_t> ParseIpv4Text(std::string_view text);

// "%d.%d.%d.%d", most significant byte first.
std::string DottedText(std::uint32_t address);
