// tessarin-cli: the entry point, the command line as CLI11 reads it, and the exit codes. The
// commands themselves are in Commands.cpp.
#include "Commands.h"
#include "Console.h"

#include "devices/OnvifClock.h"
#include "net/Socket.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

namespace {

constexpr char kDescription[] =
    "Finds the network video devices on the LAN, changes their IP settings, opens their web page, "
    "upgrades their firmware and sets ONVIF devices' clocks.";

// After every help's options, with ColumnsNote() between these two. The manual page is made
// from them and the options (--help-all): "Environment:" and "Examples:" become its sections of
// those names, "Exit codes:" its exit status.
constexpr char kNotes[] =
    "DEVICE is a MAC (00:11:22:33:44:55 or 00-11-22-33-44-55) or an IPv4 address; every command\n"
    "searches first and acts on what the device announced.\n"
    "\n"
    "The password never goes on the command line: it is the first line of --password-file FILE,\n"
    "else the environment variable TESSARIN_PASSWORD, else typed at the terminal.\n"
    "\n"
    "Results go to standard output, progress and messages to standard error. Ctrl+C stops\n"
    "what runs and says what ended; a second Ctrl+C ends the program at once.";

constexpr char kSections[] =
    "Environment:\n"
    "  TESSARIN_PASSWORD  the devices' password where no --password-file is given\n"
    "\n"
    "Exit codes:\n"
    "  0    all done (and verified)\n"
    "  1    some device failed, or the output could not be written\n"
    "  2    refused (bad input, a device that cannot be acted on): nothing was sent\n"
    "  3    a device was not found\n"
    "  4    a device refused the user name and password\n"
    "  5    done, but not verified\n"
    "  130  stopped by Ctrl+C\n"
    "\n"
    "Examples:\n"
    "  $ tessarin-cli search\n"
    "  $ tessarin-cli search --format csv > devices.csv\n"
    "  $ tessarin-cli web 00:11:22:33:44:55 --open\n"
    "  $ tessarin-cli modify 00:11:22:33:44:55 --ip 192.168.1.20 --password-file pw.txt\n"
    "  $ TESSARIN_PASSWORD=secret tessarin-cli upgrade 192.168.1.20 --package FILE\n"
    "  $ tessarin-cli clock 192.168.1.64 --set --password-file pw.txt";

// "a, b and c".
template <std::size_t N> std::string Listed(const char* const (&keys)[N])
{
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0)
            text += i + 1 == N ? " and " : ", ";
        text += keys[i];
    }
    return text;
}

// The text in lines of at most `width` characters, broken at spaces.
std::string Wrapped(const std::string& text, std::size_t width)
{
    std::string wrapped;
    std::size_t lineStart = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find(' ', from);
        if (end == std::string::npos)
            end = text.size();
        if (end - lineStart > width && from > lineStart) {
            wrapped.back() = '\n';
            lineStart = wrapped.size();
        }
        wrapped += text.substr(from, end - from) + (end < text.size() ? " " : "");
        from = end + 1;
    }
    return wrapped;
}

// Which columns search shows where: the column lists themselves are the output's.
std::string ColumnsNote()
{
    return Wrapped("search lists " + Listed(cli::kListKeys) + ". A table on a terminal shows " +
                       Listed(cli::kDefaultTableKeys) + ", cut to the terminal's width (" +
                       std::to_string(cli::kAssumedTerminalColumns) +
                       " columns where the width cannot be read); a table into a pipe or a "
                       "file, csv and json have them all.",
                   92);
}

// --help-all, which the manual page is made from: what the program does and the notes first,
// then the usage and options, each command under a heading of its own (what it does, its
// arguments and options, without the help flags every command has), and the sections last.
class HelpFormatter final : public CLI::Formatter {
public:
    HelpFormatter(std::string notes, std::string sections)
        : m_notes(std::move(notes)), m_sections(std::move(sections))
    {}

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override
    {
        if (mode != CLI::AppFormatMode::All)
            return CLI::Formatter::make_help(app, std::move(name), mode);
        return make_description(app) + "\n" + m_notes + "\n\n" + make_usage(app, name) +
               make_groups(app, mode) + make_subcommands(app, mode) + "\n" + m_sections + "\n";
    }

    std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override
    {
        if (mode != CLI::AppFormatMode::All)
            return CLI::Formatter::make_subcommands(app, mode);
        std::string text = "\nCommands:\n";
        for (const CLI::App* command : app->get_subcommands({}))
            text += "\n" + make_expanded(command);
        return text;
    }

