// A search round against the real device simulator on 127.0.0.1, and the address conflicts in what
// a round lists.
#include "devices/SearchRound.h"

#include "DevsimProcess.h"
#include "SearchReplyBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kLoopback = 0x7F000001;

// A camera, a recorder that took the camera's address, another recorder, and an encoder, which is
// not listed. The camera answers every search twice. No web server and no library port.
constexpr char kConfig[] = "[device]\n"
                           "model = IPCAMERA\n"
                           "ip = 10.77.0.20\n"
                           "mac = 00:1A:2B:3C:4D:10\n"
                           "reply_copies = 2\n"
                           "http_port = 0\n"
                           "library_port = 0\n"
                           "[device]\n"
                           "model = NVR\n"
                           "ip = 10.77.0.20\n"
                           "mac = 00:1A:2B:3C:4D:20\n"
                           "http_port = 0\n"
                           "library_port = 0\n"
                           "[device]\n"
                           "model = HDDVR16\n"
                           "ip = 10.77.0.30\n"
                           "mac = 00:1A:2B:3C:4D:30\n"
                           "http_port = 0\n"
                           "library_port = 0\n"
                           "[device]\n"
                           "model = ENCODER\n"
                           "ip = 10.77.0.40\n"
                           "mac = 00:1A:2B:3C:4D:40\n"
                           "http_port = 0\n"
                           "library_port = 0\n";

std::vector<std::string> Macs(const DeviceTable& table)
{
    std::vector<std::string> macs;
    for (const DeviceRecord& device : table.Records())
        macs.push_back(device.Text(kColumnMac));
    return macs;
}

TEST(SearchRound, SearchesThreeTimesListsEachDeviceOnceAndFindsTheSharedAddress)
{
    const test::Devsim devsim(kConfig);
    const DeviceTable table = SearchRound(
        3s, {[] { return std::vector<std::uint32_t>{kLoopback}; }, kLoopback, devsim.Port(), {}});

    EXPECT_EQ(devsim.Events("search").size(), 3u);
    EXPECT_EQ(Macs(table), (std::vector<std::string>{"00:1A:2B:3C:4D:10", "00:1A:2B:3C:4D:20",
                                                     "00:1A:2B:3C:4D:30"}));
    for (const DeviceRecord& device : table.Records())
        EXPECT_EQ(device.via, kLoopback);

    const std::vector<AddressConflict> conflicts = FindAddressConflicts(table);
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].address, "10.77.0.20");
    EXPECT_EQ(conflicts[0].macs,
              (std::vector<std::string>{"00:1A:2B:3C:4D:10", "00:1A:2B:3C:4D:20"}));
}

TEST(FindAddressConflicts, NamesEachSharedAddressOnceWithItsDevicesInTableOrder)
{
    const auto mac = [](std::uint8_t last) { return MacAddress{0, 0x1A, 0x2B, 0x3C, 0x4D, last}; };
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint8_t, const char*>> devices;
        std::vector<std::pair<std::string, std::vector<std::string>>> conflicts;
    };
    const Case cases[] = {
        {"every address its own", {{1, "10.77.0.10"}, {2, "10.77.0.11"}}, {}},
        {"three on one, two on another",
         {{1, "10.77.0.10"},
          {2, "10.77.0.11"},
          {3, "10.77.0.10"},
          {4, "10.77.0.11"},
          {5, "10.77.0.10"}},
         {{"10.77.0.10", {"00:1A:2B:3C:4D:01", "00:1A:2B:3C:4D:03", "00:1A:2B:3C:4D:05"}},
          {"10.77.0.11", {"00:1A:2B:3C:4D:02", "00:1A:2B:3C:4D:04"}}}},
        {"in order of each address's first device",
         {{1, "10.77.0.11"}, {2, "10.77.0.10"}, {3, "10.77.0.10"}, {4, "10.77.0.11"}},
         {{"10.77.0.11", {"00:1A:2B:3C:4D:01", "00:1A:2B:3C:4D:04"}},
          {"10.77.0.10", {"00:1A:2B:3C:4D:02", "00:1A:2B:3C:4D:03"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ReceivedReply> batch;
        for (const auto& [last, address] : c.devices)
            batch.push_back(test::CameraReply(mac(last), address));
        DeviceTable table;
        table.Merge(batch);
        std::vector<std::pair<std::string, std::vector<std::string>>> found;
        for (const AddressConflict& conflict : FindAddressConflicts(table))
            found.emplace_back(conflict.address, conflict.macs);
        EXPECT_EQ(found, c.conflicts);
    }
}

} // namespace
