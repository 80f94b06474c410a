// What every command of tessarin-cli shares: its errors, the device names it takes, the search it
// begins with and finding the named devices in it, the password and the credential checks, the
// exit code a batch ends with, and the ONVIF logins.
#pragma once

#include "Commands.h"

#include "devices/DeviceTable.h"
#include "discovery/DiscoveryEngine.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Bad input (exit 2); a stop by Ctrl+C (exit 130).
CommandError UsageError(std::string message);
CommandError Stopped(std::string message);

// A device's 8-bit text as it may go to a terminal in a message.
std::string Shown(std::string_view deviceText);

// A number of seconds from the command line as the engine's wait.
std::chrono::milliseconds Milliseconds(double seconds);

// "a, b, c", for lists of MACs in messages.
std::string Joined(const std::vector<std::string>& items);

// A DEVICE as the command line names it: a MAC, or an IPv4 address.
struct DeviceName {
    // As given, for messages.
    std::string text;
    std::optional<MacAddress> mac;
    // Host byte order; only without `mac`.
    std::uint32_t address = 0;
};

// An address option's text as an address; `what` names the option in the usage error.
std::uint32_t AddressArgument(const std::string& text, const char* what);
std::vector<DeviceName> ParseDeviceNames(const std::vector<std::string>& texts);

// The engine's options and wait for the search options given.
DiscoveryEngine::Options SearchOptions(const SearchArguments& arguments);
std::chrono::milliseconds SearchWait(const SearchArguments& arguments);

// A search from the command line's addresses. A computer with no address to search from has not
// found an empty network: that is a failure of its own.
DeviceTable SearchFrom(const SearchArguments& arguments, std::stop_token stop);

// The search a command begins with; a stop there leaves nothing done.
DeviceTable FirstSearch(const SearchArguments& arguments, std::stop_token stop);

// The position of the named device in the table.
std::size_t FindDevice(const DeviceTable& table, const DeviceName& name);

// The positions of the named devices in the table, in the order given.
std::vector<std::size_t> FindDevices(const DeviceTable& table,
                                     const std::vector<DeviceName>& names);

// The device in messages: its MAC, else (an ONVIF device not logged in to) its address.
std::string DeviceLabel(const DeviceRecord& device);

// Nothing is done with a device whose announced address is not a dotted IPv4 address: it would
// have to go through a name resolver.
void RequireNumericAddresses(const DeviceTable& table, const std::vector<std::size_t>& positions);

// The password a file or the environment gives, without asking. The file names the password for
// this one run, so it goes before the environment's.
std::optional<std::string> GivenPassword(const CredentialArguments& arguments);

// The given password, else the one typed at the terminal.
std::string ObtainPassword(const CredentialArguments& arguments, std::stop_token stop);

// The credential check of every device, side by side, before anything is changed: one refusal
// stops the whole command.
void CheckAllCredentials(const DeviceTable& table, const std::vector<std::size_t>& positions,
                         const std::string& user, const std::string& password);

// Of two devices' exit codes, the one the command ends with: a stop outweighs a refusal of the
// credentials, which outweighs a failure, which outweighs a change that was not verified.
int GraverCode(int a, int b);

// A device's line in a batch's report, and the exit code it asks for.
struct UpgradeOutcome {
    int code = kExitDone;
    std::string line;
};

// Logs in to the ONVIF devices of the table's records at `positions` (default: every one) side by
// side and puts what each login read into its row; a login that did not go through is said on
// stderr.
void ReadOnvifDevices(DeviceTable& table, const CredentialArguments& credentials,
                      const std::string& password, std::stop_token stop,
                      std::span<const std::size_t> positions = {});

} // namespace cli
