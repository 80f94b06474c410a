// A batch of upgrades without a network: which devices are refused before anything is sent, how
// one device's steps end up as its outcome, and the pool's order, limit, cancel and stop.
#include "devices/BatchUpgrade.h"

#include "ReplyDatagram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr MacAddress kMac{0x02, 0x54, 0x53, 0x01, 0x00, 0x0A};

std::wstring Widen(std::string_view text)
{
    return std::wstring(text.begin(), text.end());
}

DeviceRecord Device(const std::string& ip, std::int32_t type, const std::string& firmware)
{
    SearchReply reply = test::CameraReply(kMac, ip, firmware);
    reply.deviceType = type;
    return {reply, DeviceRowTexts(reply, 1), 0};
}

BatchUpgradeInput Input(const std::string& package)
{
    return {package, package, Widen, "admin", "secret"};
}

TEST(PrepareUpgrade, RefusesWhatNamesNoSingleDeviceOrNoNumberAndLibraryPackagesThatDoNotFit)
{
    const std::string fitting = "C:\\p\\HX_4.1_build7.package";
    const std::string other = "C:\\p\\HY_4.1_build7.package";
    const struct {
        std::string ip;
        std::int32_t type;
        std::string package;
        UpgradeMechanism mechanism;
        UpgradeRefusal refusal;
        LibraryPackageProblem problem;
    } cases[] = {
        // The package name matters to the library alone.
        {"10.77.1.10", 3, other, UpgradeMechanism::Watch, UpgradeRefusal::None,
         LibraryPackageProblem::None},
        {"10.77.1.10", 250, other, UpgradeMechanism::Poll, UpgradeRefusal::None,
         LibraryPackageProblem::None},
        {"10.77.1.10", 150, fitting, UpgradeMechanism::Library, UpgradeRefusal::None,
         LibraryPackageProblem::None},
        {"10.77.1.10", 150, other, UpgradeMechanism::Library, UpgradeRefusal::LibraryPackage,
         LibraryPackageProblem::WrongDevice},
        {"10.77.1.255", 3, other, UpgradeMechanism::Watch, UpgradeRefusal::NoSingleDevice,
         LibraryPackageProblem::None},
        {"10.77.1.0", 150, fitting, UpgradeMechanism::Library, UpgradeRefusal::NoSingleDevice,
         LibraryPackageProblem::None},
        // A name is never handed to a resolver: such a device is refused before anything else.
        {"NAS01", 150, other, UpgradeMechanism::Library, UpgradeRefusal::NotNumericAddress,
         LibraryPackageProblem::None},
    };
    for (const auto& c : cases) {
        const PreparedUpgrade prepared =
            PrepareUpgrade(Device(c.ip, c.type, "4.1.46.5+HX200"), Input(c.package));
        EXPECT_EQ(prepared.refusal, c.refusal) << c.ip << " type " << c.type;
        EXPECT_EQ(prepared.packageProblem, c.problem) << c.ip << " type " << c.type;
        EXPECT_EQ(prepared.task.mechanism, c.mechanism) << c.ip << " type " << c.type;
    }
    const PreparedUpgrade task =
        PrepareUpgrade(Device("10.77.1.10", 150, "4.1.46.5+HX200"), Input(fitting));
    EXPECT_EQ(task.task.job.deviceIpText, "10.77.1.10");
    EXPECT_EQ(task.task.job.userName, "admin");
    EXPECT_EQ(task.task.job.password, "secret");
    EXPECT_EQ(task.task.libraryPackagePath, fitting);
}

