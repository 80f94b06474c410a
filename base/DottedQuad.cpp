#include "DottedQuad.h"

#include "LeadingInt.h"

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
