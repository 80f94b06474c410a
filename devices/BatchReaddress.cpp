#include "BatchReaddress.h"

#include "devices/DeviceAddress.h"

#include "base/DottedQuad.h"
#include "devices/CredentialQuery.h"
#include "devices/SearchRound.h"

#include <algorithm>
#include <future>
#include <memory>
#include <set>

namespace {

ReaddressPlan Refusal(ReaddressPlan plan, ReaddressRefusal refusal, std::size_t device,
                      std::string message)
{
    plan.refusal = refusal;
    plan.device = device;
    plan.message = std::move(message);
    plan.settings.clear();
    return plan;
}

} // namespace

ReaddressPlan PlanReaddress(const DeviceTable& table, std::span<const std::size_t> positions,
                            const BatchRequest& request, std::string_view user,
                            std::string_view password)
{
    ReaddressPlan plan;
    BatchForms edited = EditBatchForms(table, positions, request);
    if (edited.takesDhcp)
        return Refusal(std::move(plan), ReaddressRefusal::TakesDhcp, *edited.takesDhcp,
                       table.At(positions[*edited.takesDhcp]).Text(kColumnMac) +
                           " takes its addresses from DHCP, which stays on: it cannot be given "
                           "addresses.");
    plan.forms = std::move(edited.forms);
    plan.addresses = AssignBatchAddresses(table, positions, request, plan.forms, {});
    if (plan.addresses.Refused()) {
        std::string message = plan.addresses.message;
        return Refusal(std::move(plan), ReaddressRefusal::Addresses, 0, std::move(message));
    }

    for (std::size_t i = 0; i < plan.forms.size(); ++i) {
        const DeviceRecord& device = table.At(positions[i]);
        plan.onvif.push_back(device.OnvifOnly() ? device.onvif : std::nullopt);
        if (OnvifUnread(device)) {
            // Its login was refused or failed: it ends there, whatever its settings; its
            // settings only say which address it was to get.
            ModifySettings& asked = plan.settings.emplace_back();
            asked.currentAddress = plan.forms[i].oldIp;
            asked.ipAddress = plan.forms[i].newIp;
            asked.addressesGiven = true;
            continue;
        }
        const std::string mac = device.Text(kColumnMac);
        if (!NumericDeviceAddress(device))
            return Refusal(std::move(plan), ReaddressRefusal::SelectedDevice, i,
                           mac + ": " + kNotNumericAddressMessage);
        if (const ModifyRefusal refusal = CheckSelectedDevice(plan.forms[i]);
            refusal != ModifyRefusal::None)
            return Refusal(std::move(plan), ReaddressRefusal::SelectedDevice, i,
                           mac + ": " + RefusalMessage(refusal));
        const ModifyPlan modify = PlanModify(plan.forms[i]);
        if (modify.refusal != ModifyRefusal::None)
            return Refusal(std::move(plan), ReaddressRefusal::DeviceRule, i,
                           mac + ": " + RefusalMessage(modify.refusal));
        if (modify.gatewayCompleted)
            plan.gatewayCompleted.push_back(i);
        if (modify.askOtherSegment)
            plan.otherSegment.push_back(i);
        plan.settings.push_back(modify.settings);
    }

    std::string userColonPassword(user);
    userColonPassword += ':';
    userColonPassword += password;
    if (!positions.empty() && !BasicToken(userColonPassword))
        return Refusal(std::move(plan), ReaddressRefusal::CredentialsTooLong, 0,
                       CredentialOutcomeText(CredentialOutcome::TooLong));
    return plan;
}

