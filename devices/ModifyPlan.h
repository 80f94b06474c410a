// The Modify IP rules as one plan, the same for every front end: form values in, the settings to
// broadcast (or the refusal and its message) out. The credential check runs between the two
// steps, so that the order of checks stays: the selected device's address, the credentials, the
// ports, the new address, the gateway.
#pragma once

#include "discovery/Datagrams.h"

#include <cstdint>
#include <string>

// What the form holds when Modify IP is pressed. Addresses have the first octet in the most
// significant byte, as the IP address controls give them.
struct ModifyForm {
    // The selected device's present address; 0 before any device was selected.
    std::uint32_t oldIp = 0;
    std::uint32_t newIp = 0;
    std::uint32_t netmask = 0;
    // 0 means "not given": it is completed from the new address.
    std::uint32_t gateway = 0;
    std::uint32_t dns = 0;
    // False while DHCP has the address fields: then no address is sent.
    bool addressesGiven = true;
    // The port fields' leading numbers.
    std::int32_t httpPort = 0;
    std::int32_t rtspPort = 0;
    std::int32_t mobilePort = 0;
    bool dhcp = false;
    // The selected device's model (8-bit) and MAC.
    std::string model;
    MacAddress mac{};
};

enum class ModifyRefusal {
    None,
    InvalidAddress,     // "Invalid IP address"
    PasswordError,      // "Password error!"
    PortRepeated,       // "The port is repeated!"
    RtspOutOfRange,     // "the effective value of RTSP port is 554 or from 1025 to 65534"
    HttpOutOfRange,     // "The effective value of HTTP port is 80 or from 1025 to 65534"
};

// The message the user sees for a refusal; empty for None.
const char* RefusalMessage(ModifyRefusal refusal);

// The question asked when the gateway lies outside the new address's segment; OK goes on.
constexpr char kOtherSegmentQuestion[] =
    "IP address and gate way are not in the same network segment! are you sure modify?";

// Step 1, before the credentials: the selected device's address must name one device.
ModifyRefusal CheckSelectedDevice(const ModifyForm& form);

struct ModifyPlan {
    ModifyRefusal refusal = ModifyRefusal::None;
    // The empty gateway was completed (the form shows the completed value).
    bool gatewayCompleted = false;
    // The gateway lies outside the new address's segment: ask kOtherSegmentQuestion first.
    bool askOtherSegment = false;
    // What goes on the wire once nothing is refused (and the question, if asked, was answered OK).
    ModifySettings settings;
};

// Step 2, after the credentials were accepted: the ports, the new address and the gateway.
ModifyPlan PlanModify(const ModifyForm& form);
