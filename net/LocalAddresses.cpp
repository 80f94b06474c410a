#include "LocalAddresses.h"

#include "Socket.h"

#include <cstring>

#ifndef _WIN32
#include <ifaddrs.h>
#include <net/if.h>
#endif

namespace net {

std::vector<std::uint32_t> LocalIpv4Addresses()
{
    std::vector<std::uint32_t> addresses;
#ifdef _WIN32
    char hostName[512] = {};
    if (::gethostname(hostName, sizeof(hostName)) != 0)
        return addresses;
    const hostent* host = ::gethostbyname(hostName);
    if (host == nullptr || host->h_addrtype != AF_INET)
        return addresses;
    for (char** entry = host->h_addr_list; *entry != nullptr; ++entry) {
        in_addr address{};
        std::memcpy(&address, *entry, sizeof(address));
        addresses.push_back(ntohl(address.s_addr));
    }
#else
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return addresses;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0)
            continue;
        sockaddr_in address{};
        std::memcpy(&address, entry->ifa_addr, sizeof(address));
        addresses.push_back(ntohl(address.sin_addr.s_addr));
    }
    ::freeifaddrs(interfaces);
#endif
    return addresses;
}

} // namespace net
