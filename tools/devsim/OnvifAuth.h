// The credentials of an ONVIF request: a WS-Security UsernameToken in the SOAP header
// (PasswordDigest = Base64(SHA-1(nonce + Created + password)), Created within five minutes of
// the device's own clock) or an HTTP Digest Authorization (RFC 7616, MD5 or SHA-256, qop=auth).
// A plain-text password is refused.
#pragma once

#include "Device.h"

#include <pugixml.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace devsim {

using SystemTime = std::chrono::system_clock::time_point;

// How far a UsernameToken's Created may be from the device's clock.
inline constexpr std::chrono::minutes kCreatedWindow{5};

struct OnvifCredentials {
    // "none", "ws-security", "http-digest", or "http-other" (a Basic header, say).
    std::string scheme = "none";
    std::optional<std::string> user;
    bool passed = false;
    std::string reason; // why they did not pass; empty when they did or there were none
};

// header: the SOAP Header (may be empty). deviceNow: the device's clock, skew included.
OnvifCredentials CheckUsernameToken(pugi::xml_node header, const DeviceSettings& settings,
                                    SystemTime deviceNow);

// The value of an Authorization header against the request's method and target.
OnvifCredentials CheckHttpAuthorization(std::string_view authorization, std::string_view method,
                                        std::string_view target, const DeviceSettings& settings);

// The WWW-Authenticate lines of a 401 (SHA-256 first, then MD5), each ending in CR LF, with a
// fresh nonce.
std::string DigestChallenges();

// xsd:dateTime: "2026-12-13T05:30:00Z", with optional fractional seconds and an optional zone
// (Z or +hh:mm; none is read as UTC).
std::optional<SystemTime> ParseDateTime(std::string_view text);
// "2026-12-13T05:30:00Z".
std::string FormatDateTime(SystemTime time);

} // namespace devsim
