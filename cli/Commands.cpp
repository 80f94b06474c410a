#include "Commands.h"

#include "CommandSupport.h"

#include "Console.h"

#include "base/DottedQuad.h"
#include "devices/BatchModify.h"
#include "devices/BatchReaddress.h"
#include "devices/BatchUpgrade.h"
#include "devices/CredentialCheck.h"
#include "devices/DeviceAddress.h"
#include "devices/OnvifDevices.h"
#include "devices/OnvifReaddress.h"
#include "devices/SearchRound.h"
#include "devices/UpgradeOutcomeText.h"
#include "net/Ping.h"

#include <iostream>
#include <stop_token>

namespace cli {

namespace {

// ----- modify -----

// The options as a batch request; the addresses are checked as IPv4 texts.
BatchRequest ReadBatchRequest(const ModifyArguments& arguments)
{
    BatchRequest request;
    const auto read = [](const std::optional<std::string>& text, const char* option) {
        return text ? std::optional(AddressArgument(*text, option)) : std::nullopt;
    };
    request.firstAddress = read(arguments.ip, "--ip");
    request.mask = read(arguments.mask, "--mask");
    request.gateway = read(arguments.gateway, "--gateway");
    request.dns = read(arguments.dns, "--dns");
    if (arguments.dhcp == "on" && request.AnyAddress())
        throw UsageError("--dhcp on leaves the addresses to the network: drop --ip, --mask, "
                         "--gateway and --dns.");
    request.httpPort = arguments.httpPort;
    request.rtspPort = arguments.rtspPort;
    request.mobilePort = arguments.mobilePort;
    if (arguments.dhcp)
        request.dhcp = *arguments.dhcp == "on";
    if (!request.AnyAddress() && !request.httpPort && !request.rtspPort && !request.mobilePort &&
        !request.dhcp)
        throw UsageError("Nothing to change: give --ip, --mask, --gateway, --dns, --http-port, "
                         "--rtsp-port, --mobile-port or --dhcp.");
    return request;
}

// A refusal of the batch before anything was sent to a device.
CommandError NothingSent(const std::string& message)
{
    return UsageError(message + kLineEnd + "Nothing was sent.");
}

// Where the window asks before it sends: on a terminal the user answers, --yes answers OK, and
// without either the command stops with the window's question.
void ConfirmOtherSegment(const std::vector<std::string>& macs, bool yes, std::stop_token stop)
{
    if (macs.empty() || yes)
        return;
    const std::string question = std::string(kOtherSegmentQuestion) + " (" + Joined(macs) + ")";
    const TerminalAnswer answer = AskTerminal(question + " [y/N] ", true, stop);
    switch (answer.end) {
    case AskEnd::NoTerminal:
        throw NothingSent(question + kLineEnd + "--yes answers OK.");
    case AskEnd::Stopped:
        throw Stopped("Stopped; nothing was sent.");
    case AskEnd::Ended:
    case AskEnd::Answered:
        break;
    }
    if (answer.text != "y" && answer.text != "Y" && answer.text != "yes")
        throw NothingSent("Not confirmed.");
}

std::string AddressChange(const DeviceRecord& device, const ModifySettings& settings)
{
    const std::string before = Shown(device.Text(kColumnIpAddress));
    if (!settings.addressesGiven)
        return before + " -> DHCP";
    return before + " -> " + DottedText(settings.ipAddress);
}

// A device's line in the report, in the batch dialog's words, and what it counts as.
// `stopped`: Ctrl+C ended the batch.
UpgradeOutcome ReaddressLine(const DeviceReaddressOutcome& outcome,
                             std::chrono::milliseconds verifyLimit, bool verify, bool stopped)
{
    std::string line = ReaddressOutcomeText(outcome, verifyLimit);
    switch (outcome.end) {
    case ReaddressEnd::CredentialsFailed:
        return {outcome.credentials == CredentialOutcome::Refused ? kExitCredentials : kExitFailed,
                "failed: " + line};
    case ReaddressEnd::NotSent:
    case ReaddressEnd::Failed:
        return {kExitFailed, line};
    case ReaddressEnd::Sent:
        // A verification that a stop cut short leaves its devices sent.
        if (verify && stopped)
            return {kExitStopped, "sent, not verified: stopped"};
        return {kExitDone, line};
    case ReaddressEnd::Verified:
        return {kExitDone, line};
    case ReaddressEnd::NotVerified:
        return {kExitNotVerified, line};
    case ReaddressEnd::Stopped:
        break;
    }
    return {kExitStopped, line};
}

} // namespace

std::optional<MacAddress> ParseMacArgument(std::string_view text)
{
    return ParseMacText(text);
}

int SearchCommand(const ListArguments& arguments, std::stop_token stop)
{
    // A person at a terminal gets the columns read first, cut to the terminal's width; a script
    // (a pipe, a file, CSV, JSON) gets every column, as it always has.
    ListColumns columns = AllColumns();
    std::optional<std::size_t> width;
    if (arguments.wide && !arguments.columns.empty())
        throw UsageError("--wide shows every column, --columns the ones named: give one of them.");
    if (!arguments.columns.empty()) {
        std::optional<ListColumns> named = ParseColumns(arguments.columns);
        if (!named) {
            std::vector<std::string> keys(std::begin(kListKeys), std::end(kListKeys));
            throw UsageError("--columns " + arguments.columns +
                             ": name each column once, comma-separated, from " + Joined(keys) +
                             ".");
        }
        columns = std::move(*named);
    } else if (arguments.format == ListFormat::Table && !arguments.wide) {
        width = TerminalColumns(StandardStream::Output);
        if (width)
            columns = DefaultTableColumns();
    }

    // A stopped search lists what answered before the stop, and says it was cut short.
    DeviceTable table = SearchFrom(arguments.search, stop);
    if (const std::optional<std::string> password = GivenPassword(arguments.credentials);
        password && !stop.stop_requested())
        ReadOnvifDevices(table, arguments.credentials, *password, stop);
    WriteDeviceList(std::cout, table, arguments.format, columns, width);
    for (const AddressConflict& conflict : FindAddressConflicts(table))
        std::cerr << "warning: address conflict: " << Shown(conflict.address) << " is announced by "
                  << Joined(conflict.macs) << kLineEnd;
    if (stop.stop_requested())
        throw Stopped("Stopped: the search was cut short.");
    return kExitDone;
}

int ModifyCommand(const ModifyArguments& arguments, std::stop_token stop)
{
    const std::vector<DeviceName> names = ParseDeviceNames(arguments.devices);
    const BatchRequest request = ReadBatchRequest(arguments);
    const DiscoveryEngine::Options searchOptions = SearchOptions(arguments.search);
    const std::string password = ObtainPassword(arguments.credentials, stop);
    const std::string user = DeviceFromUtf8(arguments.credentials.user);
    const std::chrono::milliseconds verifyLimit = Milliseconds(arguments.verifyTimeout);

    DeviceTable table = FirstSearch(arguments.search, stop);
    std::vector<std::size_t> positions = FindDevices(table, names);
    RequireNumericAddresses(table, positions);

    // A device known only through ONVIF tells its settings only to a login, which is its
    // credential check: that login comes first. It may join the record to one of ours listed
    // from another address, which is then changed as ours are.
    std::vector<std::size_t> onvifOnly;
    for (const std::size_t position : positions)
        if (table.At(position).OnvifOnly())
            onvifOnly.push_back(position);
    if (!onvifOnly.empty()) {
        std::vector<DeviceRecord> selected;
        for (const std::size_t position : positions)
            selected.push_back(table.At(position));
        ReadOnvifDevices(table, arguments.credentials, password, stop, onvifOnly);
        if (stop.stop_requested())
            throw Stopped("Stopped: nothing was changed.");
        positions = PositionsNow(table, selected);
    }

    // Everything else that needs no answer from the network comes first, then the probes of the
    // new addresses, and only then do the credentials leave this computer for our devices.
    const ReaddressPlan plan =
        PlanReaddress(table, positions, request, user, DeviceFromUtf8(password));
    switch (plan.refusal) {
    case ReaddressRefusal::None:
        break;
    case ReaddressRefusal::TakesDhcp:
        throw NothingSent(plan.message + " Add --dhcp off to give it addresses.");
    case ReaddressRefusal::SelectedDevice:
        throw NothingSent(plan.message + " (it announces " +
                          Shown(table.At(positions[plan.device]).Text(kColumnIpAddress)) + ")");
    case ReaddressRefusal::Addresses:
    case ReaddressRefusal::DeviceRule:
    case ReaddressRefusal::CredentialsTooLong:
        throw NothingSent(plan.message);
    }
    std::vector<std::string> askFor;
    for (const std::size_t i : plan.otherSegment)
        askFor.push_back(table.At(positions[i]).Text(kColumnMac));
    ConfirmOtherSegment(askFor, arguments.yes, stop);

    const ProbedAddresses probed =
        ProbeAddresses(table, positions, plan,
                       [](std::uint32_t address) { return PingIcmp(DottedText(address)); });
    if (probed.addresses.Refused())
        throw NothingSent(probed.addresses.message);
    if (!probed.unprobed.empty()) {
        if (!arguments.allowUnprobed)
            throw NothingSent(UnprobedMessage(probed.unprobed) + kLineEnd +
                              "--allow-unprobed goes on without the probe.");
        std::cerr << "warning: " << UnprobedMessage(probed.unprobed) << kLineEnd;
    }
    for (const std::size_t i : plan.gatewayCompleted)
        std::cerr << table.At(positions[i]).Text(kColumnMac) << ": no gateway given, it becomes "
                  << DottedText(plan.settings[i].gateway) << kLineEnd;

    const ReaddressSteps steps = NetworkReaddressSteps(
        searchOptions, !arguments.noVerify, verifyLimit, {arguments.credentials.user, password});
    const std::vector<CredentialOutcome> credentials =
        CheckBatchCredentials(table, positions, user, DeviceFromUtf8(password), steps);
    BatchReaddressObserver observer;
    const std::vector<DeviceReaddressOutcome> outcomes =
        SendReaddress(plan, credentials, steps, observer, stop);

    int code = kExitDone;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const DeviceRecord& device = table.At(positions[i]);
        const UpgradeOutcome line =
            ReaddressLine(outcomes[i], verifyLimit, !arguments.noVerify, stop.stop_requested());
        // A device whose ONVIF login failed has no MAC to name it by.
        const std::string& name = device.Text(kColumnMac).empty() ? device.Text(kColumnIpAddress)
                                                                  : device.Text(kColumnMac);
        std::cout << Shown(name) << "  " << AddressChange(device, plan.settings[i]) << "  "
                  << line.line << kLineEnd;
        code = GraverCode(code, line.code);
    }
    std::cout.flush();
    return code;
}

int WebCommand(const WebArguments& arguments, std::stop_token stop)
{
    const std::vector<DeviceName> names = ParseDeviceNames({arguments.device});
    const DeviceTable table = FirstSearch(arguments.search, stop);
    const std::vector<std::size_t> positions = FindDevices(table, names);
    RequireNumericAddresses(table, positions);
    // The window's address for a double click, with the closing slash of a page address.
    const std::string url = *DeviceWebAddress(table.At(positions.front()), true);
    std::cout << url << kLineEnd << std::flush;
    if (arguments.open && !OpenInBrowser(url))
        throw CommandError{kExitFailed, "The system's browser could not be started."};
    return kExitDone;
}

} // namespace cli
