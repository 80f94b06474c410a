// Re-addressing a batch of devices, the same for the batch address dialog and the command line,
// in steps that never send a credential before every refusal that needs no device's answer: the
// plan from the inputs alone (the batch's addresses as the list judges them, each device's Modify
// IP rules, the length of the credentials); the in-use probes of the new addresses, side by side;
// the credential checks, side by side; then the requests of the devices that accepted them and
// the searches that verify them. A device that does not accept the credentials fails alone: the
// others go on. A device known only through ONVIF goes the same way; its login, made before the
// plan (the plan needs what the login reads), is its credential check, and its request is the
// device service's calls.
#pragma once

#include "devices/BatchModify.h"
#include "devices/CredentialCheck.h"
#include "devices/DeviceTable.h"
#include "devices/ModifyPlan.h"
#include "devices/OnvifReaddress.h"
#include "devices/Verification.h"
#include "discovery/DiscoveryEngine.h"
#include "net/Ping.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

enum class ReaddressRefusal {
    None,
    // The request gives addresses to a device that keeps DHCP on (`device`).
    TakesDhcp,
    // The batch's addresses (`addresses.problem`).
    Addresses,
    // A device's present address names no single device (`device`).
    SelectedDevice,
    // One of the Modify IP rules for a device's ports or new address (`device`).
    DeviceRule,
    // "user:password" does not fit a device's token.
    CredentialsTooLong,
};

struct ReaddressPlan {
    // One per device, in the order given: the form as edited, and the settings it sends once the
    // batch goes (empty while refused).
    std::vector<ModifyForm> forms;
    std::vector<ModifySettings> settings;
    // One per device: for a device known only through ONVIF what its search and login told,
    // which its request goes to; empty for the others.
    std::vector<std::optional<OnvifPart>> onvif;
    // The batch's addresses as the list alone judges them (the probes come later); empty when
    // every device keeps its own address.
    BatchPlan addresses;
    ReaddressRefusal refusal = ReaddressRefusal::None;
    // The device the refusal names, by its index in the order given.
    std::size_t device = 0;
    // For the user: what is wrong, naming the device. "Nothing was sent." is the front end's.
    std::string message;
    // The devices whose empty gateway was completed, and those whose gateway lies outside the
    // new address's segment (the front end asks kOtherSegmentQuestion before anything goes out).
    std::vector<std::size_t> gatewayCompleted;
    std::vector<std::size_t> otherSegment;

    bool Refused() const { return refusal != ReaddressRefusal::None; }
};

// Everything that can be known without the network. `user` and `password` are 8-bit text, as the
// devices take them.
ReaddressPlan PlanReaddress(const DeviceTable& table, std::span<const std::size_t> positions,
                            const BatchRequest& request, std::string_view user,
                            std::string_view password);

// The in-use probe of one address; the tests give fakes.
using EchoProbe = std::function<EchoAnswer(std::uint32_t address)>;

struct ProbedAddresses {
    // The batch's addresses with the probes' answers: refused (InUse) when a host answers at one.
    BatchPlan addresses;
    // The addresses no probe could be sent to, in the batch's order: nothing is known of them.
    std::vector<std::uint32_t> unprobed;
};

// Probes, side by side, every new address that no listed device announces and that is not the
// device's own present address. Nothing is sent to the devices.
ProbedAddresses ProbeAddresses(const DeviceTable& table, std::span<const std::size_t> positions,
                               const ReaddressPlan& plan, const EchoProbe& probe);

// Says which addresses could not be probed, and that they may be in use.
std::string UnprobedMessage(std::span<const std::uint32_t> unprobed);

