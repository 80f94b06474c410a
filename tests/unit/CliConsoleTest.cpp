// The console on Linux: the devices' 8-bit text, taken as UTF-8 (what reaches the terminal, and
// the wide text the package-name rule compares), and where live progress may move the cursor.
#include "cli/Console.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

TEST(ConsoleText, DeviceTextKeepsUtf8AndMarksEveryOtherByte)
{
    const std::string r = "\xEF\xBF\xBD"; // U+FFFD
    const struct {
        std::string device;
        std::string shown;
    } cases[] = {
        {"Lobby camera", "Lobby camera"},
        {"Cam\xC3\xA9ra \xE5\x85\xA5\xE5\x8F\xA3", "Cam\xC3\xA9ra \xE5\x85\xA5\xE5\x8F\xA3"},
        {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},
        // Latin-1 é, a lone continuation byte, a sequence cut short, an overlong form, a
        // surrogate, and a lead byte beyond U+10FFFF: one replacement character each byte.
        {"Cam\xE9ra", "Cam" + r + "ra"},
        {"\x80", r},
        {"\xE5\x85", r + r},
        {"\xC0\xAF", r + r},
        {"\xED\xA0\x80", r + r + r},
        {"\xF5\x80\x80\x80", r + r + r + r},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::Utf8FromDevice(c.device), c.shown) << c.device;
}

TEST(ConsoleText, WideTextDecodesUtf8AndTakesOtherBytesAsLatin1)
{
    EXPECT_EQ(cli::WideFromDevice("HX_4.1"), L"HX_4.1");
    EXPECT_EQ(cli::WideFromDevice("Cam\xC3\xA9ra"), L"Cam\u00E9ra");
    EXPECT_EQ(cli::WideFromDevice("\xE5\x85\xA5"), L"\u5165");
    EXPECT_EQ(cli::WideFromDevice("Cam\xE9ra"), L"Cam\u00E9ra");
    EXPECT_EQ(cli::DeviceFromUtf8("Cam\xC3\xA9ra"), "Cam\xC3\xA9ra");
}

// Standard error on a terminal of `rows` lines and `columns` columns (none: on a pipe) with TERM
// as given, for as long as the object lives.
class ErrorStream {
public:
    ErrorStream(std::optional<unsigned short> rows, const char* term, unsigned short columns = 80)
        : m_saved(::dup(STDERR_FILENO))
    {
        if (const char* saved = std::getenv("TERM"))
            m_term = saved;
        int ends[2] = {-1, -1};
        if (rows) {
            winsize size{};
            size.ws_row = *rows;
            size.ws_col = columns;
            EXPECT_EQ(::openpty(&ends[0], &ends[1], nullptr, nullptr, &size), 0);
        } else {
            EXPECT_EQ(::pipe(ends), 0);
        }
        m_ends[0] = ends[0];
        m_ends[1] = ends[1];
        ::dup2(ends[1], STDERR_FILENO);
        if (term != nullptr)
            ::setenv("TERM", term, 1);
        else
            ::unsetenv("TERM");
    }
    ~ErrorStream()
    {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        ::close(m_ends[0]);
        ::close(m_ends[1]);
        if (m_term)
            ::setenv("TERM", m_term->c_str(), 1);
        else
            ::unsetenv("TERM");
    }
    ErrorStream(const ErrorStream&) = delete;
    ErrorStream& operator=(const ErrorStream&) = delete;

private:
    int m_saved;
    int m_ends[2] = {-1, -1};
    std::optional<std::string> m_term;
};

TEST(LiveProgress, OnlyATerminalThatTakesCursorMovesGetsThem)
{
    const struct {
        const char* name;
        std::optional<unsigned short> rows;
        const char* term;
        int lines;
    } cases[] = {
        {"a terminal", 30, "xterm", 30},      {"a short terminal", 3, "xterm-256color", 3},
        {"a dumb terminal", 30, "dumb", 0},   {"no TERM at all", 30, nullptr, 0},
        {"a pipe", std::nullopt, "xterm", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int lines = -1;
        {
            const ErrorStream stream(c.rows, c.term);
            lines = cli::LiveProgressLines();
        }
        EXPECT_EQ(lines, c.lines);
    }
}

// A terminal that tells no width (a serial line) is taken as kAssumedTerminalColumns wide, as the
// help says; a pipe has no width at all.
TEST(TerminalColumns, TheTerminalsWidthOrTheAssumedOneOrNone)
{
    const struct {
        const char* name;
        std::optional<unsigned short> rows;
        unsigned short columns;
        std::optional<std::size_t> width;
    } cases[] = {
        {"a wide terminal", 40, 160, 160},
        {"a narrow one", 40, 72, 72},
        {"one that tells no width", 40, 0, cli::kAssumedTerminalColumns},
        {"a pipe", std::nullopt, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::size_t> width;
        {
            const ErrorStream stream(c.rows, "xterm", c.columns);
            width = cli::TerminalColumns(cli::StandardStream::Error);
        }
        EXPECT_EQ(width, c.width);
    }
}

} // namespace
