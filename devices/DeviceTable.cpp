#include "DeviceTable.h"

#include <numeric>

namespace {

std::uint64_t MacKey(const MacAddress& mac)
{
    return std::accumulate(mac.begin(), mac.end(), std::uint64_t{0},
                           [](std::uint64_t key, std::uint8_t byte) { return key << 8 | byte; });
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
        const std::size_t position = m_records.size();
        auto texts = DeviceRowTexts(reply, static_cast<int>(position) + 1);
        m_records.push_back({std::move(reply), std::move(texts), received.via});
        m_byMac.emplace(key, position);
        added.push_back(position);
    }
    return added;
}

void DeviceTable::Clear()
{
    m_records.clear();
    m_byMac.clear();
}

std::optional<std::size_t> DeviceTable::FindMac(const MacAddress& mac) const
{
    const auto found = m_byMac.find(MacKey(mac));
    if (found == m_byMac.end())
        return std::nullopt;
    return found->second;
}
