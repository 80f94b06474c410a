// Search replies written byte by byte, as a device sends them, for the tests of the reply reader,
// the device table and the rules over it.
#pragma once

#include "discovery/Datagrams.h"
#include "discovery/DiscoveryEngine.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace test {

using Reply = std::array<std::uint8_t, kSearchReplySize>;

// The signature and the reply kind; every field zero.
inline Reply ReplyHead()
{
    Reply reply{};
    std::memcpy(reply.data(), "searching..", 12);
    reply[12] = 1;
    return reply;
}

inline void Put(Reply& reply, std::size_t offset, const std::string& text)
{
    std::memcpy(reply.data() + offset, text.data(), text.size());
}

inline void PutBytes(Reply& reply, std::size_t offset, std::initializer_list<std::uint8_t> bytes)
{
    std::copy(bytes.begin(), bytes.end(), reply.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A camera's reply as the receiver hands it over: model IPCAMERA, `mac` and `address`, every other
// field zero.
inline ReceivedReply CameraReply(const MacAddress& mac, const std::string& address)
{
    ReceivedReply received;
    received.datagram = ReplyHead();
    Put(received.datagram, 13, "IPCAMERA");
    std::copy(mac.begin(), mac.end(), received.datagram.begin() + 23);
    Put(received.datagram, 30, address);
    return received;
}

} // namespace test
