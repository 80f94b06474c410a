// udp_receive_loop (Linux): the bare anchor of the command line's search. One UDP socket set up
// as the tool sets up an endpoint (SO_BROADCAST, a 4 MiB receive buffer forced where the process
// may, else asked for), one search request broadcast, then plain blocking receives until N
// replies came or the network stayed silent for 5 s. Prints
// {"replies": r, "last_reply_ms": t, "rcvbuf": b}, t counted from just before the send and b the
// buffer the kernel granted (getsockopt SO_RCVBUF).
//
//     udp_receive_loop LOCAL_ADDRESS N
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "search_request.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr timeval kSilence{5, 0};

} // namespace

int main(int argc, char** argv)
{
    in_addr local{};
    const long expected = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (expected <= 0 || ::inet_pton(AF_INET, argv[1], &local) != 1) {
        std::fputs("usage: udp_receive_loop LOCAL_ADDRESS N\n", stderr);
        return 2;
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int broadcast = 1;
    const int receiveBuffer = anchor::kReceiveBufferBytes;
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr = local;
    if (s < 0 || ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof(broadcast)) != 0 ||
        (::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof(receiveBuffer)) != 0 &&
         ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer)) != 0) ||
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &kSilence, sizeof(kSilence)) != 0 ||
        ::bind(s, reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)) != 0) {
        std::fprintf(stderr, "udp_receive_loop: socket set-up failed (%s)\n", std::strerror(errno));
        return 1;
    }
    int granted = 0;
    socklen_t grantedSize = sizeof(granted);
    ::getsockopt(s, SOL_SOCKET, SO_RCVBUF, &granted, &grantedSize);

    char sender[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local, sender, sizeof(sender));
    char request[anchor::kRequestBytes];
    anchor::BuildRequest(request, sender);
    sockaddr_in everyone{};
    everyone.sin_family = AF_INET;
    everyone.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    everyone.sin_port = htons(anchor::kSearchPort);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    if (::sendto(s, request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&everyone),
                 sizeof(everyone)) != sizeof(request)) {
        std::fprintf(stderr, "udp_receive_loop: send failed (%s)\n", std::strerror(errno));
        return 1;
    }
    long replies = 0;
    double lastReplyMs = 0;
    char reply[anchor::kReplyBytes];
    while (replies < expected) {
        // A longer datagram arrives cut to the buffer, as in the tool; an error ends the wait
        // (the time-out after 5 s of silence among them).
        const ssize_t length = ::recv(s, reply, sizeof(reply), 0);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (anchor::IsReply(reply, static_cast<std::size_t>(length))) {
            ++replies;
            lastReplyMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    }
    std::printf("{\"replies\": %ld, \"last_reply_ms\": %.1f, \"rcvbuf\": %d}\n", replies,
                lastReplyMs, granted);
    ::close(s);
    return 0;
}
