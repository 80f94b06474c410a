#include "UpgradeRunner.h"

#include "upgrade/PackageUpload.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// Remembers the percentage passed on last. The upload shows a figure after every 1280-byte piece
// and the poll repeats the device's figure every second; the bar would show the same either way,
// so the observer hears each value once.
class ProgressChanges {
public:
    // True when `percent` differs from the value taken last, or is the first.
    bool Take(std::int32_t percent)
    {
        if (m_last == percent)
            return false;
        m_last = percent;
        return true;
    }

private:
    std::optional<std::int32_t> m_last;
};

// The upload routines' session over the runner's observer, probes and stop token.
class RunnerSession final : public UpgradeSession {
public:
    RunnerSession(UpgradeObserver& observer, ReachabilityProbes& probes, std::stop_token stop)
        : m_observer(observer), m_probes(probes), m_stop(std::move(stop))
    {}

    void ShowProgress(std::int32_t percent) override
    {
        if (m_changes.Take(percent))
            m_observer.OnProgress(percent);
    }
    bool KeepRunning() override { return !m_stop.stop_requested(); }
    std::stop_token StopToken() override { return m_stop; }
    bool PingIcmp(const std::string& target) override { return m_probes.PingIcmp(target); }
    bool PingRaw(const std::string& target) override { return m_probes.PingRaw(target); }
    void Trace(const std::string& line) override { m_observer.OnTrace(line); }
    // The reboot watch and the poll spend most of their time here: a stop wakes the wait at once
    // instead of at the next slice.
    bool SleepUnlessStopped(std::int32_t milliseconds) override
    {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, m_stop, std::chrono::milliseconds(std::max(milliseconds, 0)),
                      [] { return false; });
        return !m_stop.stop_requested();
    }

private:
    UpgradeObserver& m_observer;
    ReachabilityProbes& m_probes;
    std::stop_token m_stop;
    ProgressChanges m_changes;
};

UpgradeResult RunUpload(const UpgradeTask& task, UpgradeObserver& observer,
                        ReachabilityProbes& probes, std::stop_token stop)
{
    RunnerSession session(observer, probes, stop);
    const std::int32_t code = task.mechanism == UpgradeMechanism::Watch
                                  ? UploadAndWatch(task.job, session)
                                  : UploadAndPoll(task.job, session);
    if (code == kUploadOk)
        return {UpgradeEnd::Done, code};
    if (code == kUploadNoProgress)
        return {UpgradeEnd::NoProgress, code};
    // A failure once the stop was asked for is the stop's doing (it cuts the waits short) or no
    // longer anyone's concern: a closing window gets no message.
    if (!IsUploadFailure(code) || stop.stop_requested())
        return {UpgradeEnd::Stopped, code};
    return {UpgradeEnd::UploadFailed, code};
}

// What the library's progress handler shares with the runner that waits for the last report. The
// library may call the handler until its owner closes the connection, after the runner has
// returned, so the handler holds the transfer itself; and the observer, called only under the
// lock, is let go of before the runner returns.
class LibraryTransfer {
public:
    enum class Wait { Ended, Stopped, Silent };

    explicit LibraryTransfer(UpgradeObserver& observer) : m_observer(&observer) {}

    void Report(const LibraryClient::Progress& progress)
    {
        const std::lock_guard lock(m_mutex);
        if (m_observer == nullptr)
            return;
        if (m_changes.Take(progress.percent)) {
            m_observer->OnProgress(progress.percent);
            ++m_changeCount;
            m_changed.notify_all();
        }
        // 100 ends it as the end flag does, as it always has on the panel: the bar goes back to
        // its idle look either way.
        if (progress.finished || progress.percent == 100) {
            m_observer->OnIdle();
            m_observer = nullptr;
            m_status = progress.status;
            m_ended = true;
            m_changed.notify_all();
        }
    }

    // Waits for the last report, the stop, or (with `silence`) a figure that stays the same for
    // that long. The observer hears nothing from the library after this returns.
    Wait WaitForEnd(std::stop_token stop, std::optional<std::chrono::milliseconds> silence)
    {
        std::unique_lock lock(m_mutex);
        Wait result = Wait::Stopped;
        for (;;) {
            const std::uint64_t seen = m_changeCount;
            const auto news = [&] { return m_ended || m_changeCount != seen; };
            const bool woke = silence ? m_changed.wait_for(lock, stop, *silence, news)
                                      : m_changed.wait(lock, stop, news);
            if (m_ended) {
                result = Wait::Ended;
                break;
            }
            if (stop.stop_requested())
                break;
            if (!woke) {
                result = Wait::Silent;
                break;
            }
        }
        m_observer = nullptr;
        return result;
    }
    // The same without waiting, for a transfer that never started.
    void Release()
    {
        const std::lock_guard lock(m_mutex);
        m_observer = nullptr;
    }
    // The library's status with the last report; valid once WaitForEnd said Ended.
    std::int32_t Status()
    {
        const std::lock_guard lock(m_mutex);
        return m_status;
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    UpgradeObserver* m_observer;
    ProgressChanges m_changes;
    std::uint64_t m_changeCount = 0;
    bool m_ended = false;
    std::int32_t m_status = 0;
};

UpgradeResult RunLibrary(const UpgradeTask& task, UpgradeObserver& observer,
                         LibraryClient& library, std::stop_token stop)
{
    const UpgradeJob& job = task.job;
    if (!library.Open(job.deviceIpText, job.userName, job.password, stop))
        return {stop.stop_requested() ? UpgradeEnd::Stopped : UpgradeEnd::LibraryNotConnected};
    // A window that closed while the connection was being made starts no transfer.
    if (stop.stop_requested())
        return {UpgradeEnd::Stopped};
    const auto transfer = std::make_shared<LibraryTransfer>(observer);
    const bool started = library.Update(
        task.libraryPackagePath,
        [transfer](const LibraryClient::Progress& progress) { transfer->Report(progress); });
    if (!started) {
        transfer->Release();
        return {UpgradeEnd::LibraryRefused};
    }
    switch (transfer->WaitForEnd(stop, job.limits.progressSilence)) {
    case LibraryTransfer::Wait::Ended:
        break;
    case LibraryTransfer::Wait::Stopped:
        return {UpgradeEnd::Stopped};
    case LibraryTransfer::Wait::Silent:
        return {UpgradeEnd::NoProgress};
    }
    // The last report says whether the device took the package; a failure is not "done".
    if (const std::int32_t status = transfer->Status(); status != 0)
        return {UpgradeEnd::LibraryFailed, status};
    return {UpgradeEnd::Done};
}

} // namespace

UpgradeResult RunUpgrade(const UpgradeTask& task, UpgradeObserver& observer,
                         ReachabilityProbes& probes, LibraryClient* library, std::stop_token stop)
{
    if (task.mechanism == UpgradeMechanism::Library)
        return RunLibrary(task, observer, *library, std::move(stop));
    return RunUpload(task, observer, probes, std::move(stop));
}
