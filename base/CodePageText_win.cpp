#include "CodePageText.h"

#include <windows.h>

namespace base {

std::string NarrowText(std::wstring_view text, CodePage codePage)
{
    if (text.empty())
        return {};
    const UINT page = static_cast<UINT>(codePage);
    const int size = ::WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                          nullptr, nullptr);
    return result;
}

std::wstring WidenText(std::string_view text, CodePage codePage)
{
    if (text.empty())
        return {};
    const UINT page = static_cast<UINT>(codePage);
    const int size =
        ::MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

} // namespace base
