#include "Verification.h"

#include "devices/BatchModify.h"

#include <algorithm>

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
                                    const VerifyClock& now, std::stop_token stop)
{
    const auto start = now();
    ReappearanceResult result;
    bool missed = false;
    while (now() - start < limit) {
        if (stop.stop_requested())
            return {Reappearance::Stopped, result.firmware};
        const DeviceTable table = search();
        const std::optional<std::size_t> position = table.FindMac(mac);
        if (!position) {
            missed = true;
            continue;
        }
        result.firmware = table.At(*position).reply.firmwareVersion;
        if (result.firmware != firmwareBefore) {
            result.outcome = Reappearance::NewFirmware;
            return result;
        }
        result.outcome = Reappearance::FirmwareUnchanged;
        // Gone and back with the old text: the reboot is over and installed nothing.
        if (missed)
            return result;
    }
    return result;
}
