#include "UpgradeOutcomeText.h"

#include "dvsnet/Connection.h"
#include "upgrade/PackageUpload.h"

#include <cstdio>

namespace {

// The upload routine's codes that are ours; any other is the device's own.
std::string UploadCodeText(std::int32_t code)
{
    switch (code) {
    case kUploadFileUnreadable:
        return ": the package cannot be read";
    case kUploadFileEmpty:
        return ": the package is empty";
    case kUploadPackageTooLarge:
        return ": the package is 4 GiB or larger";
    case kUploadUnresolved:
        return ": no numeric address and port";
    case kUploadNoSocket:
        return ": no socket";
    case kUploadNotConnected:
        return ": no connection";
    case kUploadNoAcknowledgement:
        return ": no acknowledgement";
    case kUploadPieceNotSent:
    case kUploadCommandNotSent:
        return ": the device stopped taking the package";
    case kUploadNoResult:
        return ": no result from the device";
    default:
        return ": the device's code";
    }
}

// The library's status when a transfer ended early: the codes are the same through the DLL and
// through the protocol's own client.
std::string LibraryStatusText(std::int32_t status)
{
    switch (static_cast<dvsnet::Status>(status)) {
    case dvsnet::Status::Connect:
        return "the device could not be reached or stopped answering";
    case dvsnet::Status::Login:
        return "the device refused the user name or password";
    case dvsnet::Status::Protocol:
        return "the device answered something unknown";
    case dvsnet::Status::File:
        return "the package could not be read to its end";
    case dvsnet::Status::Busy:
        return "a transfer already runs";
    case dvsnet::Status::Resources:
        return "no socket or memory";
    case dvsnet::Status::Device:
        return "the device refused the package or failed to install it";
    case dvsnet::Status::Ok:
        break;
    }
    return "the library failed";
}

std::string FailureText(const UpgradeResult& result)
{
    switch (result.end) {
    case UpgradeEnd::UploadFailed:
        return "Upload file failed! (code " + std::to_string(result.code) +
               UploadCodeText(result.code) + ")";
    case UpgradeEnd::LibraryNotConnected:
        return "the library port did not take the connection or the login";
    case UpgradeEnd::LibraryRefused:
        return "Upgrade failed! The library refused the package.";
    case UpgradeEnd::LibraryFailed:
        return "Upgrade failed! " + LibraryStatusText(result.code) + " (status " +
               std::to_string(result.code) + ")";
    case UpgradeEnd::NoProgress:
        return "no progress from the device";
    case UpgradeEnd::Stopped:
        return "stopped";
    case UpgradeEnd::Done:
        break;
    }
    return {};
}

// "9:58", rounded up: "0:00 left" only once nothing is.
std::string TimeLeftText(std::chrono::milliseconds left)
{
    const auto seconds = (left.count() + 999) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

} // namespace

std::string UpgradeStepText(BatchStep step)
{
    switch (step) {
    case BatchStep::CheckingCredentials:
        return "checking the user name and password";
    case BatchStep::Upgrading:
        return "upgrading";
    case BatchStep::Verifying:
        return "searching until the device answers again";
    }
    return {};
}

std::string ReturnStatusText(const ReturnStatus& status, DeviceTextToUtf8 toUtf8)
{
    const std::string left = " (" + TimeLeftText(status.left) + " left)";
    switch (status.state) {
    case ReturnStatus::State::OldFirmware:
        return "answers with the old firmware " + toUtf8(status.firmware) +
               ", waiting for its reboot" + left;
    case ReturnStatus::State::Away:
        return "not answering, waiting for it to come back from its reboot" + left;
    }
    return {};
}

std::string UpgradeOutcomeText(const DeviceUpgradeOutcome& outcome, DeviceTextToUtf8 toUtf8)
{
    switch (outcome.end) {
    case DeviceUpgradeEnd::Error:
        return "failed: " + (outcome.error.empty() ? std::string("an unexpected error")
                                                   : "unexpected error: " + outcome.error);
    case DeviceUpgradeEnd::CredentialsFailed:
        return CredentialOutcomeText(outcome.credentials);
    case DeviceUpgradeEnd::Failed:
        return "failed: " + FailureText(outcome.upgrade);
    case DeviceUpgradeEnd::Upgraded:
        return "upgraded (not verified)";
    case DeviceUpgradeEnd::Verified:
        return "verified: firmware " + toUtf8(outcome.firmwareBefore) + " \u2192 " +
               toUtf8(outcome.firmwareAfter);
    case DeviceUpgradeEnd::FirmwareUnchanged:
        return "upgraded, not verified: firmware unchanged (" + toUtf8(outcome.firmwareBefore) +
               ")";
    case DeviceUpgradeEnd::NotSeenAgain:
        return "upgraded, not verified: not seen again within " + LimitText(outcome.returnLimit);
    case DeviceUpgradeEnd::Stopped:
        if (outcome.upgrade.end == UpgradeEnd::Done)
            return "upgraded, not verified: stopped";
        return "stopped";
    case DeviceUpgradeEnd::Cancelled:
        return "cancelled";
    }
    return {};
}

UpgradeTally TallyOf(const DeviceUpgradeOutcome& outcome)
{
    switch (outcome.end) {
    case DeviceUpgradeEnd::Upgraded:
    case DeviceUpgradeEnd::Verified:
        return UpgradeTally::Done;
    case DeviceUpgradeEnd::FirmwareUnchanged:
    case DeviceUpgradeEnd::NotSeenAgain:
        return UpgradeTally::NotVerified;
    case DeviceUpgradeEnd::Stopped:
        return outcome.upgrade.end == UpgradeEnd::Done ? UpgradeTally::NotVerified
                                                       : UpgradeTally::Failed;
    case DeviceUpgradeEnd::Error:
    case DeviceUpgradeEnd::CredentialsFailed:
    case DeviceUpgradeEnd::Failed:
        return UpgradeTally::Failed;
    case DeviceUpgradeEnd::Cancelled:
        return UpgradeTally::Cancelled;
    }
    return UpgradeTally::Failed;
}
