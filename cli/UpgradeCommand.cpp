#include "CommandSupport.h"

#include "Console.h"

#include "devices/BatchUpgrade.h"
#include "devices/CredentialCheck.h"
#include "devices/DeviceAddress.h"
#include "devices/LibraryPackage.h"
#include "devices/OnvifClock.h"
#include "devices/OnvifDevices.h"
#include "devices/UpgradeOutcomeText.h"

#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace cli {

namespace {

// ----- upgrade -----

// A device's line in the summary, and what it counts as: the batch dialog's words.
UpgradeOutcome SummaryLine(const DeviceUpgradeOutcome& outcome)
{
    const std::string line = UpgradeOutcomeText(outcome, Shown);
    switch (TallyOf(outcome)) {
    case UpgradeTally::Done:
        return {kExitDone, line};
    case UpgradeTally::NotVerified:
        return {kExitNotVerified, line};
    case UpgradeTally::Failed:
    case UpgradeTally::Cancelled:
        break;
    }
    return {kExitFailed, line};
}

// Each device's bar in the display, with its stage in the batch dialog's words; its outcome kept
// for the summary.
class DisplayObserver final : public BatchUpgradeObserver {
public:
    DisplayObserver(ProgressDisplay& display, std::vector<UpgradeOutcome>& outcomes,
                    std::vector<std::string> macs, bool live)
        : m_display(display), m_outcomes(outcomes), m_macs(std::move(macs)), m_live(live)
    {}
    void OnStep(std::size_t device, BatchStep step, Time) override
    {
        m_display.Stage(device, UpgradeStepText(step));
    }
    void OnProgress(std::size_t device, std::int32_t percent) override
    {
        m_display.Show(device, percent);
    }
    // What the verification sees: a new stage each time it changes its kind, the same stage in
    // new words when only the time left changed. A script gets a line on the error stream for
    // each new stage.
    void OnReturnStatus(std::size_t device, const ReturnStatus& status, Time) override
    {
        const std::string text = ReturnStatusText(status, Shown);
        const std::lock_guard guard(m_lock);
        std::optional<ReturnStatus::State>& last = m_lastStatus[device];
        if (last == status.state) {
            m_display.Restate(device, text);
            return;
        }
        last = status.state;
        m_display.Stage(device, text);
        if (!m_live)
            std::cerr << m_macs[device] << "  " << text << kLineEnd << std::flush;
    }
    void OnEnded(std::size_t device, const DeviceUpgradeOutcome& outcome, Time) override
    {
        m_outcomes[device] = SummaryLine(outcome);
        m_display.End(device, m_outcomes[device].line);
    }

private:
    ProgressDisplay& m_display;
    std::vector<UpgradeOutcome>& m_outcomes;
    std::vector<std::string> m_macs;
    bool m_live;
    std::mutex m_lock;
    std::map<std::size_t, std::optional<ReturnStatus::State>> m_lastStatus;
};

// Draws the bars again every second while it lives, so that the time of a stage in which nothing
// else moves (a reboot, the searches) goes on.
std::jthread BarClock(ProgressDisplay& display)
{
    return std::jthread([&display](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
            if (stop.stop_requested())
                return;
            display.Tick();
        }
    });
}

} // namespace

