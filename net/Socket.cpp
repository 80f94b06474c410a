#include "Socket.h"

#include "base/DottedQuad.h"

#include <chrono>
#include <optional>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#endif

namespace net {

void CloseSocket(SocketHandle socket)
{
#ifdef _WIN32
    ::closesocket(socket);
#else
    ::close(socket);
#endif
}

int LastSocketError()
{
#ifdef _WIN32
    return ::WSAGetLastError();
#else
    return errno;
#endif
}

bool SetBlocking(SocketHandle socket, bool blocking)
{
#ifdef _WIN32
    u_long nonBlocking = blocking ? 0 : 1;
    return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
#else
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0)
        return false;
    return ::fcntl(socket, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
#endif
}

bool IsConnectPending(int error)
{
#ifdef _WIN32
    return error == WSAEWOULDBLOCK;
#else
    return error == EINPROGRESS;
#endif
}

namespace {

int PendingError(SocketHandle socket)
{
    int error = 0;
#ifdef _WIN32
    int size = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        return LastSocketError();
#else
    socklen_t size = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return LastSocketError();
#endif
    return error;
}

#ifndef _WIN32
// Polls `socket` for `events` for at most `milliseconds` in all, going on after a signal: more
// than 0 when ready, 0 when the time ran out, less than 0 on an error. poll rather than select: a
// descriptor number above FD_SETSIZE must not overrun an fd_set.
int PollSocket(SocketHandle socket, short events, int milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{socket, events, 0};
        const int ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready >= 0 || errno != EINTR)
            return ready;
    }
}
#endif

} // namespace

ConnectWait WaitForConnect(SocketHandle socket, int milliseconds)
{
#ifdef _WIN32
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    const int ready = ::select(0, nullptr, &writable, &failed, &limit);
    if (ready == 0)
        return ConnectWait::TimedOut;
    if (ready < 0 || FD_ISSET(socket, &failed))
        return ConnectWait::Failed;
#else
    const int ready = PollSocket(socket, POLLOUT, milliseconds);
    if (ready == 0)
        return ConnectWait::TimedOut;
    if (ready < 0)
        return ConnectWait::Failed;
#endif
    return PendingError(socket) == 0 ? ConnectWait::Connected : ConnectWait::Failed;
}

namespace {

// Waits for one socket to become readable or writable. A failed wait counts as ready: it is left
// for the send or receive that follows to report.
bool WaitReady(SocketHandle socket, bool write, int milliseconds)
{
#ifdef _WIN32
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(socket, &ready);
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, nullptr, &limit) != 0;
#else
    return PollSocket(socket, write ? POLLOUT : POLLIN, milliseconds) != 0;
#endif
}

} // namespace

bool WaitReadable(SocketHandle socket, int milliseconds)
{
    return WaitReady(socket, false, milliseconds);
}

namespace {

bool SetTimeoutOption(SocketHandle socket, int option, int milliseconds)
{
#ifdef _WIN32
    const DWORD limit = static_cast<DWORD>(milliseconds);
    const char* value = reinterpret_cast<const char*>(&limit);
    const int size = sizeof limit;
#else
    const timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    const void* value = &limit;
    const socklen_t size = sizeof limit;
#endif
    return ::setsockopt(socket, SOL_SOCKET, option, value, size) == 0;
}

} // namespace

bool SetSendReceiveTimeouts(SocketHandle socket, int milliseconds)
{
    return SetSendTimeout(socket, milliseconds) && SetReceiveTimeout(socket, milliseconds);
}

bool SetSendTimeout(SocketHandle socket, int milliseconds)
{
    return SetTimeoutOption(socket, SO_SNDTIMEO, milliseconds);
}

bool SetReceiveTimeout(SocketHandle socket, int milliseconds)
{
    return SetTimeoutOption(socket, SO_RCVTIMEO, milliseconds);
}

int Send(SocketHandle socket, const char* data, int length)
{
#ifdef _WIN32
    return ::send(socket, data, length, 0);
#else
    return static_cast<int>(::send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL));
#endif
}

int Receive(SocketHandle socket, char* buffer, int capacity)
{
#ifdef _WIN32
    return ::recv(socket, buffer, capacity, 0);
#else
    for (;;) {
        const ssize_t count = ::recv(socket, buffer, static_cast<size_t>(capacity), 0);
        if (count >= 0 || errno != EINTR)
            return static_cast<int>(count);
    }
#endif
}

bool ResolveIpv4(const char* host, std::uint16_t port, sockaddr_in& address)
{
    // Read here rather than by getaddrinfo, which would hand a name to DNS or LLMNR and take
    // "010" for octal.
    const std::optional<std::uint32_t> value = host != nullptr ? ParseIpv4Text(host) : std::nullopt;
    if (!value)
        return false;
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(*value);
    address.sin_port = htons(port);
    return true;
}

} // namespace net

// ----- Connections that stay non-blocking -----

#ifndef _WIN32
#include <netinet/tcp.h>
#endif

namespace net {

SocketLibrary::SocketLibrary()
{
#ifdef _WIN32
    WSADATA data;
    m_started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
}

SocketLibrary::~SocketLibrary()
{
#ifdef _WIN32
    if (m_started)
        ::WSACleanup();
#endif
}

UniqueSocket CreateTcpSocket()
{
    return UniqueSocket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

ConnectWait Connect(SocketHandle socket, const sockaddr_in& address, int milliseconds)
{
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return ConnectWait::Connected;
    if (!IsConnectPending(LastSocketError()))
        return ConnectWait::Failed;
    return WaitForConnect(socket, milliseconds);
}

bool SetNoDelay(SocketHandle socket)
{
#ifdef _WIN32
    const BOOL on = TRUE;
    const char* value = reinterpret_cast<const char*>(&on);
#else
    const int on = 1;
    const void* value = &on;
#endif
    return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, value, sizeof on) == 0;
}

bool WaitWritable(SocketHandle socket, int milliseconds)
{
    return WaitReady(socket, true, milliseconds);
}

bool WouldBlock(int error)
{
#ifdef _WIN32
    return error == WSAEWOULDBLOCK;
#else
    // The two are one value on Linux but not everywhere.
    return error == EAGAIN || error == EWOULDBLOCK;
#endif
}

void Shutdown(SocketHandle socket)
{
#ifdef _WIN32
    ::shutdown(socket, SD_BOTH);
#else
    ::shutdown(socket, SHUT_RDWR);
#endif
}

} // namespace net
