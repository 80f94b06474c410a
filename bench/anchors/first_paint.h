// What the start-up anchors print once their window has painted for the first time: the
// milliseconds since the process was created, {"first_paint_ms": t}, on standard output. The
// tool's own "start: first paint" trace line is timed the same way.
#pragma once

#include <windows.h>

#include <cstdio>

namespace anchor {

inline double MillisecondsSinceProcessCreation()
{
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    FILETIME creation, exit, kernel, user, now;
    ::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel, &user);
    ::GetSystemTimeAsFileTime(&now);
    return static_cast<double>(ticks(now) - ticks(creation)) / 10000.0;
}

// Paints nothing, and prints the figure on the window's first WM_PAINT; true that once.
inline bool PaintAndPrintFirst(HWND window)
{
    static bool painted = false;
    PAINTSTRUCT paint;
    ::BeginPaint(window, &paint);
    ::EndPaint(window, &paint);
    if (painted)
        return false;
    painted = true;
    char line[64];
    const int length = std::snprintf(line, sizeof(line), "{\"first_paint_ms\": %.1f}\n",
                                     MillisecondsSinceProcessCreation());
    DWORD written;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written,
                nullptr);
    return true;
}

} // namespace anchor