int UpgradeCommand(const UpgradeArguments& arguments, std::stop_token stop)
{
    const std::vector<DeviceName> names = ParseDeviceNames(arguments.devices);
    const std::filesystem::path package = PathFromUtf8(arguments.package);
    std::error_code error;
    if (!std::filesystem::is_regular_file(package, error))
        throw UsageError("No package file " + arguments.package + ".");
    const DiscoveryEngine::Options searchOptions = SearchOptions(arguments.search);
    const std::string password = ObtainPassword(arguments.credentials, stop);

    const DeviceTable table = FirstSearch(arguments.search, stop);
    const std::vector<std::size_t> positions = FindDevices(table, names);
    RequireNumericAddresses(table, positions);

    // The library takes the path as 8-bit text; the name must fit each library device.
    const BatchUpgradeInput input{package, DeviceFromUtf8(arguments.package), WideFromDevice,
                                  DeviceFromUtf8(arguments.credentials.user),
                                  DeviceFromUtf8(password)};
    std::vector<UpgradeTask> tasks;
    for (const std::size_t position : positions) {
        const DeviceRecord& device = table.At(position);
        PreparedUpgrade prepared = PrepareUpgrade(device, input);
        switch (prepared.refusal) {
        case UpgradeRefusal::None:
            break;
        case UpgradeRefusal::OnvifOnly:
            throw UsageError(DeviceLabel(device) + ": " + kOnvifOnlyUpgradeMessage + kLineEnd +
                             "Nothing was sent.");
        case UpgradeRefusal::NotNumericAddress:
            throw UsageError(device.Text(kColumnMac) + ": " + kNotNumericAddressMessage);
        case UpgradeRefusal::NoSingleDevice:
            // As the panel refuses such a row.
            throw UsageError(device.Text(kColumnMac) + " announces " +
                             Shown(device.Text(kColumnIpAddress)) +
                             ", which names no single device." + kLineEnd + "Nothing was sent.");
        case UpgradeRefusal::LibraryPackage:
            throw UsageError(device.Text(kColumnMac) + ": " +
                             LibraryPackageMessage(prepared.packageProblem) + kLineEnd +
                             "Nothing was sent.");
        }
        tasks.push_back(std::move(prepared.task));
    }

    CheckAllCredentials(table, positions, input.user, input.password);
    if (stop.stop_requested())
        throw Stopped("Stopped; nothing was sent.");

    std::vector<std::string> macs;
    for (const std::size_t position : positions)
        macs.push_back(table.At(position).Text(kColumnMac));
    // Progress goes to standard error, so that standard output holds the results alone.
    const std::optional<std::size_t> barWidth =
        macs.size() < static_cast<std::size_t>(LiveProgressLines())
            ? TerminalColumns(StandardStream::Error)
            : std::nullopt;
    ProgressDisplay display(std::cerr, macs, barWidth);
    std::vector<UpgradeOutcome> outcomes(positions.size());
    // The credentials were checked above, for all devices at once.
    UpgradeSteps steps = NetworkUpgradeSteps(searchOptions, false, !arguments.noVerify);
    steps.returnLimit = Milliseconds(arguments.verifyTimeout);
    DisplayObserver observer(display, outcomes, macs, barWidth.has_value());
    UpgradePool pool(
        positions.size(), static_cast<std::size_t>(arguments.parallel),
        [&](std::size_t i, std::stop_token deviceStop) {
            UpgradeAndVerify(table.At(positions[i]), tasks[i], steps, observer, i, deviceStop);
        },
        [&outcomes, &display](std::size_t i) {
            outcomes[i] = {kExitFailed, "not started: stopped"};
            display.End(i, outcomes[i].line);
        });
    {
        const std::stop_callback stopPool(stop, [&pool] { pool.Stop(); });
        const std::jthread clock = barWidth ? BarClock(display) : std::jthread();
        pool.Wait();
    }
    display.Finish();

    int code = kExitDone;
    std::size_t failed = 0;
    std::size_t unverified = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        std::cout << macs[i] << "  " << outcomes[i].line << kLineEnd;
        if (outcomes[i].code == kExitFailed)
            ++failed;
        if (outcomes[i].code == kExitNotVerified)
            ++unverified;
    }
    const std::size_t done = outcomes.size() - failed - unverified;
    std::cout << outcomes.size() << (outcomes.size() == 1 ? " device: " : " devices: ") << done
              << (arguments.noVerify ? " upgraded" : " upgraded and verified");
    if (unverified > 0)
        std::cout << ", " << unverified << " not verified";
    std::cout << ", " << failed << " failed" << kLineEnd << std::flush;
    if (stop.stop_requested())
        code = kExitStopped;
    else if (failed > 0)
        code = kExitFailed;
    else if (unverified > 0)
        code = kExitNotVerified;
    return code;
}

} // namespace cli
