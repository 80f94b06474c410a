#include "RowFilter.h"

#include <algorithm>

namespace {

// Lower case of the letters whose case pairs sit at a fixed distance: ASCII, Latin-1 (the
// multiplication sign between them is no letter) and the basic Cyrillic alphabet. Other
// characters, CJK included, have no case and compare as they are.
wchar_t Folded(wchar_t c)
{
    if ((c >= L'A' && c <= L'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<wchar_t>(c + 0x20);
    if (c >= 0x410 && c <= 0x42F)
        return static_cast<wchar_t>(c + 0x20);
    if (c >= 0x400 && c <= 0x40F)
        return static_cast<wchar_t>(c + 0x50);
    return c;
}

bool ContainsFolded(std::wstring_view text, std::wstring_view filter)
{
    const auto found = std::search(text.begin(), text.end(), filter.begin(), filter.end(),
                                   [](wchar_t a, wchar_t b) { return Folded(a) == Folded(b); });
    return found != text.end() || filter.empty();
}

} // namespace

bool RowMatchesFilter(std::span<const std::wstring> texts, std::wstring_view filter)
{
    if (filter.empty())
        return true;
    return std::any_of(texts.begin(), texts.end(),
                       [filter](const std::wstring& text) { return ContainsFolded(text, filter); });
}
