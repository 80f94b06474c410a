// What the device table keeps of an ONVIF login: the interface the device answered from, the
// addresses a device sets, and the login's state.
#include "devices/OnvifDevices.h"
#include "devices/OnvifReaddress.h"

#include "ReplyDatagram.h"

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

// Modify IP logs in first to the ONVIF devices no login has read, then finds every selected
// device again: a login that joins a record to one of ours moves the records after it.
TEST(OnvifModify, LogsInToTheUnreadAndFindsEveryDeviceAgain)
{
    DeviceTable table;
    const MacAddress ours{0x02, 0x54, 0x53, 0, 0, 1};
    const ReceivedReply replies[] = {
        test::ReplyDatagram(test::CameraReply(ours, "192.168.1.64", "4.1.46.5"), 0x0A4D0001)};
    table.Merge(replies);
    OnvifSighting sameDevice;
    sameDevice.endpoint = "urn:uuid:same";
    sameDevice.address = 0x0A4D0940; // 10.77.9.64: where it really is
    sameDevice.via = 0x0A4D0001;
    OnvifSighting other = sameDevice;
    other.endpoint = "urn:uuid:other";
    other.address = 0x0A4D0114;
    const OnvifSighting found[] = {sameDevice, other};
    table.MergeOnvif(found);

    const std::vector<std::size_t> selected = {2, 0, 1};
    EXPECT_EQ(OnvifLoginsNeeded(table, selected), (std::vector<std::size_t>{2, 1}));
    std::vector<DeviceRecord> before;
    for (const std::size_t position : selected)
        before.push_back(table.At(position));

    OnvifReading reading;
    reading.login = OnvifLogin::Accepted;
    reading.mac = ours;
    table.ApplyOnvifReading("urn:uuid:same", reading);
    // The ONVIF record joined ours, and the two rows selected are one device; "other" moved
    // from 2 to 1.
    EXPECT_EQ(PositionsNow(table, before), (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(OnvifLoginsNeeded(table, PositionsNow(table, before)), std::vector<std::size_t>{1});
}

} // namespace
