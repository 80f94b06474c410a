#include "OnvifReaddress.h"

#include "devices/OnvifDevices.h"
#include "onvif/DeviceService.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace {

template <typename T> std::string Failure(const char* call, const onvif::CallResult<T>& result)
{
    return std::string(call) + ": " + (result.error.empty() ? "no answer" : result.error);
}

} // namespace

bool OnvifUnread(const DeviceRecord& device)
{
    return device.OnvifOnly() && OnvifLoginOutcome(device) != CredentialOutcome::Accepted;
}

CredentialOutcome OnvifLoginOutcome(const DeviceRecord& device)
{
    if (!device.onvif)
        return CredentialOutcome::NoAnswer;
    switch (device.onvif->reading.login) {
    case OnvifLogin::Accepted:
        return CredentialOutcome::Accepted;
    case OnvifLogin::Refused:
        return CredentialOutcome::Refused;
    case OnvifLogin::NotTried:
    case OnvifLogin::Failed:
        break;
    }
    return CredentialOutcome::NoAnswer;
}

std::string SendOnvifSettings(const OnvifPart& device, const ModifySettings& settings,
                              const onvif::Credentials& credentials, std::stop_token stop,
                              ExchangeBudget budget)
{
    onvif::DeviceService service(ServiceTarget(device.sighting), credentials, budget);
    // The tokens' Created follows the device's clock, which may be hours off.
    if (const auto clock = service.ReadClock(stop); !clock.Ok())
        return Failure("GetSystemDateAndTime", clock);

    const bool dhcp = settings.dhcpEnabled == 1;
    const onvif::Ipv4Change change{dhcp, settings.ipAddress, settings.subnetMask};
    const auto interfaces =
        service.SetNetworkInterfaces(device.reading.interfaceToken, change, stop);
    if (!interfaces.Ok())
        return Failure("SetNetworkInterfaces", interfaces);
    if (settings.addressesGiven && !dhcp) {
        const onvif::Ipv4Address gateway[] = {settings.gateway};
        if (const auto set = service.SetNetworkDefaultGateway(gateway, stop); !set.Ok())
            return Failure("SetNetworkDefaultGateway", set);
        const onvif::Ipv4Address dns[] = {settings.dns};
        const std::span<const onvif::Ipv4Address> servers =
            settings.dns != 0 ? std::span(dns) : std::span<const onvif::Ipv4Address>();
        if (const auto set = service.SetDns(false, servers, stop); !set.Ok())
            return Failure("SetDNS", set);
    }
    std::vector<onvif::ProtocolChange> protocols{
        {onvif::ProtocolChange::Name::Http, true, static_cast<std::uint16_t>(settings.httpPort)}};
    if (settings.rtspPort > 0)
        protocols.push_back({onvif::ProtocolChange::Name::Rtsp, true,
                             static_cast<std::uint16_t>(settings.rtspPort)});
    if (const auto set = service.SetNetworkProtocols(protocols, stop); !set.Ok())
        return Failure("SetNetworkProtocols", set);
    if (interfaces.value)
        if (const auto reboot = service.SystemReboot(stop); !reboot.Ok())
            return Failure("SystemReboot", reboot);
    return {};
}

void ReadOnvifRecords(DeviceTable& table, std::span<const std::size_t> positions,
                      const onvif::Credentials& credentials, std::stop_token stop,
                      const std::function<void(const OnvifSighting&, const OnvifReading&)>& heard)
{
    std::mutex tableLock;
    OnvifReadBatch logins(OnvifDevicesOf(table, positions), credentials,
                          [&](const OnvifSighting& device, const OnvifReading& reading) {
                              const std::lock_guard lock(tableLock);
                              table.ApplyOnvifReading(device.endpoint, reading);
                              if (heard)
                                  heard(device, reading);
                          });
    const std::stop_callback stopLogins(stop, [&logins] { logins.Stop(); });
    logins.Wait();
}

std::vector<std::size_t> PositionsNow(const DeviceTable& table,
                                      std::span<const DeviceRecord> devices)
{
    std::vector<std::size_t> positions;
    for (const DeviceRecord& device : devices) {
        const std::optional<std::size_t> now =
            device.onvif ? table.FindEndpoint(device.onvif->sighting.endpoint)
                         : table.FindMac(device.reply.mac);
        // A table only ever joins records: every device is still there, and two selected rows
        // that turned out to be one device are one.
        if (std::find(positions.begin(), positions.end(), now.value()) == positions.end())
            positions.push_back(now.value());
    }
    return positions;
}

std::vector<std::size_t> OnvifLoginsNeeded(const DeviceTable& table,
                                           std::span<const std::size_t> positions)
{
    std::vector<std::size_t> needed;
    for (const std::size_t position : positions)
        if (OnvifUnread(table.At(position)))
            needed.push_back(position);
    return needed;
}