    std::string make_expanded(const CLI::App* command) const override
    {
        std::string text =
            command->get_display_name() + ":\n  " + command->get_description() + "\n\n";
        for (const CLI::Option* argument : command->get_options(
                 [](const CLI::Option* option) { return option->get_positional(); }))
            text += make_option(argument, true);
        for (const CLI::Option* option :
             command->get_options([command](const CLI::Option* candidate) {
                 return candidate->nonpositional() && candidate != command->get_help_ptr() &&
                        candidate != command->get_help_all_ptr();
             }))
            text += make_option(option, false);
        return text;
    }

private:
    std::string m_notes;
    std::string m_sections;
};

void AddSearchOptions(CLI::App& command, cli::SearchArguments& search)
{
    command.add_option("--wait", search.waitSeconds, "How long the search waits for replies")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 3600.0))
        ->capture_default_str();
    command
        .add_option("--from", search.from,
                    "Search from this local address only (repeatable; default: every one)")
        ->type_name("ADDRESS")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_flag("--trace", search.trace,
                     "Write the search's progress to stderr (search: N listed at T ms)");
}

void AddCredentialOptions(CLI::App& command, cli::CredentialArguments& credentials)
{
    command.add_option("--user", credentials.user, "The device's user name")
        ->type_name("U")
        ->capture_default_str();
    command
        .add_option("--password-file", credentials.passwordFile,
                    "Read the password from the first line of FILE")
        ->type_name("FILE");
}

// What the commands that change devices share: the devices, the credentials, the search and
// the verification after the change.
template <typename Arguments>
void AddChangeOptions(CLI::App& command, Arguments& arguments, const std::string& devices,
                      const std::string& noVerify, const std::string& verifyTimeout)
{
    command.add_option("DEVICE", arguments.devices, devices)->required();
    AddCredentialOptions(command, arguments.credentials);
    AddSearchOptions(command, arguments.search);
    command.add_flag("--no-verify", arguments.noVerify, noVerify);
    command.add_option("--verify-timeout", arguments.verifyTimeout, verifyTimeout)
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 86400.0))
        ->capture_default_str();
}

CLI::Option* AddPort(CLI::App& command, const std::string& name, std::optional<int>& port,
                     const std::string& description)
{
    return command.add_option(name, port, description)->type_name("P")->check(CLI::Range(1, 65535));
}

