// The road from worker threads to the window's thread: every posted task runs on the window's
// thread in the order posted, a burst costs one window message, a refused wake-up strands
// nothing, and a closed queue drops what waits.
#include "framework/UiTaskQueue.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A message-only window that counts the wake-ups and runs the queue on each.
class QueueWindow {
public:
    QueueWindow()
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &Procedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"UiTaskQueueTest";
        ::RegisterClassW(&windowClass);
        m_window = ::CreateWindowW(L"UiTaskQueueTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   windowClass.hInstance, nullptr);
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~QueueWindow() { ::DestroyWindow(m_window); }

    HWND m_window = nullptr;
    fw::UiTaskQueue m_queue;
    int m_wakeUps = 0;

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<QueueWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr && message == fw::WM_UI_TASKS) {
            ++self->m_wakeUps;
            self->m_queue.RunPending();
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
};

TEST(UiTaskQueue, TasksFromManyThreadsRunOnTheWindowThreadInTheirOrder)
{
    QueueWindow window;
    window.m_queue.Open(window.m_window);
    const DWORD uiThread = ::GetCurrentThreadId();
    constexpr int kThreads = 4;
    constexpr int kTasksEach = 2500;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> offThread{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kTasksEach; ++i)
                window.m_queue.Post([&, t, i] {
                    if (::GetCurrentThreadId() != uiThread)
                        ++offThread;
                    seen[t].push_back(i);
                });
        });
    for (std::thread& worker : workers)
        worker.join();
    test::PumpMessages(nullptr);

    EXPECT_EQ(offThread, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kTasksEach)) << "thread " << t;
        for (int i = 0; i < kTasksEach; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
    // Ten thousand tasks, posted while the window's thread was not looking: one message carried
    // them all, where a message per task would have been ten thousand.
    EXPECT_EQ(window.m_wakeUps, 1);
}

TEST(UiTaskQueue, TasksPostedBeforeTheWindowExistsRunOnceItOpens)
{
    QueueWindow window;
    int ran = 0;
    window.m_queue.Post([&] { ++ran; });
    test::PumpMessages(nullptr);
    EXPECT_EQ(ran, 0);
    window.m_queue.Open(window.m_window);
    test::PumpMessages(nullptr);
    EXPECT_EQ(ran, 1);
}

TEST(UiTaskQueue, ATaskInAModalLoopLetsTheLaterOnesRunInOrder)
{
    QueueWindow window;
    window.m_queue.Open(window.m_window);
    std::vector<int> order;
    window.m_queue.Post([&] {
        order.push_back(1);
        // A message box's loop, during which a worker posts again: the task that waited behind
        // this one runs first, then the new one, both inside the loop.
        std::thread worker([&] { window.m_queue.Post([&] { order.push_back(3); }); });
        MSG message;
        while (order.size() < 3 && ::GetMessageW(&message, nullptr, 0, 0) > 0)
            ::DispatchMessageW(&message);
        worker.join();
        order.push_back(4);
    });
    window.m_queue.Post([&] { order.push_back(2); });
    test::PumpMessages(nullptr);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(UiTaskQueue, ARefusedWakeUpStrandsNoTask)
{
    QueueWindow window;
    // A window that is gone refuses the post; the queue must try again on the next one.
    window.m_queue.Open(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7ffe)));
    int ran = 0;
    window.m_queue.Post([&] { ++ran; });
    window.m_queue.Open(window.m_window);
    window.m_queue.Post([&] { ++ran; });
    test::PumpMessages(nullptr);
    EXPECT_EQ(ran, 2);
}

TEST(UiTaskQueue, AClosedQueueDropsWhatWaitsAndRefusesMore)
{
    QueueWindow window;
    window.m_queue.Open(window.m_window);
    auto token = std::make_shared<int>(0);
    int ran = 0;
    window.m_queue.Post([&ran, token] { ++ran; });
    window.m_queue.Close();
    EXPECT_EQ(token.use_count(), 1) << "the dropped task's captures are released";
    EXPECT_FALSE(window.m_queue.Post([&] { ++ran; }));
    test::PumpMessages(nullptr);
    EXPECT_EQ(ran, 0);
}

} // namespace
