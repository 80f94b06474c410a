#include "DeviceTable.h"

#include "base/DottedQuad.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace {

std::uint64_t MacKey(const MacAddress& mac)
{
    return std::accumulate(mac.begin(), mac.end(), std::uint64_t{0},
                           [](std::uint64_t key, std::uint8_t byte) { return key << 8 | byte; });
}

std::uint32_t MaskOfPrefix(int prefixLength)
{
    return prefixLength <= 0 ? 0u : ~std::uint32_t{0} << (32 - std::min(prefixLength, 32));
}

template <typename T> std::string TextOf(const std::optional<T>& value, std::string (*format)(T))
{
    return value ? format(*value) : std::string();
}

std::string Decimal(std::uint16_t value)
{
    return std::to_string(value);
}

std::string OffsetText(std::int64_t seconds)
{
    char text[24];
    std::snprintf(text, sizeof text, seconds > 0 ? "+%lld" : "%lld",
                  static_cast<long long>(seconds));
    return text;
}

std::string ProtocolsText(unsigned protocols)
{
    if (protocols == (kProtocolOurs | kProtocolOnvif))
        return "both";
    return protocols == kProtocolOnvif ? "ONVIF" : "ours";
}

std::string LoginText(OnvifLogin login)
{
    switch (login) {
    case OnvifLogin::NotTried:
        return "not tried";
    case OnvifLogin::Accepted:
        return "accepted";
    case OnvifLogin::Refused:
        return "refused";
    case OnvifLogin::Failed:
        return "failed";
    }
    return {};
}

// Our reply's fields as ONVIF tells them: the address is the one the device answered from.
SearchReply ReplyOfOnvif(const OnvifPart& onvif)
{
    const OnvifReading& reading = onvif.reading;
    SearchReply reply;
    reply.model = reading.model.empty() ? onvif.sighting.hardware : reading.model;
    reply.deviceName = onvif.sighting.name;
    reply.firmwareVersion = reading.firmware;
    reply.ipAddress = DottedText(onvif.sighting.address);
    if (reading.prefixLength)
        reply.subnetMask = DottedText(MaskOfPrefix(*reading.prefixLength));
    reply.gateway = TextOf(reading.gateway, DottedText);
    reply.dns = TextOf(reading.dns, DottedText);
    reply.mac = reading.mac.value_or(MacAddress{});
    reply.httpPort = reading.httpPort.value_or(onvif.sighting.port);
    reply.rtspPort = reading.rtspPort.value_or(0);
    reply.dhcpEnabled = reading.dhcp.value_or(false) ? 1 : 0;
    return reply;
}

// The fifteen columns of a device known only through ONVIF: what it told, the rest empty.
std::array<std::string, kDeviceColumnCount> OnvifRowTexts(const OnvifPart& onvif,
                                                          const SearchReply& reply, int rowNumber)
{
    const OnvifReading& reading = onvif.reading;
    std::array<std::string, kDeviceColumnCount> texts;
    texts[kColumnIndex] = std::to_string(rowNumber);
    texts[kColumnModel] = reply.model;
    texts[kColumnDeviceName] = reply.deviceName;
    texts[kColumnFirmware] = reply.firmwareVersion;
    texts[kColumnIpAddress] = reply.ipAddress;
    texts[kColumnSubnetMask] = reply.subnetMask;
    texts[kColumnGateway] = reply.gateway;
    texts[kColumnDns] = reply.dns;
    texts[kColumnMac] = reading.mac ? MacText(*reading.mac) : std::string();
    texts[kColumnHttpPort] = std::to_string(reply.httpPort);
    texts[kColumnRtspPort] = TextOf(reading.rtspPort, Decimal);
    if (reading.dhcp)
        texts[kColumnDhcp] = *reading.dhcp ? "Open" : "Close";
    return texts;
}

