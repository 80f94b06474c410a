// The upgrade runner: both TCP mechanisms against the loopback devices of the upload tests, the
// library mechanism against a scripted client. How each ends, what the observer hears (every
// figure once, in order) and a stop at each stage.
#include "devices/UpgradeRunner.h"

#include "FakeUploadDevice.h"
#include "upgrade/PackageUpload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Answering;
using test::DeviceScript;
using test::FakeDevice;
using test::JobFor;
using test::PackageBytes;
using test::TempPackage;

// What the runner reported, in order: the figures, and "idle" for the library's end. The library
// reports from a thread of its own.
class RecordingObserver : public UpgradeObserver {
public:
    void OnProgress(std::int32_t percent) override
    {
        Record(std::to_string(percent));
        if (onProgress)
            onProgress(percent);
    }
    void OnIdle() override { Record("idle"); }
    void OnTrace(const std::string& line) override
    {
        const std::lock_guard lock(m_mutex);
        m_traces.push_back(line);
    }

    std::vector<std::string> Events() const
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<std::string> Traces() const
    {
        const std::lock_guard lock(m_mutex);
        return m_traces;
    }

    // Called after each figure is recorded, on the reporting thread.
    std::function<void(std::int32_t)> onProgress;

private:
    void Record(std::string event)
    {
        const std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<std::string> m_traces;
};

class FakeProbes : public ReachabilityProbes {
public:
    bool PingIcmp(const std::string&) override
    {
        ++probes;
        return true;
    }
    bool PingRaw(const std::string&) override
    {
        ++probes;
        return true;
    }
    int probes = 0;
};

// What one run reports to, and the stop it listens to.
struct RunnerHarness {
    UpgradeResult Run(const UpgradeTask& task, LibraryClient* library = nullptr)
    {
        return RunUpgrade(task, observer, probes, library, stop.get_token());
    }

    RecordingObserver observer;
    FakeProbes probes;
    std::stop_source stop;
};

// The figures from `first` to `last`, as the observer records them.
std::vector<std::string> Figures(std::int32_t first, std::int32_t last)
{
    std::vector<std::string> figures;
    for (std::int32_t percent = first; percent <= last; ++percent)
        figures.push_back(std::to_string(percent));
    return figures;
}

std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& next)
{
    first.insert(first.end(), next.begin(), next.end());
    return first;
}

// 120 blocks: the bar moves on by less than a whole figure per block, so the transfer comes to
// each figure from 0 to 50 more than once.
const std::string kPackageBytes = PackageBytes(120 * kUploadBlockSize);

UpgradeTask TaskFor(const TempPackage& package, const FakeDevice& device,
                    UpgradeMechanism mechanism, std::string type = "0")
{
    return UpgradeTask{JobFor(package.Path(), device.Port(), std::move(type)), mechanism, {}};
}

DeviceScript PollingDevice(std::vector<std::string> pages)
{
    DeviceScript script = Answering("@0@");
    script.sizeField = true;
    script.pages = std::move(pages);
    return script;
}

// ----- TCP -----