TEST(PrepareUpgrade, RefusesADeviceKnownOnlyThroughOnvifButNotOneThatAlsoAnsweredOurs)
{
    DeviceRecord camera;
    camera.protocols = kProtocolOnvif;
    camera.onvif = OnvifPart{};
    camera.texts[kColumnIpAddress] = "10.77.1.20";
    camera.texts[kColumnHttpPort] = "80";
    EXPECT_EQ(PrepareUpgrade(camera, Input("a.package")).refusal, UpgradeRefusal::OnvifOnly);

    DeviceRecord both = Device("10.77.1.10", 3, "4.1.46.5+HX200");
    both.protocols |= kProtocolOnvif;
    both.onvif = OnvifPart{};
    EXPECT_EQ(PrepareUpgrade(both, Input("a.package")).refusal, UpgradeRefusal::None);
}

// Everything a batch reports, in order, as text.
class RecordingObserver final : public BatchUpgradeObserver {
public:
    void OnStep(std::size_t device, BatchStep step, Time) override
    {
        Add(device, step == BatchStep::CheckingCredentials ? "credentials"
                    : step == BatchStep::Upgrading         ? "upgrading"
                                                           : "verifying");
    }
    void OnProgress(std::size_t device, std::int32_t percent) override
    {
        Add(device, std::to_string(percent));
    }
    // Each change of what the verification sees (the time left changes every round).
    void OnReturnStatus(std::size_t device, const ReturnStatus& status, Time) override
    {
        const std::string what =
            status.state == ReturnStatus::State::Away ? "away" : "answers with " + status.firmware;
        if (what != lastStatus)
            Add(device, what);
        lastStatus = what;
        lastLeft = status.left;
    }
    void OnEnded(std::size_t device, const DeviceUpgradeOutcome& outcome, Time) override
    {
        Add(device, "ended");
        ended.push_back(outcome);
    }
    void Add(std::size_t device, const std::string& what)
    {
        const std::lock_guard guard(lock);
        reports.push_back(std::to_string(device) + " " + what);
    }

    std::mutex lock;
    std::vector<std::string> reports;
    std::vector<DeviceUpgradeOutcome> ended;
    std::string lastStatus;
    std::chrono::milliseconds lastLeft{-1};
};

// Search rounds from a script of firmware texts: "" is a round that misses the device. Each
// round moves the clock by two seconds; after the script the device stays missing.
struct ScriptedSteps {
    ScriptedSteps(std::optional<CredentialOutcome> credentials, UpgradeResult upgrade,
                  std::optional<std::vector<std::string>> rounds)
        : credentials(credentials), upgrade(upgrade), rounds(std::move(rounds))
    {}

    std::optional<CredentialOutcome> credentials;
    UpgradeResult upgrade{UpgradeEnd::Done, 0};
    std::optional<std::vector<std::string>> rounds;

    std::size_t upgrades = 0;
    // What the upgrade was given to end its stages by.
    FollowLimits limits;
    std::size_t searches = 0;
    std::chrono::steady_clock::time_point now;

    UpgradeSteps Steps()
    {
        UpgradeSteps steps;
        if (credentials)
            steps.checkCredentials = [this](const DeviceRecord&, const std::string&,
                                            const std::string&) { return *credentials; };
        steps.upgrade = [this](const UpgradeTask& task, UpgradeObserver& observer,
                               std::stop_token) {
            ++upgrades;
            limits = task.job.limits;
            observer.OnProgress(50);
            observer.OnProgress(100);
            return upgrade;
        };
        if (rounds)
            steps.search = [this](std::stop_token) {
                DeviceTable table;
                const std::size_t round = searches++;
                now += 2s;
                if (round < rounds->size() && !(*rounds)[round].empty()) {
                    SearchReply reply = test::CameraReply(kMac, "10.77.1.10", (*rounds)[round]);
                    const ReceivedReply received[] = {test::ReplyDatagram(reply, 0)};
                    table.Merge(received);
                }
                return table;
            };
        steps.now = [this] { return now; };
        return steps;
    }
};

