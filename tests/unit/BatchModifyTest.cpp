// The batch's rules: the form a row click leaves, the consecutive addresses and the first problem
// among them, and the check that a device shows what was sent to it.
#include "devices/BatchModify.h"

#include "base/DottedQuad.h"

#include "ReplyDatagram.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

constexpr std::uint32_t kMask24 = Ip(255, 255, 255, 0);
constexpr std::uint32_t kMask16 = Ip(255, 255, 0, 0);

MacAddress Mac(std::uint8_t last)
{
    return {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last};
}

// A device as its row shows it: the texts made from the reply, as the table makes them.
DeviceRecord Record(const SearchReply& reply)
{
    return {reply, DeviceRowTexts(reply, 1), 0};
}

SearchReply Camera()
{
    SearchReply reply;
    reply.model = "IPCAMERA";
    reply.mac = Mac(0x10);
    reply.ipAddress = "10.77.1.10";
    reply.subnetMask = "255.255.255.0";
    reply.gateway = "10.77.1.1";
    reply.dns = "8.8.8.8";
    reply.httpPort = 8080;
    reply.rtspPort = 10554;
    reply.mobilePort = 18000;
    return reply;
}

TEST(FormForDevice, HoldsWhatTheRowShows)
{
    struct Case {
        const char* name;
        std::function<void(SearchReply&)> edit;
        std::function<void(ModifyForm&)> expect;
    };
    const Case cases[] = {
        {"a camera with fixed addresses", [](SearchReply&) {}, [](ModifyForm&) {}},
        // The address fields keep their values while DHCP has them, but they are not sent.
        {"DHCP on", [](SearchReply& reply) { reply.dhcpEnabled = 1; },
         [](ModifyForm& form) {
             form.dhcp = true;
             form.addressesGiven = false;
         }},
        // Only 1 shows "Open"; the box goes by the text.
        {"a DHCP byte other than 0 and 1", [](SearchReply& reply) { reply.dhcpEnabled = 2; },
         [](ModifyForm&) {}},
        // The texts are read as the address controls and the port fields read them.
        {"odd texts",
         [](SearchReply& reply) {
             reply.ipAddress = "10.77.1.300";
             reply.gateway = "";
             reply.dns = "8.8";
             reply.httpPort = -1;
         },
         [](ModifyForm& form) {
             form.oldIp = form.newIp = Ip(10, 77, 1, 44);
             form.gateway = 0;
             form.dns = Ip(8, 8, 0, 0);
             form.httpPort = -1;
         }},
        {"a recorder",
         [](SearchReply& reply) {
             reply.model = "HDDVR16";
             reply.mac = Mac(0xFE);
         },
         [](ModifyForm& form) {
             form.model = "HDDVR16";
             form.mac = Mac(0xFE);
         }},
    };
    for (const Case& c : cases) {
        SearchReply reply = Camera();
        c.edit(reply);
        ModifyForm expected;
        expected.oldIp = expected.newIp = Ip(10, 77, 1, 10);
        expected.netmask = kMask24;
        expected.gateway = Ip(10, 77, 1, 1);
        expected.dns = Ip(8, 8, 8, 8);
        expected.httpPort = 8080;
        expected.rtspPort = 10554;
        expected.mobilePort = 18000;
        expected.model = "IPCAMERA";
        expected.mac = Mac(0x10);
        c.expect(expected);

        const ModifyForm form = FormForDevice(Record(reply));
        SCOPED_TRACE(c.name);
        EXPECT_EQ(form.oldIp, expected.oldIp);
        EXPECT_EQ(form.newIp, expected.newIp);
        EXPECT_EQ(form.netmask, expected.netmask);
        EXPECT_EQ(form.gateway, expected.gateway);
        EXPECT_EQ(form.dns, expected.dns);
        EXPECT_EQ(form.addressesGiven, expected.addressesGiven);
        EXPECT_EQ(form.httpPort, expected.httpPort);
        EXPECT_EQ(form.rtspPort, expected.rtspPort);
        EXPECT_EQ(form.mobilePort, expected.mobilePort);
        EXPECT_EQ(form.dhcp, expected.dhcp);
        EXPECT_EQ(form.model, expected.model);
        EXPECT_EQ(form.mac, expected.mac);
    }
}

