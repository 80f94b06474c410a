// Blocking work off the window's thread, its result handed back on that thread. The work runs on
// a thread of its own that nobody waits for: it owns what it uses (a copy of its inputs and a
// share of the task queue), so a window that goes away meanwhile is never touched: the queue is
// closed by then and drops the result. An exception from the work ends at the thread's edge, where
// nobody could catch it, and reaches the window as a failure instead.
#pragma once

#include "UiTaskQueue.h"

#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace fw {

// Runs `work()` on a new thread, then `done(result)` on the queue's window thread. When the work
// throws, `done` gets `failed`, the result that says the work could not be done.
template <typename Work, typename Done, typename Result = std::invoke_result_t<Work&>>
void RunInBackground(std::shared_ptr<UiTaskQueue> queue, Work work, Done done, Result failed)
{
    std::thread([queue = std::move(queue), work = std::move(work), done = std::move(done),
                 failed = std::move(failed)]() mutable {
        std::optional<Result> result;
        try {
            result.emplace(work());
        } catch (...) {
            result.emplace(std::move(failed));
        }
        try {
            queue->Post([done = std::move(done), result = std::move(*result)]() mutable {
                done(std::move(result));
            });
        } catch (...) {
            // No memory left to post with: the window never hears of it, as of a result that
            // came after it closed.
        }
    }).detach();
}

} // namespace fw
