#include "SearchRound.h"

#include <condition_variable>
#include <map>
#include <mutex>

DeviceTable SearchRound(std::chrono::milliseconds wait, DiscoveryEngine::Options options,
                        std::stop_token stop)
{
    // The receiver thread merges while this thread waits; the table is read only once the
    // engine has stopped handing over batches.
    std::mutex tableLock;
    DeviceTable table;
    DiscoveryEngine engine(
        [&](std::span<const ReceivedReply> batch) {
            const std::lock_guard lock(tableLock);
            table.Merge(batch);
        },
        std::move(options));
    engine.Start();

    // Sleeps that a stop wakes at once; false when it did.
    std::mutex sleepLock;
    std::condition_variable_any wake;
    const auto sleepUntil = [&](std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(sleepLock);
        wake.wait_until(lock, stop, until, [] { return false; });
        return !stop.stop_requested();
    };
    const auto start = std::chrono::steady_clock::now();
    for (const std::chrono::milliseconds repeat : kSearchRepeats) {
        if (repeat > wait || !sleepUntil(start + repeat))
            break;
        engine.Search();
    }
    // At once when stopped.
    sleepUntil(start + wait);
    engine.StopDiscovery();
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
