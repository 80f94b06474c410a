// udp_receive_loop: the bare anchor of a search. One UDP socket set up as the tool sets up an
// endpoint, one search request broadcast, then plain blocking receives until N replies came
// or the network stayed silent for 5 s. Prints {"replies": r, "last_reply_ms": t}, t counted
// from just before the send.
//
//     udp_receive_loop.exe LOCAL_ADDRESS N
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cwchar>
#include <cstring>

#include "search_request.h"

namespace {

constexpr DWORD kSilenceMs = 5000;

double MillisecondsSince(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now, frequency;
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    in_addr local{};
    const long expected = argc == 3 ? std::wcstol(argv[2], nullptr, 10) : 0;
    if (expected <= 0 || ::InetPtonW(AF_INET, argv[1], &local) != 1) {
        std::fputs("usage: udp_receive_loop.exe LOCAL_ADDRESS N\n", stderr);
        return 2;
    }
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 1;
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int broadcast = 1;
    const int receiveBuffer = anchor::kReceiveBufferBytes;
    const DWORD silence = kSilenceMs;
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr = local;
    if (s == INVALID_SOCKET ||
        ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&broadcast),
                     sizeof(broadcast)) != 0 ||
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                     sizeof(receiveBuffer)) != 0 ||
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&silence),
                     sizeof(silence)) != 0 ||
        ::bind(s, reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)) != 0) {
        std::fprintf(stderr, "udp_receive_loop: socket set-up failed (%d)\n", ::WSAGetLastError());
        return 1;
    }

    const unsigned long address = ntohl(local.s_addr);
    char sender[16];
    std::snprintf(sender, sizeof(sender), "%d.%d.%d.%d", static_cast<int>(address >> 24),
                  static_cast<int>((address >> 16) & 0xff), static_cast<int>((address >> 8) & 0xff),
                  static_cast<int>(address & 0xff));
    char request[anchor::kRequestBytes];
    anchor::BuildRequest(request, sender);
    sockaddr_in everyone{};
    everyone.sin_family = AF_INET;
    everyone.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    everyone.sin_port = htons(anchor::kSearchPort);

    LARGE_INTEGER start;
    ::QueryPerformanceCounter(&start);
    if (::sendto(s, request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&everyone),
                 sizeof(everyone)) != sizeof(request)) {
        std::fprintf(stderr, "udp_receive_loop: send failed (%d)\n", ::WSAGetLastError());
        return 1;
    }
    long replies = 0;
    double lastReplyMs = 0;
    char reply[anchor::kReplyBytes];
    while (replies < expected) {
        int length = ::recvfrom(s, reply, sizeof(reply), 0, nullptr, nullptr);
        // A longer datagram arrives cut to the buffer, as in the tool; an error ends the wait
        // (the time-out after 5 s of silence among them).
        if (length == SOCKET_ERROR) {
            if (::WSAGetLastError() != WSAEMSGSIZE)
                break;
            length = sizeof(reply);
        }
        if (anchor::IsReply(reply, static_cast<std::size_t>(length))) {
            ++replies;
            lastReplyMs = MillisecondsSince(start);
        }
    }
    std::printf("{\"replies\": %ld, \"last_reply_ms\": %.1f}\n", replies, lastReplyMs);
    ::closesocket(s);
    ::WSACleanup();
    return 0;
}
