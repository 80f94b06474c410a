// What the command line needs from the system it runs on: the console's text (UTF-8 out, the
// devices' 8-bit text turned into it and back), whether progress may redraw itself, a question
// asked on the terminal (a password without echo), Ctrl+C as a stop request, and the system's
// browser. Console_win.cpp and Console_posix.cpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The arguments after the program's name, as UTF-8. Windows hands them over as UTF-16.
std::vector<std::string> Utf8Arguments(int argc, const void* argv);

// Readies the standard streams for UTF-8 and the line ends this file writes itself (Windows:
// binary mode, and a console that shows UTF-8 and, on standard error, cursor moves). Undone when
// the object goes, and by a second Ctrl+C that ends the program at once.
class ConsoleSetup {
public:
    ConsoleSetup();
    ~ConsoleSetup();
    ConsoleSetup(const ConsoleSetup&) = delete;
    ConsoleSetup& operator=(const ConsoleSetup&) = delete;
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

// How many lines live progress may redraw on standard error: 0 where the cursor must not move
// (not a terminal, TERM=dumb, a console that refuses escape sequences), else the screen's height.
int LiveProgressLines();

enum class StandardStream { Output, Error };
// Where the width of a terminal cannot be read (a serial line, some consoles).
inline constexpr std::size_t kAssumedTerminalColumns = 80;
// The width in columns of the terminal the stream goes to, kAssumedTerminalColumns where it is
// one whose width cannot be read; nothing where it is a file or a pipe.
std::optional<std::size_t> TerminalColumns(StandardStream stream);

enum class AskEnd {
    Answered,
    // No terminal to ask on: the program runs from a script or a service.
    NoTerminal,
    // The terminal's input ended (Ctrl+D) before a line did.
    Ended,
    // Ctrl+C.
    Stopped,
};
struct TerminalAnswer {
    AskEnd end = AskEnd::NoTerminal;
    std::string text;
};

// Asks on the terminal itself (/dev/tty, CONIN$), not on the standard streams, which may carry a
// script's data, and reads one line as UTF-8. `echo` off hides what is typed; the echo comes back
// however the question ends, Ctrl+C included.
TerminalAnswer AskTerminal(std::string_view prompt, bool echo, std::stop_token stop);

// Ctrl+C (and Ctrl+Break) as a stop request for as long as the object lives: the first one stops
// the commands' waits through Token(), a second one ends the program at once with the terminal
// put back. One object, in main; a program started with Ctrl+C ignored (a shell's background
// job) keeps ignoring it.
class InterruptStop {
public:
    InterruptStop();
    ~InterruptStop();
    InterruptStop(const InterruptStop&) = delete;
    InterruptStop& operator=(const InterruptStop&) = delete;
    std::stop_token Token() const { return m_source.get_token(); }

private:
    std::stop_source m_source;
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

// Hands the URL to the system's browser, without TESSARIN_PASSWORD in its environment; false
// when that could not be started.
bool OpenInBrowser(const std::string& url);

} // namespace cli
