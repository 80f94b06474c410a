// The one road from any thread to the user-interface thread. Workers, the discovery receiver and
// the library's callbacks never touch a window: they post a task here, and the window's own
// thread runs it. Posting appends under a lock and posts a single window message only when the
// queue was idle, so a burst of thousands of tasks costs one message, not thousands.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace fw {

// The message a window with a task queue hands to RunPending.
constexpr UINT WM_UI_TASKS = WM_APP + 0x100;

class UiTaskQueue {
public:
    using Task = std::function<void()>;

    UiTaskQueue() = default;
    UiTaskQueue(const UiTaskQueue&) = delete;
    UiTaskQueue& operator=(const UiTaskQueue&) = delete;

    // The window whose thread runs the tasks; posting starts here. Tasks posted before are kept.
    void Open(HWND window);
    // Any thread. Appends `task`; false (and the task is dropped) once the queue is closed.
    bool Post(Task task);
    // The window's thread, on WM_UI_TASKS: runs the tasks queued so far, oldest first, one at a
    // time, so that a task that opens a modal loop (a message box) lets the later ones run in
    // order inside it. Tasks posted meanwhile wait for the next message, which their posting
    // sends: a stream of posts cannot keep the window from painting.
    void RunPending();
    // The window is going: the queued tasks are dropped unrun and later posts are refused.
    void Close();

private:
    void WakeLocked();

    std::mutex m_lock;
    std::deque<Task> m_tasks;
    HWND m_window = nullptr;
    bool m_wakePosted = false;
    bool m_closed = false;
};

} // namespace fw
