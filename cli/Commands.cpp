#include "Commands.h"

#include "Console.h"

#include "base/DottedQuad.h"
#include "devices/BatchModify.h"
#include "devices/BatchReaddress.h"
#include "devices/BatchUpgrade.h"
#include "devices/CredentialCheck.h"
#include "devices/DeviceAddress.h"
#include "devices/LibraryPackage.h"
#include "devices/ModifyPlan.h"
#include "devices/OnvifClock.h"
#include "devices/OnvifDevices.h"
#include "devices/SearchRound.h"
#include "devices/UpgradeOutcomeText.h"
#include "net/LocalAddresses.h"
#include "net/Ping.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace cli {

namespace {

CommandError UsageError(std::string message)
{
    return CommandError{kExitUsage, std::move(message)};
}

CommandError Stopped(std::string message)
{
    return CommandError{kExitStopped, std::move(message)};
}

// A device's 8-bit text as it may go to a terminal in a message.
std::string Shown(std::string_view deviceText)
{
    return TerminalText(Utf8FromDevice(deviceText));
}

// A number of seconds from the command line as the engine's wait.
std::chrono::milliseconds Milliseconds(double seconds)
{
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

// "a, b, c", for lists of MACs in messages.
std::string Joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// ----- Device names and addresses from the command line -----

struct DeviceName {
    // As given, for messages.
    std::string text;
    std::optional<MacAddress> mac;
    // Host byte order; only without `mac`.
    std::uint32_t address = 0;
};

std::uint32_t AddressArgument(const std::string& text, const char* what)
{
    const std::optional<std::uint32_t> address = ParseIpv4Text(text);
    if (!address)
        throw UsageError(std::string(what) + " \"" + text +
                         "\" is not an IPv4 address such as 192.168.1.20.");
    return *address;
}

std::vector<DeviceName> ParseDeviceNames(const std::vector<std::string>& texts)
{
    std::vector<DeviceName> names;
    for (const std::string& text : texts) {
        DeviceName name{text, ParseMacArgument(text), 0};
        if (!name.mac) {
            const std::optional<std::uint32_t> address = ParseIpv4Text(text);
            if (!address)
                throw UsageError("\"" + text +
                                 "\" names no device: give its MAC (00:11:22:33:44:55) or its "
                                 "IPv4 address.");
            name.address = *address;
        }
        for (const DeviceName& earlier : names)
            if (earlier.mac == name.mac && earlier.address == name.address)
                throw UsageError("The device " + text + " is named twice.");
        names.push_back(std::move(name));
    }
    return names;
}

// ----- The search every command begins with -----

DiscoveryEngine::Options SearchOptions(const SearchArguments& arguments)
{
    DiscoveryEngine::Options options;
    if (arguments.trace)
        options.trace = [](const std::string& line) { std::cerr << line; };
    if (arguments.from.empty())
        return options;
    const std::vector<std::uint32_t> local = net::LocalIpv4Addresses();
    std::vector<std::uint32_t> from;
    for (const std::string& text : arguments.from) {
        const std::uint32_t address = AddressArgument(text, "--from");
        if (std::find(local.begin(), local.end(), address) == local.end())
            throw UsageError("--from " + text + " is not an address of this computer.");
        if (std::find(from.begin(), from.end(), address) == from.end())
            from.push_back(address);
    }
    options.addresses = [from] { return from; };
    return options;
}

std::chrono::milliseconds SearchWait(const SearchArguments& arguments)
{
    return Milliseconds(arguments.waitSeconds);
}

// A search from the command line's addresses. A computer with no address to search from has not
// found an empty network: that is a failure of its own.
DeviceTable SearchFrom(const SearchArguments& arguments, std::stop_token stop)
{
    std::size_t sentFrom = 0;
    DeviceTable table =
        SearchRound(SearchWait(arguments), SearchOptions(arguments), stop, &sentFrom);
    if (sentFrom == 0 && !stop.stop_requested())
        throw CommandError{kExitFailed,
                           "No local IPv4 address could be opened for the search: nothing was "
                           "searched."};
    return table;
}

// The search a command begins with; a stop there leaves nothing done.
DeviceTable FirstSearch(const SearchArguments& arguments, std::stop_token stop)
{
    DeviceTable table = SearchFrom(arguments, stop);
    if (stop.stop_requested())
        throw Stopped("Stopped during the search; nothing was sent.");
    return table;
}

// The position of the named device in the table.
std::size_t FindDevice(const DeviceTable& table, const DeviceName& name)
{
    if (name.mac) {
        const std::optional<std::size_t> position = table.FindMac(*name.mac);
        if (!position)
            throw CommandError{kExitNotFound, "No device with MAC " + MacText(*name.mac) +
                                                  " answered the search."};
        return *position;
    }
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < table.Size(); ++i)
        if (ParseDottedQuad(table.At(i).Text(kColumnIpAddress)) == name.address)
            found.push_back(i);
    if (found.empty())
        throw CommandError{kExitNotFound,
                           "No device with address " + name.text + " answered the search."};
    if (found.size() > 1) {
        std::vector<std::string> macs;
        for (const std::size_t position : found)
            macs.push_back(table.At(position).Text(kColumnMac));
        throw UsageError("The address " + name.text + " is announced by " + Joined(macs) +
                         ": name the device by its MAC.");
    }
    return found.front();
}

// The positions of the named devices in the table, in the order given.
std::vector<std::size_t> FindDevices(const DeviceTable& table, const std::vector<DeviceName>& names)
{
    std::vector<std::size_t> positions;
    for (const DeviceName& name : names) {
        const std::size_t position = FindDevice(table, name);
        // Named once by its MAC and once by its address.
        if (std::find(positions.begin(), positions.end(), position) != positions.end())
            throw UsageError("The device " + name.text + " is named twice.");
        positions.push_back(position);
    }
    return positions;
}

// The device in messages: its MAC, else (an ONVIF device not logged in to) its address.
std::string DeviceLabel(const DeviceRecord& device)
{
    const std::string& mac = device.Text(kColumnMac);
    return mac.empty() ? Shown(device.Text(kColumnIpAddress)) : mac;
}

// Nothing is done with a device whose announced address is not a dotted IPv4 address: it would
// have to go through a name resolver.
void RequireNumericAddresses(const DeviceTable& table, const std::vector<std::size_t>& positions)
{
    for (const std::size_t position : positions) {
        const DeviceRecord& device = table.At(position);
        if (!NumericDeviceAddress(device))
            throw UsageError(device.Text(kColumnMac) + ": " + kNotNumericAddressMessage +
                             " It announces \"" + Shown(device.Text(kColumnIpAddress)) + "\"." +
                             kLineEnd + "Nothing was sent.");
    }
}

// ----- Credentials -----

// The password a file or the environment gives, without asking. The file names the password for
// this one run, so it goes before the environment's.
std::optional<std::string> GivenPassword(const CredentialArguments& arguments)
{
    if (!arguments.passwordFile.empty()) {
        std::ifstream file(PathFromUtf8(arguments.passwordFile), std::ios::binary);
        if (!file)
            throw UsageError("Cannot read the password file " + arguments.passwordFile + ".");
        // The first line; an empty file is an empty password. Editors on Windows may open the
        // file with a byte order mark, which is no part of the password.
        std::string line;
        std::getline(file, line);
        if (line.starts_with("\xEF\xBB\xBF"))
            line.erase(0, 3);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    return EnvironmentText("TESSARIN_PASSWORD");
}

std::string ObtainPassword(const CredentialArguments& arguments, std::stop_token stop)
{
    if (std::optional<std::string> password = GivenPassword(arguments))
        return *password;
    const TerminalAnswer answer = AskTerminal("Password for " + arguments.user + ": ", false, stop);
    if (answer.end == AskEnd::Answered)
        return answer.text;
    if (answer.end == AskEnd::Stopped)
        throw Stopped("Stopped; nothing was sent.");
    throw UsageError("No password: set TESSARIN_PASSWORD, give --password-file FILE, or run "
                     "tessarin-cli on a terminal to type it.");
}

// The credential check of every device, side by side, before anything is changed: one refusal
// stops the whole command.
void CheckAllCredentials(const DeviceTable& table, const std::vector<std::size_t>& positions,
                         const std::string& user, const std::string& password)
{
    std::vector<std::future<CredentialResult>> checks;
    for (const std::size_t position : positions)
        checks.push_back(std::async(std::launch::async, [&table, position, &user, &password] {
            return CheckCredentials(table.At(position), user, password);
        }));
    int code = kExitDone;
    std::string messages;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const DeviceRecord& device = table.At(positions[i]);
        const std::string mac = device.Text(kColumnMac);
        const CredentialOutcome outcome = checks[i].get().outcome;
        if (outcome == CredentialOutcome::Accepted)
            continue;
        std::string message = mac + ": " + CredentialOutcomeText(outcome);
        int deviceCode = kExitFailed;
        switch (outcome) {
        case CredentialOutcome::Refused:
            deviceCode = kExitCredentials;
            break;
        case CredentialOutcome::TooLong:
            deviceCode = kExitUsage;
            break;
        case CredentialOutcome::NoAnswer:
            message += " (" + DeviceWebAddress(device, true).value_or("?") + ")";
            break;
        case CredentialOutcome::NoQuery:
        case CredentialOutcome::Accepted:
            break;
        }
        if (messages.find(message) == std::string::npos)
            messages += (messages.empty() ? "" : kLineEnd) + message;
        // Bad input first, then a refusal, then a device that failed.
        const auto rank = [](int c) {
            return c == kExitUsage ? 3 : c == kExitCredentials ? 2 : c == kExitFailed ? 1 : 0;
        };
        if (rank(deviceCode) > rank(code))
            code = deviceCode;
    }
    if (code != kExitDone)
        throw CommandError{code, messages};
}

// Of two devices' exit codes, the one the command ends with: a stop outweighs a refusal of the
// credentials, which outweighs a failure, which outweighs a change that was not verified.
int GraverCode(int a, int b)
{
    const auto rank = [](int code) {
        return code == kExitStopped       ? 4
               : code == kExitCredentials ? 3
               : code == kExitFailed      ? 2
               : code == kExitNotVerified ? 1
                                          : 0;
    };
    return rank(b) > rank(a) ? b : a;
}

// ----- modify -----

// A device's line in a batch's report, and the exit code it asks for.
struct UpgradeOutcome {
    int code = kExitDone;
    std::string line;
};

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

std::optional<MacAddress> ParseMacArgument(std::string_view text)
{
    return ParseMacText(text);
}

// Logs in to the ONVIF devices of the table's records at `positions` (default: every one) side by
// side and puts what each login read into its row; a login that did not go through is said on
// stderr.
void ReadOnvifDevices(DeviceTable& table, const CredentialArguments& credentials,
                      const std::string& password, std::stop_token stop,
                      std::span<const std::size_t> positions = {})
{
    std::vector<std::string> warnings;
    ReadOnvifRecords(table, positions, {credentials.user, password}, stop,
                     [&](const OnvifSighting& device, const OnvifReading& reading) {
                         if (reading.login == OnvifLogin::Accepted && reading.error.empty())
                             return;
                         const std::string address = DottedText(device.address);
                         warnings.push_back(reading.login == OnvifLogin::Refused
                                                ? "ONVIF login to " + address + " refused"
                                                : "ONVIF device " + address + ": " + reading.error);
                     });
    for (const std::string& warning : warnings)
        std::cerr << "warning: " << TerminalText(warning) << kLineEnd;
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

// The MACs named that no record of the table has, as they were given.
std::vector<std::string> UnknownMacs(const DeviceTable& table, const std::vector<DeviceName>& names)
{
    std::vector<std::string> macs;
    for (const DeviceName& name : names)
        if (name.mac && !table.FindMac(*name.mac))
            macs.push_back(name.text);
    return macs;
}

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
