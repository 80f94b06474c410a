#include "EchoRequest.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kEchoRequestType = 8;
constexpr std::uint8_t kEchoReplyType = 0;
constexpr std::size_t kIcmpHeaderSize = 8;
constexpr std::uint8_t kPayloadByte = 0x45;

} // namespace

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes)
{
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (i < bytes.size())
        sum += static_cast<std::uint32_t>(bytes[i] << 8);
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

EchoRequest BuildEchoRequest(std::uint16_t identifier, std::uint32_t tickCount)
{
    std::array<std::uint8_t, kEchoRequestSize - kIcmpHeaderSize> payload{};
    for (int i = 0; i < 4; ++i)
        payload[i] = static_cast<std::uint8_t>(tickCount >> (8 * i));
    std::fill(payload.begin() + 4, payload.end(), kPayloadByte);
    const std::vector<std::uint8_t> message = BuildEchoMessage(identifier, payload);
    EchoRequest request;
    std::copy(message.begin(), message.end(), request.begin());
    return request;
}

std::vector<std::uint8_t> BuildEchoMessage(std::uint16_t identifier,
                                           std::span<const std::uint8_t> payload)
{
    std::vector<std::uint8_t> message(kIcmpHeaderSize + payload.size());
    message[0] = kEchoRequestType;
    message[4] = static_cast<std::uint8_t>(identifier);
    message[5] = static_cast<std::uint8_t>(identifier >> 8);
    std::copy(payload.begin(), payload.end(), message.begin() + kIcmpHeaderSize);
    const std::uint16_t checksum = InternetChecksum(message);
    message[2] = static_cast<std::uint8_t>(checksum >> 8);
    message[3] = static_cast<std::uint8_t>(checksum);
    return message;
}

bool IsEchoReply(std::span<const std::uint8_t> message)
{
    return message.size() >= kIcmpHeaderSize && message[0] == kEchoReplyType;
}

bool IsEchoReplyFor(std::span<const std::uint8_t> datagram, std::uint16_t identifier)
{
    if (datagram.empty())
        return false;
    const std::size_t headerSize = std::size_t{datagram[0] & 0x0Fu} * 4;
    if (datagram.size() < headerSize)
        return false;
    const std::span<const std::uint8_t> icmp = datagram.subspan(headerSize);
    return IsEchoReply(icmp) && static_cast<std::uint16_t>(icmp[4] | icmp[5] << 8) == identifier;
}
