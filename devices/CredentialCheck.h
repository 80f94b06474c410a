// The credential check that comes before every change to a device: one request with Basic
// authorization to the CGI page that suits the device's kind, whose answer must carry "200 OK".
// It blocks for up to the HTTP client's time budget, so front ends run it off their UI thread.
#pragma once

#include "devices/DeviceTable.h"

#include <string>
#include <string_view>

enum class CredentialOutcome {
    Accepted,
    // The device answered without "200 OK".
    Refused,
    // "user:password" is longer than kMaxCredentialBytes; nothing was sent.
    TooLong,
    // The device's model has no query (a decoder); nothing was sent.
    NoQuery,
    // No answer: the connection failed, or the device closed it or stayed silent without
    // sending a header.
    NoAnswer,
};

struct CredentialResult {
    CredentialOutcome outcome = CredentialOutcome::NoAnswer;
    // The Basic token that was (or would have been) sent; empty when the credentials are too long.
    std::string token;

    bool Accepted() const { return outcome == CredentialOutcome::Accepted; }
};

// What the user is told of an outcome, the same in every front end and batch: "Password error!"
// for a refusal, as one Modify IP says it, and for the others what went wrong instead; empty for
// Accepted.
const char* CredentialOutcomeText(CredentialOutcome outcome);

// The device is addressed by its record's IP address and HTTP port texts. `user` and `password`
// are 8-bit text in the ANSI code page, as the devices take them.
CredentialResult CheckCredentials(const DeviceRecord& device, std::string_view user,
                                  std::string_view password);