// Four cameras as a search lists them: 00:1A:2B:3C:4D:01 to 04 at 10.77.0.10, .11, .12 and .50.
DeviceTable FourCameras()
{
    const std::pair<std::uint8_t, const char*> devices[] = {
        {0x01, "10.77.0.10"}, {0x02, "10.77.0.11"}, {0x03, "10.77.0.12"}, {0x04, "10.77.0.50"}};
    std::vector<ReceivedReply> batch;
    for (const auto& [mac, address] : devices)
        batch.push_back(test::CameraReply(Mac(mac), address));
    DeviceTable table;
    table.Merge(batch);
    return table;
}

TEST(PlanBatchAddresses, GivesConsecutiveAddressesAndRefusesTheFirstProblem)
{
    using enum BatchProblem;
    struct Case {
        const char* name;
        std::vector<std::size_t> positions;
        std::uint32_t first;
        std::uint32_t mask;
        // The addresses that answer a ping.
        std::set<std::uint32_t> echoing;
        std::vector<BatchProblem> problems;
        // The addresses the probe was asked about, in order.
        std::vector<std::uint32_t> probed;
        // What the message must name: the device, the address and, for an address another device
        // announces, that device.
        std::vector<std::string> named;
    };
    const Case cases[] = {
        {"free addresses",
         {0, 1, 2},
         Ip(10, 77, 0, 100),
         kMask24,
         {},
         {None, None, None},
         {Ip(10, 77, 0, 100), Ip(10, 77, 0, 101), Ip(10, 77, 0, 102)},
         {}},
        // Every device is checked, but the first problem is the batch's.
        {"the broadcast address, then the next subnet",
         {0, 1, 2},
         Ip(10, 77, 0, 254),
         kMask24,
         {},
         {None, NetworkOrBroadcast, LeavesSubnet},
         {Ip(10, 77, 0, 254)},
         {"00:1A:2B:3C:4D:02", "10.77.0.255"}},
        // A wider mask keeps 10.77.1.0 in the subnet, but it still ends in .0.
        {"the network address under a wider mask",
         {0, 1, 2},
         Ip(10, 77, 0, 254),
         kMask16,
         {},
         {None, NetworkOrBroadcast, NetworkOrBroadcast},
         {Ip(10, 77, 0, 254)},
         {"00:1A:2B:3C:4D:02", "10.77.0.255"}},
        {"the next subnet under a narrow mask",
         {3, 2, 1, 0},
         Ip(10, 77, 1, 9),
         Ip(255, 255, 255, 252),
         {},
         {None, None, None, LeavesSubnet},
         {Ip(10, 77, 1, 9), Ip(10, 77, 1, 10), Ip(10, 77, 1, 11)},
         {"00:1A:2B:3C:4D:01", "10.77.1.12"}},
        // A device keeping its own address is no conflict, and is not pinged: it would answer.
        {"a device's own address",
         {2, 3},
         Ip(10, 77, 0, 12),
         kMask24,
         {Ip(10, 77, 0, 12)},
         {None, None},
         {Ip(10, 77, 0, 13)},
         {}},
        {"an address another device announces",
         {3, 0},
         Ip(10, 77, 0, 11),
         kMask24,
         {},
         {InUse, InUse},
         {},
         {"00:1A:2B:3C:4D:04", "10.77.0.11", "00:1A:2B:3C:4D:02"}},
        // Once the batch is refused no more seconds go into pings.
        {"an address a host answers on",
         {0, 1, 2},
         Ip(10, 77, 0, 100),
         kMask24,
         {Ip(10, 77, 0, 101)},
         {None, InUse, None},
         {Ip(10, 77, 0, 100), Ip(10, 77, 0, 101)},
         {"00:1A:2B:3C:4D:02", "10.77.0.101"}},
        {"a ping before a later broadcast address",
         {0, 1},
         Ip(10, 77, 0, 254),
         kMask24,
         {Ip(10, 77, 0, 254)},
         {InUse, NetworkOrBroadcast},
         {Ip(10, 77, 0, 254)},
         {"00:1A:2B:3C:4D:01", "10.77.0.254"}},
        {"an announced address stops the pings after it",
         {0, 1, 2},
         Ip(10, 77, 0, 49),
         kMask24,
         {},
         {None, InUse, None},
         {Ip(10, 77, 0, 49)},
         {"00:1A:2B:3C:4D:02", "10.77.0.50", "00:1A:2B:3C:4D:04"}},
        {"no devices", {}, Ip(10, 77, 0, 100), kMask24, {}, {}, {}, {}},
    };
    const DeviceTable table = FourCameras();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> probed;
        const BatchPlan plan =
            PlanBatchAddresses(table, c.positions, c.first, c.mask, [&](std::uint32_t address) {
                probed.push_back(address);
                return c.echoing.contains(address);
            });
        ASSERT_EQ(plan.addresses.size(), c.positions.size());
        BatchProblem first = None;
        for (std::size_t i = 0; i < c.positions.size(); ++i) {
            EXPECT_EQ(plan.addresses[i].position, c.positions[i]);
            EXPECT_EQ(plan.addresses[i].address, c.first + i);
            EXPECT_EQ(plan.addresses[i].problem, c.problems[i]) << i;
            if (first == None)
                first = c.problems[i];
        }
        EXPECT_EQ(plan.problem, first);
        EXPECT_EQ(plan.Refused(), first != None);
        EXPECT_EQ(probed, c.probed);
        EXPECT_EQ(plan.message.empty(), first == None) << plan.message;
        for (const std::string& name : c.named)
            EXPECT_NE(plan.message.find(name), std::string::npos) << plan.message;
    }
}

