#include "ModifyPlan.h"

#include "devices/ModifyRules.h"

namespace {

ModifyRefusal RefusalFor(PortProblem problem)
{
    switch (problem) {
    case PortProblem::None:
        return ModifyRefusal::None;
    case PortProblem::Repeated:
        return ModifyRefusal::PortRepeated;
    case PortProblem::RtspOutOfRange:
        return ModifyRefusal::RtspOutOfRange;
    case PortProblem::HttpOutOfRange:
        return ModifyRefusal::HttpOutOfRange;
    }
    return ModifyRefusal::None;
}

} // namespace

const char* RefusalMessage(ModifyRefusal refusal)
{
    switch (refusal) {
    case ModifyRefusal::None:
        return "";
    case ModifyRefusal::InvalidAddress:
        return "Invalid IP address";
    case ModifyRefusal::PasswordError:
        return "Password error!";
    case ModifyRefusal::PortRepeated:
        return "The port is repeated!";
    case ModifyRefusal::RtspOutOfRange:
        return "the effective value of RTSP port is 554 or from 1025 to 65534";
    case ModifyRefusal::HttpOutOfRange:
        return "The effective value of HTTP port is 80 or from 1025 to 65534";
    }
    return "";
}

ModifyRefusal CheckSelectedDevice(const ModifyForm& form)
{
    // Also what happens before any row was selected: the present address is then 0.
    return IsUsableDeviceAddress(form.oldIp) ? ModifyRefusal::None : ModifyRefusal::InvalidAddress;
}

ModifyPlan PlanModify(const ModifyForm& form)
{
    ModifyPlan plan;
    const bool isDvr = form.model.find("DVR") != std::string::npos;
    plan.refusal = RefusalFor(CheckPorts(form.httpPort, form.rtspPort, form.mobilePort, isDvr));
    if (plan.refusal != ModifyRefusal::None)
        return plan;
    // The address fields keep their values while DHCP has them, and those values are tested
    // all the same, though they are not sent.
    if (!IsUsableDeviceAddress(form.newIp)) {
        plan.refusal = ModifyRefusal::InvalidAddress;
        return plan;
    }

    std::uint32_t gateway = form.gateway;
    if (gateway == 0) {
        gateway = DefaultGateway(form.newIp);
        plan.gatewayCompleted = true;
    } else {
        plan.askOtherSegment = !SameSegment(gateway, form.newIp);
    }

    ModifySettings& settings = plan.settings;
    settings.currentAddress = form.oldIp;
    settings.addressesGiven = form.addressesGiven;
    settings.ipAddress = form.newIp;
    settings.subnetMask = form.netmask;
    settings.gateway = gateway;
    settings.dns = form.dns;
    settings.mac = form.mac;
    settings.httpPort = form.httpPort;
    settings.rtspPort = form.rtspPort;
    settings.mobilePort = form.mobilePort;
    settings.dhcpEnabled = form.dhcp ? 1 : 0;
    return plan;
}