std::array<std::string, kAddedColumnCount> AddedTexts(const DeviceRecord& record)
{
    std::array<std::string, kAddedColumnCount> texts;
    texts[kColumnProtocols - kDeviceColumnCount] = ProtocolsText(record.protocols);
    if (record.onvif) {
        const OnvifReading& reading = record.onvif->reading;
        texts[kColumnManufacturer - kDeviceColumnCount] = reading.manufacturer;
        if (reading.clockOffsetSeconds)
            texts[kColumnClockOffset - kDeviceColumnCount] =
                OffsetText(*reading.clockOffsetSeconds);
        texts[kColumnLogin - kDeviceColumnCount] = LoginText(reading.login);
    }
    return texts;
}

// Our reply's address as a number; a text that is not an address joins nothing.
std::uint32_t AddressOf(const SearchReply& reply)
{
    return ParseIpv4Text(reply.ipAddress).value_or(0);
}

} // namespace

std::vector<std::size_t> DeviceTable::Merge(std::span<const ReceivedReply> batch)
{
    std::vector<std::size_t> added;
    for (const ReceivedReply& received : batch) {
        SearchReply reply = ReadSearchReply(received.datagram);
        // The MAC identifies a device within a search: a second answer (another interface, a
        // repeat) adds nothing, and the first one's data stays.
        const std::uint64_t key = MacKey(reply.mac);
        if (m_byMac.contains(key))
            continue;
        // An unlisted reply is not remembered, so a later listed reply of its MAC still counts.
        if (!IsListedModel(reply.model))
            continue;
        if (const std::optional<std::size_t> onvif =
                JoinableAt(AddressOf(reply), received.via, kProtocolOurs)) {
            DeviceRecord& record = m_records[*onvif];
            record.reply = std::move(reply);
            record.protocols |= kProtocolOurs;
            m_byMac.emplace(key, *onvif);
            RefreshTexts(*onvif);
            continue;
        }
        auto texts = DeviceRowTexts(reply, static_cast<int>(m_records.size()) + 1);
        DeviceRecord record{std::move(reply), std::move(texts), received.via};
        m_byMac.emplace(key, m_records.size());
        added.push_back(Add(std::move(record)));
    }
    return added;
}

std::vector<std::size_t> DeviceTable::MergeOnvif(std::span<const OnvifSighting> found)
{
    std::vector<std::size_t> added;
    for (const OnvifSighting& sighting : found) {
        if (sighting.endpoint.empty() || m_byEndpoint.contains(sighting.endpoint))
            continue;
        if (const std::optional<std::size_t> ours =
                JoinableAt(sighting.address, sighting.via, kProtocolOnvif)) {
            DeviceRecord& record = m_records[*ours];
            record.onvif = OnvifPart{sighting, {}};
            record.protocols |= kProtocolOnvif;
            m_byEndpoint.emplace(sighting.endpoint, *ours);
            RefreshTexts(*ours);
            continue;
        }
        DeviceRecord record;
        record.protocols = kProtocolOnvif;
        record.via = sighting.via;
        record.onvif = OnvifPart{sighting, {}};
        m_byEndpoint.emplace(sighting.endpoint, m_records.size());
        added.push_back(Add(std::move(record)));
    }
    return added;
}

std::vector<std::size_t> DeviceTable::ApplyOnvifReading(std::string_view endpoint,
                                                         const OnvifReading& reading)
{
    const std::optional<std::size_t> found = FindEndpoint(endpoint);
    if (!found)
        return {};
    const std::size_t position = *found;
    DeviceRecord& record = m_records[position];
    record.onvif->reading = reading;
    if (record.OnvifOnly()) {
        if (reading.mac) {
            const auto [listed, added] = m_byMac.try_emplace(MacKey(*reading.mac), position);
            const std::size_t ours = listed->second;
            if (!added && ours != position && !m_records[ours].onvif) {
                // Our reply and the ONVIF answer came from two addresses (a device on another
                // subnet answers ONVIF from its real one), and the MAC says they are one device.
                m_records[ours].onvif = std::move(record.onvif);
                m_records[ours].protocols |= kProtocolOnvif;
                Remove(position);
                const std::size_t joined = ours < position ? ours : ours - 1;
                m_byEndpoint[std::string(endpoint)] = joined;
                RefreshTexts(joined);
                return {};
            }
        }
        RefreshTexts(position);
        return {};
    }
    RefreshTexts(position);
    // Joined by address, but the login says another MAC: two devices share the address, and
    // each gets its own record.
    if (!reading.mac || *reading.mac == record.reply.mac)
        return {};
    DeviceRecord split;
    split.protocols = kProtocolOnvif;
    split.via = record.via;
    split.onvif = std::move(record.onvif);
    record.onvif.reset();
    record.protocols = kProtocolOurs;
    RefreshTexts(position);
    m_byEndpoint[split.onvif->sighting.endpoint] = m_records.size();
    m_byMac.try_emplace(MacKey(*reading.mac), m_records.size());
    return {Add(std::move(split))};
}

