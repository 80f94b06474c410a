// The reboot watch's probes on the real network: the system's ICMP service and a raw ICMP socket
// (net/Ping.h). The upgrade panel and the command line both watch reboots with them.
#pragma once

#include "devices/UpgradeRunner.h"

#include <cstdint>
#include <string>

class SystemProbes final : public ReachabilityProbes {
public:
    SystemProbes();
    bool PingIcmp(const std::string& target) override;
    bool PingRaw(const std::string& target) override;

private:
    // For the raw probe's round-trip time.
    std::int64_t m_frequency = 1;
};