// What the last step does on the network; the tests give fakes.
struct ReaddressSteps {
    std::function<CredentialOutcome(const DeviceRecord&, const std::string& user,
                                    const std::string& password)>
        checkCredentials =
            [](const DeviceRecord& device, const std::string& user, const std::string& password) {
                return device.OnvifOnly() ? OnvifLoginOutcome(device)
                                          : CheckCredentials(device, user, password).outcome;
            };
    // Sends one request; false when it went out of no endpoint.
    std::function<bool(const ModifySettings&)> send;
    // Sends one request to a device known only through ONVIF; empty when the device took it,
    // else what went wrong.
    std::function<std::string(const OnvifPart&, const ModifySettings&, std::stop_token)> sendOnvif;
    // One search round of the verification; empty: the requests are not verified.
    std::function<DeviceTable(std::stop_token)> search;
    // After each round, the logins that show the settings of the ONVIF devices with these
    // EndpointReferences in its table.
    std::function<void(DeviceTable&, std::span<const std::string>, std::stop_token)> readOnvif;
    VerifyClock now = [] { return std::chrono::steady_clock::now(); };
    std::chrono::milliseconds verifyLimit = kModifyVerifyLimit;
};

// The real ONVIF steps, with these credentials: the device service's calls, and the logins after
// each verifying round.
void AddOnvifSteps(ReaddressSteps& steps, const onvif::Credentials& credentials);

// The real steps: requests through an engine of `searchOptions`, and search rounds from the same
// addresses when `verify`; ONVIF devices get their calls, and the logins after each round, with
// `onvifCredentials`.
ReaddressSteps NetworkReaddressSteps(const DiscoveryEngine::Options& searchOptions, bool verify,
                                     std::chrono::milliseconds verifyLimit,
                                     const onvif::Credentials& onvifCredentials);

// How one device of the batch ended.
enum class ReaddressEnd {
    // It did not accept the credentials (`credentials` says how); nothing was sent to it.
    CredentialsFailed,
    // Its request went out of no endpoint.
    NotSent,
    // An ONVIF device did not take its calls (`error` says which and why).
    Failed,
    // Sent; not verified, because no verification was asked for or it was stopped.
    Sent,
    // Seen with the settings sent.
    Verified,
    // Not seen with them within the verification's limit.
    NotVerified,
    // Stopped before its request went out.
    Stopped,
};

struct DeviceReaddressOutcome {
    ReaddressEnd end = ReaddressEnd::Stopped;
    CredentialOutcome credentials = CredentialOutcome::Accepted;
    std::string error = {};
};

// How the device ended, in the words the batch dialog and the command line both use. A device
// Sent whose verification is still under way is "sent, waiting for the device" (`waiting`).
std::string ReaddressOutcomeText(const DeviceReaddressOutcome& outcome,
                                 std::chrono::milliseconds verifyLimit, bool waiting = false);

// Where the last step reports. Called on the thread that runs it: an implementation posts to its
// UI, never touches it.
class BatchReaddressObserver {
public:
    virtual ~BatchReaddressObserver() = default;
    // Once, when the checks are over and the requests are out: each device's end so far (Sent
    // for those whose verification follows).
    virtual void OnSent(const std::vector<DeviceReaddressOutcome>& devices) { (void)devices; }
    // A device seen with its new settings, as soon as its round is over.
    virtual void OnVerified(std::size_t device) { (void)device; }
};

// The credential check of every device, side by side, in the order given; a device known only
// through ONVIF has had its check, its login, and gives that login's outcome. Blocks for up to the
// HTTP client's time budget and cannot be stopped: a window runs it on a thread nobody waits for.
std::vector<CredentialOutcome> CheckBatchCredentials(const DeviceTable& table,
                                                     std::span<const std::size_t> positions,
                                                     const std::string& user,
                                                     const std::string& password,
                                                     const ReaddressSteps& steps);

// The requests of the devices whose `credentials` were accepted, then the searches until each
// answers with its new settings. `plan` must not be refused. A stop before the requests sends
// none; one during the searches leaves the devices not yet seen Sent.
std::vector<DeviceReaddressOutcome>
SendReaddress(const ReaddressPlan& plan, std::span<const CredentialOutcome> credentials,
              const ReaddressSteps& steps, BatchReaddressObserver& observer, std::stop_token stop);
