// A device's announced address in the one form anything is done with it: a dotted IPv4 address.
// A reply may announce any text there ("NAS01"); handed to a resolver it would lead the
// credentials to whatever answers for that name, so every action refuses such a device.
#pragma once

#include "devices/DeviceTable.h"

#include <cstdint>
#include <optional>
#include <string>

// What every front end says when it refuses a device whose address is not numeric.
inline constexpr char kNotNumericAddressMessage[] =
    "The device announces an address that is not an IPv4 address: nothing is sent to it.";

// The address in the device's row, when it is a dotted IPv4 address (host byte order).
std::optional<std::uint32_t> NumericDeviceAddress(const DeviceRecord& device);

// The device's web page, "http://A.B.C.D:PORT", and "/" after it when `closingSlash`; nothing
// when the address is not numeric. The address is written as read, so "010.1.2.3" becomes
// "10.1.2.3" and cannot be taken for octal by a browser.
std::optional<std::string> DeviceWebAddress(const DeviceRecord& device, bool closingSlash);
