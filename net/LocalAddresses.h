// The host's own IPv4 addresses, which device discovery binds one endpoint to each.
#pragma once

#include <cstdint>
#include <vector>

namespace net {

// The host's IPv4 addresses in host byte order, in the order the system gives them; empty when
// they cannot be had. Windows: the addresses that the host's own name resolves to (gethostname,
// then gethostbyname, as the tool has always found them; Winsock must be started). Elsewhere:
// the IPv4 addresses of the interfaces that are up, in getifaddrs' order, loopback included.
std::vector<std::uint32_t> LocalIpv4Addresses();

} // namespace net
