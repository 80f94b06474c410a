// The console on Linux: UTF-8 throughout, /dev/tty and termios for the questions, SIGINT for
// the stop, xdg-open for the browser.
#include "Console.h"

#include "base/UniqueHandle.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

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

int LiveProgressLines()
{
    const char* term = std::getenv("TERM");
    if (::isatty(STDERR_FILENO) != 1 || term == nullptr || std::strcmp(term, "dumb") == 0)
        return 0;
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0)
        return 0;
    return size.ws_row;
}

std::optional<std::size_t> TerminalColumns(StandardStream stream)
{
    const int descriptor = stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
    if (::isatty(descriptor) != 1)
        return std::nullopt;
    winsize size{};
    if (::ioctl(descriptor, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return kAssumedTerminalColumns;
    return size.ws_col;
}

namespace {

// Where the signal handler finds what it needs: the watcher's pipe, and the terminal's settings
// while a hidden question is up, for a second Ctrl+C to put back before the program ends.
int g_wakeWrite = -1;
std::atomic<int> g_interrupts{0};
std::atomic<int> g_hiddenTerminal{-1};
termios g_shownSettings{};

extern "C" void OnInterrupt(int)
{
    const int savedErrno = errno;
    if (g_interrupts.fetch_add(1) > 0) {
        if (const int terminal = g_hiddenTerminal.load(); terminal >= 0)
            ::tcsetattr(terminal, TCSANOW, &g_shownSettings);
        ::_exit(130);
    }
    const char byte = 'i';
    [[maybe_unused]] const ssize_t written = ::write(g_wakeWrite, &byte, 1);
    errno = savedErrno;
}

struct DescriptorTraits {
    using Handle = int;
    static Handle Invalid() { return -1; }
    static void Close(Handle fd) { ::close(fd); }
};

} // namespace

// The handler only writes to a pipe; this thread turns that into the stop request, which is not
// safe to make inside a signal handler.
struct InterruptStop::Watch {
    int pipe[2] = {-1, -1};
    struct sigaction previous {};
    std::thread thread;
};

InterruptStop::InterruptStop()
{
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
        return;
    auto watch = std::make_unique<Watch>();
    if (::pipe2(watch->pipe, O_CLOEXEC) != 0)
        return;
    g_wakeWrite = watch->pipe[1];
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    if (::sigaction(SIGINT, &action, &watch->previous) != 0) {
        ::close(watch->pipe[0]);
        ::close(watch->pipe[1]);
        g_wakeWrite = -1;
        return;
    }
    watch->thread = std::thread([read = watch->pipe[0], this] {
        for (;;) {
            char byte = 0;
            const ssize_t count = ::read(read, &byte, 1);
            if (count < 0 && errno == EINTR)
                continue;
            if (count != 1 || byte == 'q')
                return;
            if (m_source.request_stop())
                std::cerr << kLineEnd << "Stopping; Ctrl+C again ends at once." << kLineEnd
                          << std::flush;
        }
    });
    m_watch = std::move(watch);
}

InterruptStop::~InterruptStop()
{
    if (!m_watch)
        return;
    ::sigaction(SIGINT, &m_watch->previous, nullptr);
    const char byte = 'q';
    [[maybe_unused]] const ssize_t written = ::write(m_watch->pipe[1], &byte, 1);
    m_watch->thread.join();
    g_wakeWrite = -1;
    ::close(m_watch->pipe[0]);
    ::close(m_watch->pipe[1]);
}

TerminalAnswer AskTerminal(std::string_view prompt, bool echo, std::stop_token stop)
{
    const base::UniqueHandle<DescriptorTraits> owner(
        ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    const int terminal = owner.Get();
    if (!owner)
        return {AskEnd::NoTerminal, {}};
    const auto say = [&](std::string_view text) {
        [[maybe_unused]] const ssize_t written = ::write(terminal, text.data(), text.size());
    };
    say(prompt);
    termios saved{};
    const bool hide = !echo && ::tcgetattr(terminal, &saved) == 0;
    if (hide) {
        g_shownSettings = saved;
        g_hiddenTerminal = terminal;
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(terminal, TCSAFLUSH, &quiet);
    }
    // The terminal hands over whole lines; the wait is cut into slices to see a stop.
    TerminalAnswer answer{AskEnd::Ended, {}};
    for (;;) {
        if (stop.stop_requested()) {
            answer.end = AskEnd::Stopped;
            say("\n");
            break;
        }
        pollfd wait{terminal, POLLIN, 0};
        const int ready = ::poll(&wait, 1, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buffer[256];
        const ssize_t count = ::read(terminal, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        answer.text.append(buffer, static_cast<std::size_t>(count));
        if (const std::size_t end = answer.text.find('\n'); end != std::string::npos) {
            answer.text.resize(end);
            answer.end = AskEnd::Answered;
            break;
        }
    }
    if (hide) {
        ::tcsetattr(terminal, TCSAFLUSH, &saved);
        g_hiddenTerminal = -1;
    }
    if (answer.end != AskEnd::Answered)
        answer.text.clear();
    return answer;
}

bool OpenInBrowser(const std::string& url)
{
    // The browser and whatever it starts do not need the password.
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "TESSARIN_PASSWORD=", 18) != 0)
            environment.push_back(*variable);
    environment.push_back(nullptr);
    // xdg-open hands the URL to the desktop's browser and returns; its status says whether it
    // found one.
    char program[] = "xdg-open";
    std::string argument = url;
    char* arguments[] = {program, argument.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, program, nullptr, nullptr, arguments, environment.data()) != 0)
        return false;
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace cli
