// The reachability probes on Linux, over ICMP sockets.
#include "Ping.h"

#include "net/Socket.h"
#include "net/EchoRequest.h"

#include <linux/icmp.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kWait{1'000};
constexpr std::size_t kDatagramCapacity = 1024;

// What the ICMP service sends on Windows, its closing NUL included.
constexpr std::uint8_t kIcmpPayload[] = "Data Buffer";

// An empty text is refused: the resolver would take it for this host.
bool FirstIpv4(const std::string& address, sockaddr_in& target)
{
    return !address.empty() && net::ResolveIpv4(address.c_str(), 0, target);
}

// Linux hands a raw ICMP socket every ICMP message the host receives, so a request to one of the
// host's own addresses (all of 127/8) comes back to it before the reply does. Echo requests are
// kept out; any other message that arrives first still fails PingRaw.
net::UniqueSocket RawIcmpSocket()
{
    net::UniqueSocket socket(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    icmp_filter filter{1u << ICMP_ECHO};
    if (socket && ::setsockopt(socket.Get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0)
        socket.Reset();
    return socket;
}

std::uint16_t ProcessIdentifier()
{
    return static_cast<std::uint16_t>(::getpid());
}

// Milliseconds since boot, as the Windows tick count the request has always carried.
std::uint32_t TickCount()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1'000'000);
}

bool SendTo(const net::UniqueSocket& socket, std::span<const std::uint8_t> message,
            const sockaddr_in& target)
{
    return ::sendto(socket.Get(), message.data(), message.size(), 0,
                    reinterpret_cast<const sockaddr*>(&target), sizeof target) >= 0;
}

// The errors by which the network says that no host is at the address: an answer of sorts.
bool NothingThere(int error)
{
    return error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN;
}

// Waits for the socket to become readable until `deadline`: 1 when it did, 0 when the time ran
// out, -1 when the wait failed.
int WaitReadable(const net::UniqueSocket& socket, Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return 0;
    pollfd entry{socket.Get(), POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(left.count()));
}

// Closes the socket first, then leaves `error` in errno, so that the close cannot overwrite the
// cause a caller may read.
bool Fail(net::UniqueSocket& socket, int error)
{
    socket.Reset();
    errno = error;
    return false;
}

} // namespace

EchoAnswer PingIcmp(const std::string& address)
{
    sockaddr_in target{};
    if (!FirstIpv4(address, target))
        return EchoAnswer::CannotProbe;
    // The datagram socket needs no privilege where the system allows it. The system then chooses
    // the identifier and hands over only the echo replies to this socket, without IP header.
    net::UniqueSocket socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP));
    const bool datagramSocket = static_cast<bool>(socket);
    if (!datagramSocket)
        socket = RawIcmpSocket();
    if (!socket)
        return EchoAnswer::CannotProbe;
    const std::uint16_t identifier = ProcessIdentifier();
    if (!SendTo(socket, BuildEchoMessage(identifier, kIcmpPayload), target))
        return NothingThere(errno) ? EchoAnswer::Silent : EchoAnswer::CannotProbe;

    // Like the service, wait out the whole second for our reply, passing over anything else.
    const auto deadline = Clock::now() + kWait;
    std::array<std::uint8_t, kDatagramCapacity> datagram{};
    for (;;) {
        const int ready = WaitReadable(socket, deadline);
        if (ready == 0)
            return EchoAnswer::Silent;
        if (ready < 0)
            return EchoAnswer::CannotProbe;
        const ssize_t count = ::recv(socket.Get(), datagram.data(), datagram.size(), 0);
        if (count < 0)
            return NothingThere(errno) ? EchoAnswer::Silent : EchoAnswer::CannotProbe;
        const std::span<const std::uint8_t> received(datagram.data(),
                                                     static_cast<std::size_t>(count));
        if (datagramSocket ? IsEchoReply(received) : IsEchoReplyFor(received, identifier))
            return EchoAnswer::Answered;
    }
}

bool PingRaw(PingResult& result, const std::string& address, std::int64_t frequency)
{
    sockaddr_in target{};
    if (!FirstIpv4(address, target))
        return false;
    // Without the rights a raw socket wants, the same request goes through the datagram socket
    // that needs none where the system allows it: the system then sets the identifier and hands
    // over only echo replies, without IP header.
    net::UniqueSocket socket = RawIcmpSocket();
    const bool datagramSocket = !socket && (errno == EPERM || errno == EACCES);
    if (datagramSocket)
        socket.Reset(::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP));
    if (!socket)
        return false;
    const std::uint16_t identifier = ProcessIdentifier();
    const EchoRequest request = BuildEchoRequest(identifier, TickCount());

    const auto sentAt = Clock::now();
    if (!SendTo(socket, request, target))
        return Fail(socket, errno);
    const int ready = WaitReadable(socket, sentAt + kWait);
    if (ready < 0)
        return Fail(socket, errno);
    if (ready == 0)
        return Fail(socket, ETIMEDOUT);

    // A raw socket hands over the IP header in front of the ICMP message, a datagram socket only
    // the message.
    std::array<std::uint8_t, kDatagramCapacity> datagram{};
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t count = ::recvfrom(socket.Get(), datagram.data(), datagram.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (count < 0)
        return Fail(socket, errno);
    const auto receivedAt = Clock::now();

    const std::span<const std::uint8_t> received(datagram.data(), static_cast<std::size_t>(count));
    if (datagramSocket ? !IsEchoReply(received) : !IsEchoReplyFor(received, identifier))
        return Fail(socket, EPROTO);
    result.replyAddress = from.sin_addr.s_addr;
    const std::int64_t ticks = (receivedAt - sentAt).count();
    result.replyTimeMs = frequency > 0 ? static_cast<std::uint32_t>(ticks * 1000 / frequency) : 0;
    return true;
}

std::int64_t PingCounterFrequency()
{
    return Clock::period::den / Clock::period::num;
}
