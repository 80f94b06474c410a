#include "DiscoveryEngine.h"

#include "net/LocalAddresses.h"
#include "net/Udp.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

namespace {

constexpr int kReceiveWaitMs = 100;
constexpr auto kIdleSleep = std::chrono::milliseconds(10);
// Every device answers a search at once, so the replies arrive as one burst, faster than the
// receiver thread drains them, and whatever the socket's buffer cannot hold is dropped unseen.
// Under Wine the size goes to the host socket, whose default (208 KiB, at about 1.3 KiB per
// 316-byte reply) held only 166 replies of a burst. 4 MiB holds a few thousand; it bounds the
// queue and costs nothing while the socket is idle. The host may clamp it (Linux: rmem_max).
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
// Datagrams read from a socket per call: on Linux one system call takes them all.
constexpr std::size_t kDrainDatagrams = 64;

} // namespace

DiscoveryEngine::DiscoveryEngine(BatchHandler onBatch) : DiscoveryEngine(std::move(onBatch), {}) {}

DiscoveryEngine::DiscoveryEngine(BatchHandler onBatch, Options options)
    : m_onBatch(std::move(onBatch)), m_options(std::move(options))
{
    if (!m_options.addresses)
        m_options.addresses = net::LocalIpv4Addresses;
}

DiscoveryEngine::~DiscoveryEngine()
{
    StopDiscovery();
}

void DiscoveryEngine::Start()
{
    if (m_receiver.joinable() || m_discoveryStopped)
        return;
    m_receiverStopped = false;
    try {
        m_receiver = std::thread([this] {
            ReceiveReplies();
            m_receiverStopped = true;
        });
    } catch (...) {
        m_receiverStopped = true;
        throw;
    }
}

std::size_t DiscoveryEngine::RefreshEndpoints()
{
    // Resolving the host's addresses can take a while (a name lookup on Windows), and the source
    // may be anyone's function: neither the receiver nor a caller of EndpointAddresses waits for
    // it, and the source may itself call into the engine.
    const std::vector<std::uint32_t> addresses = m_options.addresses();

    std::lock_guard lock(m_endpointLock);
    // After StopDiscovery no socket is opened again: nothing would close it before the
    // destructor.
    if (m_discoveryStopped)
        return 0;
    for (const std::uint32_t address : addresses) {
        if (FindEndpoint(address))
            continue;
        net::UniqueSocket socket = net::OpenBroadcastSocket(address, kReceiveBufferBytes);
        if (socket)
            m_endpoints.push_back(DiscoveryEndpoint{std::move(socket), address});
    }
    return static_cast<std::size_t>(std::count_if(
        m_endpoints.begin(), m_endpoints.end(),
        [](const DiscoveryEndpoint& endpoint) { return static_cast<bool>(endpoint.socket); }));
}

bool DiscoveryEngine::FindEndpoint(std::uint32_t address)
{
    for (auto endpoint = m_endpoints.begin(); endpoint != m_endpoints.end();) {
        if (!endpoint->socket) {
            endpoint = m_endpoints.erase(endpoint);
            continue;
        }
        if (net::BoundAddress(endpoint->socket.Get()) == address)
            return true;
        ++endpoint;
    }
    return false;
}

bool DiscoveryEngine::SendFrom(const DiscoveryEndpoint& endpoint,
                               std::span<const std::uint8_t> datagram) const
{
    return net::SendDatagram(endpoint.socket.Get(), m_options.destination, m_options.port,
                             datagram);
}

std::size_t DiscoveryEngine::Search()
{
    RefreshEndpoints();
    std::array<std::uint8_t, kSearchRequestSize> request{};
    std::size_t sent = 0;
    std::lock_guard lock(m_endpointLock);
    for (const DiscoveryEndpoint& endpoint : m_endpoints) {
        if (!endpoint.socket)
            continue;
        // Each copy names the address it leaves from.
        BuildSearchRequest(request, endpoint.localAddress);
        if (SendFrom(endpoint, request))
            ++sent;
    }
    return sent;
}

std::size_t DiscoveryEngine::SendModify(const ModifySettings& settings)
{
    RefreshEndpoints();
    std::array<std::uint8_t, kModifyRequestSize> request{};
    BuildModifyRequest(request, settings);
    std::size_t sent = 0;
    std::lock_guard lock(m_endpointLock);
    for (const DiscoveryEndpoint& endpoint : m_endpoints)
        if (endpoint.socket && SendFrom(endpoint, request))
            ++sent;
    return sent;
}

std::vector<std::uint32_t> DiscoveryEngine::EndpointAddresses() const
{
    std::vector<std::uint32_t> addresses;
    std::lock_guard lock(m_endpointLock);
    for (const DiscoveryEndpoint& endpoint : m_endpoints)
        if (endpoint.socket)
            addresses.push_back(endpoint.localAddress);
    return addresses;
}

