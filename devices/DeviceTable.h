// The devices one search found, as typed records in the order their first replies arrived, with
// an index by MAC. The listing rules live here, the same for every front end: a device is listed
// when its model names one of the four kinds, and the first reply of a MAC wins; later replies
// of that MAC (another interface, a repeat) add nothing.
#pragma once

#include "devices/DeviceRow.h"
#include "discovery/DiscoveryEngine.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

// One listed device: its reply's fields, the texts its row shows (8-bit, as the reply holds them;
// the Index text is the row number it got when it was listed) and the local address whose
// endpoint received it.
struct DeviceRecord {
    SearchReply reply;
    std::array<std::string, kDeviceColumnCount> texts;
    // Host byte order.
    std::uint32_t via = 0;

    const std::string& Text(DeviceColumn column) const { return texts[column]; }
};

class DeviceTable {
public:
    // Adds the batch's listable replies whose MAC is new, in the batch's order, and returns the
    // positions of the records it added (consecutive, at the end).
    std::vector<std::size_t> Merge(std::span<const ReceivedReply> batch);
    // Forgets every record (a new search begins).
    void Clear();

    std::size_t Size() const { return m_records.size(); }
    const DeviceRecord& At(std::size_t position) const { return m_records[position]; }
    const std::vector<DeviceRecord>& Records() const { return m_records; }
    // The position of the record with this MAC, if listed.
    std::optional<std::size_t> FindMac(const MacAddress& mac) const;

private:
    std::vector<DeviceRecord> m_records;
    // MAC (six bytes in a 64-bit key) -> position in m_records.
    std::unordered_map<std::uint64_t, std::size_t> m_byMac;
};
