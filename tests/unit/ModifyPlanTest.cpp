// The Modify IP plan: which check refuses first, what the gateway becomes, and the settings that
// go on the wire. The port and address rules themselves are ModifyRulesTest's.
#include "devices/ModifyPlan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

// A form that passes every check: a camera moved from 10.77.1.10 to 10.1.2.3.
ModifyForm GoodForm()
{
    ModifyForm form;
    form.oldIp = Ip(10, 77, 1, 10);
    form.newIp = Ip(10, 1, 2, 3);
    form.netmask = Ip(255, 255, 255, 0);
    form.gateway = Ip(10, 1, 2, 254);
    form.dns = Ip(8, 8, 8, 8);
    form.httpPort = 80;
    form.rtspPort = 554;
    form.mobilePort = 8000;
    form.model = "IPCAMERA";
    form.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE};
    return form;
}

TEST(ModifyPlan, SelectedDeviceMustHaveAUsableAddress)
{
    const struct {
        std::uint32_t oldIp;
        ModifyRefusal expected;
    } cases[] = {
        {0, ModifyRefusal::InvalidAddress}, // no row selected yet
        {Ip(10, 77, 1, 0), ModifyRefusal::InvalidAddress},
        {Ip(10, 77, 1, 255), ModifyRefusal::InvalidAddress},
        {Ip(10, 77, 1, 10), ModifyRefusal::None},
    };
    for (const auto& c : cases) {
        ModifyForm form = GoodForm();
        form.oldIp = c.oldIp;
        EXPECT_EQ(CheckSelectedDevice(form), c.expected) << std::hex << c.oldIp;
    }
}