TEST(UpgradeAndVerify, EachWayADeviceEndsAndTheStepsItReportsOnTheWay)
{
    const DeviceRecord device = Device("10.77.1.10", 3, "4.1.46.5");
    const UpgradeTask task = PrepareUpgrade(device, Input("a.package")).task;
    const std::vector<std::string> back = {"4.1.46.5", "", "4.1.47.0"};
    const struct {
        const char* name;
        std::optional<CredentialOutcome> credentials;
        UpgradeResult upgrade;
        std::optional<std::vector<std::string>> rounds;
        DeviceUpgradeEnd end;
        std::string after;
        std::vector<std::string> reports;
    } cases[] = {
        {"verified after its reboot",
         CredentialOutcome::Accepted,
         {UpgradeEnd::Done, 0},
         back,
         DeviceUpgradeEnd::Verified,
         "4.1.47.0",
         {"4 credentials", "4 upgrading", "4 50", "4 100", "4 verifying", "4 answers with 4.1.46.5",
          "4 away", "4 ended"}},
        {"refused password",
         CredentialOutcome::Refused,
         {UpgradeEnd::Done, 0},
         back,
         DeviceUpgradeEnd::CredentialsFailed,
         "",
         {"4 credentials", "4 ended"}},
        {"no answer to the check",
         CredentialOutcome::NoAnswer,
         {UpgradeEnd::Done, 0},
         back,
         DeviceUpgradeEnd::CredentialsFailed,
         "",
         {"4 credentials", "4 ended"}},
        {"checked before the batch",
         std::nullopt,
         {UpgradeEnd::UploadFailed, 7},
         back,
         DeviceUpgradeEnd::Failed,
         "",
         {"4 upgrading", "4 50", "4 100", "4 ended"}},
        {"library refused",
         std::nullopt,
         {UpgradeEnd::LibraryRefused, 0},
         back,
         DeviceUpgradeEnd::Failed,
         "",
         {"4 upgrading", "4 50", "4 100", "4 ended"}},
        // The library's last report carried a failure: no search is made for a firmware that
        // cannot have changed.
        {"library failed",
         std::nullopt,
         {UpgradeEnd::LibraryFailed, 9},
         back,
         DeviceUpgradeEnd::Failed,
         "",
         {"4 upgrading", "4 50", "4 100", "4 ended"}},
        {"no progress",
         std::nullopt,
         {UpgradeEnd::NoProgress, 0},
         back,
         DeviceUpgradeEnd::Failed,
         "",
         {"4 upgrading", "4 50", "4 100", "4 ended"}},
        {"stopped in the upgrade",
         std::nullopt,
         {UpgradeEnd::Stopped, 0},
         back,
         DeviceUpgradeEnd::Stopped,
         "",
         {"4 upgrading", "4 50", "4 100", "4 ended"}},
        {"not verified by choice",
         std::nullopt,
         {UpgradeEnd::Done, 0},
         std::nullopt,
         DeviceUpgradeEnd::Upgraded,
         "",
         {"4 upgrading", "4 50", "4 100", "4 ended"}},
        {"gone and back with the old text",
         std::nullopt,
         {UpgradeEnd::Done, 0},
         std::vector<std::string>{"4.1.46.5", "", "", "4.1.46.5"},
         DeviceUpgradeEnd::FirmwareUnchanged,
         "4.1.46.5",
         {"4 upgrading", "4 50", "4 100", "4 verifying", "4 answers with 4.1.46.5", "4 away",
          "4 ended"}},
        {"never back",
         std::nullopt,
         {UpgradeEnd::Done, 0},
         std::vector<std::string>{},
         DeviceUpgradeEnd::NotSeenAgain,
         "",
         {"4 upgrading", "4 50", "4 100", "4 verifying", "4 away", "4 ended"}},
    };
    for (const auto& c : cases) {
        ScriptedSteps script{c.credentials, c.upgrade, c.rounds};
        RecordingObserver observer;
        const DeviceUpgradeOutcome outcome =
            UpgradeAndVerify(device, task, script.Steps(), observer, 4, {});
        EXPECT_EQ(outcome.end, c.end) << c.name;
        EXPECT_EQ(outcome.firmwareBefore, "4.1.46.5") << c.name;
        EXPECT_EQ(outcome.firmwareAfter, c.after) << c.name;
        EXPECT_EQ(outcome.upgrade.code,
                  c.end == DeviceUpgradeEnd::CredentialsFailed ? 0 : c.upgrade.code)
            << c.name;
        EXPECT_EQ(observer.reports, c.reports) << c.name;
        ASSERT_EQ(observer.ended.size(), 1u) << c.name;
        EXPECT_EQ(observer.ended[0].end, c.end) << c.name;
        // A device whose credentials failed is sent nothing else.
        EXPECT_EQ(script.upgrades, c.end == DeviceUpgradeEnd::CredentialsFailed ? 0u : 1u)
            << c.name;
    }
}

