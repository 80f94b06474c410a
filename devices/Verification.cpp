#include "Verification.h"

#include "devices/BatchModify.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

std::string LimitText(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 != 0)
        return std::to_string(limit.count()) + " ms";
    const auto seconds = limit.count() / 1000;
    if (seconds > 0 && seconds % 60 == 0)
        return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
    return std::to_string(seconds) + " s";
}

std::vector<bool> AwaitSettings(std::span<const ModifySettings> sent, const SearchOnce& search,
                                std::chrono::milliseconds limit, const VerifyClock& now,
                                std::stop_token stop,
                                const std::function<void(std::size_t)>& onVerified)
{
    std::vector<bool> verified(sent.size(), false);
    const auto start = now();
    while (std::find(verified.begin(), verified.end(), false) != verified.end() &&
           now() - start < limit && !stop.stop_requested()) {
        const DeviceTable table = search();
        for (std::size_t i = 0; i < sent.size(); ++i) {
            if (verified[i])
                continue;
            const std::optional<std::size_t> position = table.FindMac(sent[i].mac);
            verified[i] = position && ShowsSettings(table.At(*position), sent[i]);
            if (verified[i] && onVerified)
                onVerified(i);
        }
    }
    return verified;
}

ReappearanceResult AwaitNewFirmware(const MacAddress& mac, const std::string& firmwareBefore,
                                    const SearchOnce& search, std::chrono::milliseconds limit,
                                    const VerifyClock& now, std::stop_token stop,
                                    const ReturnStatusHandler& onStatus)
{
    const auto start = now();
    ReappearanceResult result;
    int absentRounds = 0;
    bool wentAway = false;
    const auto tell = [&](ReturnStatus::State state) {
        if (!onStatus)
            return;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - (now() - start));
        onStatus({state, result.firmware, std::max(left, std::chrono::milliseconds(0))});
    };
    while (now() - start < limit) {
        if (stop.stop_requested())
            return {Reappearance::Stopped, result.firmware};
        const DeviceTable table = search();
        // A round cut short by the stop proves nothing.
        if (stop.stop_requested())
            return {Reappearance::Stopped, result.firmware};
        const std::optional<std::size_t> position = table.FindMac(mac);
        if (!position) {
            if (++absentRounds >= kAwayRounds) {
                wentAway = true;
                result.outcome = Reappearance::NotSeenAgain;
            }
            tell(ReturnStatus::State::Away);
            continue;
        }
        absentRounds = 0;
        result.firmware = table.At(*position).reply.firmwareVersion;
        if (result.firmware != firmwareBefore) {
            result.outcome = Reappearance::NewFirmware;
            return result;
        }
        result.outcome = Reappearance::FirmwareUnchanged;
        // Gone and back with the old text: the reboot is over and installed nothing.
        if (wentAway)
            return result;
        tell(ReturnStatus::State::OldFirmware);
    }
    return result;
}

namespace {

// The rounds that SharedSearchRounds hands out. `generation` counts the rounds that ended.
struct SharedRounds {
    StoppableSearch search;
    std::mutex lock;
    std::condition_variable_any ended;
    bool running = false;
    std::uint64_t generation = 0;
    DeviceTable last;
    bool lastWhole = false;

    DeviceTable Round(std::stop_token stop)
    {
        std::unique_lock guard(lock);
        for (;;) {
            if (!running)
                break;
            // Someone's round is under way: its table serves this caller too.
            const std::uint64_t seen = generation;
            if (!ended.wait(guard, stop, [&] { return generation != seen; }))
                return {};
            if (lastWhole)
                return last;
        }
        running = true;
        guard.unlock();
        DeviceTable table;
        bool whole = false;
        try {
            table = search(stop);
            whole = !stop.stop_requested();
        } catch (...) {
            guard.lock();
            running = false;
            lastWhole = false;
            ++generation;
            ended.notify_all();
            throw;
        }
        guard.lock();
        running = false;
        last = table;
        lastWhole = whole;
        ++generation;
        ended.notify_all();
        return table;
    }
};

} // namespace

StoppableSearch SharedSearchRounds(StoppableSearch search)
{
    auto rounds = std::make_shared<SharedRounds>();
    rounds->search = std::move(search);
    return [rounds](std::stop_token stop) { return rounds->Round(std::move(stop)); };
}
