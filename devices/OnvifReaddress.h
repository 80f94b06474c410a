// Modify IP on a device known only through ONVIF: the settings a Modify IP request carries, sent
// as the device service's calls, and the logins that let a verifying search see what a device
// now uses (an ONVIF answer alone tells no mask, gateway or DNS).
#pragma once

#include "devices/CredentialCheck.h"
#include "devices/DeviceTable.h"
#include "discovery/Datagrams.h"
#include "http/HttpExchange.h"
#include "onvif/Soap.h"

#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

// A device known only through ONVIF that no accepted login has read: its settings are not known,
// so no Modify IP rule can judge it, and it fails its credential check.
bool OnvifUnread(const DeviceRecord& device);

// A device known only through ONVIF as its credential check: the outcome of its login.
CredentialOutcome OnvifLoginOutcome(const DeviceRecord& device);

// Sends `settings` to the device: the interface's address and prefix (or DHCP), the gateway and
// DNS when addresses are given, the HTTP and RTSP ports, and the reboot when the device says the
// change needs one. Empty when every call was taken; else the call that failed and why.
std::string SendOnvifSettings(const OnvifPart& device, const ModifySettings& settings,
                              const onvif::Credentials& credentials, std::stop_token stop,
                              ExchangeBudget budget = {});

// Where `devices` (records copied from the table before a login) are in it now: a login may join
// a record to one of ours listed from another address, which moves the records after it. Each is
// found again by its EndpointReference, or our reply's MAC; two that turned out to be one device
// are one position, the first.
std::vector<std::size_t> PositionsNow(const DeviceTable& table,
                                      std::span<const DeviceRecord> devices);

// The positions among `positions` of the devices known only through ONVIF that no accepted login
// has read: the ones a Modify IP logs in to first, as their credential check.
std::vector<std::size_t> OnvifLoginsNeeded(const DeviceTable& table,
                                           std::span<const std::size_t> positions);

// Logs in to the ONVIF devices of the table's records at `positions`, side by side, and puts what
// each login read into its record; `heard` (optional) hears of each login under the same lock.
void ReadOnvifRecords(
    DeviceTable& table, std::span<const std::size_t> positions,
    const onvif::Credentials& credentials, std::stop_token stop,
    const std::function<void(const OnvifSighting&, const OnvifReading&)>& heard = {});
