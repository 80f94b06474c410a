#include "Text.h"

#include "base/CodePageText.h"

namespace fw {

std::string ToAnsi(std::wstring_view text)
{
    return base::NarrowText(text, base::CodePage::Ansi);
}

std::wstring FromAnsi(std::string_view text)
{
    return base::WidenText(text, base::CodePage::Ansi);
}

} // namespace fw
