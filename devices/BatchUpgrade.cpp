#include "BatchUpgrade.h"

#include "base/DottedQuad.h"
#include "base/LeadingInt.h"
#include "devices/DeviceAddress.h"
#include "devices/ModifyRules.h"
#include "devices/SearchRound.h"
#include "devices/SystemProbes.h"
#include "upgrade/AbandonableCall.h"

#ifdef _WIN32
#include "upgrade/DvsnetLibraryClient.h"
#else
#include "upgrade/ProtocolLibraryClient.h"
#endif

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

#ifdef _WIN32
// The library mechanism through our DVSNETClient.dll, as the upgrade panel does it.
using PlatformLibraryClient = DvsnetLibraryClient;
#else
// No DLL on Linux: the library protocol is spoken directly.
using PlatformLibraryClient = ProtocolLibraryClient;
#endif

// The runner's reports, passed on as the batch's device.
class DeviceObserver final : public UpgradeObserver {
public:
    DeviceObserver(BatchUpgradeObserver& batch, std::size_t position)
        : m_batch(batch), m_position(position)
    {}
    void OnProgress(std::int32_t percent) override { m_batch.OnProgress(m_position, percent); }
    void OnIdle() override { m_batch.OnIdle(m_position); }
    void OnTrace(const std::string& line) override { m_batch.OnTrace(m_position, line); }

private:
    BatchUpgradeObserver& m_batch;
    std::size_t m_position;
};

BatchUpgradeObserver::Time Now()
{
    return std::chrono::system_clock::now();
}

} // namespace

PreparedUpgrade PrepareUpgrade(const DeviceRecord& device, const BatchUpgradeInput& input)
{
    PreparedUpgrade prepared;
    const UpgradeMechanism mechanism = MechanismForType(LeadingInt(device.Text(kColumnType)));
    prepared.task = UpgradeTask{UpgradeJob{input.package, device.Text(kColumnIpAddress),
                                           device.Text(kColumnHttpPort), device.Text(kColumnType),
                                           input.user, input.password, FollowLimits{}},
                                mechanism, input.ansiPackage};
    if (device.OnvifOnly()) {
        prepared.refusal = UpgradeRefusal::OnvifOnly;
    } else if (!NumericDeviceAddress(device)) {
        prepared.refusal = UpgradeRefusal::NotNumericAddress;
    } else if (!IsUsableDeviceAddress(*NumericDeviceAddress(device))) {
        prepared.refusal = UpgradeRefusal::NoSingleDevice;
    } else if (mechanism == UpgradeMechanism::Library) {
        prepared.packageProblem = CheckLibraryPackage(input.ansiPackage, device, input.fromAnsi);
        if (prepared.packageProblem != LibraryPackageProblem::None)
            prepared.refusal = UpgradeRefusal::LibraryPackage;
    }
    return prepared;
}

UpgradeSteps NetworkUpgradeSteps(DiscoveryEngine::Options searchOptions, bool checkCredentials,
                                 bool verify)
{
    UpgradeSteps steps;
    if (checkCredentials)
        steps.checkCredentials = [](const DeviceRecord& device, const std::string& user,
                                    const std::string& password) {
            return CheckCredentials(device, user, password).outcome;
        };
    steps.upgrade = [](const UpgradeTask& task, UpgradeObserver& observer, std::stop_token stop) {
        SystemProbes probes;
        PlatformLibraryClient library;
        const UpgradeResult result = RunUpgrade(task, observer, probes, &library, stop);
        library.Close();
        return result;
    };
    if (verify)
        steps.search =
            SharedSearchRounds([options = std::move(searchOptions)](std::stop_token stop) {
                return SearchRound(kVerifyRound, options, stop);
            });
    return steps;
}

