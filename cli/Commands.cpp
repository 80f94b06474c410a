#include "Commands.h"

#include "Console.h"

#include "base/DottedQuad.h"
#include "devices/BatchModify.h"
#include "devices/BatchUpgrade.h"
#include "devices/CredentialCheck.h"
#include "devices/LibraryPackage.h"
#include "devices/ModifyPlan.h"
#include "devices/ModifyRules.h"
#include "devices/SearchRound.h"
#include "devices/UpgradeOutcomeText.h"
#include "devices/Verification.h"
#include "net/LocalAddresses.h"
#include "net/Ping.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

CommandError UsageError(std::string message)
{
    return CommandError{kExitUsage, std::move(message)};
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
    const std::optional<std::uint32_t> address = ParseAddressArgument(text);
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
            const std::optional<std::uint32_t> address = ParseAddressArgument(text);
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
    return std::chrono::milliseconds(static_cast<std::int64_t>(arguments.waitSeconds * 1000.0));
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

// ----- Credentials -----

std::string ObtainPassword(const CredentialArguments& arguments)
{
    if (std::optional<std::string> password = EnvironmentText("TESSARIN_PASSWORD"))
        return *password;
    if (!arguments.passwordFile.empty()) {
        std::ifstream file(PathFromUtf8(arguments.passwordFile), std::ios::binary);
        if (!file)
            throw UsageError("Cannot read the password file " + arguments.passwordFile + ".");
        // The first line; an empty file is an empty password.
        std::string line;
        std::getline(file, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    if (InputIsTerminal())
        if (std::optional<std::string> password =
                AskTerminal("Password for " + arguments.user + ": ", false))
            return *password;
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
        const std::string url = "http://" + Utf8FromDevice(device.Text(kColumnIpAddress)) + ":" +
                                device.Text(kColumnHttpPort) + "/";
        std::string message;
        int deviceCode = kExitDone;
        switch (checks[i].get().outcome) {
        case CredentialOutcome::Accepted:
            continue;
        case CredentialOutcome::Refused:
            message = mac + ": Password error! The device refused the user name and password.";
            deviceCode = kExitCredentials;
            break;
        case CredentialOutcome::TooLong:
            message = "The user name and password are too long.";
            deviceCode = kExitUsage;
            break;
        case CredentialOutcome::NoQuery:
            message = mac + ": a " + Utf8FromDevice(device.Text(kColumnModel)) +
                      " has no page to check the user name and password with.";
            deviceCode = kExitFailed;
            break;
        case CredentialOutcome::NoAnswer:
            message = mac + ": no answer from " + url + " to the credential check.";
            deviceCode = kExitFailed;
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
    return request;
}

// Where the window asks before it sends: on a terminal the user answers, --yes answers OK, and
// without either the command stops with the window's question.
void ConfirmOtherSegment(const std::vector<std::string>& macs, bool yes)
{
    if (macs.empty() || yes)
        return;
    const std::string question = std::string(kOtherSegmentQuestion) + " (" + Joined(macs) + ")";
    if (!InputIsTerminal())
        throw UsageError(question + kLineEnd + "Nothing was sent; --yes answers OK.");
    const std::optional<std::string> answer = AskTerminal(question + " [y/N] ", true);
    if (!answer || (*answer != "y" && *answer != "Y" && *answer != "yes"))
        throw CommandError{kExitFailed, "Nothing was sent."};
}

std::string AddressChange(const DeviceRecord& device, const ModifySettings& settings)
{
    const std::string before = Utf8FromDevice(device.Text(kColumnIpAddress));
    if (!settings.addressesGiven)
        return before + " -> DHCP";
    return before + " -> " + DottedText(settings.ipAddress);
}

// ----- upgrade -----

struct UpgradeOutcome {
    int code = kExitDone;
    std::string line;
};

// A device's line in the summary, and what it counts as: the batch dialog's words.
UpgradeOutcome SummaryLine(const DeviceUpgradeOutcome& outcome)
{
    const std::string line = UpgradeOutcomeText(outcome, Utf8FromDevice);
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

// Each device's bar in the display; its outcome kept for the summary.
class DisplayObserver final : public BatchUpgradeObserver {
public:
    DisplayObserver(ProgressDisplay& display, std::vector<UpgradeOutcome>& outcomes,
                    std::vector<std::string> macs)
        : m_display(display), m_outcomes(outcomes), m_macs(std::move(macs))
    {}
    void OnStep(std::size_t, BatchStep, Time) override {}
    void OnProgress(std::size_t device, std::int32_t percent) override
    {
        m_display.Show(device, percent);
    }
    // What the verification sees, on the error stream, each time it changes its kind (the time
    // left changes every round).
    void OnReturnStatus(std::size_t device, const ReturnStatus& status, Time) override
    {
        const std::lock_guard guard(m_lock);
        std::optional<ReturnStatus::State>& last = m_lastStatus[device];
        if (last == status.state)
            return;
        last = status.state;
        std::cerr << m_macs[device] << "  " << ReturnStatusText(status, Utf8FromDevice) << kLineEnd
                  << std::flush;
    }
    void OnEnded(std::size_t device, const DeviceUpgradeOutcome& outcome, Time) override
    {
        m_outcomes[device] = SummaryLine(outcome);
    }

private:
    ProgressDisplay& m_display;
    std::vector<UpgradeOutcome>& m_outcomes;
    std::vector<std::string> m_macs;
    std::mutex m_lock;
    std::map<std::size_t, std::optional<ReturnStatus::State>> m_lastStatus;
};

} // namespace

std::optional<MacAddress> ParseMacArgument(std::string_view text)
{
    // Six groups of two hex digits, each pair of groups joined by ':' or '-'.
    if (text.size() != 17)
        return std::nullopt;
    MacAddress mac{};
    for (std::size_t group = 0; group < mac.size(); ++group) {
        const std::size_t at = group * 3;
        if (group > 0 && text[at - 1] != ':' && text[at - 1] != '-')
            return std::nullopt;
        if (!std::isxdigit(static_cast<unsigned char>(text[at])) ||
            !std::isxdigit(static_cast<unsigned char>(text[at + 1])))
            return std::nullopt;
        std::from_chars(text.data() + at, text.data() + at + 2, mac[group], 16);
    }
    return mac;
}

std::optional<std::uint32_t> ParseAddressArgument(std::string_view text)
{
    // Four decimal numbers of up to three digits, each at most 255, joined by dots.
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t end = part < 3 ? text.find('.') : text.size();
        if (end == std::string_view::npos || end == 0 || end > 3)
            return std::nullopt;
        unsigned value = 0;
        const auto [stop, error] = std::from_chars(text.data(), text.data() + end, value);
        if (error != std::errc{} || stop != text.data() + end || value > 255)
            return std::nullopt;
        address = address << 8 | value;
        text.remove_prefix(part < 3 ? end + 1 : end);
    }
    return address;
}

int SearchCommand(const ListArguments& arguments)
{
    const DeviceTable table =
        SearchRound(SearchWait(arguments.search), SearchOptions(arguments.search));
    WriteDeviceList(std::cout, table, arguments.format);
    for (const AddressConflict& conflict : FindAddressConflicts(table))
        std::cerr << "warning: address conflict: " << Utf8FromDevice(conflict.address)
                  << " is announced by " << Joined(conflict.macs) << kLineEnd;
    return kExitDone;
}

int ModifyCommand(const ModifyArguments& arguments)
{
    const std::vector<DeviceName> names = ParseDeviceNames(arguments.devices);
    const BatchRequest request = ReadBatchRequest(arguments);
    const DiscoveryEngine::Options searchOptions = SearchOptions(arguments.search);
    const std::string password = ObtainPassword(arguments.credentials);

    const DeviceTable table = SearchRound(SearchWait(arguments.search), searchOptions);
    const std::vector<std::size_t> positions = FindDevices(table, names);
    BatchForms edited = EditBatchForms(table, positions, request);
    if (edited.takesDhcp)
        throw UsageError(table.At(positions[*edited.takesDhcp]).Text(kColumnMac) +
                         " takes its addresses from DHCP: add --dhcp off to give it addresses.");
    std::vector<ModifyForm>& forms = edited.forms;

    // The batch's addresses are checked as a whole before anything goes out.
    const BatchPlan batch =
        AssignBatchAddresses(table, positions, request, forms, [](std::uint32_t address) {
            return PingIcmp(DottedText(address));
        });
    if (batch.Refused())
        throw UsageError(batch.message + kLineEnd + "Nothing was sent.");
    for (std::size_t i = 0; i < forms.size(); ++i)
        if (const ModifyRefusal refusal = CheckSelectedDevice(forms[i]);
            refusal != ModifyRefusal::None)
            throw CommandError{kExitFailed,
                               table.At(positions[i]).Text(kColumnMac) + ": " +
                                   RefusalMessage(refusal) + " (it announces " +
                                   Utf8FromDevice(table.At(positions[i]).Text(kColumnIpAddress)) +
                                   ")"};

    CheckAllCredentials(table, positions, DeviceFromUtf8(arguments.credentials.user),
                        DeviceFromUtf8(password));

    std::vector<ModifySettings> sent;
    std::vector<std::string> askFor;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const std::string& mac = table.At(positions[i]).Text(kColumnMac);
        const ModifyPlan plan = PlanModify(forms[i]);
        if (plan.refusal != ModifyRefusal::None)
            throw UsageError(mac + ": " + RefusalMessage(plan.refusal) + kLineEnd +
                             "Nothing was sent.");
        if (plan.gatewayCompleted)
            std::cerr << mac << ": no gateway given, it becomes "
                      << DottedText(plan.settings.gateway) << kLineEnd;
        if (plan.askOtherSegment)
            askFor.push_back(mac);
        sent.push_back(plan.settings);
    }
    ConfirmOtherSegment(askFor, arguments.yes);

    {
        DiscoveryEngine engine([](std::span<const ReceivedReply>) {}, searchOptions);
        for (const ModifySettings& settings : sent)
            engine.SendModify(settings);
    }

    std::vector<bool> verified(sent.size(), false);
    if (!arguments.noVerify)
        verified = AwaitSettings(
            sent, [&] { return SearchRound(kVerifyRound, searchOptions); }, kModifyVerifyLimit,
            Clock::now);
    int code = kExitDone;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const DeviceRecord& device = table.At(positions[i]);
        std::cout << device.Text(kColumnMac) << "  " << AddressChange(device, sent[i]) << "  ";
        if (arguments.noVerify) {
            std::cout << "sent";
        } else if (verified[i]) {
            std::cout << "verified";
        } else {
            std::cout << "not verified: no answer with the new settings within "
                      << kModifyVerifyLimit.count() << " s";
            code = kExitNotVerified;
        }
        std::cout << kLineEnd;
    }
    std::cout.flush();
    return code;
}

int UpgradeCommand(const UpgradeArguments& arguments)
{
    const std::vector<DeviceName> names = ParseDeviceNames(arguments.devices);
    const std::filesystem::path package = PathFromUtf8(arguments.package);
    std::error_code error;
    if (!std::filesystem::is_regular_file(package, error))
        throw UsageError("No package file " + arguments.package + ".");
    const DiscoveryEngine::Options searchOptions = SearchOptions(arguments.search);
    const std::string password = ObtainPassword(arguments.credentials);

    const DeviceTable table = SearchRound(SearchWait(arguments.search), searchOptions);
    const std::vector<std::size_t> positions = FindDevices(table, names);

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
        case UpgradeRefusal::NoSingleDevice:
            // As the panel refuses such a row.
            throw CommandError{kExitFailed, device.Text(kColumnMac) + " announces " +
                                                Utf8FromDevice(device.Text(kColumnIpAddress)) +
                                                ", which names no single device."};
        case UpgradeRefusal::LibraryPackage:
            throw UsageError(device.Text(kColumnMac) + ": " +
                             LibraryPackageMessage(prepared.packageProblem) + kLineEnd +
                             "Nothing was sent.");
        }
        tasks.push_back(std::move(prepared.task));
    }

    CheckAllCredentials(table, positions, input.user, input.password);

    std::vector<std::string> macs;
    for (const std::size_t position : positions)
        macs.push_back(table.At(position).Text(kColumnMac));
    ProgressDisplay display(std::cout, macs, OutputIsTerminal());
    std::vector<UpgradeOutcome> outcomes(positions.size());
    DisplayObserver observer(display, outcomes, macs);
    // The credentials were checked above, for all devices at once.
    const UpgradeSteps steps = NetworkUpgradeSteps(searchOptions, false, !arguments.noVerify);
    UpgradePool pool(
        positions.size(), static_cast<std::size_t>(arguments.parallel),
        [&](std::size_t i, std::stop_token stop) {
            UpgradeAndVerify(table.At(positions[i]), tasks[i], steps, observer, i, stop);
        },
        [](std::size_t) {});
    pool.Wait();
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
    if (failed > 0)
        code = kExitFailed;
    else if (unverified > 0)
        code = kExitNotVerified;
    return code;
}

int WebCommand(const WebArguments& arguments)
{
    const std::vector<DeviceName> names = ParseDeviceNames({arguments.device});
    const DeviceTable table =
        SearchRound(SearchWait(arguments.search), SearchOptions(arguments.search));
    const DeviceRecord& device = table.At(FindDevices(table, names).front());
    // The window's address for a double click, with the closing slash of a page address.
    const std::string url = "http://" + Utf8FromDevice(device.Text(kColumnIpAddress)) + ":" +
                            device.Text(kColumnHttpPort) + "/";
    std::cout << url << kLineEnd << std::flush;
    if (arguments.open && !OpenInBrowser(url))
        throw CommandError{kExitFailed, "The system's browser could not be started."};
    return kExitDone;
}

} // namespace cli
