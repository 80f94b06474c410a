// A blocking call that nothing can cut short (a library open that waits seconds for a silent
// device), made so that a stop request still ends the wait at once: the call runs on a thread of
// its own, and a caller that stops waiting abandons it; what the call returns late is then handed
// to a clean-up on that thread, and nothing else of the caller's is touched. An exception from the
// call ends at that thread's edge, where nobody could catch it, and counts as no result.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

// The call's result, or nothing when `stop` was requested first, the call threw or no thread
// could be made.
// `call` and `discardLate` are moved to the call's thread; `discardLate(result)` runs there only
// for a result that came after the caller stopped waiting.
template <typename Call, typename Discard>
auto CallUnlessStopped(Call call, Discard discardLate, std::stop_token stop)
    -> std::optional<decltype(call())>
{
    using Result = decltype(call());
    struct Shared {
        std::mutex mutex;
        std::condition_variable_any completed;
        std::optional<Result> result;
        bool threw = false;
        bool abandoned = false;
    };
    const auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, call = std::move(call),
                     discardLate = std::move(discardLate)]() mutable {
            try {
                Result result = call();
                {
                    const std::lock_guard lock(shared->mutex);
                    if (!shared->abandoned) {
                        shared->result = std::move(result);
                        shared->completed.notify_all();
                        return;
                    }
                }
                discardLate(result);
            } catch (...) {
                const std::lock_guard lock(shared->mutex);
                shared->threw = true;
                shared->completed.notify_all();
            }
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }

    std::unique_lock lock(shared->mutex);
    if (!shared->completed.wait(
            lock, stop, [&shared] { return shared->result.has_value() || shared->threw; })) {
        shared->abandoned = true;
        return std::nullopt;
    }
    return std::move(shared->result);
}
