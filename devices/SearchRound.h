// One search as a script or a batch makes it: its own engines, the search datagram and the
// WS-Discovery Probes sent three times within the wait (single UDP replies get lost on busy
// networks, and cameras answer late), every answer collected into one table with the window's
// listing rules; and the address conflicts in what was found.
#pragma once

#include "devices/DeviceTable.h"
#include "discovery/DiscoveryEngine.h"

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

// When the search datagram goes out, from the start of the round.
constexpr std::chrono::milliseconds kSearchRepeats[] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(500), std::chrono::milliseconds(1500)};

// Searches for `wait` (repeats that fall after it are not sent) and returns what was listed, in
// order of arrival. `options` as for the engine (its addresses: the local addresses to search
// from; default every one); ONVIF devices are searched for from the same addresses when the
// search goes to the whole LAN (not when a test aims it at one peer); its trace also gets `search:
// N listed at T ms` after each batch of replies, N the devices listed so far and T the time since
// the round began. A stop ends the round early with what was found so far. `sentFrom`, when given,
// gets the number of local addresses the first search went out of: 0 says that the computer had
// none to search from, which is not an empty network.
DeviceTable SearchRound(std::chrono::milliseconds wait, DiscoveryEngine::Options options = {},
                        std::stop_token stop = {}, std::size_t* sentFrom = nullptr);

// An address that two or more listed devices announce.
struct AddressConflict {
    std::string address;
    // The MAC texts of the devices announcing it, in table order.
    std::vector<std::string> macs;
};
std::vector<AddressConflict> FindAddressConflicts(const DeviceTable& table);
