// Whether a change took, seen the only way the devices let us see it: by searching again until
// they answer as they should. A Modify IP is verified when the device answers with the settings
// sent; an upgrade when the device comes back with another firmware text.
#pragma once

#include "devices/DeviceTable.h"

#include <chrono>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

// One search round, its replies listed by the window's rules (SearchRound with the caller's wait
// and local addresses).
using SearchOnce = std::function<DeviceTable()>;
// The time the limits are measured by; the tests give a clock that moves with each round.
using VerifyClock = std::function<std::chrono::steady_clock::time_point()>;

// The rounds of the searches that verify a change: long enough for all three sends of the search
// datagram.
constexpr std::chrono::milliseconds kVerifyRound{2000};
// A device answers with its new settings within this time of the request, or not at all.
constexpr std::chrono::seconds kModifyVerifyLimit{15};
// The upgrade note promises 1 to 10 minutes: a device not back by then is not coming.
constexpr std::chrono::minutes kUpgradeReturnLimit{10};

// For each of `sent`, whether a device with its MAC answered with those settings (ShowsSettings)
// in a round that began within `limit`. Searches until all have, or the limit has passed.
std::vector<bool> AwaitSettings(std::span<const ModifySettings> sent, const SearchOnce& search,
                                std::chrono::milliseconds limit, const VerifyClock& now);

enum class Reappearance {
    // The device answered with a firmware text other than before.
    NewFirmware,
    // It answered, and went on answering, with the firmware it had: once it has been missing
    // from a round and is back with the old text it has rebooted without installing, and
    // otherwise the limit says so.
    FirmwareUnchanged,
    // No round within the limit found it.
    NotSeenAgain,
    Stopped,
};

struct ReappearanceResult {
    Reappearance outcome = Reappearance::NotSeenAgain;
    // The firmware text (8-bit) the device answered with last; empty when it did not answer.
    std::string firmware;
};

// Searches until the device with `mac` answers with a firmware text other than `firmwareBefore`
// (8-bit, as the reply holds it). A device that still answers with the old text may simply not
// have gone down yet, so that alone ends nothing before the limit.
ReappearanceResult AwaitNewFirmware(const MacAddress& mac, const std::string& firmwareBefore,
                                    const SearchOnce& search, std::chrono::milliseconds limit,
                                    const VerifyClock& now, std::stop_token stop);