TEST(PlanBatchAddresses, WithoutAProbeOnlyTheListDecides)
{
    const DeviceTable table = FourCameras();
    const std::size_t positions[] = {0, 1};
    const BatchPlan plan = PlanBatchAddresses(table, positions, Ip(10, 77, 0, 100), kMask24, {});
    EXPECT_FALSE(plan.Refused());
}

// Two cameras at 10.77.0.10 and .11 (mask 255.255.0.0, ports 80/554/8000) and one at .12 that
// takes its addresses from DHCP, ports 8080/10554/18000.
DeviceTable MixedCameras()
{
    SearchReply dhcp = test::CameraReply(Mac(0x03), "10.77.0.12", "");
    dhcp.dhcpEnabled = 1;
    dhcp.httpPort = 8080;
    dhcp.rtspPort = 10554;
    dhcp.mobilePort = 18000;
    const ReceivedReply batch[] = {
        test::ReplyDatagram(test::CameraReply(Mac(0x01), "10.77.0.10", ""), 0),
        test::ReplyDatagram(test::CameraReply(Mac(0x02), "10.77.0.11", ""), 0),
        test::ReplyDatagram(dhcp, 0)};
    DeviceTable table;
    table.Merge(batch);
    return table;
}

TEST(EditBatchForms, TakesWhatIsGivenAndKeepsEachDevicesOwnRest)
{
    struct Case {
        const char* name;
        std::vector<std::size_t> positions;
        BatchRequest request;
        // Per device: mask, gateway, DNS, the three ports, DHCP, addresses sent.
        std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t,
                               std::int32_t, std::int32_t, bool, bool>>
            forms;
        std::optional<std::size_t> takesDhcp;
    };
    const std::uint32_t gw = Ip(10, 77, 0, 254);
    const std::uint32_t dns = Ip(10, 77, 0, 253);
    const Case cases[] = {
        {"nothing given: the rows as they are",
         {0, 2},
         {},
         {{kMask16, gw, dns, 80, 554, 8000, false, true},
          {kMask16, gw, dns, 8080, 10554, 18000, true, false}},
         {}},
        {"ports for all, addresses kept",
         {2, 0},
         {.httpPort = 81, .rtspPort = 1554, .mobilePort = 9000},
         {{kMask16, gw, dns, 81, 1554, 9000, true, false},
          {kMask16, gw, dns, 81, 1554, 9000, false, true}},
         {}},
        {"one port given, the others each device's own",
         {0, 2},
         {.rtspPort = 1554},
         {{kMask16, gw, dns, 80, 1554, 8000, false, true},
          {kMask16, gw, dns, 8080, 1554, 18000, true, false}},
         {}},
        {"DHCP off gives the DHCP device the addresses",
         {0, 2},
         {.firstAddress = Ip(10, 77, 2, 1),
          .mask = kMask24,
          .gateway = Ip(10, 77, 2, 254),
          .dns = Ip(1, 1, 1, 1),
          .dhcp = false},
         {{kMask24, Ip(10, 77, 2, 254), Ip(1, 1, 1, 1), 80, 554, 8000, false, true},
          {kMask24, Ip(10, 77, 2, 254), Ip(1, 1, 1, 1), 8080, 10554, 18000, false, true}},
         {}},
        {"DHCP on for all",
         {0, 1},
         {.dhcp = true},
         {{kMask16, gw, dns, 80, 554, 8000, true, false},
          {kMask16, gw, dns, 80, 554, 8000, true, false}},
         {}},
        // The form keeps DHCP's addresses disabled: nothing of them would be sent.
        {"an address for a device DHCP keeps", {1, 2}, {.dns = Ip(1, 1, 1, 1)}, {}, 1},
        {"no devices", {}, {.firstAddress = Ip(10, 77, 2, 1)}, {}, {}},
    };
    const DeviceTable table = MixedCameras();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BatchForms edited = EditBatchForms(table, c.positions, c.request);
        EXPECT_EQ(edited.takesDhcp, c.takesDhcp);
        ASSERT_EQ(edited.forms.size(), c.forms.size());
        for (std::size_t i = 0; i < c.forms.size(); ++i) {
            const ModifyForm& form = edited.forms[i];
            const DeviceRecord& device = table.At(c.positions[i]);
            EXPECT_EQ(form.mac, device.reply.mac) << i;
            EXPECT_EQ(form.oldIp, ParseDottedQuad(device.Text(kColumnIpAddress))) << i;
            EXPECT_EQ(form.newIp, form.oldIp) << "addresses come with AssignBatchAddresses";
            EXPECT_EQ(std::tuple(form.netmask, form.gateway, form.dns, form.httpPort, form.rtspPort,
                                 form.mobilePort, form.dhcp, form.addressesGiven),
                      c.forms[i])
                << i;
        }
    }
}

