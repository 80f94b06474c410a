// The clocks of ONVIF devices, the same for the window and the command line: read side by side,
// or set from this computer's clock and read back, and the words for how each ended. A device
// whose clock is wrong still takes a login (the token's time is corrected by the offset read
// first), so setting it needs no other way in.
#pragma once

#include "devices/BatchUpgrade.h"
#include "devices/DeviceTable.h"
#include "devices/OnvifDevices.h"
#include "onvif/DeviceService.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A clock set counts as verified when the offset read back is at most this far from zero: the
// time on the wire and whole seconds leave no more.
constexpr std::chrono::seconds kClockVerifiedWithin{3};

// What every front end says when it is asked for the clock of a device that did not answer
// ONVIF.
inline constexpr char kNotOnvifClockMessage[] =
    "did not answer as an ONVIF device: its clock can be neither read nor set here.";

enum class ClockEnd {
    // Read only: the offset is the device's.
    Read,
    // Set, and the offset read back is within kClockVerifiedWithin.
    Verified,
    // Set, but the offset read back is further off.
    NotVerified,
    // The device turned the user name and password down; its clock is as it was.
    Refused,
    // No usable answer (`error` says what).
    Failed,
    Stopped,
};

struct ClockOutcome {
    ClockEnd end = ClockEnd::Stopped;
    // Device clock minus this computer's, in seconds, as last read: after the set when it went
    // through, else before it.
    std::optional<std::int64_t> offsetSeconds;
    std::string error;
};

// How a device ended: its clock read, and when it was to be set, the set with its read-back.
ClockOutcome ClockOutcomeOf(const onvif::CallResult<std::chrono::seconds>& read,
                            const onvif::CallResult<std::chrono::seconds>* set);

// "offset +7200 s", "set, verified: offset +0 s" and the like, for the device's line or row.
std::string ClockOutcomeText(const ClockOutcome& outcome);

// The row's reading with what the clock call learnt: the offset read, and a refusal as the
// login's state.
OnvifReading WithClock(OnvifReading reading, const ClockOutcome& outcome);

// The clocks of ONVIF devices, at most `limit` side by side, each reported to `done` on a pool
// thread as it ends (a device a stop kept from starting as Stopped). Without credentials each
// clock is read; with them it is set from this computer's clock and read back. The threads own
// what they use, so the object may go while they still run; its going stops them.
class OnvifClockBatch {
public:
    using Done = std::function<void(const OnvifSighting& device, const ClockOutcome& outcome)>;

    OnvifClockBatch(std::vector<OnvifSighting> devices, std::optional<onvif::Credentials> setWith,
                    Done done, std::size_t limit = kOnvifReadsAtOnce, ExchangeBudget budget = {});

    void Stop() { m_pool.Stop(); }
    bool WaitFor(std::chrono::milliseconds limit) { return m_pool.WaitFor(limit); }
    void Wait() { m_pool.Wait(); }

private:
    UpgradePool m_pool;
};
