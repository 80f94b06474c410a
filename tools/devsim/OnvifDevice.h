// The ONVIF device service as devsim's devices answer it (SOAP 1.2 over HTTP POST to
// /onvif/device_service): the clock without credentials; the device's information, network
// interfaces, gateway, DNS and protocols, and their Set... counterparts, behind a UsernameToken or
// HTTP Digest. Address and port changes wait for SystemReboot, as on many cameras; the gateway
// and DNS change at once. Requests are read by the local names of their elements.
#pragma once

#include "Device.h"
#include "HttpMessage.h"
#include "OnvifAuth.h"

#include <string>
#include <string_view>

namespace devsim {

struct OnvifAnswer {
    int status = 200;
    std::string response; // the HTTP response's bytes
    // The local name of the Body's first element ("GetDeviceInformation"), empty when the body
    // is no SOAP envelope.
    std::string action;
    OnvifCredentials credentials;
    // What went wrong, for the log: the fault's subcode ("ter:NotAuthorized"); empty on success.
    std::string fault;
    // A SystemReboot was accepted: the pending network settings apply once it is answered.
    bool reboot = false;
};

// now: the machine's clock; the device's is now + clockSkewS (SetSystemDateAndTime moves it).
OnvifAnswer AnswerOnvif(const HttpRequest& request, std::string_view body, Device& device,
                        SystemTime now);

// From the answer to a SystemReboot to the moment the device takes its new settings.
inline constexpr std::chrono::milliseconds kOnvifRebootDelay{500};

// Moves the pending network settings into the device's settings and clears them.
void ApplyPendingNetwork(Device& device);

} // namespace devsim
