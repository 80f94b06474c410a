#include "OnvifDevices.h"

#include <algorithm>
#include <memory>

OnvifSighting SightingOf(const onvif::FoundDevice& found)
{
    OnvifSighting sighting;
    sighting.endpoint = found.endpoint;
    sighting.address = found.source;
    sighting.via = found.via;
    sighting.port = found.service.port;
    sighting.path = found.service.path;
    sighting.name = found.scopes.name;
    sighting.hardware = found.scopes.hardware;
    sighting.location = found.scopes.location;
    return sighting;
}

HttpTarget ServiceTarget(const OnvifSighting& sighting)
{
    return {DottedText(sighting.address), sighting.port, sighting.path};
}

OnvifReading ReadingOf(const onvif::DeviceReading& reading, std::uint32_t address)
{
    OnvifReading read;
    switch (reading.login) {
    case onvif::LoginState::Accepted:
        read.login = OnvifLogin::Accepted;
        break;
    case onvif::LoginState::Refused:
        read.login = OnvifLogin::Refused;
        break;
    case onvif::LoginState::NotTried:
        read.login = reading.outcome == onvif::SoapOutcome::Stopped ? OnvifLogin::NotTried
                                                                    : OnvifLogin::Failed;
        break;
    }
    read.error = reading.error;
    if (reading.clockOffset)
        read.clockOffsetSeconds = reading.clockOffset->count();
    read.manufacturer = reading.information.manufacturer;
    read.model = reading.information.model;
    read.firmware = reading.information.firmware;
    read.serial = reading.information.serial;

    const auto& interfaces = reading.interfaces;
    auto chosen = std::find_if(interfaces.begin(), interfaces.end(),
                               [address](const auto& i) { return i.Current().address == address; });
    if (chosen == interfaces.end())
        chosen = std::find_if(interfaces.begin(), interfaces.end(),
                              [](const auto& i) { return i.enabled; });
    if (chosen != interfaces.end()) {
        read.interfaceToken = chosen->token;
        read.mac = chosen->mac;
        read.address = chosen->Current().address;
        read.prefixLength = chosen->Current().prefix;
        read.dhcp = chosen->dhcp;
    }
    // 0.0.0.0 is how many devices say "none": the column stays empty, as for a device that
    // tells nothing.
    const auto firstSet = [](const std::vector<onvif::Ipv4Address>& addresses) {
        const auto set = std::find_if(addresses.begin(), addresses.end(),
                                      [](onvif::Ipv4Address address) { return address != 0; });
        return set == addresses.end() ? std::nullopt : std::optional(*set);
    };
    read.gateway = firstSet(reading.gateways);
    read.dns = firstSet(reading.dns.fromDhcp ? reading.dns.dhcpServers : reading.dns.manual);
    if (reading.protocols.http.enabled && !reading.protocols.http.ports.empty())
        read.httpPort = reading.protocols.http.ports.front();
    if (reading.protocols.rtsp.enabled && !reading.protocols.rtsp.ports.empty())
        read.rtspPort = reading.protocols.rtsp.ports.front();
    return read;
}

OnvifReadBatch::OnvifReadBatch(std::vector<OnvifSighting> devices, onvif::Credentials credentials,
                               Done done, std::size_t limit, ExchangeBudget budget)
    : m_pool(
          devices.size(), limit,
          [devices = std::make_shared<decltype(devices)>(devices),
           credentials = std::make_shared<onvif::Credentials>(std::move(credentials)), done,
           budget](std::size_t i, std::stop_token stop) {
              const OnvifSighting& sighting = (*devices)[i];
              const onvif::DeviceReading reading =
                  onvif::ReadDevice(ServiceTarget(sighting), *credentials, stop, budget);
              done(sighting, ReadingOf(reading, sighting.address));
          },
          [](std::size_t) {})
{}

std::vector<OnvifSighting> OnvifDevicesOf(const DeviceTable& table,
                                          std::span<const std::size_t> positions)
{
    std::vector<OnvifSighting> devices;
    const auto take = [&](std::size_t position) {
        if (const auto& onvif = table.At(position).onvif)
            devices.push_back(onvif->sighting);
    };
    if (positions.empty()) {
        for (std::size_t position = 0; position < table.Size(); ++position)
            take(position);
    }
    for (const std::size_t position : positions)
        take(position);
    return devices;
}
