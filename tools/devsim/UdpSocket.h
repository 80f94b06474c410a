// What the two UDP services (our discovery on 6789, WS-Discovery on 3702) do alike with their
// sockets: tell the port they are bound to, and read every datagram waiting.
#pragma once

#include "JsonLog.h"

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace devsim {

// A UDP datagram can be this long; a shorter buffer would hide how long a request really was.
inline constexpr std::size_t kMaxDatagram = 65536;

// The local port of a bound socket, 0 when it cannot be read.
std::uint16_t LocalPort(int socket);

using DatagramHandler =
    std::function<void(std::span<const std::uint8_t> datagram, const sockaddr_in& from)>;

// Hands every datagram waiting on the socket to the handler, so that a burst of requests is
// answered in one round of the loop; a receive error other than "nothing more" is logged
// (receive_error). `buffer` holds kMaxDatagram bytes.
void ReceiveWaiting(int socket, std::vector<std::uint8_t>& buffer, JsonLog& log,
                    const DatagramHandler& handle);

} // namespace devsim
