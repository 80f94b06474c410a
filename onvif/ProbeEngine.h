// Finding ONVIF devices without a window: one multicast socket per local IPv4 address, the two
// WS-Discovery Probes sent from each, and a receiver thread that reads the unicast answers to
// them and hands over, in batches, the devices they describe. The answers taken are those to
// our own Probes that name an ONVIF type and a usable device service address.
#pragma once

#include "net/UdpEndpoints.h"
#include "onvif/WsDiscovery.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace onvif {

class ProbeEngine {
public:
    // Called on the receiver thread with the devices found since the last call, in the order
    // their answers came. The span lives only during the call: copy what is kept.
    using BatchHandler = std::function<void(std::span<const FoundDevice>)>;
    using AddressSource = net::UdpEndpoints::AddressSource;
    using TraceHandler = net::UdpEndpoints::TraceHandler;

    struct Options {
        // Default: net::LocalIpv4Addresses().
        AddressSource addresses;
        // Where the Probes go. Tests aim them at a responder on loopback.
        std::uint32_t destination = kWsDiscoveryGroup;
        std::uint16_t port = kWsDiscoveryPort;
        TraceHandler trace;
        // The most datagrams read from one endpoint in one pass, as for our own search: a burst
        // of answers to one Probe fits.
        std::size_t passDatagrams = 1024;
    };

    explicit ProbeEngine(BatchHandler onBatch);
    ProbeEngine(BatchHandler onBatch, Options options);
    // Stops the receiver and closes every socket.
    ~ProbeEngine();
    ProbeEngine(const ProbeEngine&) = delete;
    ProbeEngine& operator=(const ProbeEngine&) = delete;

    // Starts the receiver thread. No endpoint exists yet; the first Probe makes them.
    void Start() { m_endpoints.Start(); }
    // Brings the endpoints up to date with the host's IPv4 addresses (Probe does it first).
    // Returns the number of live endpoints.
    std::size_t RefreshEndpoints() { return m_endpoints.Refresh(); }
    // Refreshes the endpoints and sends both Probes from each live one, each with a fresh
    // MessageID. Returns the number of endpoints at least one Probe went out of. A device is
    // handed over once per Probe call however many of its answers come (one per Probe type and
    // per endpoint that reaches it).
    std::size_t Probe();
    // Ends the receiver thread (within about 100 ms) and closes every socket. Runs once; no
    // batch is handed over after it returns.
    void Stop() { m_endpoints.Stop(); }

    // The local addresses of the live endpoints, in creation order.
    std::vector<std::uint32_t> EndpointAddresses() const { return m_endpoints.Addresses(); }
    // True once the receiver thread has ended (or never started).
    bool ReceiverStopped() const { return m_endpoints.ReceiverStopped(); }

    // The MessageIDs of the latest Probes that answers are taken for: three rounds from 64
    // endpoints with room to spare. An answer to an older Probe is late beyond any use.
    static constexpr std::size_t kRememberedProbes = 1024;
    // The endpoints remembered per Probe call to hand each over once; beyond them a device may
    // come twice, which the caller's table, keyed by endpoint, absorbs.
    static constexpr std::size_t kRememberedEndpoints = 16384;

private:
    // One answer as read, kept until the pass ends.
    struct Answer {
        std::string text;
        std::uint32_t from = 0;
        std::uint32_t via = 0;
    };

    // With the endpoint lock held, on the receiver thread: keeps a datagram for the pass's end.
    void Keep(const net::EndpointDatagram& datagram);
    // On the receiver thread without the lock: reads the answers kept and hands over the devices.
    void HandOver();
    // The devices one answer gives, appended to m_batch.
    void Read(const Answer& answer);
    void Remember(std::string messageId);
    bool IsOurs(const std::string& relatesTo) const;

    BatchHandler m_onBatch;
    Options m_options;

    // Guards the MessageIDs; taken after the endpoint lock, never before it.
    mutable std::mutex m_probeLock;
    std::deque<std::string> m_probeOrder;
    std::set<std::string, std::less<>> m_probeIds;
    // Counts Probe calls; the receiver forgets the endpoints it handed over when it changes.
    std::atomic<std::uint64_t> m_round{0};

    // The receiver thread's own.
    std::vector<Answer> m_answers;
    std::vector<FoundDevice> m_batch;
    std::set<std::string, std::less<>> m_reported;
    std::uint64_t m_reportedRound = 0;

    // Last, so that it stops before what its handlers use goes.
    net::UdpEndpoints m_endpoints;
};

} // namespace onvif
