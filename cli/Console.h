// What the command line needs from the system it runs on: the console's text (UTF-8 out, the
// devices' 8-bit text turned into it and back), whether a person sits at the terminal, a password
// typed without echo, and the system's browser. Console_win.cpp and Console_posix.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The arguments after the program's name, as UTF-8. Windows hands them over as UTF-16.
std::vector<std::string> Utf8Arguments(int argc, const void* argv);

// Readies the standard streams for UTF-8 and the line ends this file writes itself (Windows:
// binary mode, and a console that shows UTF-8 and cursor moves). Undone when the object goes.
class ConsoleSetup {
public:
    ConsoleSetup();
    ~ConsoleSetup();
    ConsoleSetup(const ConsoleSetup&) = delete;
    ConsoleSetup& operator=(const ConsoleSetup&) = delete;

private:
    unsigned m_savedOutputCodePage = 0;
    unsigned long m_savedOutputMode = 0;
    bool m_restoreMode = false;
};

// The line end of text on this system: the streams are binary, so it is written out.
#ifdef _WIN32
inline constexpr char kLineEnd[] = "\r\n";
#else
inline constexpr char kLineEnd[] = "\n";
#endif

// A device's 8-bit text (the ANSI code page on Windows) as UTF-8. Linux has no code page: the
// bytes are taken as UTF-8, and those that are not become U+FFFD.
std::string Utf8FromDevice(std::string_view text);
// UTF-8 as the devices' 8-bit text; characters the code page lacks become its default character.
std::string DeviceFromUtf8(std::string_view text);
// A device's 8-bit text as the wide text the package-name rule compares.
std::wstring WideFromDevice(std::string_view text);
// A path given as UTF-8.
std::filesystem::path PathFromUtf8(std::string_view text);

// An environment variable's value as UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentText(const char* name);

// Whether standard input, or standard output, is an interactive terminal.
bool InputIsTerminal();
bool OutputIsTerminal();

// Asks on the terminal (the prompt on standard error) and reads one line of standard input, as
// UTF-8; nothing when the input has ended. `echo` off hides what is typed.
std::optional<std::string> AskTerminal(std::string_view prompt, bool echo);

// Hands the URL to the system's browser; false when that could not be started.
bool OpenInBrowser(const std::string& url);

} // namespace cli
