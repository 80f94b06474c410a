#include "DeviceAddress.h"

#include "base/DottedQuad.h"

std::optional<std::uint32_t> NumericDeviceAddress(const DeviceRecord& device)
{
    return ParseIpv4Text(device.Text(kColumnIpAddress));
}

std::optional<std::string> DeviceWebAddress(const DeviceRecord& device, bool closingSlash)
{
    const std::optional<std::uint32_t> address = NumericDeviceAddress(device);
    if (!address)
        return std::nullopt;
    return "http://" + DottedText(*address) + ":" + device.Text(kColumnHttpPort) +
           (closingSlash ? "/" : "");
}
