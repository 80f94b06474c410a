// What the udp_receive_loop anchors know of a search, for Windows and Linux alike: the request
// they broadcast and the test a reply passes. Written out here rather than taken from discovery/:
// an anchor is a bare program.
#pragma once

#include <cstddef>
#include <cstring>

namespace anchor {

constexpr int kRequestBytes = 180;
constexpr int kReplyBytes = 316;
constexpr unsigned short kSearchPort = 6789;
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

constexpr int kKindOffset = 12;
constexpr int kSenderAddressOffset = 13;
constexpr char kSignature[12] = "searching..";

// The search request naming `sender`, a dotted address of at most 15 characters.
inline void BuildRequest(char (&request)[kRequestBytes], const char* sender)
{
    std::memset(request, 0, sizeof(request));
    std::memcpy(request, kSignature, sizeof(kSignature));
    request[kKindOffset] = 2;
    const std::size_t length = std::strlen(sender);
    std::memcpy(request + kSenderAddressOffset, sender, length < 15 ? length : 15);
}

inline bool IsReply(const char* datagram, std::size_t length)
{
    return length > kKindOffset && std::memcmp(datagram, kSignature, sizeof(kSignature)) == 0 &&
           datagram[kKindOffset] == 1;
}

} // namespace anchor
