// One UDP socket per local IPv4 address and a receiver thread that reads them all: the machinery
// both searches share, ours by broadcast and WS-Discovery by multicast. The owner says how a
// socket is opened, what is sent from each endpoint and what of a received datagram it keeps;
// the set keeps the sockets up to date with the host's addresses, reads what arrives in bounded
// passes and stops within about 100 ms.
#pragma once

#include "net/Socket.h"
#include "net/Udp.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace net {

// One datagram as the receiver read it.
struct EndpointDatagram {
    // As read; cut to the buffer's size when the status is Cut. Lives only during the call.
    std::span<const std::uint8_t> bytes;
    ReceiveStatus status = ReceiveStatus::Received;
    // The sender, host byte order (0 when the system did not tell).
    std::uint32_t from = 0;
    std::uint16_t fromPort = 0;
    // The local address of the endpoint that received it, host byte order.
    std::uint32_t via = 0;
};

class UdpEndpoints {
public:
    // The host's IPv4 addresses (host byte order), in the order the endpoints are made.
    using AddressSource = std::function<std::vector<std::uint32_t>()>;
    // Opens the socket of the endpoint for one local address; empty when it cannot.
    using SocketOpener = std::function<UniqueSocket(std::uint32_t localAddress)>;
    // Called on the receiver thread for every non-empty datagram, with the endpoint lock held: it
    // must not call the set. It keeps what it wants for the pass's end.
    using DatagramHandler = std::function<void(const EndpointDatagram&)>;
    // Called on the receiver thread without the lock at the end of every pass that read the
    // sockets, so that what the pass kept can be handed over; it may call the set.
    using PassHandler = std::function<void()>;
    // One line for the debugger or the log, line end included.
    using TraceHandler = std::function<void(const std::string&)>;

    struct Options {
        // Default: net::LocalIpv4Addresses().
        AddressSource addresses;
        SocketOpener open;
        // The longest datagram read whole; a longer one comes cut to it.
        std::size_t datagramBytes = 0;
        // The most datagrams read from one endpoint in one pass. Then the pass ends and the stop
        // is looked at, so that a host flooding the port can neither hold up the close nor grow
        // what a pass keeps without bound.
        std::size_t passDatagrams = 1024;
        // Begins the trace line that names the endpoints left unread ("Discovery").
        std::string readerName;
        TraceHandler trace;
    };

    UdpEndpoints(Options options, DatagramHandler onDatagram, PassHandler onPassEnd);
    // Stops the receiver and closes every socket.
    ~UdpEndpoints();
    UdpEndpoints(const UdpEndpoints&) = delete;
    UdpEndpoints& operator=(const UdpEndpoints&) = delete;

    // Starts the receiver thread. No endpoint exists yet; Refresh makes them.
    void Start();
    // Brings the endpoints up to date with the host's IPv4 addresses. The addresses are asked for
    // before the endpoint lock is taken. Returns the number of live endpoints: 0 when no address
    // could be bound (or the host has none), or once stopped.
    std::size_t Refresh();
    // Calls `send` with the socket and local address of every live endpoint, in creation order,
    // under the endpoint lock (so `send` must not call the set). Returns how many calls said the
    // system took what they sent.
    std::size_t
    SendFromEach(const std::function<bool(SocketHandle socket, std::uint32_t localAddress)>& send);
    // Ends the receiver thread (within about 100 ms) and closes every socket. Runs once; later
    // calls and the destructor do nothing more. No pass ends after it returns, unless it was
    // called from the pass handler itself.
    void Stop();

    // The local addresses of the live endpoints, in creation order.
    std::vector<std::uint32_t> Addresses() const;
    // True once the receiver thread has ended (or never started).
    bool ReceiverStopped() const { return m_receiverStopped; }

    // The receiver waits on at most this many sockets at once (select's set on Windows); the
    // endpoints beyond them are not read, and a trace line names their addresses.
    static constexpr std::size_t kMaxReadSockets = 64;

private:
    struct Endpoint {
        // Empty once the endpoint is dead: a receive failed, so it is no longer read or written.
        UniqueSocket socket;
        // Host byte order.
        std::uint32_t localAddress = 0;
    };

    // With m_endpointLock held: true when a live endpoint is bound to `address`; dead endpoints
    // met on the way are unlinked.
    bool FindEndpoint(std::uint32_t address);
    void ReceiveDatagrams();
    // With m_endpointLock held: reads at most `passDatagrams` datagrams waiting on the endpoint's
    // socket and hands each to the datagram handler; a failed receive kills the endpoint.
    void Drain(Endpoint& endpoint);
    // On the receiver thread: names the live endpoints left out of the wait when that set changed.
    void TraceUnread(const std::vector<std::uint32_t>& unread);

    Options m_options;
    DatagramHandler m_onDatagram;
    PassHandler m_onPassEnd;

    // Guards the endpoints and every use of their sockets.
    mutable std::mutex m_endpointLock;
    std::list<Endpoint> m_endpoints;

    std::atomic<bool> m_stopReceiver{false};
    std::atomic<bool> m_receiverStopped{true};
    // Set by the first Stop; from then on no endpoint is made.
    std::atomic<bool> m_stopped{false};
    std::thread m_receiver;
    // The receiver thread's own: the buffers one receive call fills and their views.
    std::vector<std::uint8_t> m_buffer;
    std::vector<std::span<std::uint8_t>> m_views;
    std::vector<ReceiveResult> m_results;
    // The receiver thread's own: the endpoints the last trace line named as not read.
    std::vector<std::uint32_t> m_tracedUnread;
};

} // namespace net
