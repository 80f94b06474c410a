// Work off the window's thread: its result comes back through the task queue, and work that
// throws hands back the failure its caller named instead of ending the program.
#include "framework/BackgroundTask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs the queue's tasks on this thread, standing for the window, until `result` is set.
std::optional<int> AwaitResult(fw::UiTaskQueue& queue, const std::optional<int>& result)
{
    for (auto end = std::chrono::steady_clock::now() + 10s;
         !result && std::chrono::steady_clock::now() < end;) {
        queue.RunPending();
        std::this_thread::sleep_for(5ms);
    }
    return result;
}

TEST(RunInBackground, HandsBackTheResultOrTheFailureOfWorkThatThrew)
{
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "returns");
        const auto queue = std::make_shared<fw::UiTaskQueue>();
        std::optional<int> result;
        fw::RunInBackground(
            queue,
            [throws] {
                if (throws)
                    throw std::runtime_error("no answer");
                return 7;
            },
            [&result](int value) { result = value; }, -1);
        EXPECT_EQ(AwaitResult(*queue, result), throws ? -1 : 7);
    }
}

} // namespace
