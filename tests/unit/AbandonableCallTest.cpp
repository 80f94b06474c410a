// A blocking call made so that a stop ends the wait for it: its result when it comes first, none
// when the stop does (the late result going to the clean-up) or when the call throws.
#include "upgrade/AbandonableCall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

TEST(CallUnlessStopped, GivesTheResultOrNothingWhenStoppedOrTheCallThrew)
{
    EXPECT_EQ(CallUnlessStopped([] { return 7; }, [](int) { FAIL() << "not late"; }, {}), 7);
    // An exception on the call's thread would end the program; here it is no result.
    EXPECT_EQ(
        CallUnlessStopped([]() -> int { throw std::runtime_error("no socket"); }, [](int) {}, {}),
        std::nullopt);
}

TEST(CallUnlessStopped, AStopEndsTheWaitAndTheLateResultGoesToTheCleanUp)
{
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto late = std::make_shared<std::promise<int>>();
    std::future<int> discarded = late->get_future();
    std::stop_source stop;
    stop.request_stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CallUnlessStopped(
                  [released] {
                      released.wait_for(10s);
                      return 5;
                  },
                  [late](int result) { late->set_value(result); }, stop.get_token()),
              std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    release->set_value();
    ASSERT_EQ(discarded.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(discarded.get(), 5);
}

} // namespace
