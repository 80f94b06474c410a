// The console on Windows: UTF-16 arguments, the devices' text in the ANSI code page, UTF-8 out,
// the console's own input (CONIN$) for the questions, its control handler for the stop,
// ShellExecuteW for the browser.
#include "Console.h"

#include "base/CodePageText.h"
#include "base/UniqueHandle.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace cli {

using base::CodePage;

namespace {

struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) { ::CloseHandle(handle); }
};

// What the console was before the program changed it, for the end of ConsoleSetup and for a
// second Ctrl+C, which ends the program on the handler's thread.
struct SavedConsole {
    UINT outputCodePage = 0;
    DWORD errorMode = 0;
    bool restoreErrorMode = false;
    bool cursorMoves = false;
    // While a hidden question is up.
    HANDLE hiddenInput = nullptr;
    DWORD inputMode = 0;
};
SavedConsole g_saved;

void RestoreConsole()
{
    if (g_saved.hiddenInput != nullptr)
        ::SetConsoleMode(g_saved.hiddenInput, g_saved.inputMode);
    if (g_saved.restoreErrorMode)
        ::SetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), g_saved.errorMode);
    if (g_saved.outputCodePage != 0)
        ::SetConsoleOutputCP(g_saved.outputCodePage);
}

// A line typed into the console, read as UTF-16 so that any character arrives whole. Ctrl+C
// ends the read with nothing, and the stop request tells that from the end of the input.
TerminalAnswer ReadConsoleLine(HANDLE input, const std::stop_token& stop)
{
    std::wstring line;
    for (;;) {
        wchar_t character = 0;
        DWORD read = 0;
        if (!::ReadConsoleW(input, &character, 1, &read, nullptr) || read == 0 ||
            stop.stop_requested())
            return {stop.stop_requested() ? AskEnd::Stopped : AskEnd::Ended, {}};
        if (character == L'\n')
            break;
        if (character != L'\r')
            line += character;
    }
    return {AskEnd::Answered, base::NarrowText(line, CodePage::Utf8)};
}

std::atomic<int> g_interrupts{0};
std::stop_source* g_interruptSource = nullptr;

BOOL WINAPI OnControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (g_interrupts.fetch_add(1) > 0) {
        RestoreConsole();
        ::ExitProcess(130);
    }
    if (g_interruptSource != nullptr && g_interruptSource->request_stop())
        std::cerr << kLineEnd << "Stopping; Ctrl+C again ends at once." << kLineEnd << std::flush;
    return TRUE;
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
    g_saved.outputCodePage = ::GetConsoleOutputCP();
    if (g_saved.outputCodePage != 0)
        ::SetConsoleOutputCP(CP_UTF8);
    // The live progress bars on standard error move the cursor with escape sequences; a console
    // that refuses them gets the plain lines.
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(error, &mode)) {
        g_saved.errorMode = mode;
        g_saved.restoreErrorMode = true;
        g_saved.cursorMoves =
            ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
    }
}

ConsoleSetup::~ConsoleSetup()
{
    std::cout.flush();
    std::cerr.flush();
    RestoreConsole();
    g_saved = SavedConsole{};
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

int LiveProgressLines()
{
    const std::optional<std::string> term = EnvironmentText("TERM");
    if (!g_saved.cursorMoves || term == "dumb")
        return 0;
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &screen))
        return 0;
    return screen.srWindow.Bottom - screen.srWindow.Top + 1;
}

std::optional<std::size_t> TerminalColumns(StandardStream stream)
{
    const HANDLE handle =
        ::GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (::GetConsoleScreenBufferInfo(handle, &screen))
        return static_cast<std::size_t>(screen.srWindow.Right - screen.srWindow.Left + 1);
    // A character device that is no console (a terminal emulator's, a serial line).
    if (::GetFileType(handle) == FILE_TYPE_CHAR)
        return kAssumedTerminalColumns;
    return std::nullopt;
}

TerminalAnswer AskTerminal(std::string_view prompt, bool echo, std::stop_token stop)
{
    // The console itself, even when standard input is a file or a pipe.
    const base::UniqueHandle<FileHandleTraits> input(
        ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD saved = 0;
    if (!input || !::GetConsoleMode(input.Get(), &saved))
        return {AskEnd::NoTerminal, {}};
    std::cerr << prompt << std::flush;
    if (!echo) {
        g_saved.inputMode = saved;
        g_saved.hiddenInput = input.Get();
        ::SetConsoleMode(input.Get(), saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
    TerminalAnswer answer = ReadConsoleLine(input.Get(), stop);
    ::SetConsoleMode(input.Get(), saved);
    g_saved.hiddenInput = nullptr;
    if (!echo || answer.end == AskEnd::Stopped)
        std::cerr << kLineEnd;
    return answer;
}

// The console calls the handler on a thread of its own, where the stop request can be made
// directly: nothing to watch.
struct InterruptStop::Watch {};

InterruptStop::InterruptStop()
{
    g_interruptSource = &m_source;
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

InterruptStop::~InterruptStop()
{
    ::SetConsoleCtrlHandler(OnControl, FALSE);
    g_interruptSource = nullptr;
}

bool OpenInBrowser(const std::string& url)
{
    // The browser and whatever it starts do not need the password; the web command has no use
    // for it either.
    ::SetEnvironmentVariableW(L"TESSARIN_PASSWORD", nullptr);
    const std::wstring wide = base::WidenText(url, CodePage::Utf8);
    // Values above 32 mean success; the handle is not one to close.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, nullptr, wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

} // namespace cli
