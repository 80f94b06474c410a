// The devices one search found, across protocols, as typed records in the order they were first
// seen, with an index by MAC. The listing rules live here, the same for every front end:
// - our reply: a device is listed when its model names one of the four kinds, and the first
//   reply of a MAC wins; later replies of that MAC (another interface, a repeat) add nothing;
// - an ONVIF device: one record per EndpointReference, the first answer winning; keyed by MAC
//   once a login has read it;
// - one record per device: an ONVIF answer and our reply from one address (and, once known, one
//   MAC) are the same device.
#pragma once

#include "devices/DeviceRow.h"
#include "discovery/DiscoveryEngine.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Which protocols a device answered, as bits.
enum DeviceProtocol : unsigned { kProtocolOurs = 1u, kProtocolOnvif = 2u };

// Where an ONVIF login stands.
enum class OnvifLogin {
    NotTried,
    Accepted,
    // The device answered and turned the credentials down.
    Refused,
    // No usable answer: silent, unreachable, or not speaking ONVIF as it should.
    Failed,
};

// An ONVIF device as WS-Discovery found it. The device service is reached only at the address
// the answer came from, whatever host its XAddr names, so that no credential goes to a third
// address.
struct OnvifSighting {
    std::string endpoint;
    // Host byte order: where the answer came from, and the local address that received it.
    std::uint32_t address = 0;
    std::uint32_t via = 0;
    std::uint16_t port = 80;
    std::string path = "/onvif/device_service";
    // From the Scopes, UTF-8.
    std::string name;
    std::string hardware;
    std::string location;
};

// What a login to an ONVIF device read. Every field the device may leave out is optional.
struct OnvifReading {
    OnvifLogin login = OnvifLogin::NotTried;
    // Why the login failed or was refused, for the user.
    std::string error;
    // Device clock minus this computer's, in seconds.
    std::optional<std::int64_t> clockOffsetSeconds;
    std::string manufacturer;
    std::string model;
    std::string firmware;
    std::string serial;
    std::optional<MacAddress> mac;
    // The network interface's token, which a change of settings names.
    std::string interfaceToken;
    // Host byte order.
    std::optional<std::uint32_t> address;
    std::optional<int> prefixLength;
    std::optional<bool> dhcp;
    std::optional<std::uint32_t> gateway;
    std::optional<std::uint32_t> dns;
    std::optional<std::uint16_t> httpPort;
    std::optional<std::uint16_t> rtspPort;
};

// A clock offset as its column shows it: "+7200", "0", "-5".
std::string ClockOffsetText(std::int64_t seconds);

struct OnvifPart {
    OnvifSighting sighting;
    OnvifReading reading;
};

// One listed device: its reply's fields, the texts its row shows and the local address whose
// endpoint received it. A device known only through ONVIF has what ONVIF said in the same reply
// fields (zero or empty where nothing is known); its texts are UTF-8 and its unknown columns
// empty. Our reply's texts are 8-bit, as the reply holds them (the Index text is the row number
// the device got when it was listed). The added columns are UTF-8 on every row.
struct DeviceRecord {
    DeviceRecord() = default;
    // A device that answered our search.
    DeviceRecord(SearchReply ourReply, std::array<std::string, kDeviceColumnCount> replyTexts,
                 std::uint32_t receivedVia)
        : reply(std::move(ourReply)), texts(std::move(replyTexts)), via(receivedVia)
    {}

    SearchReply reply;
    std::array<std::string, kDeviceColumnCount> texts;
    // Host byte order.
    std::uint32_t via = 0;
    unsigned protocols = kProtocolOurs;
    std::optional<OnvifPart> onvif;
    std::array<std::string, kAddedColumnCount> addedTexts;

    const std::string& Text(DeviceColumn column) const
    {
        return column < kDeviceColumnCount ? texts[column]
                                           : addedTexts[column - kDeviceColumnCount];
    }
    bool Answered(DeviceProtocol protocol) const { return (protocols & protocol) != 0; }
    bool OnvifOnly() const { return protocols == kProtocolOnvif; }
    // True when the column's text is UTF-8 rather than our reply's 8-bit text.
    bool Utf8Text(DeviceColumn column) const { return column >= kDeviceColumnCount || OnvifOnly(); }
};

class DeviceTable {
public:
    // Adds the batch's listable replies whose MAC is new, in the batch's order, and returns the
    // positions of the records it added (consecutive, at the end). A reply that joins a device
    // already listed through ONVIF changes that record instead (see TakeChanged).
    std::vector<std::size_t> Merge(std::span<const ReceivedReply> batch);
    // The same for ONVIF devices found by WS-Discovery: new endpoints are added, an answer from
    // the address of a device that answered our search joins its record.
    std::vector<std::size_t> MergeOnvif(std::span<const OnvifSighting> found);
    // Puts what a login read into the record of the ONVIF device with this EndpointReference (none:
    // nothing happens). Returns the positions added: a MAC that is not the one our reply announced
    // from that address splits the record in two. A record known only through ONVIF whose MAC is
    // that of a device of ours listed from another address joins that device's record and goes
    // (see TakeRemoved).
    std::vector<std::size_t> ApplyOnvifReading(std::string_view endpoint,
                                               const OnvifReading& reading);
    // The positions of records whose texts changed since the last call (records added are not
    // among them), in order.
    std::vector<std::size_t> TakeChanged();
    // The positions of the records removed since the last call, in the order they went; each
    // removal moves the records after it down by one (TakeChanged's positions are after them).
    std::vector<std::size_t> TakeRemoved();
    // Forgets every record (a new search begins).
    void Clear();

    std::size_t Size() const { return m_records.size(); }
    const DeviceRecord& At(std::size_t position) const { return m_records[position]; }
    const std::vector<DeviceRecord>& Records() const { return m_records; }
    // The position of the record with this MAC, if listed.
    std::optional<std::size_t> FindMac(const MacAddress& mac) const;
    // The position of the ONVIF record with this EndpointReference, if listed.
    std::optional<std::size_t> FindEndpoint(std::string_view endpoint) const;

private:
    // The one record our reply or an ONVIF answer from `address` could join: a record of the
    // other protocol alone, announcing that address, received on `via`, the only such record.
    std::optional<std::size_t> JoinableAt(std::uint32_t address, std::uint32_t via,
                                          DeviceProtocol missing) const;
    std::size_t Add(DeviceRecord record);
    void Remove(std::size_t position);
    void MarkChanged(std::size_t position);
    void RefreshTexts(std::size_t position);

    std::vector<DeviceRecord> m_records;
    // MAC (six bytes in a 64-bit key) -> position in m_records.
    std::unordered_map<std::uint64_t, std::size_t> m_byMac;
    std::unordered_map<std::string, std::size_t> m_byEndpoint;
    std::vector<std::size_t> m_changed;
    std::vector<std::size_t> m_removed;
};
