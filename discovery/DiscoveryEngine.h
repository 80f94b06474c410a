// Device discovery without a window: one UDP endpoint per local IPv4 address, the search and
// Modify IP broadcasts, and a receiver thread that hands the replies over in batches. The main
// window, the command line and the tests each own one engine and receive its batches through a
// callback; what goes on the wire is the same for all of them.
#pragma once

#include "discovery/Datagrams.h"
#include "net/UdpEndpoints.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// One datagram that passed the reply test, as read: the whole 316-byte buffer (the bytes after a
// short datagram's end are zero) and the local address of the endpoint that received it.
struct ReceivedReply {
    std::array<std::uint8_t, kSearchReplySize> datagram{};
    // Host byte order.
    std::uint32_t via = 0;
};

class DiscoveryEngine {
public:
    // Called on the receiver thread with every reply read since the last call, oldest first. The
    // span lives only during the call: copy what is kept.
    using BatchHandler = std::function<void(std::span<const ReceivedReply>)>;
    // The host's IPv4 addresses (host byte order), in the order the endpoints are made.
    using AddressSource = net::UdpEndpoints::AddressSource;
    // One line for the debugger or the log, line end included.
    using TraceHandler = net::UdpEndpoints::TraceHandler;

    struct Options {
        // Default: net::LocalIpv4Addresses().
        AddressSource addresses;
        // Where searches and Modify IP requests go. Tests aim them at a peer on loopback.
        std::uint32_t destination = 0xFFFFFFFFu; // 255.255.255.255
        std::uint16_t port = kDiscoveryPort;
        TraceHandler trace;
        // The most datagrams read from one endpoint in one pass. Then the batch is handed over
        // and the stop looked at, so that a host flooding the port can neither hold up the
        // close nor grow a batch without bound. A burst of replies to one search fits.
        std::size_t passDatagrams = 1024;
    };

    explicit DiscoveryEngine(BatchHandler onBatch);
    DiscoveryEngine(BatchHandler onBatch, Options options);
    // Stops the receiver and closes every socket.
    ~DiscoveryEngine();
    DiscoveryEngine(const DiscoveryEngine&) = delete;
    DiscoveryEngine& operator=(const DiscoveryEngine&) = delete;

    // Starts the receiver thread. No endpoint exists yet; the first search or modify makes them.
    void Start() { m_endpoints.Start(); }
    // Brings the endpoints up to date with the host's IPv4 addresses (Search and SendModify do it
    // first). The addresses are asked for before the endpoint lock is taken. Returns the number of
    // live endpoints: 0 when no address could be bound (or the host has none), so that nothing
    // can be searched or sent.
    std::size_t RefreshEndpoints() { return m_endpoints.Refresh(); }
    // Refreshes the endpoints and broadcasts a search from each live one; the copy from each
    // endpoint names that endpoint's address. Returns the number of endpoints it went out of.
    std::size_t Search();
    // Refreshes the endpoints and broadcasts one modify request from each live one. Returns the
    // number of endpoints it went out of: 0 means no device can have received it.
    std::size_t SendModify(const ModifySettings& settings);
    // Ends the receiver thread (within about 100 ms) and closes every socket. Runs once; later
    // calls and the destructor do nothing more. No batch is handed over after it returns.
    void StopDiscovery();

    // The local addresses of the live endpoints, in creation order.
    std::vector<std::uint32_t> EndpointAddresses() const { return m_endpoints.Addresses(); }
    // True once the receiver thread has ended (or never started).
    bool ReceiverStopped() const { return m_endpoints.ReceiverStopped(); }

    // The receiver waits on at most this many sockets at once (select's set on Windows); the
    // endpoints beyond them are not read, and a trace line names their addresses.
    static constexpr std::size_t kMaxReadSockets = net::UdpEndpoints::kMaxReadSockets;

private:
    // On the receiver thread: keeps a datagram that passed the reply test for the batch.
    void Keep(const net::EndpointDatagram& datagram);
    // On the receiver thread: hands the batch over.
    void HandOver();
    // With the endpoint lock held: true when the system took the datagram.
    bool SendFrom(net::SocketHandle socket, std::span<const std::uint8_t> datagram) const;

    BatchHandler m_onBatch;
    Options m_options;
    // The receiver thread's own: the replies of the pass under way.
    std::vector<ReceivedReply> m_batch;
    // Last, so that it stops before what its handlers use goes.
    net::UdpEndpoints m_endpoints;
};
