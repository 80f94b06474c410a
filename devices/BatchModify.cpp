#include "BatchModify.h"

#include "base/DottedQuad.h"
#include "base/LeadingInt.h"
#include "devices/ModifyRules.h"
#include "devices/OnvifReaddress.h"

namespace {

// The form's DHCP box is ticked for every DHCP text but "Close": a device that sends a byte
// other than 0 or 1 shows "Close" and so counts as DHCP off.
bool ShowsDhcpOn(const DeviceRecord& device)
{
    return device.Text(kColumnDhcp) != "Close";
}

std::uint32_t AnnouncedAddress(const DeviceRecord& device)
{
    return ParseDottedQuad(device.Text(kColumnIpAddress));
}

// The first listed device other than the one at `self` that announces `address`.
const DeviceRecord* Announcer(const DeviceTable& table, std::size_t self, std::uint32_t address)
{
    for (std::size_t position = 0; position < table.Size(); ++position)
        if (position != self && AnnouncedAddress(table.At(position)) == address)
            return &table.At(position);
    return nullptr;
}

std::string ProblemMessage(BatchProblem problem, const DeviceRecord& device, std::uint32_t address,
                           std::uint32_t firstAddress, std::uint32_t mask,
                           const DeviceRecord* announcer)
{
    const std::string start =
        "Device " + device.Text(kColumnMac) + " would get " + DottedText(address) + ", ";
    switch (problem) {
    case BatchProblem::None:
        return "";
    case BatchProblem::LeavesSubnet:
        return start + "which is outside the subnet of " + DottedText(firstAddress) +
               " with mask " + DottedText(mask) + ".";
    case BatchProblem::NetworkOrBroadcast:
        return start + "which ends in .0 or .255 and names no single device.";
    case BatchProblem::InUse:
        if (announcer != nullptr)
            return start + "which device " + announcer->Text(kColumnMac) + " already uses.";
        return start + "which is already in use: a host answers a ping there.";
    }
    return "";
}

} // namespace

ModifyForm FormForDevice(const DeviceRecord& device)
{
    ModifyForm form;
    form.newIp = AnnouncedAddress(device);
    form.oldIp = form.newIp;
    form.netmask = ParseDottedQuad(device.Text(kColumnSubnetMask));
    form.gateway = ParseDottedQuad(device.Text(kColumnGateway));
    form.dns = ParseDottedQuad(device.Text(kColumnDns));
    form.httpPort = LeadingInt(device.Text(kColumnHttpPort));
    form.rtspPort = LeadingInt(device.Text(kColumnRtspPort));
    form.mobilePort = LeadingInt(device.Text(kColumnMobilePort));
    form.dhcp = ShowsDhcpOn(device);
    // The window disables the address fields while the box is ticked, and a disabled field is
    // not sent.
    form.addressesGiven = !form.dhcp;
    form.model = device.reply.model;
    form.mac = device.reply.mac;
    return form;
}

BatchPlan PlanBatchAddresses(const DeviceTable& table, std::span<const std::size_t> positions,
                             std::uint32_t firstAddress, std::uint32_t mask,
                             const std::function<bool(std::uint32_t)>& answersEcho)
{
    BatchPlan plan;
    plan.addresses.reserve(positions.size());
    std::uint32_t address = firstAddress;
    for (const std::size_t position : positions) {
        BatchAddress& entry = plan.addresses.emplace_back(BatchAddress{position, address});
        const DeviceRecord* announcer = Announcer(table, position, address);
        if ((address & mask) != (firstAddress & mask)) {
            entry.problem = BatchProblem::LeavesSubnet;
        } else if (!IsUsableDeviceAddress(address)) {
            entry.problem = BatchProblem::NetworkOrBroadcast;
        } else if (announcer != nullptr) {
            entry.problem = BatchProblem::InUse;
        } else if (!plan.Refused() && AnnouncedAddress(table.At(position)) != address &&
                   answersEcho && answersEcho(address)) {
            // A probe waits up to a second: once the batch is refused anyway, none is spent.
            // A device keeping its own address would answer its own ping.
            entry.problem = BatchProblem::InUse;
        }
        if (entry.problem != BatchProblem::None && !plan.Refused()) {
            plan.problem = entry.problem;
            plan.message = ProblemMessage(entry.problem, table.At(position), address, firstAddress,
                                          mask, announcer);
        }
        ++address;
    }
    return plan;
}

BatchForms EditBatchForms(const DeviceTable& table, std::span<const std::size_t> positions,
                          const BatchRequest& request)
{
    BatchForms edited;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        ModifyForm form = FormForDevice(table.At(positions[i]));
        if (request.dhcp) {
            form.dhcp = *request.dhcp;
            form.addressesGiven = !form.dhcp;
        }
        // A device whose DHCP state no login has read fails its credential check instead.
        if (!form.addressesGiven && request.AnyAddress() && !OnvifUnread(table.At(positions[i]))) {
            edited.forms.clear();
            edited.takesDhcp = i;
            return edited;
        }
        form.netmask = request.mask.value_or(form.netmask);
        form.gateway = request.gateway.value_or(form.gateway);
        form.dns = request.dns.value_or(form.dns);
        form.httpPort = request.httpPort.value_or(form.httpPort);
        form.rtspPort = request.rtspPort.value_or(form.rtspPort);
        form.mobilePort = request.mobilePort.value_or(form.mobilePort);
        edited.forms.push_back(std::move(form));
    }
    return edited;
}

BatchPlan AssignBatchAddresses(const DeviceTable& table, std::span<const std::size_t> positions,
                               const BatchRequest& request, std::vector<ModifyForm>& forms,
                               const std::function<bool(std::uint32_t)>& answersEcho)
{
    if (!request.firstAddress || forms.empty())
        return {};
    const BatchPlan plan =
        PlanBatchAddresses(table, positions, *request.firstAddress,
                           request.mask.value_or(forms.front().netmask), answersEcho);
    for (std::size_t i = 0; i < forms.size(); ++i)
        forms[i].newIp = plan.addresses[i].address;
    return plan;
}

std::string PreviewText(const ModifyForm& form, const BatchAddress& entry)
{
    if (!form.addressesGiven)
        return "DHCP";
    const std::string address = DottedText(form.newIp);
    switch (entry.problem) {
    case BatchProblem::None:
        break;
    case BatchProblem::LeavesSubnet:
        return address + " (outside the subnet)";
    case BatchProblem::NetworkOrBroadcast:
        return address + " (ends in .0 or .255)";
    case BatchProblem::InUse:
        return address + " (in use)";
    }
    return entry.unprobed ? address + " (not probed)" : address;
}

bool ShowsSettings(const DeviceRecord& seen, const ModifySettings& sent)
{
    const SearchReply& reply = seen.reply;
    if (reply.mac != sent.mac)
        return false;
    if (sent.addressesGiven && (AnnouncedAddress(seen) != sent.ipAddress ||
                                ParseDottedQuad(seen.Text(kColumnSubnetMask)) != sent.subnetMask ||
                                ParseDottedQuad(seen.Text(kColumnGateway)) != sent.gateway ||
                                ParseDottedQuad(seen.Text(kColumnDns)) != sent.dns))
        return false;
    return reply.httpPort == sent.httpPort && reply.rtspPort == sent.rtspPort &&
           reply.mobilePort == sent.mobilePort && ShowsDhcpOn(seen) == (sent.dhcpEnabled == 1);
}
