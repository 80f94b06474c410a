// Blocking work off the window's thread, its result handed back on that thread. The work runs on
// a thread of its own that nobody waits for: it owns what it uses (a copy of its inputs and a
// share of the task queue), so a window that goes away meanwhile is never touched: the queue is
// closed by then and drops the result.
#pragma once

#include "UiTaskQueue.h"

#include <memory>
#include <thread>
#include <utility>

namespace fw {

// Runs `work()` on a new thread, then `done(result)` on the queue's window thread.
template <typename Work, typename Done>
void RunInBackground(std::shared_ptr<UiTaskQueue> queue, Work work, Done done)
{
    std::thread([queue = std::move(queue), work = std::move(work),
                 done = std::move(done)]() mutable {
        auto result = work();
        queue->Post([done = std::move(done), result = std::move(result)]() mutable {
            done(std::move(result));
        });
    }).detach();
}

} // namespace fw
