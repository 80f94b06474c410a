#include "Thread.h"

#include <process.h>

#include <algorithm>

namespace fw {

KernelHandle BeginThread(ThreadProc proc, void* parameter)
{
    // _beginthreadex rather than CreateThread, so the C runtime sets up its per-thread state.
    const uintptr_t thread = ::_beginthreadex(nullptr, 0, proc, parameter, 0, nullptr);
    return KernelHandle(reinterpret_cast<HANDLE>(thread));
}

std::chrono::milliseconds StopDeadline::Left() const
{
    if (!m_deadline)
        return std::chrono::milliseconds(0);
    // Rounded up: a wait of the rest must not end a fraction of a millisecond early.
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - Clock::now()),
                    std::chrono::milliseconds(0));
}

} // namespace fw
