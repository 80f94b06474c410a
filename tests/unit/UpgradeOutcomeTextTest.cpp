// The words a batch upgrade says about each device, shared by the batch dialog and the command
// line: every way a device ends, what it counts as, and the verification's status as it waits.
#include "devices/UpgradeOutcomeText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::chrono_literals;

// Stands for the front end's code page conversion: shows where the device's text went through it.
std::string Marked(std::string_view text)
{
    return "<" + std::string(text) + ">";
}

DeviceUpgradeOutcome Ended(DeviceUpgradeEnd end, UpgradeResult upgrade = {UpgradeEnd::Done, 0})
{
    DeviceUpgradeOutcome outcome;
    outcome.end = end;
    outcome.upgrade = upgrade;
    outcome.firmwareBefore = "4.1.46.5";
    outcome.firmwareAfter = "4.1.47.0";
    outcome.returnLimit = 10min;
    return outcome;
}

TEST(UpgradeOutcomeText, SaysHowEachDeviceEndedAndWhatItCountsAs)
{
    DeviceUpgradeOutcome refused = Ended(DeviceUpgradeEnd::CredentialsFailed);
    refused.credentials = CredentialOutcome::Refused;
    DeviceUpgradeOutcome shortLimit = Ended(DeviceUpgradeEnd::NotSeenAgain);
    shortLimit.returnLimit = 45s;
    DeviceUpgradeOutcome error = Ended(DeviceUpgradeEnd::Error);
    error.error = "no thread";
    const struct {
        DeviceUpgradeOutcome outcome;
        std::string text;
        UpgradeTally tally;
    } cases[] = {
        {Ended(DeviceUpgradeEnd::Verified), "verified: firmware <4.1.46.5> \u2192 <4.1.47.0>",
         UpgradeTally::Done},
        {Ended(DeviceUpgradeEnd::Upgraded), "upgraded (not verified)", UpgradeTally::Done},
        {Ended(DeviceUpgradeEnd::FirmwareUnchanged),
         "upgraded, not verified: firmware unchanged (<4.1.46.5>)", UpgradeTally::NotVerified},
        {Ended(DeviceUpgradeEnd::NotSeenAgain),
         "upgraded, not verified: not seen again within 10 minutes", UpgradeTally::NotVerified},
        {shortLimit, "upgraded, not verified: not seen again within 45 s",
         UpgradeTally::NotVerified},
        {Ended(DeviceUpgradeEnd::Stopped), "upgraded, not verified: stopped",
         UpgradeTally::NotVerified},
        {Ended(DeviceUpgradeEnd::Stopped, {UpgradeEnd::Stopped, 0}), "stopped",
         UpgradeTally::Failed},
        {Ended(DeviceUpgradeEnd::Cancelled), "cancelled", UpgradeTally::Cancelled},
        {refused, "Password error!", UpgradeTally::Failed},
        {Ended(DeviceUpgradeEnd::Failed, {UpgradeEnd::UploadFailed, 7}),
         "failed: Upload file failed! (code 7: the device's code)", UpgradeTally::Failed},
        {Ended(DeviceUpgradeEnd::Failed, {UpgradeEnd::UploadFailed, 104}),
         "failed: Upload file failed! (code 104: the package is 4 GiB or larger)",
         UpgradeTally::Failed},
        {Ended(DeviceUpgradeEnd::Failed, {UpgradeEnd::LibraryNotConnected, 0}),
         "failed: the library port did not take the connection or the login", UpgradeTally::Failed},
        {Ended(DeviceUpgradeEnd::Failed, {UpgradeEnd::LibraryRefused, 0}),
         "failed: Upgrade failed! The library refused the package.", UpgradeTally::Failed},
        // A failure the library reported with its last progress is a failure, not "upgraded".
        {Ended(DeviceUpgradeEnd::Failed, {UpgradeEnd::LibraryFailed, 9}),
         "failed: Upgrade failed! the device refused the package or failed to install it "
         "(status 9)",
         UpgradeTally::Failed},
        {Ended(DeviceUpgradeEnd::Failed, {UpgradeEnd::NoProgress, 0}),
         "failed: no progress from the device", UpgradeTally::Failed},
        {error, "failed: unexpected error: no thread", UpgradeTally::Failed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpgradeOutcomeText(c.outcome, Marked), c.text);
        EXPECT_EQ(TallyOf(c.outcome), c.tally) << c.text;
    }
}

TEST(UpgradeOutcomeText, TheVerificationSaysWhatTheDeviceShowsAndHowLongIsLeft)
{
    const struct {
        ReturnStatus status;
        std::string text;
    } cases[] = {
        {{ReturnStatus::State::OldFirmware, "4.1.46.5", 598'000ms},
         "answers with the old firmware <4.1.46.5>, waiting for its reboot (9:58 left)"},
        // Rounded up: "0:00" only once nothing is left.
        {{ReturnStatus::State::Away, "4.1.46.5", 1ms},
         "not answering, waiting for it to come back from its reboot (0:01 left)"},
        {{ReturnStatus::State::Away, "", 0ms},
         "not answering, waiting for it to come back from its reboot (0:00 left)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReturnStatusText(c.status, Marked), c.text);
}

} // namespace
