#include "CommandSupport.h"

#include "Console.h"

#include "base/DottedQuad.h"
#include "devices/CredentialCheck.h"
#include "devices/DeviceAddress.h"
#include "devices/OnvifDevices.h"
#include "devices/OnvifReaddress.h"
#include "devices/SearchRound.h"
#include "devices/UpgradeOutcomeText.h"
#include "net/LocalAddresses.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <iostream>
#include <stop_token>

namespace cli {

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

// Logs in to the ONVIF devices of the table's records at `positions` (default: every one) side by
// side and puts what each login read into its row; a login that did not go through is said on
// stderr.
void ReadOnvifDevices(DeviceTable& table, const CredentialArguments& credentials,
                      const std::string& password, std::stop_token stop,
                      std::span<const std::size_t> positions)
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

} // namespace cli