ProbedAddresses ProbeAddresses(const DeviceTable& table, std::span<const std::size_t> positions,
                               const ReaddressPlan& plan, const EchoProbe& probe)
{
    ProbedAddresses probed;
    probed.addresses = plan.addresses;
    if (plan.addresses.addresses.empty() || plan.addresses.Refused())
        return probed;
    // A probe waits up to a second for its answer: all of them wait at once. A device keeping
    // its own address would answer its own ping.
    std::vector<std::pair<std::uint32_t, std::future<EchoAnswer>>> probes;
    for (const BatchAddress& entry : plan.addresses.addresses)
        if (ParseDottedQuad(table.At(entry.position).Text(kColumnIpAddress)) != entry.address)
            probes.emplace_back(entry.address,
                                std::async(std::launch::async, probe, entry.address));
    std::set<std::uint32_t> answered;
    std::set<std::uint32_t> unknown;
    for (auto& [address, answer] : probes) {
        switch (answer.get()) {
        case EchoAnswer::Answered:
            answered.insert(address);
            break;
        case EchoAnswer::CannotProbe:
            unknown.insert(address);
            break;
        case EchoAnswer::Silent:
            break;
        }
    }
    const BatchAddress& first = plan.addresses.addresses.front();
    const std::uint32_t mask = plan.forms.front().netmask;
    probed.addresses =
        PlanBatchAddresses(table, positions, first.address, mask,
                           [&](std::uint32_t address) { return answered.contains(address); });
    for (BatchAddress& entry : probed.addresses.addresses) {
        entry.unprobed = unknown.contains(entry.address);
        if (entry.unprobed)
            probed.unprobed.push_back(entry.address);
    }
    return probed;
}

std::string UnprobedMessage(std::span<const std::uint32_t> unprobed)
{
    std::string addresses;
    for (const std::uint32_t address : unprobed)
        addresses += (addresses.empty() ? "" : ", ") + DottedText(address);
    return "No ping could be sent to " + addresses + ", so whether another host already uses " +
           (unprobed.size() == 1 ? "it" : "them") + " is not known.";
}

void AddOnvifSteps(ReaddressSteps& steps, const onvif::Credentials& credentials)
{
    steps.sendOnvif = [credentials](const OnvifPart& device, const ModifySettings& settings,
                                    std::stop_token stop) {
        return SendOnvifSettings(device, settings, credentials, stop);
    };
    steps.readOnvif = [credentials](DeviceTable& table, std::span<const std::string> endpoints,
                                    std::stop_token stop) {
        std::vector<std::size_t> positions;
        for (const std::string& endpoint : endpoints)
            if (const std::optional<std::size_t> position = table.FindEndpoint(endpoint))
                positions.push_back(*position);
        if (!positions.empty())
            ReadOnvifRecords(table, positions, credentials, stop);
    };
}

ReaddressSteps NetworkReaddressSteps(const DiscoveryEngine::Options& searchOptions, bool verify,
                                     std::chrono::milliseconds verifyLimit,
                                     const onvif::Credentials& onvifCredentials)
{
    ReaddressSteps steps;
    // One engine for all the requests: its endpoints are opened once.
    auto engine =
        std::make_shared<DiscoveryEngine>([](std::span<const ReceivedReply>) {}, searchOptions);
    steps.send = [engine](const ModifySettings& settings) {
        return engine->SendModify(settings) > 0;
    };
    if (verify)
        steps.search = [searchOptions](std::stop_token stop) {
            return SearchRound(kVerifyRound, searchOptions, stop);
        };
    AddOnvifSteps(steps, onvifCredentials);
    steps.verifyLimit = verifyLimit;
    return steps;
}

std::vector<CredentialOutcome> CheckBatchCredentials(const DeviceTable& table,
                                                     std::span<const std::size_t> positions,
                                                     const std::string& user,
                                                     const std::string& password,
                                                     const ReaddressSteps& steps)
{
    std::vector<std::future<CredentialOutcome>> checks;
    for (const std::size_t position : positions)
        checks.push_back(std::async(std::launch::async, [&, position] {
            return steps.checkCredentials(table.At(position), user, password);
        }));
    std::vector<CredentialOutcome> outcomes;
    for (std::future<CredentialOutcome>& check : checks)
        outcomes.push_back(check.get());
    return outcomes;
}