int Run(std::vector<std::string> arguments, std::stop_token stop)
{
    CLI::App app(kDescription, "tessarin-cli");
    const std::string notes = std::string(kNotes) + "\n\n" + ColumnsNote();
    // Before the commands, which take both from here.
    app.formatter(std::make_shared<HelpFormatter>(notes, kSections));
    app.footer(notes + "\n\n" + kSections);
    app.set_version_flag("--version", "tessarin-cli " TESSARIN_VERSION);
    app.set_help_all_flag("--help-all", "Print this help with every command's options and exit");
    app.require_subcommand(1);

    cli::ListArguments list;
    CLI::App* search = app.add_subcommand("search", "List every device that answers a search");
    AddSearchOptions(*search, list.search);
    search
        ->add_option("--user", list.credentials.user,
                     "The ONVIF devices' user name, for their login")
        ->type_name("U")
        ->capture_default_str();
    search
        ->add_option("--password-file", list.credentials.passwordFile,
                     "Log in to the ONVIF devices found with the password on the first line of "
                     "FILE (or TESSARIN_PASSWORD when set) and list what they tell")
        ->type_name("FILE");
    std::string format = "table";
    search->add_option("--format", format, "table (for a terminal), csv (RFC 4180) or json")
        ->check(CLI::IsMember({"table", "csv", "json"}))
        ->type_name("table|csv|json")
        ->capture_default_str();
    search->add_flag("--wide", list.wide, "Every column, also in a table on a terminal");
    search
        ->add_option("--columns", list.columns,
                     "Only these columns, comma-separated (mac,ip,name), in any format")
        ->type_name("LIST");

    cli::ModifyArguments modify;
    CLI::App* modifyCommand = app.add_subcommand(
        "modify", "Change devices' IP settings; fields not given keep the announced values");
    modifyCommand->add_option("--ip", modify.ip, "New IP address")->type_name("A");
    modifyCommand->add_option("--mask", modify.mask, "New subnet mask")->type_name("M");
    modifyCommand->add_option("--gateway", modify.gateway, "New gateway")->type_name("G");
    modifyCommand->add_option("--dns", modify.dns, "New DNS server")->type_name("D");
    AddPort(*modifyCommand, "--http-port", modify.httpPort, "New HTTP port");
    AddPort(*modifyCommand, "--rtsp-port", modify.rtspPort, "New RTSP port");
    AddPort(*modifyCommand, "--mobile-port", modify.mobilePort, "New mobile port");
    modifyCommand->add_option("--dhcp", modify.dhcp, "Switch DHCP on or off")
        ->check(CLI::IsMember({"on", "off"}))
        ->type_name("on|off");
    modifyCommand->add_flag("--yes", modify.yes,
                            "Answer OK where the window asks (gateway outside the new segment)");
    modifyCommand->add_flag("--allow-unprobed", modify.allowUnprobed,
                            "Go on when no ping can tell whether the new addresses are in use");
    AddChangeOptions(*modifyCommand, modify,
                     "The devices; with several, --ip is the first address and the next ones get "
                     "the following addresses",
                     "Do not search again for the new settings",
                     "How long to search for the new settings before the change counts as not "
                     "verified");

    cli::UpgradeArguments upgrade;
    CLI::App* upgradeCommand = app.add_subcommand("upgrade", "Upgrade devices' firmware");
    upgradeCommand->add_option("--package", upgrade.package, "The firmware package")
        ->type_name("FILE")
        ->required();
    upgradeCommand
        ->add_option("--parallel", upgrade.parallel,
                     "How many devices are upgraded at once, each on its own connection")
        ->type_name("N")
        ->check(CLI::Range(1, 16))
        ->capture_default_str();
    AddChangeOptions(*upgradeCommand, upgrade, "The devices",
                     "Do not search again for the new firmware",
                     "How long to wait for each device to answer again after its reboot");

    cli::ClockArguments clock;
    CLI::App* clockCommand = app.add_subcommand(
        "clock", "Print ONVIF devices' clock offsets in seconds, or set their clocks from this "
                 "computer's");
    clockCommand->add_option("DEVICE", clock.devices, "The ONVIF devices")->required();
    clockCommand->add_flag("--set", clock.set,
                           "Set each clock to this computer's time (UTC) and read it back; "
                           "verified when it is within " +
                               std::to_string(kClockVerifiedWithin.count()) + " seconds");
    AddCredentialOptions(*clockCommand, clock.credentials);
    AddSearchOptions(*clockCommand, clock.search);

    cli::WebArguments web;
    CLI::App* webCommand = app.add_subcommand("web", "Print the device's web address");
    webCommand->add_option("DEVICE", web.device, "The device")->required();
    webCommand->add_flag("--open", web.open, "Open it in the system's browser");
    AddSearchOptions(*webCommand, web.search);

    // CLI11 takes the arguments last first.
    std::reverse(arguments.begin(), arguments.end());
    try {
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        // Help and version end with 0, every other parse error is a usage error.
        return app.exit(error, std::cout, std::cerr) == 0 ? cli::kExitDone : cli::kExitUsage;
    }

    // Winsock for the engine's sockets and the host's addresses; nothing on Linux.
    const net::SocketLibrary sockets;
    if (!sockets.Started()) {
        std::cerr << "The system's sockets could not be started." << cli::kLineEnd;
        return cli::kExitFailed;
    }
    try {
        if (*search) {
            list.format = format == "csv"    ? cli::ListFormat::Csv
                          : format == "json" ? cli::ListFormat::Json
                                             : cli::ListFormat::Table;
            return cli::SearchCommand(list, stop);
        }
        if (*modifyCommand)
            return cli::ModifyCommand(modify, stop);
        if (*upgradeCommand)
            return cli::UpgradeCommand(upgrade, stop);
        if (*clockCommand)
            return cli::ClockCommand(clock, stop);
        return cli::WebCommand(web, stop);
    } catch (const cli::CommandError& error) {
        std::cout.flush();
        std::cerr << error.message << cli::kLineEnd;
        return error.code;
    }
}

// A result that did not reach standard output (a full disk, a closed pipe) is not a success,
// whatever the devices did.
int CheckOutput(int code)
{
    std::cout.flush();
    if (std::cout || (code != cli::kExitDone && code != cli::kExitNotVerified))
        return code;
    std::cerr << "tessarin-cli: the results could not be written to standard output."
              << cli::kLineEnd;
    return cli::kExitFailed;
}

int Main(int argc, const void* argv)
{
    const cli::ConsoleSetup console;
    const cli::InterruptStop interrupt;
    try {
        return CheckOutput(Run(cli::Utf8Arguments(argc, argv), interrupt.Token()));
    } catch (const std::exception& error) {
        std::cerr << "tessarin-cli: " << error.what() << cli::kLineEnd;
        return cli::kExitFailed;
    }
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
{
    return Main(argc, argv);
}
#else
int main(int argc, char** argv)
{
    return Main(argc, argv);
}
#endif
