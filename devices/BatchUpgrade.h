// A batch of firmware upgrades, the same for the batch dialog and the command line: each device's
// task made from its record (or its refusal, before anything is sent), one device's upgrade and
// the searches that verify it, and a pool that runs at most N of them at once.
#pragma once

#include "devices/CredentialCheck.h"
#include "devices/DeviceTable.h"
#include "devices/LibraryPackage.h"
#include "devices/UpgradeRunner.h"
#include "devices/Verification.h"
#include "discovery/DiscoveryEngine.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

// What the user gave for the whole batch.
struct BatchUpgradeInput {
    std::filesystem::path package;
    // The package path as 8-bit text in the ANSI code page, as the library takes it, and the
    // front end's conversion of such text back to wide text (for the package name rule).
    std::string ansiPackage;
    std::wstring (*fromAnsi)(std::string_view) = nullptr;
    // 8-bit text in the ANSI code page, as the devices take them.
    std::string user;
    std::string password;
};

// Why a device of the batch is refused before anything is sent to it.
enum class UpgradeRefusal {
    None,
    // It answered only ONVIF, which has no firmware upgrade of ours (kOnvifOnlyUpgradeMessage).
    OnvifOnly,
    // It announces an address that is not a dotted IPv4 address (kNotNumericAddressMessage).
    NotNumericAddress,
    // Its address ends in .0 or .255: it names no single device.
    NoSingleDevice,
    // A library device whose package does not pass the library's checks (`packageProblem`).
    LibraryPackage,
};

struct PreparedUpgrade {
    UpgradeTask task;
    UpgradeRefusal refusal = UpgradeRefusal::None;
    LibraryPackageProblem packageProblem = LibraryPackageProblem::None;

    bool Refused() const { return refusal != UpgradeRefusal::None; }
};

// The device's task with the mechanism its type asks for, or why it may not have one.
PreparedUpgrade PrepareUpgrade(const DeviceRecord& device, const BatchUpgradeInput& input);

// How one device of a batch ended.
enum class DeviceUpgradeEnd {
    // Something unforeseen (no memory, no thread) ended it; `error` says what.
    Error,
    // The device did not accept the user name and password (`credentials` says how); nothing
    // else was sent.
    CredentialsFailed,
    // The upgrade ended with a failure (`upgrade` holds its end and code).
    Failed,
    // Upgraded; no verification was asked for.
    Upgraded,
    // Back from its reboot with another firmware text.
    Verified,
    // Back with the firmware text it had.
    FirmwareUnchanged,
    // Not found by any search within the return limit.
    NotSeenAgain,
    // Stopped while it ran: during the upgrade when `upgrade.end` is not Done, else during the
    // searches after it.
    Stopped,
    // Never started: the batch was cancelled first.
    Cancelled,
};

struct DeviceUpgradeOutcome {
    DeviceUpgradeEnd end = DeviceUpgradeEnd::Cancelled;
    CredentialOutcome credentials = CredentialOutcome::Accepted;
    UpgradeResult upgrade;
    // The firmware texts (8-bit, as the replies hold them) before and after; `firmwareAfter` is
    // empty when the device was not seen again.
    std::string firmwareBefore;
    std::string firmwareAfter;
    // How long the searches waited for the device to come back (the steps' return limit).
    std::chrono::milliseconds returnLimit{0};
    // For Error: what went wrong.
    std::string error;
};

// The steps of one device of a batch, in order.
enum class BatchStep {
    CheckingCredentials,
    Upgrading,
    // Searching until the device answers again.
    Verifying,
};

// Where a batch reports, per device (its position in the batch). Called on the device's worker
// thread, progress also on the library's: an implementation posts to its UI, never touches it.
class BatchUpgradeObserver {
public:
    using Time = std::chrono::system_clock::time_point;

    virtual ~BatchUpgradeObserver() = default;
    virtual void OnStep(std::size_t device, BatchStep step, Time at) = 0;
    // As UpgradeObserver: only when the value changes.
    virtual void OnProgress(std::size_t device, std::int32_t percent) = 0;
    // The library ended its transfer.
    virtual void OnIdle(std::size_t device) { (void)device; }
    // After each search round of the verification that did not end it: what the device shows.
    virtual void OnReturnStatus(std::size_t device, const ReturnStatus& status, Time at)
    {
        (void)device;
        (void)status;
        (void)at;
    }
    virtual void OnTrace(std::size_t device, const std::string& line)
    {
        (void)device;
        (void)line;
    }
    virtual void OnEnded(std::size_t device, const DeviceUpgradeOutcome& outcome, Time at) = 0;
};

// Devices install for a minute or two; one whose figure stands still for five has stopped.
constexpr std::chrono::minutes kUpgradeProgressSilence{5};

// What one device's upgrade does on the network; the tests give fakes.
struct UpgradeSteps {
    // The credential check before anything else is sent; empty where the front end checked
    // every device before the batch began.
    std::function<CredentialOutcome(const DeviceRecord&, const std::string& user,
                                    const std::string& password)>
        checkCredentials;
    // The upgrade itself, on its own connection.
    std::function<UpgradeResult(const UpgradeTask&, UpgradeObserver&, std::stop_token)> upgrade;
    // One search round of the verification; empty: the upgrade is not verified.
    StoppableSearch search;
    VerifyClock now = [] { return std::chrono::steady_clock::now(); };
    std::chrono::milliseconds returnLimit = kUpgradeReturnLimit;
    // A device whose progress stands still this long ends "no progress from the device".
    std::chrono::milliseconds progressSilence = kUpgradeProgressSilence;
};

// The real steps: the credential check when `checkCredentials`, the runner with the system's
// probes and the platform's library client, and search rounds from `searchOptions` when `verify`,
// one round at a time for all the devices that use these steps.
UpgradeSteps NetworkUpgradeSteps(DiscoveryEngine::Options searchOptions, bool checkCredentials,
                                 bool verify);

// One device: the credential check (if any), the upgrade, then searches until the device answers
// again or the return limit passes. Every stage ends on its own: the progress stops after
// `progressSilence` without a change, the reboot watch at the return limit (a device that is not
// back by then is not coming, and the searches say so). Reports to `observer` as `position`,
// OnEnded last, also when a step throws.
DeviceUpgradeOutcome UpgradeAndVerify(const DeviceRecord& device, const UpgradeTask& task,
                                      const UpgradeSteps& steps, BatchUpgradeObserver& observer,
                                      std::size_t position, std::stop_token stop);

// Runs work(i, stop) for i = 0 .. count-1 in that order, at most `limit` at a time, each on a
// thread of the pool's. The threads own the pool's state, so the object may go while they still
// run (a front end that closes waits for them only as long as it can).
class UpgradePool {
public:
    using Work = std::function<void(std::size_t device, std::stop_token stop)>;
    // For each device that never started because the batch was cancelled, on a pool thread.
    using Skipped = std::function<void(std::size_t device)>;

    UpgradePool(std::size_t count, std::size_t limit, Work work, Skipped skipped);
    // Stops the running devices; the threads end on their own.
    ~UpgradePool();
    UpgradePool(const UpgradePool&) = delete;
    UpgradePool& operator=(const UpgradePool&) = delete;

    // No device starts after this; the running ones go on to their ends.
    void Cancel();
    // Cancel, and the running ones are asked to stop.
    void Stop();
    // Until every device has ended or been skipped, or `limit` has passed; true when all have.
    bool WaitFor(std::chrono::milliseconds limit);
    void Wait();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