std::vector<DeviceReaddressOutcome>
SendReaddress(const ReaddressPlan& plan, std::span<const CredentialOutcome> credentials,
              const ReaddressSteps& steps, BatchReaddressObserver& observer, std::stop_token stop)
{
    std::vector<DeviceReaddressOutcome> outcomes(plan.settings.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        outcomes[i].credentials = credentials[i];
    if (stop.stop_requested())
        return outcomes;

    // The requests that went out, and each one's device.
    std::vector<ModifySettings> sent;
    std::vector<std::size_t> sentDevices;
    // An ONVIF device takes several calls, and a reboot: they all go at once.
    std::vector<std::pair<std::size_t, std::future<std::string>>> onvifSends;
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        if (outcomes[i].credentials == CredentialOutcome::Accepted && plan.onvif[i])
            onvifSends.emplace_back(i, std::async(std::launch::async, [&, i] {
                                        return steps.sendOnvif(*plan.onvif[i], plan.settings[i],
                                                               stop);
                                    }));
    std::vector<std::string> onvifEndpoints;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        DeviceReaddressOutcome& outcome = outcomes[i];
        if (outcome.credentials != CredentialOutcome::Accepted) {
            outcome.end = ReaddressEnd::CredentialsFailed;
        } else if (plan.onvif[i]) {
            auto send = std::find_if(onvifSends.begin(), onvifSends.end(),
                                     [i](const auto& entry) { return entry.first == i; });
            outcome.error = send->second.get();
            if (outcome.error.empty()) {
                outcome.end = ReaddressEnd::Sent;
                sent.push_back(plan.settings[i]);
                sentDevices.push_back(i);
                onvifEndpoints.push_back(plan.onvif[i]->sighting.endpoint);
            } else {
                outcome.end = stop.stop_requested() ? ReaddressEnd::Stopped : ReaddressEnd::Failed;
            }
        } else if (!steps.send(plan.settings[i])) {
            outcome.end = ReaddressEnd::NotSent;
        } else {
            outcome.end = ReaddressEnd::Sent;
            sent.push_back(plan.settings[i]);
            sentDevices.push_back(i);
        }
    }
    observer.OnSent(outcomes);
    if (!steps.search || sent.empty())
        return outcomes;

    const std::vector<bool> verified = AwaitSettings(
        sent,
        [&] {
            DeviceTable table = steps.search(stop);
            if (!onvifEndpoints.empty() && steps.readOnvif)
                steps.readOnvif(table, onvifEndpoints, stop);
            return table;
        },
        steps.verifyLimit, steps.now, stop,
        [&](std::size_t i) { observer.OnVerified(sentDevices[i]); });
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ReaddressEnd& end = outcomes[sentDevices[i]].end;
        if (verified[i])
            end = ReaddressEnd::Verified;
        else if (!stop.stop_requested())
            end = ReaddressEnd::NotVerified;
    }
    return outcomes;
}

std::string ReaddressOutcomeText(const DeviceReaddressOutcome& outcome,
                                 std::chrono::milliseconds verifyLimit, bool waiting)
{
    switch (outcome.end) {
    case ReaddressEnd::CredentialsFailed:
        return CredentialOutcomeText(outcome.credentials);
    case ReaddressEnd::NotSent:
        return "not sent: no local address to send from";
    case ReaddressEnd::Failed:
        return "not changed: " + outcome.error;
    case ReaddressEnd::Sent:
        return waiting ? "sent, waiting for the device" : "sent";
    case ReaddressEnd::Verified:
        return "verified";
    case ReaddressEnd::NotVerified:
        return "not seen with the new settings within " + LimitText(verifyLimit);
    case ReaddressEnd::Stopped:
        break;
    }
    return "stopped: nothing was sent";
}
