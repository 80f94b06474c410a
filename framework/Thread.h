// Worker threads. A worker never touches a window object's state directly: it posts or sends
// messages to the window, and shares flags with it only through std::atomic.
#pragma once

#include "Handles.h"

#include <chrono>
#include <optional>

namespace fw {

using ThreadProc = unsigned(__stdcall*)(void* parameter);

// Starts proc(parameter) at once on a new thread with normal priority and the default stack
// size. The handle may be dropped when nobody waits for the thread; it is empty when the thread
// could not be started.
KernelHandle BeginThread(ThreadProc proc, void* parameter);

// How long a closing window waits for its workers. Each window asks its workers to stop, then
// waits for them until the deadline; nothing ends a worker by force, so each owns what it uses
// and one that is late finishes on its own. The main window asks every window's workers first
// and gives them all one deadline, so that the waits never add up.
class StopDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // How long a close waits for the workers: time for them to end at their next step, with
    // the program's own end still inside the 2.5 s a close may take.
    static constexpr std::chrono::milliseconds kWait{1500};
    // The deadline of a close that starts now.
    static Clock::time_point FromNow() { return Clock::now() + kWait; }

    // The first deadline set holds.
    void Set(Clock::time_point deadline)
    {
        if (!m_deadline)
            m_deadline = deadline;
    }
    // What is left of the deadline; nothing when it has passed or was never set.
    std::chrono::milliseconds Left() const;

private:
    std::optional<Clock::time_point> m_deadline;
};

} // namespace fw
