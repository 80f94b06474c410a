#include "DiscoveryEngine.h"

#include "net/Udp.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

// Every device answers a search at once, so the replies arrive as one burst, faster than the
// receiver thread drains them, and whatever the socket's buffer cannot hold is dropped unseen.
// Under Wine the size goes to the host socket, whose default (208 KiB, at about 1.3 KiB per
// 316-byte reply) held only 166 replies of a burst. 4 MiB holds a few thousand; it bounds the
// queue and costs nothing while the socket is idle. The host may clamp it (Linux: rmem_max).
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

} // namespace

DiscoveryEngine::DiscoveryEngine(BatchHandler onBatch) : DiscoveryEngine(std::move(onBatch), {}) {}

DiscoveryEngine::DiscoveryEngine(BatchHandler onBatch, Options options)
    : m_onBatch(std::move(onBatch)), m_options(std::move(options)),
      m_endpoints(
          net::UdpEndpoints::Options{
              m_options.addresses,
              [](std::uint32_t address) {
                  return net::OpenBroadcastSocket(address, kReceiveBufferBytes);
              },
              kSearchReplySize, m_options.passDatagrams, "Discovery", m_options.trace},
          [this](const net::EndpointDatagram& datagram) { Keep(datagram); }, [this] { HandOver(); })
{}

DiscoveryEngine::~DiscoveryEngine()
{
    StopDiscovery();
}

bool DiscoveryEngine::SendFrom(net::SocketHandle socket,
                               std::span<const std::uint8_t> datagram) const
{
    return net::SendDatagram(socket, m_options.destination, m_options.port, datagram);
}

std::size_t DiscoveryEngine::Search()
{
    RefreshEndpoints();
    std::array<std::uint8_t, kSearchRequestSize> request{};
    return m_endpoints.SendFromEach([&](net::SocketHandle socket, std::uint32_t localAddress) {
        // Each copy names the address it leaves from.
        BuildSearchRequest(request, localAddress);
        return SendFrom(socket, request);
    });
}

std::size_t DiscoveryEngine::SendModify(const ModifySettings& settings)
{
    RefreshEndpoints();
    std::array<std::uint8_t, kModifyRequestSize> request{};
    BuildModifyRequest(request, settings);
    return m_endpoints.SendFromEach(
        [&](net::SocketHandle socket, std::uint32_t) { return SendFrom(socket, request); });
}

void DiscoveryEngine::StopDiscovery()
{
    m_endpoints.Stop();
}

void DiscoveryEngine::Keep(const net::EndpointDatagram& datagram)
{
    // A datagram longer than a reply arrives cut to the buffer; a short one must not carry bytes
    // of an older one into the batch, so the rest is zero.
    std::array<std::uint8_t, kSearchReplySize> buffer{};
    std::copy(datagram.bytes.begin(), datagram.bytes.end(), buffer.begin());
    if (!IsSearchReply(buffer))
        return;
    try {
        m_batch.push_back(ReceivedReply{buffer, datagram.via});
    } catch (const std::bad_alloc&) {
        // Out of memory the reply is dropped like one the network lost; the next search asks
        // again.
    }
}

void DiscoveryEngine::HandOver()
{
    if (!m_batch.empty() && m_onBatch)
        m_onBatch(std::span<const ReceivedReply>(m_batch));
    m_batch.clear();
}
