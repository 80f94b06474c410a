// Re-addressing several devices at once: consecutive addresses from a first one, the whole batch
// checked before anything is sent, and the check afterwards that each device answers with its new
// settings. The command line and the window's batch dialog share these rules.
#pragma once

#include "devices/DeviceTable.h"
#include "devices/ModifyPlan.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The form as a click on the device's row leaves it: every field the device's announced value,
// the new address its present one, the address fields given unless DHCP is on.
ModifyForm FormForDevice(const DeviceRecord& device);

enum class BatchProblem {
    None,
    // The address is not in the subnet of the first address under the batch's mask.
    LeavesSubnet,
    // The address ends in .0 or .255.
    NetworkOrBroadcast,
    // Another device of the search announces the address (a device's own present address does
    // not count), or it answers an ICMP echo.
    InUse,
};

struct BatchAddress {
    // The device's position in the table, and the address it is to get.
    std::size_t position = 0;
    std::uint32_t address = 0;
    BatchProblem problem = BatchProblem::None;
    // No probe could be sent to the address: it is not known to be free.
    bool unprobed = false;
};

struct BatchPlan {
    // One entry per device, in the order given: the first gets `firstAddress`, the next the
    // following address, and so on.
    std::vector<BatchAddress> addresses;
    // The first problem in that order; None when the batch may go.
    BatchProblem problem = BatchProblem::None;
    // For the user: names the device (its MAC) and the address, and says what is wrong.
    std::string message;

    bool Refused() const { return problem != BatchProblem::None; }
};

// `mask` is the batch's new mask, or the first device's kept one. `answersEcho(address)` is the
// ICMP probe, asked only for addresses that no device of the table announces; empty skips it.
BatchPlan PlanBatchAddresses(const DeviceTable& table, std::span<const std::size_t> positions,
                             std::uint32_t firstAddress, std::uint32_t mask,
                             const std::function<bool(std::uint32_t)>& answersEcho);

// A batch as the user asks for it. What is not given stays as each device announces it: without
// a first address every device keeps its own, without ports each keeps its own ports.
struct BatchRequest {
    // The first device's new address; the next devices get the following ones.
    std::optional<std::uint32_t> firstAddress = std::nullopt;
    std::optional<std::uint32_t> mask = std::nullopt;
    std::optional<std::uint32_t> gateway = std::nullopt;
    std::optional<std::uint32_t> dns = std::nullopt;
    std::optional<std::int32_t> httpPort = std::nullopt;
    std::optional<std::int32_t> rtspPort = std::nullopt;
    std::optional<std::int32_t> mobilePort = std::nullopt;
    std::optional<bool> dhcp = std::nullopt;

    bool AnyAddress() const { return firstAddress || mask || gateway || dns; }
};

struct BatchForms {
    // One per device, in the order given: the form as a click on the device's row leaves it,
    // edited as the request says; the new addresses are the devices' own until
    // AssignBatchAddresses gives them theirs. Empty when `takesDhcp` is set.
    std::vector<ModifyForm> forms;
    // The first device (its index in the order given) that takes its addresses from DHCP, which
    // the request leaves on, although the request gives addresses.
    std::optional<std::size_t> takesDhcp;
};

BatchForms EditBatchForms(const DeviceTable& table, std::span<const std::size_t> positions,
                          const BatchRequest& request);

// With a first address: the batch's addresses (PlanBatchAddresses under the request's mask, else
// the first device's kept one), each written into its device's form, refused or not. Without one
// every device keeps its own address, and the plan is empty and not refused.
BatchPlan AssignBatchAddresses(const DeviceTable& table, std::span<const std::size_t> positions,
                               const BatchRequest& request, std::vector<ModifyForm>& forms,
                               const std::function<bool(std::uint32_t)>& answersEcho);

// What a preview shows for one device: its new address, or "DHCP" when DHCP gives it, and the
// problem the batch has with it ("in use", say) in brackets, or that it could not be probed.
std::string PreviewText(const ModifyForm& form, const BatchAddress& entry);

// Whether a device seen in a later search shows the settings that were sent to it: the same MAC,
// the sent addresses (when addresses were sent), ports and DHCP state.
bool ShowsSettings(const DeviceRecord& seen, const ModifySettings& sent);