namespace {

DeviceUpgradeEnd UpgradeAndVerifySteps(const DeviceRecord& device, const UpgradeTask& task,
                                       const UpgradeSteps& steps, BatchUpgradeObserver& observer,
                                       std::size_t position, std::stop_token stop,
                                       DeviceUpgradeOutcome& outcome)
{
    if (steps.checkCredentials) {
        observer.OnStep(position, BatchStep::CheckingCredentials, Now());
        // The check is a request that may take seconds to a silent device and cannot be cut
        // short: it runs apart, and a stop leaves it to end on its own.
        outcome.credentials =
            CallUnlessStopped(
                [check = steps.checkCredentials, device, user = task.job.userName,
                 password = task.job.password] { return check(device, user, password); },
                [](CredentialOutcome) {}, stop)
                .value_or(CredentialOutcome::NoAnswer);
        if (stop.stop_requested())
            return DeviceUpgradeEnd::Stopped;
        if (outcome.credentials != CredentialOutcome::Accepted)
            return DeviceUpgradeEnd::CredentialsFailed;
    }

    observer.OnStep(position, BatchStep::Upgrading, Now());
    DeviceObserver deviceObserver(observer, position);
    // Nobody watches a batch's device: each stage after the transfer ends on its own.
    UpgradeTask limited = task;
    limited.job.limits = {steps.progressSilence, steps.returnLimit};
    outcome.upgrade = steps.upgrade(limited, deviceObserver, stop);
    switch (outcome.upgrade.end) {
    case UpgradeEnd::Done:
        break;
    case UpgradeEnd::Stopped:
        return DeviceUpgradeEnd::Stopped;
    case UpgradeEnd::UploadFailed:
    case UpgradeEnd::LibraryNotConnected:
    case UpgradeEnd::LibraryRefused:
    case UpgradeEnd::LibraryFailed:
    case UpgradeEnd::NoProgress:
        return DeviceUpgradeEnd::Failed;
    }
    if (!steps.search)
        return DeviceUpgradeEnd::Upgraded;

    observer.OnStep(position, BatchStep::Verifying, Now());
    outcome.returnLimit = steps.returnLimit;
    const ReappearanceResult seen = AwaitNewFirmware(
        device.reply.mac, device.reply.firmwareVersion, [&] { return steps.search(stop); },
        steps.returnLimit, steps.now, stop,
        [&](const ReturnStatus& status) { observer.OnReturnStatus(position, status, Now()); });
    outcome.firmwareAfter = seen.firmware;
    switch (seen.outcome) {
    case Reappearance::NewFirmware:
        return DeviceUpgradeEnd::Verified;
    case Reappearance::FirmwareUnchanged:
        return DeviceUpgradeEnd::FirmwareUnchanged;
    case Reappearance::NotSeenAgain:
        return DeviceUpgradeEnd::NotSeenAgain;
    case Reappearance::Stopped:
        break;
    }
    return DeviceUpgradeEnd::Stopped;
}

} // namespace

DeviceUpgradeOutcome UpgradeAndVerify(const DeviceRecord& device, const UpgradeTask& task,
                                      const UpgradeSteps& steps, BatchUpgradeObserver& observer,
                                      std::size_t position, std::stop_token stop)
{
    DeviceUpgradeOutcome outcome;
    outcome.firmwareBefore = device.reply.firmwareVersion;
    // The front ends count the devices that have ended: one that ends by an exception must
    // still say so, or the batch would never be over.
    try {
        outcome.end = UpgradeAndVerifySteps(device, task, steps, observer, position, stop, outcome);
    } catch (const std::exception& error) {
        outcome.end = DeviceUpgradeEnd::Error;
        outcome.error = error.what();
    } catch (...) {
        outcome.end = DeviceUpgradeEnd::Error;
    }
    observer.OnEnded(position, outcome, Now());
    return outcome;
}

// ----- The pool -----

struct UpgradePool::State {
    Work work;
    Skipped skipped;
    std::size_t count = 0;
    std::stop_source stop;

    std::mutex lock;
    std::condition_variable allEnded;
    std::size_t next = 0;
    std::size_t ended = 0;
    bool cancelled = false;

    // The next device to start, or nothing (every device handed out, or the batch cancelled:
    // then the rest are skipped here, by one thread, in order).
    std::optional<std::size_t> Take()
    {
        std::unique_lock guard(lock);
        if (next < count && cancelled) {
            const std::size_t first = next;
            next = count;
            guard.unlock();
            for (std::size_t device = first; device < count; ++device) {
                try {
                    skipped(device);
                } catch (...) {
                    // As for the work: the device has ended all the same.
                }
            }
            guard.lock();
            ended += count - first;
        }
        if (next >= count) {
            allEnded.notify_all();
            return std::nullopt;
        }
        return next++;
    }
    void Ended()
    {
        const std::lock_guard guard(lock);
        ++ended;
        allEnded.notify_all();
    }
};

UpgradePool::UpgradePool(std::size_t count, std::size_t limit, Work work, Skipped skipped)
    : m_state(std::make_shared<State>())
{
    m_state->work = std::move(work);
    m_state->skipped = std::move(skipped);
    m_state->count = count;
    const std::size_t threads = std::min(count, std::max<std::size_t>(limit, 1));
    for (std::size_t i = 0; i < threads; ++i)
        std::thread([state = m_state] {
            while (const std::optional<std::size_t> device = state->Take()) {
                // The work reports its own failures (UpgradeAndVerify does); an exception that
                // still comes this far ends the device, not the program.
                try {
                    state->work(*device, state->stop.get_token());
                } catch (...) {
                }
                state->Ended();
            }
        }).detach();
}

UpgradePool::~UpgradePool()
{
    Stop();
}

void UpgradePool::Cancel()
{
    const std::lock_guard guard(m_state->lock);
    m_state->cancelled = true;
}

void UpgradePool::Stop()
{
    Cancel();
    m_state->stop.request_stop();
}

bool UpgradePool::WaitFor(std::chrono::milliseconds limit)
{
    std::unique_lock guard(m_state->lock);
    return m_state->allEnded.wait_for(guard, limit,
                                      [&] { return m_state->ended == m_state->count; });
}

void UpgradePool::Wait()
{
    std::unique_lock guard(m_state->lock);
    m_state->allEnded.wait(guard, [&] { return m_state->ended == m_state->count; });
}
