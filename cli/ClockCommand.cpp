#include "CommandSupport.h"

#include "Console.h"

#include "devices/CredentialCheck.h"
#include "devices/OnvifClock.h"
#include "devices/OnvifDevices.h"
#include "devices/UpgradeOutcomeText.h"

#include <iostream>
#include <mutex>
#include <stop_token>

namespace cli {

namespace {

// The MACs named that no record of the table has, as they were given.
std::vector<std::string> UnknownMacs(const DeviceTable& table, const std::vector<DeviceName>& names)
{
    std::vector<std::string> macs;
    for (const DeviceName& name : names)
        if (name.mac && !table.FindMac(*name.mac))
            macs.push_back(name.text);
    return macs;
}
} // namespace

int ClockCommand(const ClockArguments& arguments, std::stop_token stop)
{
    const std::vector<DeviceName> names = ParseDeviceNames(arguments.devices);
    // Reading a clock needs no login; setting it does.
    std::optional<onvif::Credentials> credentials;
    if (arguments.set)
        credentials = onvif::Credentials{arguments.credentials.user,
                                         ObtainPassword(arguments.credentials, stop)};

    DeviceTable table = FirstSearch(arguments.search, stop);
    // An ONVIF device's MAC is known only once a login has read it: a device named by a MAC the
    // search did not show is looked for among the ONVIF devices after their logins, where a
    // password was given.
    if (const std::vector<std::string> unknown = UnknownMacs(table, names); !unknown.empty()) {
        const std::optional<std::string> password =
            credentials ? credentials->password : GivenPassword(arguments.credentials);
        if (!password)
            throw CommandError{kExitNotFound,
                               "No device with MAC " + Joined(unknown) +
                                   " answered the search. An ONVIF device's MAC is known only "
                                   "after a login: give a password source, or its IPv4 address."};
        ReadOnvifDevices(table, arguments.credentials, *password, stop);
        if (stop.stop_requested())
            throw Stopped("Stopped during the logins; no clock was set.");
    }
    const std::vector<std::size_t> positions = FindDevices(table, names);
    for (const std::size_t position : positions) {
        const DeviceRecord& device = table.At(position);
        if (!device.onvif)
            throw UsageError(DeviceLabel(device) + " " + kNotOnvifClockMessage + kLineEnd +
                             "Nothing was sent.");
    }

    std::vector<std::optional<ClockOutcome>> outcomes(positions.size());
    std::mutex lock;
    {
        OnvifClockBatch clocks(OnvifDevicesOf(table, positions), credentials,
                               [&](const OnvifSighting& device, const ClockOutcome& outcome) {
                                   const std::lock_guard guard(lock);
                                   for (std::size_t i = 0; i < positions.size(); ++i)
                                       if (table.At(positions[i]).onvif->sighting.endpoint ==
                                           device.endpoint)
                                           outcomes[i] = outcome;
                               });
        const std::stop_callback stopClocks(stop, [&clocks] { clocks.Stop(); });
        clocks.Wait();
    }

    const auto codeOf = [](ClockEnd end) {
        switch (end) {
        case ClockEnd::Read:
        case ClockEnd::Verified:
            return kExitDone;
        case ClockEnd::NotVerified:
            return kExitNotVerified;
        case ClockEnd::Refused:
            return kExitCredentials;
        case ClockEnd::Failed:
            return kExitFailed;
        case ClockEnd::Stopped:
            break;
        }
        return kExitStopped;
    };
    int code = kExitDone;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const ClockOutcome outcome = outcomes[i].value_or(ClockOutcome{});
        std::cout << names[i].text << "  " << TerminalText(ClockOutcomeText(outcome)) << kLineEnd;
        code = GraverCode(code, codeOf(outcome.end));
    }
    std::cout.flush();
    return code;
}

} // namespace cli
