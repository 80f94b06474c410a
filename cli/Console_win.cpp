// The console on Windows: UTF-16 arguments, the devices' text in the ANSI code page, UTF-8 out,
// the console's own input for the hidden password, ShellExecuteW for the browser.
#include "Console.h"

#include "base/CodePageText.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace cli {

using base::CodePage;

namespace {

bool IsConsole(DWORD standardHandle)
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(standardHandle), &mode) != FALSE;
}

// A line typed into the console, read as UTF-16 so that any character arrives whole.
std::optional<std::string> ReadConsoleLine(HANDLE input)
{
    std::wstring line;
    for (;;) {
        wchar_t character = 0;
        DWORD read = 0;
        if (!::ReadConsoleW(input, &character, 1, &read, nullptr) || read == 0)
            return line.empty() ? std::nullopt
                                : std::optional(base::NarrowText(line, CodePage::Utf8));
        if (character == L'\n')
            break;
        if (character != L'\r')
            line += character;
    }
    return base::NarrowText(line, CodePage::Utf8);
}

} // namespace

std::vector<std::string> Utf8Arguments(int argc, const void* argv)
{
    const auto* arguments = static_cast<const wchar_t* const*>(argv);
    std::vector<std::string> utf8;
    for (int i = 1; i < argc; ++i)
        utf8.push_back(base::NarrowText(arguments[i], CodePage::Utf8));
    return utf8;
}

ConsoleSetup::ConsoleSetup()
{
    // The program writes its own line ends; text mode would add a CR to each of them, and to
    // the CRLF that CSV lines end with.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    m_savedOutputCodePage = ::GetConsoleOutputCP();
    if (m_savedOutputCodePage != 0)
        ::SetConsoleOutputCP(CP_UTF8);
    // The live progress bars move the cursor with escape sequences.
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(output, &mode)) {
        m_savedOutputMode = mode;
        m_restoreMode = true;
        ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

ConsoleSetup::~ConsoleSetup()
{
    std::cout.flush();
    if (m_restoreMode)
        ::SetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), m_savedOutputMode);
    if (m_savedOutputCodePage != 0)
        ::SetConsoleOutputCP(m_savedOutputCodePage);
}

std::string Utf8FromDevice(std::string_view text)
{
    return base::NarrowText(base::WidenText(text, CodePage::Ansi), CodePage::Utf8);
}

std::string DeviceFromUtf8(std::string_view text)
{
    return base::NarrowText(base::WidenText(text, CodePage::Utf8), CodePage::Ansi);
}

std::wstring WideFromDevice(std::string_view text)
{
    return base::WidenText(text, CodePage::Ansi);
}

std::filesystem::path PathFromUtf8(std::string_view text)
{
    return std::filesystem::path(base::WidenText(text, CodePage::Utf8));
}

std::optional<std::string> EnvironmentText(const char* name)
{
    // The narrow environment is in the ANSI code page; the wide one has every character.
    const wchar_t* value = ::_wgetenv(base::WidenText(name, CodePage::Utf8).c_str());
    if (value == nullptr)
        return std::nullopt;
    return base::NarrowText(value, CodePage::Utf8);
}

bool InputIsTerminal()
{
    return IsConsole(STD_INPUT_HANDLE);
}

bool OutputIsTerminal()
{
    return IsConsole(STD_OUTPUT_HANDLE);
}

std::optional<std::string> AskTerminal(std::string_view prompt, bool echo)
{
    std::cerr << prompt << std::flush;
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (!::GetConsoleMode(input, &saved)) {
        std::string line;
        if (!std::getline(std::cin, line))
            return std::nullopt;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    if (!echo)
        ::SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::optional<std::string> line = ReadConsoleLine(input);
    ::SetConsoleMode(input, saved);
    if (!echo)
        std::cerr << kLineEnd;
    return line;
}

bool OpenInBrowser(const std::string& url)
{
    const std::wstring wide = base::WidenText(url, CodePage::Utf8);
    // Values above 32 mean success; the handle is not one to close.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, nullptr, wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

} // namespace cli