void DiscoveryEngine::StopDiscovery()
{
    const bool first = !m_discoveryStopped.exchange(true);
    m_stopReceiver = true;
    // The batch handler may stop the engine from the receiver thread itself, which cannot wait
    // for its own end; the thread then ends after the handler returns, and a later call (the
    // destructor's) joins it.
    if (m_receiver.joinable() && m_receiver.get_id() != std::this_thread::get_id())
        m_receiver.join();
    if (!first)
        return;
    std::lock_guard lock(m_endpointLock);
    for (DiscoveryEndpoint& endpoint : m_endpoints)
        endpoint.socket.Reset();
}

void DiscoveryEngine::ReceiveReplies()
{
    std::vector<net::SocketHandle> sockets;
    std::vector<std::uint32_t> unread;
    std::vector<ReceivedReply> batch;
    while (!m_stopReceiver) {
        sockets.clear();
        unread.clear();
        {
            std::lock_guard lock(m_endpointLock);
            // Windows' select takes no more than 64 sockets in its set; the same bound holds
            // everywhere, so that a host behaves alike whichever build it runs.
            for (const DiscoveryEndpoint& endpoint : m_endpoints) {
                if (!endpoint.socket)
                    continue;
                if (sockets.size() < kMaxReadSockets)
                    sockets.push_back(endpoint.socket.Get());
                else
                    unread.push_back(endpoint.localAddress);
            }
        }
        TraceUnread(unread);

        // Only the receiver closes a socket while it runs (a dead endpoint's), so the sockets
        // waited on stay open without the lock.
        const net::ReadableSockets wait = sockets.empty()
                                              ? net::ReadableSockets{}
                                              : net::WaitAnyReadable(sockets, kReceiveWaitMs);
        if (wait.outcome != net::WaitOutcome::Ready) {
            // No endpoint, no datagram or a failed wait: the sleep keeps an empty set from
            // spinning.
            std::this_thread::sleep_for(kIdleSleep);
            continue;
        }

        {
            std::lock_guard lock(m_endpointLock);
            for (DiscoveryEndpoint& endpoint : m_endpoints) {
                if (!endpoint.socket || m_stopReceiver)
                    continue;
                const auto waited =
                    std::find(sockets.begin(), sockets.end(), endpoint.socket.Get());
                if (waited != sockets.end() && wait.readable[waited - sockets.begin()])
                    Drain(endpoint, m_options.passDatagrams, batch);
            }
        }
        // Handed over without the lock, so the handler may search, modify or ask for the
        // endpoints.
        if (!batch.empty() && m_onBatch)
            m_onBatch(std::span<const ReceivedReply>(batch));
        batch.clear();
    }
}

void DiscoveryEngine::Drain(DiscoveryEndpoint& endpoint, std::size_t limit,
                            std::vector<ReceivedReply>& batch)
{
    std::array<std::array<std::uint8_t, kSearchReplySize>, kDrainDatagrams> buffers;
    std::array<std::span<std::uint8_t>, kDrainDatagrams> views;
    std::array<net::ReceiveResult, kDrainDatagrams> results;
    std::copy(buffers.begin(), buffers.end(), views.begin());
    // What is left stays in the socket; it is still readable, so the next pass comes at once.
    for (std::size_t read = 0; read < limit;) {
        const std::size_t want = std::min(limit - read, kDrainDatagrams);
        const net::ReceivedDatagrams received = net::ReceiveDatagrams(
            endpoint.socket.Get(), std::span(views).first(want), std::span(results).first(want));
        read += received.count;
        for (std::size_t i = 0; i < received.count; ++i) {
            // A datagram longer than a reply arrives cut to the buffer (its length is then the
            // buffer's); that is no reason to stop listening on the endpoint.
            const std::size_t length = results[i].length;
            if (length == 0)
                continue;
            std::array<std::uint8_t, kSearchReplySize>& buffer = buffers[i];
            // A short datagram must not carry bytes of an older one into the batch.
            std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end(),
                      std::uint8_t{0});
            if (!IsSearchReply(buffer))
                continue;
            try {
                batch.push_back(ReceivedReply{buffer, endpoint.localAddress});
            } catch (const std::bad_alloc&) {
                // Out of memory the reply is dropped like one the network lost; the next search
                // asks again.
            }
        }
        switch (received.stop) {
        case net::ReceiveStatus::WouldBlock:
            return;
        case net::ReceiveStatus::Failed:
            endpoint.socket.Reset();
            return;
        case net::ReceiveStatus::Received:
        case net::ReceiveStatus::Cut:
            break;
        }
    }
}

void DiscoveryEngine::TraceUnread(const std::vector<std::uint32_t>& unread)
{
    // Once per change, not once per pass: the same endpoints stay unread pass after pass.
    if (unread == m_tracedUnread)
        return;
    m_tracedUnread = unread;
    if (unread.empty())
        return;
    std::string line = "Discovery reads only the first ";
    line += std::to_string(kMaxReadSockets);
    line += " endpoints; not read:";
    for (const std::uint32_t address : unread) {
        line += ' ';
        line += DottedText(address);
    }
    line += '\n';
    if (m_options.trace)
        m_options.trace(line);
}
