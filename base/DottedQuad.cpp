#include "DottedQuad.h"

#include "LeadingInt.h"

#include <charconv>
#include <cstdio>

namespace {

template <typename Char> std::uint32_t ReadDottedQuad(std::basic_string_view<Char> text)
{
    using View = std::basic_string_view<Char>;
    std::uint32_t value = 0;
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        View piece;
        if (start <= text.size()) {
            const size_t dot = part < 3 ? text.find(Char('.'), start) : View::npos;
            piece = text.substr(start, dot == View::npos ? View::npos : dot - start);
            start = dot == View::npos ? text.size() + 1 : dot + 1;
        }
        value = (value << 8) | (static_cast<std::uint32_t>(LeadingInt(piece)) & 0xFFu);
    }
    return value;
}

} // namespace

std::uint32_t ParseDottedQuad(std::wstring_view text) { return ReadDottedQuad(text); }
std::uint32_t ParseDottedQuad(std::string_view text) { return ReadDottedQuad(text); }

std::optional<std::uint32_t> ParseIpv4Text(std::string_view text)
{
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t end = part < 3 ? text.find('.') : text.size();
        if (end == std::string_view::npos || end == 0 || end > 3)
            return std::nullopt;
        unsigned value = 0;
        const auto [stop, error] = std::from_chars(text.data(), text.data() + end, value);
        if (error != std::errc{} || stop != text.data() + end || value > 255)
            return std::nullopt;
        address = address << 8 | value;
        text.remove_prefix(part < 3 ? end + 1 : end);
    }
    return address;
}

std::string DottedText(std::uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", static_cast<int>(address >> 24),
                  static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                  static_cast<int>(address & 0xFF));
    return text;
}
