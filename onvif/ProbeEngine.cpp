#include "ProbeEngine.h"

#include "net/Udp.h"

#include <new>
#include <utility>

namespace onvif {
namespace {

// A thousand cameras answer two Probes within a few milliseconds, two KiB each; whatever the
// socket's buffer cannot hold is dropped unseen. The host may clamp it (Linux: rmem_max).
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;

} // namespace

ProbeEngine::ProbeEngine(BatchHandler onBatch) : ProbeEngine(std::move(onBatch), {}) {}

ProbeEngine::ProbeEngine(BatchHandler onBatch, Options options)
    : m_onBatch(std::move(onBatch)), m_options(std::move(options)),
      m_endpoints(
          net::UdpEndpoints::Options{
              m_options.addresses,
              [](std::uint32_t address) {
                  return net::OpenMulticastSocket(address, kReceiveBufferBytes);
              },
              kMaxProbeMatchesBytes, m_options.passDatagrams, "ONVIF discovery", m_options.trace},
          [this](const net::EndpointDatagram& datagram) { Keep(datagram); }, [this] { HandOver(); })
{}

ProbeEngine::~ProbeEngine()
{
    Stop();
}

std::size_t ProbeEngine::Probe()
{
    RefreshEndpoints();
    ++m_round;
    return m_endpoints.SendFromEach([this](net::SocketHandle socket, std::uint32_t) {
        bool sent = false;
        for (const ProbeType type : kProbeTypes) {
            std::string messageId = NewMessageId();
            if (messageId.empty())
                continue;
            const std::string probe = BuildProbe(type, messageId);
            // Remembered before it goes: the answer may be read before the send returns.
            Remember(std::move(messageId));
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(probe.data());
            if (net::SendDatagram(socket, m_options.destination, m_options.port,
                                  std::span(bytes, probe.size())))
                sent = true;
        }
        return sent;
    });
}

void ProbeEngine::Remember(std::string messageId)
{
    std::lock_guard lock(m_probeLock);
    if (m_probeOrder.size() == kRememberedProbes) {
        m_probeIds.erase(m_probeOrder.front());
        m_probeOrder.pop_front();
    }
    m_probeIds.insert(messageId);
    m_probeOrder.push_back(std::move(messageId));
}

bool ProbeEngine::IsOurs(const std::string& relatesTo) const
{
    std::lock_guard lock(m_probeLock);
    return m_probeIds.count(relatesTo) != 0;
}

void ProbeEngine::Keep(const net::EndpointDatagram& datagram)
{
    // A cut answer is longer than any device's and would not read as XML anyway.
    if (datagram.status != net::ReceiveStatus::Received)
        return;
    try {
        m_answers.push_back(Answer{std::string(reinterpret_cast<const char*>(datagram.bytes.data()),
                                               datagram.bytes.size()),
                                   datagram.from, datagram.via});
    } catch (const std::bad_alloc&) {
        // Out of memory the answer is dropped like one the network lost; the next Probe asks
        // again.
    }
}

void ProbeEngine::HandOver()
{
    // Read here, outside the endpoint lock, so that parsing a burst of answers never holds up a
    // Probe being sent.
    for (const Answer& answer : m_answers) {
        try {
            Read(answer);
        } catch (const std::bad_alloc&) {
            // As in Keep: the answer counts as lost.
        }
    }
    m_answers.clear();
    if (!m_batch.empty() && m_onBatch)
        m_onBatch(std::span<const FoundDevice>(m_batch));
    m_batch.clear();
}

void ProbeEngine::Read(const Answer& answer)
{
    const std::optional<ProbeMatches> matches = ReadProbeMatches(answer.text);
    if (!matches || !IsOurs(matches->relatesTo))
        return;
    const std::uint64_t round = m_round;
    if (round != m_reportedRound) {
        m_reported.clear();
        m_reportedRound = round;
    }
    for (const ProbeMatch& match : matches->matches) {
        std::optional<FoundDevice> device = DeviceFromMatch(match, answer.from, answer.via);
        if (!device || m_reported.count(device->endpoint) != 0)
            continue;
        if (m_reported.size() < kRememberedEndpoints)
            m_reported.insert(device->endpoint);
        m_batch.push_back(std::move(*device));
    }
}

} // namespace onvif
