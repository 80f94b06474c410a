// A received search reply made from the fields a device announces, so that tests can fill a
// device table as a search would.
#pragma once

#include "SearchReplyBytes.h"
#include "discovery/DiscoveryEngine.h"

#include <string>

namespace test {

inline void PutBigEndian(Reply& reply, std::size_t offset, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    PutBytes(reply, offset,
             {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
              static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)});
}

// A camera on the test LAN's first subnet, with the ports the devices come with.
inline SearchReply CameraReply(const MacAddress& mac, const std::string& ip,
                               const std::string& firmware)
{
    SearchReply reply;
    reply.model = "IPCAMERA";
    reply.mac = mac;
    reply.ipAddress = ip;
    reply.subnetMask = "255.255.0.0";
    reply.gateway = "10.77.0.254";
    reply.dns = "10.77.0.253";
    reply.firmwareVersion = firmware;
    reply.httpPort = 80;
    reply.rtspPort = 554;
    reply.mobilePort = 8000;
    reply.channelCount = 1;
    return reply;
}

inline ReceivedReply ReplyDatagram(const SearchReply& fields, std::uint32_t via)
{
    ReceivedReply received;
    Reply& reply = received.datagram;
    reply = ReplyHead();
    Put(reply, 13, fields.model);
    std::copy(fields.mac.begin(), fields.mac.end(), reply.begin() + 23);
    Put(reply, 30, fields.ipAddress);
    Put(reply, 46, fields.subnetMask);
    Put(reply, 62, fields.gateway);
    Put(reply, 78, fields.dns);
    Put(reply, 94, fields.deviceName);
    Put(reply, 158, fields.firmwareVersion);
    const auto type = static_cast<std::uint32_t>(fields.deviceType);
    PutBytes(reply, 224,
             {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8),
              static_cast<std::uint8_t>(type >> 16), static_cast<std::uint8_t>(type >> 24)});
    PutBigEndian(reply, 228, fields.httpPort);
    PutBigEndian(reply, 232, fields.rtspPort);
    PutBigEndian(reply, 236, fields.mobilePort);
    reply[248] = fields.dhcpEnabled;
    reply[249] = fields.channelCount;
    received.via = via;
    return received;
}

} // namespace test