TEST(UpgradeAndVerify, EveryStageIsBoundedByTheStepsLimits)
{
    const DeviceRecord device = Device("10.77.1.10", 3, "4.1.46.5");
    ScriptedSteps script{
        std::nullopt, {UpgradeEnd::Done, 0}, std::vector<std::string>(100, "4.1.46.5")};
    UpgradeSteps steps = script.Steps();
    steps.returnLimit = 20s;
    steps.progressSilence = 7s;
    RecordingObserver observer;
    const DeviceUpgradeOutcome outcome = UpgradeAndVerify(
        device, PrepareUpgrade(device, Input("a.package")).task, steps, observer, 0, {});
    // The progress and the reboot watch end by themselves; the watch, like the searches, when a
    // device could have been back.
    EXPECT_EQ(script.limits.progressSilence, 7s);
    EXPECT_EQ(script.limits.rebootWatch, 20s);
    // Still answering with the old text at the limit: ten rounds, each saying how long is left.
    EXPECT_EQ(outcome.end, DeviceUpgradeEnd::FirmwareUnchanged);
    EXPECT_EQ(outcome.returnLimit, 20s);
    EXPECT_EQ(script.searches, 10u);
    EXPECT_EQ(observer.lastLeft, 0s);
}

TEST(UpgradeAndVerify, AStopEndsTheWaitForACredentialCheckAtOnce)
{
    // The device does not answer the check; its request would take seconds.
    const DeviceRecord device = Device("10.77.1.10", 3, "4.1.46.5");
    ScriptedSteps script{CredentialOutcome::Accepted, {UpgradeEnd::Done, 0}, std::nullopt};
    UpgradeSteps steps = script.Steps();
    auto answer = std::make_shared<std::promise<void>>();
    std::shared_future<void> answered = answer->get_future().share();
    std::promise<void> asked;
    steps.checkCredentials = [answered, &asked](const DeviceRecord&, const std::string&,
                                                const std::string&) {
        asked.set_value();
        answered.wait_for(10s);
        return CredentialOutcome::Accepted;
    };
    std::stop_source stop;
    std::jthread closing([&] {
        asked.get_future().wait();
        stop.request_stop();
    });
    RecordingObserver observer;
    const auto start = std::chrono::steady_clock::now();
    const DeviceUpgradeOutcome outcome =
        UpgradeAndVerify(device, PrepareUpgrade(device, Input("a.package")).task, steps, observer,
                         0, stop.get_token());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(outcome.end, DeviceUpgradeEnd::Stopped);
    EXPECT_EQ(script.upgrades, 0u);
    answer->set_value();
}

