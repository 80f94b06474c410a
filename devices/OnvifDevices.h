// ONVIF devices for every front end: what the device table keeps of a WS-Discovery answer and of
// a login, and the logins to many devices side by side. Credentials go only to the device service
// at the address the device's answer came from, whatever host its XAddr names.
#pragma once

#include "devices/BatchUpgrade.h"
#include "devices/DeviceTable.h"
#include "http/HttpExchange.h"
#include "onvif/DeviceService.h"
#include "onvif/WsDiscovery.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <stop_token>
#include <vector>

// How many ONVIF devices are read at once: enough to read a thousand in seconds, few enough
// that neither this computer nor the LAN notices.
constexpr std::size_t kOnvifReadsAtOnce = 32;

// What the table keeps of a device WS-Discovery found.
OnvifSighting SightingOf(const onvif::FoundDevice& found);

// The device service of a listed ONVIF device: its XAddr's port and path at the address its
// answer came from.
HttpTarget ServiceTarget(const OnvifSighting& sighting);

// What a login read, in the table's terms. The interface described is the one at `address` (where
// the device answered), else the first enabled one.
OnvifReading ReadingOf(const onvif::DeviceReading& reading, std::uint32_t address);

// Logins to ONVIF devices, at most `limit` side by side, each reported to `done` on a pool
// thread as it ends. The threads own what they use, so the object may go while they still run;
// its going stops them.
class OnvifReadBatch {
public:
    using Done = std::function<void(const OnvifSighting& device, const OnvifReading& reading)>;

    OnvifReadBatch(std::vector<OnvifSighting> devices,
                   onvif::Credentials credentials, Done done, std::size_t limit = kOnvifReadsAtOnce,
                   ExchangeBudget budget = {});

    void Stop() { m_pool.Stop(); }
    bool WaitFor(std::chrono::milliseconds limit) { return m_pool.WaitFor(limit); }
    void Wait() { m_pool.Wait(); }

private:
    UpgradePool m_pool;
};

// The ONVIF devices of the table's records at `positions` (default: every record), for a batch
// of logins.
std::vector<OnvifSighting> OnvifDevicesOf(const DeviceTable& table,
                                          std::span<const std::size_t> positions = {});