std::vector<std::size_t> DeviceTable::TakeChanged()
{
    std::vector<std::size_t> changed;
    changed.swap(m_changed);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return changed;
}

std::vector<std::size_t> DeviceTable::TakeRemoved()
{
    std::vector<std::size_t> removed;
    removed.swap(m_removed);
    return removed;
}

void DeviceTable::Clear()
{
    m_records.clear();
    m_byMac.clear();
    m_byEndpoint.clear();
    m_changed.clear();
    m_removed.clear();
}

std::optional<std::size_t> DeviceTable::FindMac(const MacAddress& mac) const
{
    const auto found = m_byMac.find(MacKey(mac));
    if (found == m_byMac.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::size_t> DeviceTable::FindEndpoint(std::string_view endpoint) const
{
    const auto found = m_byEndpoint.find(std::string(endpoint));
    if (found == m_byEndpoint.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::size_t> DeviceTable::JoinableAt(std::uint32_t address, std::uint32_t via,
                                                   DeviceProtocol missing) const
{
    if (address == 0)
        return std::nullopt;
    std::optional<std::size_t> joinable;
    for (std::size_t position = 0; position < m_records.size(); ++position) {
        const DeviceRecord& record = m_records[position];
        if (record.Answered(missing) || record.via != via)
            continue;
        const std::uint32_t announced =
            record.onvif ? record.onvif->sighting.address : AddressOf(record.reply);
        if (announced != address)
            continue;
        // Two records at one address: which of them answered is not known.
        if (joinable)
            return std::nullopt;
        joinable = position;
    }
    return joinable;
}

std::size_t DeviceTable::Add(DeviceRecord record)
{
    const std::size_t position = m_records.size();
    m_records.push_back(std::move(record));
    RefreshTexts(position);
    m_changed.erase(std::remove(m_changed.begin(), m_changed.end(), position), m_changed.end());
    return position;
}

void DeviceTable::Remove(std::size_t position)
{
    m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(position));
    const auto moveDown = [position](auto& index) {
        std::erase_if(index, [position](const auto& entry) { return entry.second == position; });
        for (auto& entry : index)
            if (entry.second > position)
                --entry.second;
    };
    moveDown(m_byMac);
    moveDown(m_byEndpoint);
    std::erase(m_changed, position);
    for (std::size_t& changed : m_changed)
        if (changed > position)
            --changed;
    m_removed.push_back(position);
    // The records after it show their new row numbers.
    for (std::size_t later = position; later < m_records.size(); ++later)
        RefreshTexts(later);
}

void DeviceTable::MarkChanged(std::size_t position)
{
    m_changed.push_back(position);
}

void DeviceTable::RefreshTexts(std::size_t position)
{
    DeviceRecord& record = m_records[position];
    const int rowNumber = static_cast<int>(position) + 1;
    if (record.OnvifOnly()) {
        record.reply = ReplyOfOnvif(*record.onvif);
        record.texts = OnvifRowTexts(*record.onvif, record.reply, rowNumber);
    } else {
        record.texts = DeviceRowTexts(record.reply, rowNumber);
    }
    record.addedTexts = AddedTexts(record);
    MarkChanged(position);
}
