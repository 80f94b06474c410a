#include "OnvifClock.h"

#include <memory>

namespace {

ClockEnd FailureEnd(onvif::SoapOutcome outcome)
{
    switch (outcome) {
    case onvif::SoapOutcome::Refused:
        return ClockEnd::Refused;
    case onvif::SoapOutcome::Stopped:
        return ClockEnd::Stopped;
    case onvif::SoapOutcome::Ok:
    case onvif::SoapOutcome::Fault:
    case onvif::SoapOutcome::NoAnswer:
    case onvif::SoapOutcome::BadAnswer:
    case onvif::SoapOutcome::Failed:
        break;
    }
    return ClockEnd::Failed;
}

} // namespace

ClockOutcome ClockOutcomeOf(const onvif::CallResult<std::chrono::seconds>& read,
                            const onvif::CallResult<std::chrono::seconds>* set)
{
    ClockOutcome outcome;
    if (!read.Ok())
        return {FailureEnd(read.outcome), std::nullopt, read.error};
    outcome.offsetSeconds = read.value.count();
    if (set == nullptr) {
        outcome.end = ClockEnd::Read;
        return outcome;
    }
    if (!set->Ok()) {
        outcome.end = FailureEnd(set->outcome);
        outcome.error = set->error;
        return outcome;
    }
    outcome.offsetSeconds = set->value.count();
    outcome.end = std::chrono::abs(set->value) <= kClockVerifiedWithin ? ClockEnd::Verified
                                                                       : ClockEnd::NotVerified;
    return outcome;
}

std::string ClockOutcomeText(const ClockOutcome& outcome)
{
    const std::string offset =
        outcome.offsetSeconds ? ClockOffsetText(*outcome.offsetSeconds) + " s" : "";
    const std::string why = outcome.error.empty() ? "" : " (" + outcome.error + ")";
    switch (outcome.end) {
    case ClockEnd::Read:
        return "offset " + offset;
    case ClockEnd::Verified:
        return "set, verified: offset " + offset;
    case ClockEnd::NotVerified:
        return "set, but not verified: the clock read back is " + offset + " off";
    case ClockEnd::Refused:
        return "not set: the device refused the user name and password" + why;
    case ClockEnd::Failed:
        return "failed: " + (outcome.error.empty() ? "no usable answer" : outcome.error);
    case ClockEnd::Stopped:
        break;
    }
    return "stopped";
}

OnvifReading WithClock(OnvifReading reading, const ClockOutcome& outcome)
{
    if (outcome.offsetSeconds)
        reading.clockOffsetSeconds = outcome.offsetSeconds;
    if (outcome.end == ClockEnd::Refused) {
        reading.login = OnvifLogin::Refused;
        reading.error = outcome.error;
    }
    return reading;
}

OnvifClockBatch::OnvifClockBatch(std::vector<OnvifSighting> devices,
                                 std::optional<onvif::Credentials> setWith, Done done,
                                 std::size_t limit, ExchangeBudget budget)
    : m_pool(
          devices.size(), limit,
          [devices = std::make_shared<std::vector<OnvifSighting>>(devices), setWith, done,
           budget](std::size_t i, std::stop_token stop) {
              const OnvifSighting& device = (*devices)[i];
              onvif::DeviceService service(ServiceTarget(device), setWith, budget);
              // The offset read first also dates the login's token.
              const auto read = service.ReadClock(stop);
              if (!setWith || !read.Ok()) {
                  done(device, ClockOutcomeOf(read, nullptr));
                  return;
              }
              const auto set = service.SetClockFromThisPc(stop);
              done(device, ClockOutcomeOf(read, &set));
          },
          [devices, done](std::size_t i) { done(devices[i], ClockOutcome{}); })
{}