TEST(UpgradeAndVerify, AStepThatThrowsEndsTheDeviceWithAnError)
{
    const DeviceRecord device = Device("10.77.1.10", 3, "4.1.46.5");
    ScriptedSteps script{std::nullopt, {UpgradeEnd::Done, 0}, std::vector<std::string>{}};
    UpgradeSteps steps = script.Steps();
    steps.search = [](std::stop_token) -> DeviceTable {
        throw std::runtime_error("no thread for the search");
    };
    RecordingObserver observer;
    const DeviceUpgradeOutcome outcome = UpgradeAndVerify(
        device, PrepareUpgrade(device, Input("a.package")).task, steps, observer, 2, {});
    EXPECT_EQ(outcome.end, DeviceUpgradeEnd::Error);
    EXPECT_EQ(outcome.error, "no thread for the search");
    // The front end hears of the end, as of any other.
    ASSERT_EQ(observer.ended.size(), 1u);
    EXPECT_EQ(observer.ended[0].end, DeviceUpgradeEnd::Error);
    EXPECT_EQ(observer.reports.back(), "2 ended");
}

TEST(UpgradeAndVerify, TheSearchesForAnAbsentDeviceEndAtTheReturnLimit)
{
    const DeviceRecord device = Device("10.77.1.10", 3, "4.1.46.5");
    ScriptedSteps script{std::nullopt, {UpgradeEnd::Done, 0}, std::vector<std::string>{}};
    RecordingObserver observer;
    const DeviceUpgradeOutcome outcome = UpgradeAndVerify(
        device, PrepareUpgrade(device, Input("a.package")).task, script.Steps(), observer, 0, {});
    EXPECT_EQ(outcome.end, DeviceUpgradeEnd::NotSeenAgain);
    // Ten minutes of two-second rounds.
    EXPECT_EQ(script.searches, 300u);
    EXPECT_EQ(observer.lastLeft, 0s);
}

TEST(UpgradeAndVerify, AStopDuringTheSearchesEndsItAsStoppedAfterTheUpgrade)
{
    const DeviceRecord device = Device("10.77.1.10", 3, "4.1.46.5");
    std::stop_source stop;
    ScriptedSteps script{std::nullopt, {UpgradeEnd::Done, 0}, std::vector<std::string>{}};
    UpgradeSteps steps = script.Steps();
    const auto search = steps.search;
    steps.search = [&](std::stop_token token) {
        if (script.searches == 3)
            stop.request_stop();
        return search(token);
    };
    RecordingObserver observer;
    const DeviceUpgradeOutcome outcome =
        UpgradeAndVerify(device, PrepareUpgrade(device, Input("a.package")).task, steps, observer,
                         0, stop.get_token());
    EXPECT_EQ(outcome.end, DeviceUpgradeEnd::Stopped);
    EXPECT_EQ(outcome.upgrade.end, UpgradeEnd::Done);
    EXPECT_EQ(script.searches, 4u);
}

// Devices that run until the test lets each of them end.
class GatedWork {
public:
    UpgradePool::Work Work()
    {
        return [this](std::size_t device, std::stop_token stop) {
            std::unique_lock guard(m_lock);
            m_started.push_back(device);
            ++m_running;
            m_maxRunning = std::max(m_maxRunning, m_running);
            m_changed.notify_all();
            m_changed.wait(guard, [&] { return m_released.count(device) > 0 || m_stopAll; });
            if (stop.stop_requested())
                m_sawStop.push_back(device);
            --m_running;
        };
    }
    UpgradePool::Skipped Skipped()
    {
        return [this](std::size_t device) {
            const std::lock_guard guard(m_lock);
            m_skipped.push_back(device);
        };
    }
    // Waits until `count` devices have started.
    void AwaitStarted(std::size_t count)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_started.size() >= count; });
    }
    void Release(std::size_t device)
    {
        const std::lock_guard guard(m_lock);
        m_released.insert(device);
        m_changed.notify_all();
    }
    void ReleaseAll()
    {
        const std::lock_guard guard(m_lock);
        m_stopAll = true;
        m_changed.notify_all();
    }
    template <typename Reader> auto Read(Reader read)
    {
        const std::lock_guard guard(m_lock);
        return read();
    }

    std::vector<std::size_t> m_started;
    std::vector<std::size_t> m_skipped;
    std::vector<std::size_t> m_sawStop;
    std::size_t m_running = 0;
    std::size_t m_maxRunning = 0;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<std::size_t> m_released;
    bool m_stopAll = false;
};

