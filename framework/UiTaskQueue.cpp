#include "UiTaskQueue.h"

namespace fw {

void UiTaskQueue::Open(HWND window)
{
    std::lock_guard lock(m_lock);
    m_window = window;
    m_closed = false;
    if (!m_tasks.empty())
        WakeLocked();
}

bool UiTaskQueue::Post(Task task)
{
    std::lock_guard lock(m_lock);
    if (m_closed)
        return false;
    m_tasks.push_back(std::move(task));
    WakeLocked();
    return true;
}

void UiTaskQueue::WakeLocked()
{
    if (m_wakePosted || m_window == nullptr)
        return;
    // A refused post (the window's queue is full, say) leaves the flag clear, so the next post
    // tries again and no task is stranded.
    m_wakePosted = ::PostMessageW(m_window, WM_UI_TASKS, 0, 0) != FALSE;
}

void UiTaskQueue::RunPending()
{
    std::size_t count = 0;
    {
        std::lock_guard lock(m_lock);
        m_wakePosted = false;
        count = m_tasks.size();
    }
    for (; count > 0; --count) {
        Task task;
        {
            std::lock_guard lock(m_lock);
            // A nested run (inside a task's message box) may have taken them already.
            if (m_closed || m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Without the lock: a task may post, show a message box or close the queue.
        task();
    }
}

void UiTaskQueue::Close()
{
    std::deque<Task> dropped;
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
        m_window = nullptr;
        dropped.swap(m_tasks);
    }
    // The tasks' captures are released outside the lock.
}

} // namespace fw
