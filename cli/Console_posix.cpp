// The console on Linux: UTF-8 throughout, termios for the hidden password, xdg-open for the
// browser.
#include "Console.h"

#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>

extern char** environ;

namespace cli {

namespace {

// The length of the UTF-8 sequence at the start of `text`, or 0 when none starts there: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const auto continuation = [&](std::size_t i) {
        return i < text.size() && (byte(i) & 0xC0u) == 0x80u;
    };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80u)
        return 1;
    if (lead >= 0xC2u && lead <= 0xDFu)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0u && lead <= 0xEFu) {
        if (!continuation(1) || !continuation(2))
            return 0;
        const std::uint8_t second = byte(1);
        if ((lead == 0xE0u && second < 0xA0u) || (lead == 0xEDu && second >= 0xA0u))
            return 0;
        return 3;
    }
    if (lead >= 0xF0u && lead <= 0xF4u) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        const std::uint8_t second = byte(1);
        if ((lead == 0xF0u && second < 0x90u) || (lead == 0xF4u && second >= 0x90u))
            return 0;
        return 4;
    }
    return 0;
}

} // namespace

std::vector<std::string> Utf8Arguments(int argc, const void* argv)
{
    const auto* arguments = static_cast<const char* const*>(argv);
    return std::vector<std::string>(arguments + 1, arguments + argc);
}

ConsoleSetup::ConsoleSetup() = default;
ConsoleSetup::~ConsoleSetup() = default;

std::string Utf8FromDevice(std::string_view text)
{
    std::string utf8;
    utf8.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            utf8 += "\xEF\xBF\xBD";
            text.remove_prefix(1);
            continue;
        }
        utf8.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return utf8;
}

std::string DeviceFromUtf8(std::string_view text)
{
    return std::string(text);
}

std::wstring WideFromDevice(std::string_view text)
{
    std::wstring wide;
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        const auto lead = static_cast<std::uint8_t>(text[0]);
        if (length <= 1) {
            // A byte that starts no sequence stands for itself, as in Latin-1.
            wide += static_cast<wchar_t>(lead);
            text.remove_prefix(1);
            continue;
        }
        char32_t code = lead & (0x7Fu >> length);
        for (std::size_t i = 1; i < length; ++i)
            code = code << 6 | (static_cast<std::uint8_t>(text[i]) & 0x3Fu);
        wide += static_cast<wchar_t>(code);
        text.remove_prefix(length);
    }
    return wide;
}

std::filesystem::path PathFromUtf8(std::string_view text)
{
    return std::filesystem::path(std::string(text));
}

std::optional<std::string> EnvironmentText(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

bool InputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool OutputIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

std::optional<std::string> AskTerminal(std::string_view prompt, bool echo)
{
    std::cerr << prompt << std::flush;
    termios saved{};
    const bool hide = !echo && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (hide)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!read)
        return std::nullopt;
    return line;
}

bool OpenInBrowser(const std::string& url)
{
    // xdg-open hands the URL to the desktop's browser and returns; its status says whether it
    // found one.
    char program[] = "xdg-open";
    std::string argument = url;
    char* arguments[] = {program, argument.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, program, nullptr, nullptr, arguments, environ) != 0)
        return false;
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace cli