std::vector<std::size_t> Sorted(std::vector<std::size_t> devices)
{
    std::sort(devices.begin(), devices.end());
    return devices;
}

TEST(UpgradePool, StartsInOrderAndNeverMoreThanTheLimitAtOnce)
{
    GatedWork work;
    UpgradePool pool(7, 3, work.Work(), work.Skipped());
    work.AwaitStarted(3);
    // Devices are handed out in order; their threads may get going in any order.
    EXPECT_EQ(work.Read([&] { return Sorted(work.m_started); }),
              (std::vector<std::size_t>{0, 1, 2}));
    // The second device to end makes room for the fourth.
    work.Release(1);
    work.AwaitStarted(4);
    EXPECT_EQ(work.Read([&] { return work.m_started.back(); }), 3u);
    for (std::size_t device = 0; device < 7; ++device)
        work.Release(device);
    pool.Wait();
    EXPECT_EQ(Sorted(work.m_started), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(work.m_maxRunning, 3u);
    EXPECT_TRUE(work.m_skipped.empty());
    EXPECT_TRUE(work.m_sawStop.empty());
}

TEST(UpgradePool, ACancelStartsNoOtherDeviceAndLetsTheRunningOnesEnd)
{
    GatedWork work;
    UpgradePool pool(5, 2, work.Work(), work.Skipped());
    work.AwaitStarted(2);
    pool.Cancel();
    EXPECT_FALSE(pool.WaitFor(50ms));
    work.Release(0);
    work.Release(1);
    pool.Wait();
    EXPECT_EQ(Sorted(work.m_started), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(work.m_skipped, (std::vector<std::size_t>{2, 3, 4}));
    // They ended on their own, not because they were told to stop.
    EXPECT_TRUE(work.m_sawStop.empty());
}

TEST(UpgradePool, AStopTellsTheRunningDevicesAndAPoolThatGoesDoesToo)
{
    GatedWork work;
    {
        UpgradePool pool(4, 2, work.Work(), work.Skipped());
        work.AwaitStarted(2);
        pool.Stop();
        work.ReleaseAll();
        pool.Wait();
        EXPECT_EQ(work.m_sawStop.size(), 2u);
        EXPECT_EQ(work.m_skipped, (std::vector<std::size_t>{2, 3}));
    }
    GatedWork gone;
    auto pool = std::make_unique<UpgradePool>(1, 4, gone.Work(), gone.Skipped());
    gone.AwaitStarted(1);
    pool.reset();
    gone.ReleaseAll();
    // The pool's thread ends without the pool object.
    while (gone.Read([&] { return gone.m_running; }) > 0)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(gone.Read([&] { return gone.m_sawStop; }), (std::vector<std::size_t>{0}));
}

TEST(UpgradePool, AnEmptyBatchHasEndedAtOnce)
{
    GatedWork work;
    UpgradePool pool(0, 4, work.Work(), work.Skipped());
    EXPECT_TRUE(pool.WaitFor(0ms));
}

TEST(UpgradePool, WorkThatThrowsEndsItsDeviceAndNotTheProgram)
{
    std::mutex lock;
    std::vector<std::size_t> ran;
    UpgradePool pool(
        4, 2,
        [&](std::size_t device, std::stop_token) {
            {
                const std::lock_guard guard(lock);
                ran.push_back(device);
            }
            if (device % 2 == 0)
                throw std::runtime_error("no memory");
        },
        [](std::size_t) {});
    EXPECT_TRUE(pool.WaitFor(10s));
    EXPECT_EQ(Sorted(ran), (std::vector<std::size_t>{0, 1, 2, 3}));
}

} // namespace
