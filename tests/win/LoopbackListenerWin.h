// The sockets on 127.0.0.1 that the fake peers of the window tests start from: a listening one
// for TCP peers, a bound one for UDP peers, and the binding under both.
#pragma once

#include <winsock2.h>

namespace test {

// Binds `socket` to 127.0.0.1 at a port the system picks; returns that port.
inline int BindOnLoopback(SOCKET socket)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A socket listening on 127.0.0.1 at a port the system picks, written to `port`. A small receive
// buffer (receiveBuffer > 0), inherited by the accepted connections, lets a peer that stops
// reading stall the sender quickly. Winsock must have been started.
inline SOCKET ListenOnLoopback(int backlog, int& port, int receiveBuffer = 0)
{
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                     sizeof receiveBuffer);
    port = BindOnLoopback(listener);
    ::listen(listener, backlog);
    return listener;
}

// A UDP socket bound to 127.0.0.1 at a port the system picks, written to `port`, whose receives
// give up after `receiveTimeoutMs`. Winsock must have been started.
inline SOCKET UdpOnLoopback(int& port, DWORD receiveTimeoutMs)
{
    const SOCKET udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    port = BindOnLoopback(udp);
    ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receiveTimeoutMs),
                 sizeof receiveTimeoutMs);
    return udp;
}

} // namespace test
