// What a batch upgrade says about each device, in the words the batch dialog and the command line
// both use: its steps, what the verification sees meanwhile, how it ended, and what that counts as
// in a summary. UTF-8 text; the device's own texts (its firmware) come in its 8-bit code page and
// go through the front end's conversion. The upgrade panel keeps its own message boxes.
#pragma once

#include "devices/BatchUpgrade.h"

#include <string>
#include <string_view>

// What every front end says when it refuses to upgrade a device known only through ONVIF.
inline constexpr char kOnvifOnlyUpgradeMessage[] =
    "The device answered only as an ONVIF device: its firmware cannot be upgraded here.";

// The front end's conversion of a device's 8-bit text to UTF-8.
using DeviceTextToUtf8 = std::string (*)(std::string_view);

std::string UpgradeStepText(BatchStep step);

// "answers with the old firmware 4.1.46.5, waiting for its reboot (9:58 left)" and the like.
std::string ReturnStatusText(const ReturnStatus& status, DeviceTextToUtf8 toUtf8);

// How the device ended, for its row and the summary's line.
std::string UpgradeOutcomeText(const DeviceUpgradeOutcome& outcome, DeviceTextToUtf8 toUtf8);

// What an ended device counts as in a batch's summary.
enum class UpgradeTally {
    // Upgraded, and verified where verification was asked for.
    Done,
    // Upgraded, but no search showed the new firmware.
    NotVerified,
    Failed,
    // Never started.
    Cancelled,
};
UpgradeTally TallyOf(const DeviceUpgradeOutcome& outcome);