TEST(AssignBatchAddresses, WritesTheBatchsAddressesUnderItsMask)
{
    const DeviceTable table = MixedCameras();
    const std::size_t positions[] = {1, 0};
    const auto edit = [&](const BatchRequest& request) {
        return EditBatchForms(table, positions, request).forms;
    };
    // Without a first address each keeps its own and nothing is probed.
    {
        const BatchRequest request{.mask = kMask24};
        std::vector<ModifyForm> forms = edit(request);
        const BatchPlan plan = AssignBatchAddresses(table, positions, request, forms,
                                                    [](std::uint32_t) -> bool { throw 0; });
        EXPECT_FALSE(plan.Refused());
        EXPECT_TRUE(plan.addresses.empty());
        EXPECT_EQ(forms[0].newIp, Ip(10, 77, 0, 11));
        EXPECT_EQ(forms[1].newIp, Ip(10, 77, 0, 10));
    }
    // The kept mask is the first device's: 10.77.0.128 lies in 10.77.0.0/16, not in
    // 10.77.0.0/25.
    const std::uint32_t mask25 = Ip(255, 255, 255, 128);
    for (const auto& [mask, refused] : {std::pair{std::optional<std::uint32_t>{}, false},
                                        std::pair{std::optional(mask25), true}}) {
        const BatchRequest request{.firstAddress = Ip(10, 77, 0, 127), .mask = mask};
        std::vector<ModifyForm> forms = edit(request);
        const BatchPlan plan = AssignBatchAddresses(table, positions, request, forms, {});
        SCOPED_TRACE(refused);
        EXPECT_EQ(plan.problem, refused ? BatchProblem::LeavesSubnet : BatchProblem::None);
        // Refused or not, each form shows the address it was to get, for the preview.
        EXPECT_EQ(forms[0].newIp, Ip(10, 77, 0, 127));
        EXPECT_EQ(forms[1].newIp, Ip(10, 77, 0, 128));
    }
}

