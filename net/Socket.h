// The thin socket layer the portable code is written against: Winsock on Windows, BSD sockets
// elsewhere. Only what the program uses: an owner that closes, the error code, the blocking
// switch, and the few calls whose types or reporting differ between the two (connect wait,
// send and receive timeouts, send and receive lengths, numeric IPv4 addresses).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "base/UniqueHandle.h"

#include <cstdint>

namespace net {

#ifdef _WIN32
using SocketHandle = SOCKET;
constexpr SocketHandle kInvalidSocket = INVALID_SOCKET;
#else
using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;
#endif

void CloseSocket(SocketHandle socket);
// The error of the last failed socket call on this thread.
int LastSocketError();
bool SetBlocking(SocketHandle socket, bool blocking);

// True when a connect on a non-blocking socket failed with `error` only because it is still under
// way: WSAEWOULDBLOCK on Winsock, EINPROGRESS on BSD sockets.
bool IsConnectPending(int error);

enum class ConnectWait { Connected, Failed, TimedOut };

// Waits up to `milliseconds` for a connect started in non-blocking mode to end, then reads the
// socket's pending error so that a refused connection is not taken for an established one.
// Winsock reports a failed connect as an exception rather than as writability, so both are
// watched there; otherwise a refusal would only show after the whole wait.
ConnectWait WaitForConnect(SocketHandle socket, int milliseconds);

// Waits up to `milliseconds` until a receive on `socket` would not block: data, the end of the
// peer's stream or an error are there. False when the time ran out first.
bool WaitReadable(SocketHandle socket, int milliseconds);

// Sets both SO_SNDTIMEO and SO_RCVTIMEO. Winsock takes a DWORD of milliseconds, BSD sockets a
// timeval; a call that runs into the limit fails as if with an error.
bool SetSendReceiveTimeouts(SocketHandle socket, int milliseconds);
// The same for one direction only.
bool SetSendTimeout(SocketHandle socket, int milliseconds);
bool SetReceiveTimeout(SocketHandle socket, int milliseconds);

// One send or recv call with int lengths on both platforms: the count moved, 0 from Receive when
// the peer closed, -1 on an error or a timeout. Send never raises SIGPIPE on a closed peer.
// A receive interrupted by a signal is repeated.
int Send(SocketHandle socket, const char* data, int length);
int Receive(SocketHandle socket, char* buffer, int capacity);

// `host` as a dotted IPv4 address (ParseIpv4Text) with `port`, ready for connect. A name is
// refused, never looked up: the addresses here come from the LAN, and a device that announces
// "NAS01" must not lead anyone's credentials to whatever answers for that name.
bool ResolveIpv4(const char* host, std::uint16_t port, sockaddr_in& address);

struct SocketTraits {
    using Handle = SocketHandle;
    static Handle Invalid() { return kInvalidSocket; }
    static void Close(Handle socket) { CloseSocket(socket); }
};

// Owns one socket; an empty owner holds kInvalidSocket.
using UniqueSocket = base::UniqueHandle<SocketTraits>;

} // namespace net

// ----- Connections that stay non-blocking -----
// For a client that never lets a socket call block, and cuts every wait into slices of its own
// so that a stop request is seen within one: the socket library's start-up, a TCP socket, its
// connect, the writable wait and the "would block" answer of its sends and receives, and a
// shutdown that another thread may call.

namespace net {

// The system's socket library for as long as the object lives: WSAStartup and WSACleanup on
// Windows, which counts its users, so that a DLL holds it for itself whatever its host does;
// nothing on BSD sockets. Sockets made meanwhile are closed before it ends.
class SocketLibrary {
public:
    SocketLibrary();
    ~SocketLibrary();
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;
    bool Started() const { return m_started; }

private:
    bool m_started = true; // BSD sockets need no start-up
};

// A new IPv4 TCP socket, blocking; empty when the system has none to give.
UniqueSocket CreateTcpSocket();

// Connects `socket`, already non-blocking, to `address`, waiting up to `milliseconds` for the
// connection to be made or refused.
ConnectWait Connect(SocketHandle socket, const sockaddr_in& address, int milliseconds);

// Sends small writes at once instead of holding them back to fill a segment (Nagle's rule).
bool SetNoDelay(SocketHandle socket);

// Waits up to `milliseconds` until a send on `socket` would take at least one byte or fail at
// once. False when the time ran out first; a failed wait is left for the send that follows to
// report, as with WaitReadable.
bool WaitWritable(SocketHandle socket, int milliseconds);

// True when a send or receive on a non-blocking socket failed with `error` only because it
// would have had to wait: WSAEWOULDBLOCK on Winsock, EAGAIN or EWOULDBLOCK on BSD sockets.
bool WouldBlock(int error);

// Ends both directions of `socket`: its waits and receives return at once, on any thread, and
// the peer sees the end of the stream. A send already blocked in Winsock may not notice (Wine's
// does not), which is why the library never lets one block.
void Shutdown(SocketHandle socket);

} // namespace net
