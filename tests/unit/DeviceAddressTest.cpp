// A device's announced address as every action uses it: numeric only, and the web page built
// from it the same way for the window and the command line.
#include "devices/DeviceAddress.h"

#include "ReplyDatagram.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

DeviceRecord Device(const std::string& ip, std::int32_t httpPort)
{
    SearchReply reply = test::CameraReply({0x02, 0x54, 0x53, 0x01, 0x00, 0x0A}, ip, "4.1.46.5");
    reply.httpPort = httpPort;
    DeviceTable table;
    const ReceivedReply batch[] = {test::ReplyDatagram(reply, 0x0A4E0001)};
    table.Merge(batch);
    return table.At(0);
}

TEST(DeviceAddress, OnlyADottedAddressGivesAWebPage)
{
    const struct {
        const char* ip;
        std::int32_t port;
        std::optional<std::uint32_t> address;
        // The window's form; the command line's adds "/".
        std::optional<std::string> page;
    } cases[] = {
        {"10.77.1.10", 80, 0x0A4D010A, "http://10.77.1.10:80"},
        {"10.77.2.20", 8080, 0x0A4D0214, "http://10.77.2.20:8080"},
        // Written back as read: a browser would take 010 for octal.
        {"010.077.001.010", 80, 0x0A4D010A, "http://10.77.1.10:80"},
        {"NAS01", 80, std::nullopt, std::nullopt},
        {"nas01.example", 80, std::nullopt, std::nullopt},
        {"10.77.1.10@evil", 80, std::nullopt, std::nullopt},
        {"10.77.1.10/x", 80, std::nullopt, std::nullopt},
        {"", 80, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        const DeviceRecord device = Device(c.ip, c.port);
        EXPECT_EQ(NumericDeviceAddress(device), c.address);
        EXPECT_EQ(DeviceWebAddress(device, false), c.page);
        EXPECT_EQ(DeviceWebAddress(device, true),
                  c.page ? std::optional(*c.page + "/") : std::nullopt);
    }
}

} // namespace
