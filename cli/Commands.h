// The commands of tessarin-cli over the engine: search, modify, upgrade, clock and web. Each takes
// what the argument parser read and returns the program's exit code; the rules they follow are
// the window's, from the device layer.
#pragma once

#include "Output.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The program's exit codes, as its help and the README list them.
enum ExitCode : int {
    kExitDone = 0,        // all done (and verified)
    kExitFailed = 1,      // some device failed
    kExitUsage = 2,       // refused (bad input, a device that cannot be acted on): nothing sent
    kExitNotFound = 3,    // a device was not found
    kExitCredentials = 4, // a device refused the user name and password
    kExitNotVerified = 5, // done, but not verified
    kExitStopped = 130,   // stopped by Ctrl+C, as a shell reports SIGINT
};

// Every command searches first.
struct SearchArguments {
    double waitSeconds = 3.0;
    // Local addresses to search from; empty: every one.
    std::vector<std::string> from;
    // The engine's trace lines (devices listed so far and when, endpoints not read) on stderr.
    bool trace = false;
};

struct CredentialArguments {
    std::string user = "admin";
    std::string passwordFile;
};

struct ListArguments {
    SearchArguments search;
    ListFormat format = ListFormat::Table;
    // With a password source (a file or the environment; never asked for), the ONVIF devices
    // found are logged in to and read.
    CredentialArguments credentials;
    // Every column, also in a table on a terminal.
    bool wide = false;
    // --columns: keys of kListKeys, comma-separated; empty: as the output goes.
    std::string columns;
};

struct ModifyArguments {
    SearchArguments search;
    std::vector<std::string> devices;
    std::optional<std::string> ip;
    std::optional<std::string> mask;
    std::optional<std::string> gateway;
    std::optional<std::string> dns;
    std::optional<int> httpPort;
    std::optional<int> rtspPort;
    std::optional<int> mobilePort;
    std::optional<std::string> dhcp; // "on" or "off"
    CredentialArguments credentials;
    bool yes = false;
    // Go on when no ping can be sent to tell whether the new addresses are free.
    bool allowUnprobed = false;
    bool noVerify = false;
    // How long the searches wait for the devices to answer with their new settings.
    double verifyTimeout = 15.0;
};

struct UpgradeArguments {
    SearchArguments search;
    std::vector<std::string> devices;
    std::string package;
    CredentialArguments credentials;
    int parallel = 4;
    bool noVerify = false;
    // How long the verification waits for each device to answer again after its reboot.
    double verifyTimeout = 600.0;
};

struct ClockArguments {
    SearchArguments search;
    std::vector<std::string> devices;
    // Set the clocks from this computer's and read them back; without it they are only read,
    // and no password is needed.
    bool set = false;
    CredentialArguments credentials;
};

struct WebArguments {
    SearchArguments search;
    std::string device;
    bool open = false;
};

// A MAC as 00:11:22:33:44:55 or 00-11-22-33-44-55, in either case.
std::optional<MacAddress> ParseMacArgument(std::string_view text);

// `stop` is Ctrl+C: every wait of a command ends on it, and the command says what it left undone.
int SearchCommand(const ListArguments& arguments, std::stop_token stop);
int ModifyCommand(const ModifyArguments& arguments, std::stop_token stop);
int UpgradeCommand(const UpgradeArguments& arguments, std::stop_token stop);
int ClockCommand(const ClockArguments& arguments, std::stop_token stop);
int WebCommand(const WebArguments& arguments, std::stop_token stop);

// Ends a command early: its exit code, and the message for standard error.
struct CommandError {
    int code;
    std::string message;
};

} // namespace cli
