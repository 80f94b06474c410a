// The WS-Discovery side of the devices that speak ONVIF: one UDP socket on port 3702, joined to
// 239.255.255.250 on the namespace's interface, that answers each Probe (or Resolve) with one
// ProbeMatch per matching device, unicast to the sender's address and port.
#pragma once

#include "Device.h"
#include "EventLoop.h"
#include "JsonLog.h"
#include "UniqueFd.h"

#include <netinet/in.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace devsim {

class WsDiscoveryService {
public:
    WsDiscoveryService(EventLoop& loop, std::vector<Device>& devices, JsonLog& log);

    // Binds 0.0.0.0:port (port 0 picks a free one, for tests) and joins the group on the
    // interface (by name; else on the interface of bindAddress, else the kernel's choice).
    // Returns an error text, empty on success; a join that fails is logged
    // ("wsd_join_error"), not an error, so that local trials work where there is no multicast.
    std::string Open(std::uint16_t port, const std::string& interfaceName,
                     const std::string& bindAddress);
    std::uint16_t Port() const;
    bool Joined() const { return m_joined; }

    void HandleDatagram(std::span<const std::uint8_t> datagram, const sockaddr_in& from);

private:
    void OnReadable();
    void SendMatch(std::size_t device, const std::string& answer, const sockaddr_in& to);

    EventLoop& m_loop;
    std::vector<Device>& m_devices;
    JsonLog& m_log;
    UniqueFd m_socket;
    bool m_joined = false;
    std::vector<std::uint8_t> m_buffer;
    std::uint32_t m_instanceId;
    std::uint32_t m_messageNumber = 0;
    std::minstd_rand m_random;
};

} // namespace devsim
