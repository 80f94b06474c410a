#include "SearchRound.h"

#include "devices/OnvifDevices.h"
#include "onvif/ProbeEngine.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

constexpr std::chrono::milliseconds kStopLook{100};

// The ONVIF search beside ours: from the same local addresses, to WS-Discovery's group. Only
// when ours goes to the whole LAN; a search aimed at one peer (a test's) stays where it is aimed.
std::optional<onvif::ProbeEngine::Options> OnvifOptions(const DiscoveryEngine::Options& ours)
{
    const DiscoveryEngine::Options lan;
    if (ours.destination != lan.destination || ours.port != lan.port)
        return std::nullopt;
    onvif::ProbeEngine::Options options;
    options.addresses = ours.addresses;
    options.passDatagrams = ours.passDatagrams;
    return options;
}

} // namespace

DeviceTable SearchRound(std::chrono::milliseconds wait, DiscoveryEngine::Options options,
                        std::stop_token stop, std::size_t* sentFrom)
{
    using Clock = std::chrono::steady_clock;
    // The receiver thread merges while this thread waits; the table is read only once the
    // engine has stopped handing over batches.
    std::mutex tableLock;
    DeviceTable table;
    const Clock::time_point start = Clock::now();
    const DiscoveryEngine::TraceHandler trace = options.trace;
    // With the table lock held, after each batch of either protocol.
    const auto traceListed = [&] {
        if (!trace)
            return;
        const std::chrono::duration<double, std::milli> since = Clock::now() - start;
        char line[64];
        std::snprintf(line, sizeof line, "search: %zu listed at %.1f ms\n", table.Size(),
                      since.count());
        trace(line);
    };
    std::optional<onvif::ProbeEngine> onvifEngine;
    if (std::optional<onvif::ProbeEngine::Options> onvifOptions = OnvifOptions(options)) {
        onvifEngine.emplace(
            [&](std::span<const onvif::FoundDevice> batch) {
                std::vector<OnvifSighting> found;
                found.reserve(batch.size());
                for (const onvif::FoundDevice& device : batch)
                    found.push_back(SightingOf(device));
                const std::lock_guard lock(tableLock);
                table.MergeOnvif(found);
                traceListed();
            },
            std::move(*onvifOptions));
        onvifEngine->Start();
    }
    DiscoveryEngine engine(
        [&](std::span<const ReceivedReply> batch) {
            const std::lock_guard lock(tableLock);
            table.Merge(batch);
            traceListed();
        },
        std::move(options));
    engine.Start();

    // Sleeps that look at the stop token ten times a second; false when it was set.
    const auto sleepUntil = [&](Clock::time_point until) {
        while (!stop.stop_requested() && Clock::now() < until)
            std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), kStopLook));
        return !stop.stop_requested();
    };
    if (sentFrom != nullptr)
        *sentFrom = 0;
    for (const std::chrono::milliseconds repeat : kSearchRepeats) {
        if (repeat > wait || !sleepUntil(start + repeat))
            break;
        const std::size_t sent = engine.Search();
        if (onvifEngine)
            onvifEngine->Probe();
        if (sentFrom != nullptr && repeat == kSearchRepeats[0])
            *sentFrom = sent;
    }
    // At once when stopped.
    sleepUntil(start + wait);
    engine.StopDiscovery();
    if (onvifEngine)
        onvifEngine->Stop();
    const std::lock_guard lock(tableLock);
    return table;
}

std::vector<AddressConflict> FindAddressConflicts(const DeviceTable& table)
{
    // Every announced address with its devices, in order of the address's first device.
    std::vector<AddressConflict> announced;
    std::map<std::string, std::size_t> byAddress;
    for (const DeviceRecord& device : table.Records()) {
        const std::string& address = device.Text(kColumnIpAddress);
        const auto [found, added] = byAddress.try_emplace(address, announced.size());
        if (added)
            announced.push_back({address, {}});
        announced[found->second].macs.push_back(device.Text(kColumnMac));
    }
    std::vector<AddressConflict> conflicts;
    for (AddressConflict& address : announced)
        if (address.macs.size() > 1)
            conflicts.push_back(std::move(address));
    return conflicts;
}