struct RefusalCase {
    const char* name;
    std::function<void(ModifyForm&)> edit;
    ModifyRefusal expected;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class ModifyPlanRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(ModifyPlanRefusal, ReportsTheFirstCheckThatFails)
{
    ModifyForm form = GoodForm();
    GetParam().edit(form);
    const ModifyPlan plan = PlanModify(form);
    EXPECT_EQ(plan.refusal, GetParam().expected);
    // A refused change asks nothing more.
    EXPECT_TRUE(plan.refusal == ModifyRefusal::None || !plan.askOtherSegment);
}

INSTANTIATE_TEST_SUITE_P(
    Order, ModifyPlanRefusal,
    testing::Values(
        RefusalCase{"NothingWrong", [](ModifyForm&) {}, ModifyRefusal::None},
        // The ports come before the new address, each problem with its own message.
        RefusalCase{"RepeatedPortBeforeAddress",
                    [](ModifyForm& f) {
                        f.mobilePort = f.httpPort;
                        f.newIp = Ip(10, 1, 2, 0);
                    },
                    ModifyRefusal::PortRepeated},
        RefusalCase{"RtspRangeBeforeAddress",
                    [](ModifyForm& f) {
                        f.rtspPort = 1000;
                        f.newIp = Ip(10, 1, 2, 255);
                    },
                    ModifyRefusal::RtspOutOfRange},
        RefusalCase{"HttpRangeBeforeAddress",
                    [](ModifyForm& f) {
                        f.httpPort = 0;
                        f.newIp = Ip(10, 1, 2, 0);
                    },
                    ModifyRefusal::HttpOutOfRange},
        // The model decides whether the DVR port rules apply; the text is case-sensitive.
        RefusalCase{"DvrRtspNotRanged",
                    [](ModifyForm& f) {
                        f.model = "HDDVR16";
                        f.rtspPort = 1000;
                    },
                    ModifyRefusal::None},
        RefusalCase{"LowerCaseDvrIsNoDvr",
                    [](ModifyForm& f) {
                        f.model = "hddvr16";
                        f.rtspPort = 1000;
                    },
                    ModifyRefusal::RtspOutOfRange},
        RefusalCase{"NewAddressEndingInZero", [](ModifyForm& f) { f.newIp = Ip(10, 1, 2, 0); },
                    ModifyRefusal::InvalidAddress},
        // The address fields keep their values while DHCP has them, and they are still tested.
        RefusalCase{"NewAddressUnderDhcp",
                    [](ModifyForm& f) {
                        f.dhcp = true;
                        f.addressesGiven = false;
                        f.newIp = Ip(10, 1, 2, 255);
                    },
                    ModifyRefusal::InvalidAddress},
        // An unusable new address is refused before the gateway is completed or questioned.
        RefusalCase{"NewAddressBeforeGateway",
                    [](ModifyForm& f) {
                        f.newIp = Ip(10, 1, 2, 255);
                        f.gateway = Ip(192, 168, 0, 1);
                    },
                    ModifyRefusal::InvalidAddress}));

struct GatewayCase {
    const char* name;
    std::uint32_t newIp, netmask, gateway;
    std::uint32_t sentGateway;
    bool completed, asked;
};

void PrintTo(const GatewayCase& c, std::ostream* os)
{
    *os << c.name;
}

class ModifyPlanGateway : public testing::TestWithParam<GatewayCase> {};

TEST_P(ModifyPlanGateway, IsCompletedOrQuestioned)
{
    const GatewayCase& c = GetParam();
    for (bool dhcp : {false, true}) {
        ModifyForm form = GoodForm();
        form.newIp = c.newIp;
        form.netmask = c.netmask;
        form.gateway = c.gateway;
        form.dhcp = dhcp;
        form.addressesGiven = !dhcp;
        const ModifyPlan plan = PlanModify(form);
        EXPECT_EQ(plan.refusal, ModifyRefusal::None);
        EXPECT_EQ(plan.settings.gateway, c.sentGateway) << std::hex << plan.settings.gateway;
        EXPECT_EQ(plan.gatewayCompleted, c.completed);
        EXPECT_EQ(plan.askOtherSegment, c.asked);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModifyPlanGateway,
    testing::Values(GatewayCase{"EmptyBecomesDotOne", Ip(10, 1, 2, 3), Ip(255, 255, 255, 0), 0,
                                Ip(10, 1, 2, 1), true, false},
                    GatewayCase{"SameSegment", Ip(10, 1, 2, 3), Ip(255, 255, 255, 0),
                                Ip(10, 1, 2, 254), Ip(10, 1, 2, 254), false, false},
                    // Only the first three octets count, whatever the mask says.
                    GatewayCase{"WiderMaskStillAsks", Ip(10, 1, 2, 3), Ip(255, 255, 0, 0),
                                Ip(10, 1, 3, 1), Ip(10, 1, 3, 1), false, true},
                    GatewayCase{"OtherNetwork", Ip(10, 1, 2, 3), Ip(255, 255, 255, 0),
                                Ip(192, 168, 2, 1), Ip(192, 168, 2, 1), false, true}));

TEST(ModifyPlan, SettingsCarryTheFormForTheSelectedDevice)
{
    for (bool dhcp : {false, true}) {
        ModifyForm form = GoodForm();
        form.dhcp = dhcp;
        form.addressesGiven = !dhcp;
        form.mobilePort = 0; // never range-tested
        const ModifySettings settings = PlanModify(form).settings;
        EXPECT_EQ(settings.currentAddress, form.oldIp);
        EXPECT_EQ(settings.addressesGiven, !dhcp);
        EXPECT_EQ(settings.ipAddress, form.newIp);
        EXPECT_EQ(settings.subnetMask, form.netmask);
        EXPECT_EQ(settings.gateway, form.gateway);
        EXPECT_EQ(settings.dns, form.dns);
        EXPECT_EQ(settings.mac, form.mac);
        EXPECT_EQ(settings.httpPort, 80);
        EXPECT_EQ(settings.rtspPort, 554);
        EXPECT_EQ(settings.mobilePort, 0);
        EXPECT_EQ(settings.dhcpEnabled, dhcp ? 1 : 0);
    }
}

TEST(ModifyPlan, RefusalsShowTheWindowsMessages)
{
    const struct {
        ModifyRefusal refusal;
        const char* message;
    } cases[] = {
        {ModifyRefusal::None, ""},
        {ModifyRefusal::InvalidAddress, "Invalid IP address"},
        {ModifyRefusal::PasswordError, "Password error!"},
        {ModifyRefusal::PortRepeated, "The port is repeated!"},
        {ModifyRefusal::RtspOutOfRange,
         "the effective value of RTSP port is 554 or from 1025 to 65534"},
        {ModifyRefusal::HttpOutOfRange,
         "The effective value of HTTP port is 80 or from 1025 to 65534"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(RefusalMessage(c.refusal), c.message);
}

} // namespace
