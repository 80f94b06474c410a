// Text between UTF-16 and 8-bit code pages on Windows: the devices' ANSI code page, which the
// window and the command line both speak to them, and UTF-8, which the console speaks. The one
// place where the conversion is made.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The values are the system's code page numbers.
enum class CodePage : unsigned {
    Ansi = 0,     // CP_ACP
    Utf8 = 65001, // CP_UTF8
};

// Characters the code page lacks become its default character.
std::string NarrowText(std::wstring_view text, CodePage codePage);
std::wstring WidenText(std::string_view text, CodePage codePage);

} // namespace base
