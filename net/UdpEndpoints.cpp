#include "UdpEndpoints.h"

#include "base/DottedQuad.h"
#include "net/LocalAddresses.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace net {

namespace {

constexpr int kReceiveWaitMs = 100;
constexpr auto kIdleSleep = std::chrono::milliseconds(10);
// Datagrams read from a socket per call: on Linux one system call takes them all.
constexpr std::size_t kDrainDatagrams = 64;

} // namespace

UdpEndpoints::UdpEndpoints(Options options, DatagramHandler onDatagram, PassHandler onPassEnd)
    : m_options(std::move(options)), m_onDatagram(std::move(onDatagram)),
      m_onPassEnd(std::move(onPassEnd))
{
    if (!m_options.addresses)
        m_options.addresses = LocalIpv4Addresses;
}

UdpEndpoints::~UdpEndpoints()
{
    Stop();
}

void UdpEndpoints::Start()
{
    if (m_receiver.joinable() || m_stopped)
        return;
    // Made before the thread, so that running out of memory is the caller's exception.
    m_buffer.assign(kDrainDatagrams * m_options.datagramBytes, 0);
    m_views.clear();
    for (std::size_t i = 0; i < kDrainDatagrams; ++i)
        m_views.emplace_back(m_buffer.data() + i * m_options.datagramBytes,
                             m_options.datagramBytes);
    m_results.assign(kDrainDatagrams, ReceiveResult{});
    m_receiverStopped = false;
    try {
        m_receiver = std::thread([this] {
            ReceiveDatagrams();
            m_receiverStopped = true;
        });
    } catch (...) {
        m_receiverStopped = true;
        throw;
    }
}

std::size_t UdpEndpoints::Refresh()
{
    // Resolving the host's addresses can take a while (a name lookup on Windows), and the source
    // may be anyone's function: neither the receiver nor a caller of Addresses waits for it, and
    // the source may itself call into the set's owner.
    const std::vector<std::uint32_t> addresses = m_options.addresses();

    std::lock_guard lock(m_endpointLock);
    // After Stop no socket is opened again: nothing would close it before the destructor.
    if (m_stopped)
        return 0;
    for (const std::uint32_t address : addresses) {
        if (FindEndpoint(address))
            continue;
        UniqueSocket socket = m_options.open(address);
        if (socket)
            m_endpoints.push_back(Endpoint{std::move(socket), address});
    }
    return static_cast<std::size_t>(
        std::count_if(m_endpoints.begin(), m_endpoints.end(),
                      [](const Endpoint& endpoint) { return static_cast<bool>(endpoint.socket); }));
}

bool UdpEndpoints::FindEndpoint(std::uint32_t address)
{
    for (auto endpoint = m_endpoints.begin(); endpoint != m_endpoints.end();) {
        if (!endpoint->socket) {
            endpoint = m_endpoints.erase(endpoint);
            continue;
        }
        if (BoundAddress(endpoint->socket.Get()) == address)
            return true;
        ++endpoint;
    }
    return false;
}

std::size_t UdpEndpoints::SendFromEach(
    const std::function<bool(SocketHandle socket, std::uint32_t localAddress)>& send)
{
    std::size_t sent = 0;
    std::lock_guard lock(m_endpointLock);
    for (const Endpoint& endpoint : m_endpoints)
        if (endpoint.socket && send(endpoint.socket.Get(), endpoint.localAddress))
            ++sent;
    return sent;
}

std::vector<std::uint32_t> UdpEndpoints::Addresses() const
{
    std::vector<std::uint32_t> addresses;
    std::lock_guard lock(m_endpointLock);
    for (const Endpoint& endpoint : m_endpoints)
        if (endpoint.socket)
            addresses.push_back(endpoint.localAddress);
    return addresses;
}

void UdpEndpoints::Stop()
{
    const bool first = !m_stopped.exchange(true);
    m_stopReceiver = true;
    // The pass handler may stop the set from the receiver thread itself, which cannot wait for
    // its own end; the thread then ends after the handler returns, and a later call (the
    // destructor's) joins it.
    if (m_receiver.joinable() && m_receiver.get_id() != std::this_thread::get_id())
        m_receiver.join();
    if (!first)
        return;
    std::lock_guard lock(m_endpointLock);
    for (Endpoint& endpoint : m_endpoints)
        endpoint.socket.Reset();
}

void UdpEndpoints::ReceiveDatagrams()
{
    std::vector<SocketHandle> sockets;
    std::vector<std::uint32_t> unread;
    while (!m_stopReceiver) {
        sockets.clear();
        unread.clear();
        {
            std::lock_guard lock(m_endpointLock);
            // Windows' select takes no more than 64 sockets in its set; the same bound holds
            // everywhere, so that a host behaves alike whichever build it runs.
            for (const Endpoint& endpoint : m_endpoints) {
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
        const ReadableSockets wait =
            sockets.empty() ? ReadableSockets{} : WaitAnyReadable(sockets, kReceiveWaitMs);
        if (wait.outcome != WaitOutcome::Ready) {
            // No endpoint, no datagram or a failed wait: the sleep keeps an empty set from
            // spinning.
            std::this_thread::sleep_for(kIdleSleep);
            continue;
        }

        {
            std::lock_guard lock(m_endpointLock);
            for (Endpoint& endpoint : m_endpoints) {
                if (!endpoint.socket || m_stopReceiver)
                    continue;
                const auto waited =
                    std::find(sockets.begin(), sockets.end(), endpoint.socket.Get());
                if (waited != sockets.end() && wait.readable[waited - sockets.begin()])
                    Drain(endpoint);
            }
        }
        // Without the lock, so the handler may send or ask for the endpoints.
        if (m_onPassEnd)
            m_onPassEnd();
    }
}

void UdpEndpoints::Drain(Endpoint& endpoint)
{
    const std::size_t limit = m_options.passDatagrams;
    // What is left stays in the socket; it is still readable, so the next pass comes at once.
    for (std::size_t read = 0; read < limit;) {
        const std::size_t want = std::min(limit - read, kDrainDatagrams);
        const ReceivedDatagrams received =
            net::ReceiveDatagrams(endpoint.socket.Get(), std::span(m_views).first(want),
                                  std::span(m_results).first(want));
        read += received.count;
        for (std::size_t i = 0; i < received.count; ++i) {
            // A datagram longer than the buffer arrives cut to it; that is no reason to stop
            // listening on the endpoint.
            const ReceiveResult& result = m_results[i];
            if (result.length == 0 || !m_onDatagram)
                continue;
            m_onDatagram(EndpointDatagram{std::span(m_views[i]).first(result.length), result.status,
                                          result.from, result.fromPort, endpoint.localAddress});
        }
        switch (received.stop) {
        case ReceiveStatus::WouldBlock:
            return;
        case ReceiveStatus::Failed:
            endpoint.socket.Reset();
            return;
        case ReceiveStatus::Received:
        case ReceiveStatus::Cut:
            break;
        }
    }
}

void UdpEndpoints::TraceUnread(const std::vector<std::uint32_t>& unread)
{
    // Once per change, not once per pass: the same endpoints stay unread pass after pass.
    if (unread == m_tracedUnread)
        return;
    m_tracedUnread = unread;
    if (unread.empty())
        return;
    std::string line = m_options.readerName;
    line += " reads only the first ";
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

} // namespace net