TEST(RunUpgrade, TcpMechanismsEndDoneReportingEachFigureOnceInOrder)
{
    const TempPackage package(kPackageBytes);
    const struct {
        const char* name;
        UpgradeMechanism mechanism;
        DeviceScript script;
        std::vector<std::string> traces;
    } cases[] = {
        // Type 300 answers the first probe after the reboot pause: the watch ends there.
        {"Watch", UpgradeMechanism::Watch, Answering("@0@"), {}},
        // The poll's 30 is raised to the 50 the transfer ended on.
        {"Poll",
         UpgradeMechanism::Poll,
         PollingDevice({"process=30<br>", "process=100<br>"}),
         {"UPGRADE:30\r\n", "UPGRADE:100\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device(c.script);
        RunnerHarness run;
        const UpgradeResult result = run.Run(TaskFor(package, device, c.mechanism, "300"));
        EXPECT_EQ(result.end, UpgradeEnd::Done);
        EXPECT_EQ(result.code, kUploadOk);
        EXPECT_EQ(run.observer.Events(), Then(Figures(0, 50), {"100"}));
        EXPECT_EQ(run.observer.Traces(), c.traces);
    }
}

TEST(RunUpgrade, UploadFailureEndsWithTheRoutinesCode)
{
    const TempPackage package(kPackageBytes);
    DeviceScript closing;
    closing.acknowledgement = DeviceScript::Acknowledgement::Close;
    const struct {
        const char* name;
        UpgradeMechanism mechanism;
        DeviceScript script;
        std::int32_t code;
    } cases[] = {
        {"the device's own code", UpgradeMechanism::Watch, Answering("@7@"), 7},
        {"no acknowledgement", UpgradeMechanism::Poll, closing, kUploadNoAcknowledgement},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device(c.script);
        RunnerHarness run;
        const UpgradeResult result = run.Run(TaskFor(package, device, c.mechanism));
        EXPECT_EQ(result.end, UpgradeEnd::UploadFailed);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(run.probes.probes, 0);
    }
}

TEST(RunUpgrade, StopDuringAnUploadEndsStoppedPromptlyWithoutAFailure)
{
    const TempPackage package(kPackageBytes);
    const struct {
        const char* name;
        UpgradeMechanism mechanism;
        DeviceScript script;
        std::int32_t stopAt;
        std::int32_t code;
    } cases[] = {
        // The stop comes at the start of the 5 s pause before the first probe.
        {"during the reboot watch", UpgradeMechanism::Watch, Answering("@0@"), 50, kUploadStopped},
        // The routine still reads the final answer, and the device reports a failure there: the
        // closing window hears nothing of it.
        {"during the transfer", UpgradeMechanism::Watch, Answering("@7@"), 10, 7},
        {"during the progress poll", UpgradeMechanism::Poll, PollingDevice({"process=60<br>"}), 60,
         kUploadStopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device(c.script);
        RunnerHarness run;
        Clock::time_point stoppedAt;
        run.observer.onProgress = [&](std::int32_t percent) {
            if (percent == c.stopAt) {
                stoppedAt = Clock::now();
                run.stop.request_stop();
            }
        };
        const UpgradeResult result = run.Run(TaskFor(package, device, c.mechanism));
        // Well within the 2 s a closing window waits for its worker.
        EXPECT_LT(Clock::now() - stoppedAt, 2s);
        EXPECT_EQ(result.end, UpgradeEnd::Stopped);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(run.observer.Events().back(), std::to_string(c.stopAt));
        EXPECT_EQ(run.probes.probes, 0);
    }
}

// ----- The client library -----

// A scripted client library. Its reports come from a thread of its own, as the real library's do.
class FakeLibrary : public LibraryClient {
public:
    enum class OpenScript { Connect, Fail, WaitForStop };
    using Report = LibraryClient::Progress;

    ~FakeLibrary() override
    {
        if (m_reporter.joinable())
            m_reporter.join();
    }

    bool Open(const std::string& address, const std::string& user, const std::string& password,
              std::stop_token stop) override
    {
        opened = address + " " + user + " " + password;
        switch (openScript) {
        case OpenScript::Connect:
            return true;
        case OpenScript::Fail:
            return false;
        case OpenScript::WaitForStop:
            break;
        }
        opening.count_down();
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait(lock, stop, [] { return false; });
        return false;
    }

    bool Update(const std::string& packagePath, ProgressHandler progress) override
    {
        updatedPath = packagePath;
        if (!accept)
            return false;
        m_progress = std::move(progress);
        m_reporter = std::thread([this] {
            for (const Report& report : reports) {
                if (reportDelay > 0ms)
                    std::this_thread::sleep_for(reportDelay);
                m_progress(report);
            }
        });
        return true;
    }

    // Waits until every scripted report has been made.
    void JoinReports()
    {
        if (m_reporter.joinable())
            m_reporter.join();
    }
    // A report after the runner has ended, as the library may make until its owner closes it.
    void ReportLate(const Report& report)
    {
        JoinReports();
        m_progress(report);
    }

    OpenScript openScript = OpenScript::Connect;
    bool accept = true;
    std::vector<Report> reports;
    // Before each report.
    std::chrono::milliseconds reportDelay{0};
    // Counted down when Open starts to wait for the stop.
    std::latch opening{1};

    std::string opened;
    std::string updatedPath;

private:
    ProgressHandler m_progress;
    std::thread m_reporter;
};

UpgradeTask LibraryTask()
{
    // The 8-bit path the front end converted, which the runner hands over as it is.
    return UpgradeTask{JobFor("/packages/V7_2.1_hall.package", 4000, "150"),
                       UpgradeMechanism::Library, "C:\\packages\\V7_2.1_hall.package"};
}

TEST(RunUpgrade, LibraryEndsAsTheClientSays)
{
    using Script = FakeLibrary::OpenScript;
    using Report = FakeLibrary::Report;
    const struct {
        const char* name;
        Script open;
        bool accept;
        std::vector<Report> reports;
        UpgradeEnd end;
        std::int32_t code;
        std::vector<std::string> events;
    } cases[] = {
        {"not connected", Script::Fail, true, {}, UpgradeEnd::LibraryNotConnected, 0, {}},
        {"package refused", Script::Connect, false, {}, UpgradeEnd::LibraryRefused, 0, {}},
        {"to the end",
         Script::Connect,
         true,
         {{0, false, 0},
          {45, false, 0},
          {45, false, 0},
          {90, false, 0},
          {99, false, 0},
          {100, true, 0}},
         UpgradeEnd::Done,
         0,
         {"0", "45", "90", "99", "100", "idle"}},
        {"100 without the end flag",
         Script::Connect,
         true,
         {{50, false, 0}, {100, false, 0}},
         UpgradeEnd::Done,
         0,
         {"50", "100", "idle"}},
        // The device refused the package after the transfer: the bar goes back to idle all the
        // same, and the end carries the library's status.
        {"ended early",
         Script::Connect,
         true,
         {{90, false, 0}, {90, true, 9}},
         UpgradeEnd::LibraryFailed,
         9,
         {"90", "idle"}},
        {"last report with a failure at 100",
         Script::Connect,
         true,
         {{100, true, 3}},
         UpgradeEnd::LibraryFailed,
         3,
         {"100", "idle"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibrary library;
        library.openScript = c.open;
        library.accept = c.accept;
        library.reports = c.reports;
        RunnerHarness run;
        const UpgradeTask task = LibraryTask();
        const UpgradeResult result = run.Run(task, &library);
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(library.opened, "127.0.0.1 admin secret");
        EXPECT_EQ(library.updatedPath, c.open == Script::Connect ? task.libraryPackagePath : "");
        if (c.open == Script::Connect && c.accept) {
            // Nothing more reaches the observer once the transfer has ended.
            library.ReportLate({100, true, 0});
        }
        EXPECT_EQ(run.observer.Events(), c.events);
        EXPECT_EQ(run.probes.probes, 0);
    }
}

TEST(RunUpgrade, LibraryFigureThatStandsStillForTheLimitEndsWithNoProgress)
{
    using Report = FakeLibrary::Report;
    const struct {
        const char* name;
        std::vector<Report> reports;
        std::optional<std::chrono::milliseconds> limit;
        UpgradeEnd end;
    } cases[] = {
        // The library goes quiet after 30 %, or repeats it: either way nothing moves.
        {"quiet", {{30, false, 0}}, 100ms, UpgradeEnd::NoProgress},
        {"repeating", std::vector<Report>(20, Report{30, false, 0}), 100ms, UpgradeEnd::NoProgress},
        // A report every 20 ms, each a new figure: the limit never passes.
        {"moving",
         {{10, false, 0},
          {20, false, 0},
          {30, false, 0},
          {40, false, 0},
          {50, false, 0},
          {60, false, 0},
          {70, false, 0},
          {80, false, 0},
          {90, false, 0},
          {100, true, 0}},
         100ms,
         UpgradeEnd::Done},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibrary library;
        library.reports = c.reports;
        library.reportDelay = 20ms;
        RunnerHarness run;
        UpgradeTask task = LibraryTask();
        task.job.limits.progressSilence = c.limit;
        const auto start = Clock::now();
        EXPECT_EQ(run.Run(task, &library).end, c.end);
        EXPECT_LT(Clock::now() - start, 2s);
    }
}

TEST(RunUpgrade, StopEndsTheLibraryMechanismAtEachStage)
{
    {
        SCOPED_TRACE("while Open waits for the device");
        FakeLibrary library;
        library.openScript = FakeLibrary::OpenScript::WaitForStop;
        RunnerHarness run;
        std::jthread closing([&] {
            library.opening.wait();
            run.stop.request_stop();
        });
        EXPECT_EQ(run.Run(LibraryTask(), &library).end, UpgradeEnd::Stopped);
        EXPECT_EQ(library.updatedPath, "");
    }
    {
        SCOPED_TRACE("as the connection is made");
        FakeLibrary library;
        RunnerHarness run;
        run.stop.request_stop();
        EXPECT_EQ(run.Run(LibraryTask(), &library).end, UpgradeEnd::Stopped);
        // No transfer starts for a window that is closing.
        EXPECT_EQ(library.updatedPath, "");
    }
    {
        SCOPED_TRACE("while the transfer runs");
        FakeLibrary library;
        library.reports = {{30, false, 0}};
        RunnerHarness run;
        run.observer.onProgress = [&run](std::int32_t) { run.stop.request_stop(); };
        EXPECT_EQ(run.Run(LibraryTask(), &library).end, UpgradeEnd::Stopped);
        // The library goes on until its owner closes it; the observer, perhaps gone by then,
        // hears nothing more.
        library.ReportLate({100, true, 0});
        EXPECT_EQ(run.observer.Events(), std::vector<std::string>{"30"});
    }
}

} // namespace
