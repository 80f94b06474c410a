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

// A verification's limit as its messages give it: "10 minutes", "1 minute", "15 s", "600 ms".
std::string LimitText(std::chrono::milliseconds limit);

// For each of `sent`, whether a device with its MAC answered with those settings (ShowsSettings)
// in a round that began within `limit`. Searches until all have, the limit has passed or `stop`
// is requested; `onVerified(i)` hears of each device as soon as its round is over.
std::vector<bool> AwaitSettings(std::span<const ModifySettings> sent, const SearchOnce& search,
                                std::chrono::milliseconds limit, const VerifyClock& now,
                                std::stop_token stop = {},
                                const std::function<void(std::size_t)>& onVerified = {});

enum class Reappearance {
    // The device answered with a firmware text other than before.
    NewFirmware,
    // It answered with the firmware it had: back with the old text after it went away (it has
    // rebooted without installing), or still answering with it when the limit passed.
    FirmwareUnchanged,
    // No round within the limit found it, or it went away and did not come back.
    NotSeenAgain,
    Stopped,
};

struct ReappearanceResult {
    Reappearance outcome = Reappearance::NotSeenAgain;
    // The firmware text (8-bit) the device answered with last; empty when it did not answer.
    std::string firmware;
};

// A device counts as gone away (rebooting) once this many rounds in a row have not found it: a
// round sends three datagrams, but a busy network may still lose every answer of one.
constexpr int kAwayRounds = 2;

// What the searches have shown of the device so far, after each round that did not conclude.
struct ReturnStatus {
    enum class State {
        // It answers, with the old firmware: its reboot has not begun.
        OldFirmware,
        // The last round did not find it: it is rebooting, or gone.
        Away,
    };
    State state = State::Away;
    // The firmware text (8-bit) of its last answer; empty before it answered.
    std::string firmware;
    // Until the limit.
    std::chrono::milliseconds left{0};
};
using ReturnStatusHandler = std::function<void(const ReturnStatus&)>;

// Searches until the device with `mac` answers with a firmware text other than `firmwareBefore`
// (8-bit, as the reply holds it). The old text concludes only once the device has gone away
// (kAwayRounds) and come back, or at the limit: before its reboot a device answers with the
// old text, and one lost round proves nothing. `onStatus` hears after every round that did not
// conclude.
ReappearanceResult AwaitNewFirmware(const MacAddress& mac, const std::string& firmwareBefore,
                                    const SearchOnce& search, std::chrono::milliseconds limit,
                                    const VerifyClock& now, std::stop_token stop,
                                    const ReturnStatusHandler& onStatus = {});

// One search round for every device of a batch being verified: a caller that asks while a round
// runs gets that round's table instead of starting its own, so that N devices waiting for their
// reboots cost one broadcaster, not N. A round cut short by its caller's stop is not handed to
// the others; one of them makes the next.
using StoppableSearch = std::function<DeviceTable(std::stop_token)>;
StoppableSearch SharedSearchRounds(StoppableSearch search);
