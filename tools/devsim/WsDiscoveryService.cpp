#include "WsDiscoveryService.h"

#include "Digests.h"
#include "DiscoveryService.h"
#include "UdpSocket.h"
#include "WsDiscovery.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <chrono>
#include <cstring>

namespace devsim {

namespace {

std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

const char* KindName(DiscoveryRequest::Kind kind)
{
    switch (kind) {
    case DiscoveryRequest::Kind::Probe:
        return "probe";
    case DiscoveryRequest::Kind::Resolve:
        return "resolve";
    case DiscoveryRequest::Kind::Other:
        break;
    }
    return "other";
}

std::string QNamesJson(const std::vector<soap::QName>& names)
{
    std::string list;
    for (const soap::QName& name : names)
        list += (list.empty() ? "" : ",") + JsonQuoted("{" + name.ns + "}" + name.local);
    return '[' + list + ']';
}

} // namespace

WsDiscoveryService::WsDiscoveryService(EventLoop& loop, std::vector<Device>& devices, JsonLog& log)
    : m_loop(loop), m_devices(devices), m_log(log), m_buffer(kMaxDatagram),
      // WS-Discovery's InstanceId grows with every start of the device.
      m_instanceId(
          static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count())),
      m_random(static_cast<std::minstd_rand::result_type>(std::random_device{}()))
{}

std::string WsDiscoveryService::Open(std::uint16_t port, const std::string& interfaceName,
                                     const std::string& bindAddress)
{
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid())
        return SystemError("socket");
    const int on = 1;
    if (::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return SystemError("setsockopt");
    // Bound to any address: a socket bound to a unicast address would not get the group's
    // datagrams.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return SystemError("bind 0.0.0.0:" + std::to_string(port));

    // Joined only on an interface named or implied: a join left to the kernel's choice would
    // announce itself on whatever interface it picks, outside any test LAN.
    ip_mreqn membership{};
    ::inet_pton(AF_INET, kWsDiscoveryGroup, &membership.imr_multiaddr);
    std::string refusal;
    if (!interfaceName.empty())
        membership.imr_ifindex = static_cast<int>(::if_nametoindex(interfaceName.c_str()));
    else if (::inet_pton(AF_INET, bindAddress.c_str(), &membership.imr_address) != 1 ||
             membership.imr_address.s_addr == htonl(INADDR_ANY))
        refusal = "neither --interface nor an address to --bind";
    if (refusal.empty() && ::setsockopt(socket.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                                        sizeof membership) != 0)
        refusal = std::strerror(errno);
    m_joined = refusal.empty();
    if (!m_joined)
        m_log.Write(JsonLine("wsd_join_error")
                        .Text("group", kWsDiscoveryGroup)
                        .Text("interface", interfaceName)
                        .Text("reason", refusal));

    m_socket = std::move(socket);
    m_loop.Watch(m_socket.Get(), POLLIN, [this](short) { OnReadable(); });
    return {};
}

std::uint16_t WsDiscoveryService::Port() const
{
    return LocalPort(m_socket.Get());
}

void WsDiscoveryService::OnReadable()
{
    ReceiveWaiting(m_socket.Get(), m_buffer, m_log,
                   std::bind_front(&WsDiscoveryService::HandleDatagram, this));
}

void WsDiscoveryService::HandleDatagram(std::span<const std::uint8_t> datagram,
                                        const sockaddr_in& from)
{
    const std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
    const DiscoveryRequest request = ParseDiscoveryRequest(text);
    if (request.kind == DiscoveryRequest::Kind::Other) {
        // Our own ProbeMatches and other devices' Hellos come by here too.
        m_log.Write(JsonLine("wsd_other")
                        .Text("from", EndpointText(from))
                        .Number("length", static_cast<long long>(datagram.size()))
                        .Text("action", request.action)
                        .Text("reason", request.error));
        return;
    }
    std::vector<std::size_t> matching;
    for (std::size_t i = 0; i < m_devices.size(); ++i)
        if (SpeaksOnvif(m_devices[i].settings) && Matches(request, m_devices[i].settings))
            matching.push_back(i);
    JsonLine line(KindName(request.kind));
    line.Text("from", EndpointText(from))
        .Number("length", static_cast<long long>(datagram.size()))
        .Text("message_id", request.messageId);
    if (request.kind == DiscoveryRequest::Kind::Probe) {
        line.Raw("types", request.typesUnresolved ? "null" : QNamesJson(request.types));
        std::string scopes;
        for (const std::string& scope : request.scopes)
            scopes += (scopes.empty() ? "" : ",") + JsonQuoted(scope);
        line.Raw("scopes", '[' + scopes + ']');
    } else {
        line.Text("address", request.address);
    }
    m_log.Write(line.Number("matches", static_cast<long long>(matching.size())));

    for (const std::size_t i : matching) {
        const unsigned maxDelay = m_devices[i].settings.probeMatchDelayMs;
        if (maxDelay == 0) {
            SendMatch(i,
                      BuildMatch(request, m_devices[i].settings, RandomUrnUuid(), m_instanceId,
                                 ++m_messageNumber),
                      from);
            continue;
        }
        const auto delay = std::uniform_int_distribution<unsigned>(0, maxDelay)(m_random);
        // Written when it leaves, so it shows the settings of that moment.
        m_loop.After(std::chrono::milliseconds(delay), [this, i, request, from] {
            SendMatch(i,
                      BuildMatch(request, m_devices[i].settings, RandomUrnUuid(), m_instanceId,
                                 ++m_messageNumber),
                      from);
        });
    }
}

void WsDiscoveryService::SendMatch(std::size_t device, const std::string& answer,
                                   const sockaddr_in& to)
{
    const DeviceSettings& settings = m_devices[device].settings;
    const std::string mac = FormatMac(settings.mac);
    if (m_devices[device].state.rebooting) {
        m_log.Write(JsonLine("unanswered")
                        .Text("to", EndpointText(to))
                        .Text("mac", mac)
                        .Text("reason", "rebooting"));
        return;
    }
    m_log.Write(JsonLine("wsd_match")
                    .Text("to", EndpointText(to))
                    .Text("mac", mac)
                    .Text("endpoint", EndpointAddress(settings))
                    .Text("xaddr", DeviceServiceUrl(settings)));
    if (::sendto(m_socket.Get(), answer.data(), answer.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        m_log.Write(JsonLine("send_error")
                        .Text("to", EndpointText(to))
                        .Text("mac", mac)
                        .Text("reason", std::strerror(errno)));
}

} // namespace devsim
