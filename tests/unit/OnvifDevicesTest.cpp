// What the device table keeps of an ONVIF login: the interface the device answered from, the
// addresses a device sets, and the login's state.
#include "devices/OnvifDevices.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t kAnsweredFrom = 0x0A4D0114; // 10.77.1.20

onvif::NetworkInterface Interface(const std::string& token, std::uint32_t address,
                                  std::uint8_t macEnd, bool enabled = true)
{
    onvif::NetworkInterface interface;
    interface.token = token;
    interface.enabled = enabled;
    interface.mac = MacAddress{0x02, 0, 0, 0, 0, macEnd};
    interface.manual.address = address;
    interface.manual.prefix = 16;
    return interface;
}

TEST(OnvifReading, DescribesTheInterfaceTheDeviceAnsweredFromAndNoZeroAddresses)
{
    onvif::DeviceReading reading;
    reading.login = onvif::LoginState::Accepted;
    reading.clockOffset = std::chrono::seconds(-3);
    // A second, enabled interface comes first; the one the answer came from is described.
    reading.interfaces = {Interface("eth1", 0xC0A80105, 1), Interface("eth0", kAnsweredFrom, 2)};
    // "No gateway" and "no DNS server" as devices often say them.
    reading.gateways = {0};
    reading.dns.manual = {0, 0x0A4D00FD};
    reading.protocols.http = {true, true, {8080}};
    reading.protocols.rtsp = {true, false, {554}};

    const OnvifReading read = ReadingOf(reading, kAnsweredFrom);
    EXPECT_EQ(read.login, OnvifLogin::Accepted);
    EXPECT_EQ(read.clockOffsetSeconds, -3);
    EXPECT_EQ(read.interfaceToken, "eth0");
    EXPECT_EQ(read.mac, (MacAddress{0x02, 0, 0, 0, 0, 2}));
    EXPECT_EQ(read.prefixLength, 16);
    EXPECT_EQ(read.gateway, std::nullopt);
    EXPECT_EQ(read.dns, 0x0A4D00FDu);
    EXPECT_EQ(read.httpPort, 8080);
    // A protocol the device has switched off has no port to show.
    EXPECT_EQ(read.rtspPort, std::nullopt);

    // None at that address: the first enabled one.
    reading.interfaces = {Interface("off", kAnsweredFrom + 1, 3, false),
                          Interface("on", kAnsweredFrom + 2, 4)};
    EXPECT_EQ(ReadingOf(reading, kAnsweredFrom).interfaceToken, "on");
}

TEST(OnvifReading, TellsARefusalFromADeviceThatDidNotAnswer)
{
    const struct {
        onvif::LoginState login;
        onvif::SoapOutcome outcome;
        OnvifLogin expected;
    } cases[] = {
        {onvif::LoginState::Accepted, onvif::SoapOutcome::Ok, OnvifLogin::Accepted},
        {onvif::LoginState::Refused, onvif::SoapOutcome::Refused, OnvifLogin::Refused},
        {onvif::LoginState::NotTried, onvif::SoapOutcome::NoAnswer, OnvifLogin::Failed},
        {onvif::LoginState::NotTried, onvif::SoapOutcome::BadAnswer, OnvifLogin::Failed},
        {onvif::LoginState::NotTried, onvif::SoapOutcome::Stopped, OnvifLogin::NotTried},
    };
    for (const auto& c : cases) {
        onvif::DeviceReading reading;
        reading.login = c.login;
        reading.outcome = c.outcome;
        EXPECT_EQ(ReadingOf(reading, kAnsweredFrom).login, c.expected)
            << static_cast<int>(c.outcome);
    }
}

} // namespace
