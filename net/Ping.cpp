#include "Ping.h"

#include "base/UniqueHandle.h"
#include "net/Socket.h"
#include "net/EchoRequest.h"

#include <iphlpapi.h>
#include <icmpapi.h>

#include <array>
#include <cstring>

namespace {

constexpr DWORD kIcmpWaitMs = 1'000;
constexpr long kRawWaitSeconds = 1;
constexpr int kDatagramCapacity = 1024;

// The payload the system service sends, its closing NUL included.
constexpr char kIcmpPayload[] = "Data Buffer";
// Room for one reply record, the echoed payload and an ICMP error's 8 bytes, as IcmpSendEcho2
// requires. That is 48 bytes with the 32-bit record the probe was first written for; the 64-bit
// record is larger, and a 48-byte buffer there makes every call fail as if the device were down.
constexpr DWORD kIcmpReplySize = sizeof(ICMP_ECHO_REPLY) + sizeof kIcmpPayload + 8;

struct IcmpHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) { ::IcmpCloseHandle(handle); }
};
using IcmpHandle = base::UniqueHandle<IcmpHandleTraits>;

// The address as a dotted number, never a name handed to a resolver. An empty text is refused.
bool FirstIpv4(const std::string& address, in_addr& found)
{
    sockaddr_in target{};
    if (!net::ResolveIpv4(address.c_str(), 0, target))
        return false;
    found = target.sin_addr;
    return true;
}

// Closes the socket first, then leaves `error` as the thread's last error, so that the close
// cannot overwrite the cause a caller may read.
bool Fail(net::UniqueSocket& socket, DWORD error)
{
    socket.Reset();
    ::SetLastError(error);
    return false;
}

std::int64_t PerformanceCounter()
{
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

} // namespace

EchoAnswer PingIcmp(const std::string& address)
{
    in_addr target{};
    if (!FirstIpv4(address, target))
        return EchoAnswer::CannotProbe;
    const IcmpHandle icmp(::IcmpCreateFile());
    if (!icmp)
        return EchoAnswer::CannotProbe;
    char payload[sizeof kIcmpPayload];
    std::memcpy(payload, kIcmpPayload, sizeof payload);
    alignas(ICMP_ECHO_REPLY) std::array<unsigned char, kIcmpReplySize> reply{};
    const DWORD replies =
        ::IcmpSendEcho2(icmp.Get(), nullptr, nullptr, nullptr, target.s_addr, payload,
                        sizeof payload, nullptr, reply.data(), kIcmpReplySize, kIcmpWaitMs);
    if (replies != 0)
        return EchoAnswer::Answered;
    // A time-out or an unreachable host or network is the network's answer; any other error
    // means the request never went out.
    switch (::GetLastError()) {
    case IP_REQ_TIMED_OUT:
    case IP_DEST_HOST_UNREACHABLE:
    case IP_DEST_NET_UNREACHABLE:
    case IP_DEST_UNREACHABLE:
        return EchoAnswer::Silent;
    default:
        return EchoAnswer::CannotProbe;
    }
}

bool PingRaw(PingResult& result, const std::string& address, std::int64_t frequency)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    if (!FirstIpv4(address, target.sin_addr))
        return false;

    net::UniqueSocket socket(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    if (!socket)
        return false;
    const auto identifier = static_cast<std::uint16_t>(::GetCurrentProcessId());
    const EchoRequest request = BuildEchoRequest(identifier, ::GetTickCount());

    const std::int64_t sentAt = PerformanceCounter();
    if (::sendto(socket.Get(), reinterpret_cast<const char*>(request.data()),
                 static_cast<int>(request.size()), 0, reinterpret_cast<const sockaddr*>(&target),
                 sizeof target) == SOCKET_ERROR)
        return Fail(socket, static_cast<DWORD>(::WSAGetLastError()));

    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket.Get(), &readable);
    timeval limit{kRawWaitSeconds, 0};
    const int ready = ::select(0, &readable, nullptr, nullptr, &limit);
    if (ready == SOCKET_ERROR)
        return Fail(socket, static_cast<DWORD>(::WSAGetLastError()));
    if (ready == 0)
        return Fail(socket, WSAETIMEDOUT);

    // A raw socket hands over the IP header in front of the ICMP message.
    std::array<std::uint8_t, kDatagramCapacity> datagram{};
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int count =
        ::recvfrom(socket.Get(), reinterpret_cast<char*>(datagram.data()), kDatagramCapacity, 0,
                   reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (count == SOCKET_ERROR)
        return Fail(socket, static_cast<DWORD>(::WSAGetLastError()));
    const std::int64_t receivedAt = PerformanceCounter();

    if (!IsEchoReplyFor(
            std::span<const std::uint8_t>(datagram.data(), static_cast<std::size_t>(count)),
            identifier))
        return Fail(socket, ERROR_UNEXP_NET_ERR);
    result.replyAddress = from.sin_addr.s_addr;
    result.replyTimeMs =
        frequency > 0 ? static_cast<std::uint32_t>((receivedAt - sentAt) * 1000 / frequency) : 0;
    return true;
}

std::int64_t PingCounterFrequency()
{
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart > 0 ? frequency.QuadPart : 1;
}