TEST(PreviewText, ShowsTheNewAddressAndWhatIsWrongWithIt)
{
    ModifyForm form;
    form.newIp = Ip(10, 77, 0, 20);
    const std::pair<BatchProblem, const char*> cases[] = {
        {BatchProblem::None, "10.77.0.20"},
        {BatchProblem::InUse, "10.77.0.20 (in use)"},
        {BatchProblem::LeavesSubnet, "10.77.0.20 (outside the subnet)"},
        {BatchProblem::NetworkOrBroadcast, "10.77.0.20 (ends in .0 or .255)"},
    };
    for (const auto& [problem, text] : cases)
        EXPECT_EQ(PreviewText(form, {.problem = problem}), text);
    // An address no ping could be sent to is not shown as free.
    EXPECT_EQ(PreviewText(form, {.unprobed = true}), "10.77.0.20 (not probed)");
    form.addressesGiven = false;
    EXPECT_EQ(PreviewText(form, {}), "DHCP");
}

TEST(ShowsSettings, WantsTheMacThePortsTheDhcpStateAndTheAddressesSent)
{
    ModifySettings sent;
    sent.ipAddress = Ip(10, 77, 1, 10);
    sent.subnetMask = kMask24;
    sent.gateway = Ip(10, 77, 1, 1);
    sent.dns = Ip(8, 8, 8, 8);
    sent.mac = Mac(0x10);
    sent.httpPort = 8080;
    sent.rtspPort = 10554;
    sent.mobilePort = 18000;

    struct Case {
        const char* name;
        std::function<void(SearchReply&)> seen;
        std::function<void(ModifySettings&)> sent;
        bool shows;
    };
    const Case cases[] = {
        {"all as sent", [](SearchReply&) {}, [](ModifySettings&) {}, true},
        {"another device", [](SearchReply& r) { r.mac = Mac(0x11); }, [](ModifySettings&) {},
         false},
        {"the old address", [](SearchReply& r) { r.ipAddress = "10.77.1.9"; },
         [](ModifySettings&) {}, false},
        {"another mask", [](SearchReply& r) { r.subnetMask = "255.255.0.0"; },
         [](ModifySettings&) {}, false},
        {"another gateway", [](SearchReply& r) { r.gateway = "10.77.1.254"; },
         [](ModifySettings&) {}, false},
        {"another DNS", [](SearchReply& r) { r.dns = "8.8.4.4"; }, [](ModifySettings&) {}, false},
        {"another HTTP port", [](SearchReply& r) { r.httpPort = 80; }, [](ModifySettings&) {},
         false},
        {"another RTSP port", [](SearchReply& r) { r.rtspPort = 554; }, [](ModifySettings&) {},
         false},
        {"another mobile port", [](SearchReply& r) { r.mobilePort = 8000; }, [](ModifySettings&) {},
         false},
        {"DHCP not switched on", [](SearchReply&) {},
         [](ModifySettings& s) {
             s.dhcpEnabled = 1;
             s.addressesGiven = false;
         },
         false},
        // Addresses that were not sent are whatever the DHCP server gave.
        {"DHCP switched on",
         [](SearchReply& r) {
             r.dhcpEnabled = 1;
             r.ipAddress = "10.77.1.77";
         },
         [](ModifySettings& s) {
             s.dhcpEnabled = 1;
             s.addressesGiven = false;
         },
         true},
        {"DHCP not switched off", [](SearchReply& r) { r.dhcpEnabled = 1; }, [](ModifySettings&) {},
         false},
        // The row shows "Close" for it, as for 0.
        {"a DHCP byte of 2 for off", [](SearchReply& r) { r.dhcpEnabled = 2; },
         [](ModifySettings&) {}, true},
    };
    for (const Case& c : cases) {
        SearchReply reply = Camera();
        c.seen(reply);
        ModifySettings settings = sent;
        c.sent(settings);
        EXPECT_EQ(ShowsSettings(Record(reply), settings), c.shows) << c.name;
    }
}

} // namespace
