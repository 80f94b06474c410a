// The device table over batches of replies: which replies become records, which record a MAC
// finds, and the Index each record shows.
#include "devices/DeviceTable.h"

#include "SearchReplyBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// Three MACs that differ in one byte each, the first and the last among them: a key that drops
// or folds a byte makes two of them one device.
constexpr MacAddress kMacA{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01};
constexpr MacAddress kMacB{0x01, 0x1A, 0x2B, 0x3C, 0x4D, 0x01};
constexpr MacAddress kMacC{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x02};
constexpr MacAddress kMacD{0x00, 0x1A, 0x2B, 0x3D, 0x4D, 0x01};

constexpr std::uint32_t kViaFirst = 0x0A4D0001;  // 10.77.0.1
constexpr std::uint32_t kViaSecond = 0xC0A80101; // 192.168.1.1

ReceivedReply Received(const std::string& model, const MacAddress& mac, const std::string& name,
                       std::uint32_t via = kViaFirst)
{
    ReceivedReply received;
    received.datagram = test::ReplyHead();
    test::Put(received.datagram, 13, model);
    std::copy(mac.begin(), mac.end(), received.datagram.begin() + 23);
    test::Put(received.datagram, 30, "10.77.1.10");
    test::Put(received.datagram, 94, name);
    test::PutBytes(received.datagram, 228, {0x00, 0x00, 0x1F, 0x90}); // HTTP port 8080
    received.via = via;
    return received;
}

// Each record's Index, device name and MAC, in the table's order.
std::vector<std::string> Listing(const DeviceTable& table)
{
    std::vector<std::string> rows;
    for (const DeviceRecord& record : table.Records())
        rows.push_back(record.Text(kColumnIndex) + " " + record.Text(kColumnDeviceName) + " " +
                       record.Text(kColumnMac));
    return rows;
}

TEST(DeviceTable, KeepsTheFirstReplyOfAMacWithItsDataAndInterface)
{
    DeviceTable table;
    const ReceivedReply batch[] = {Received("IPCAMERA", kMacA, "first", kViaFirst),
                                   Received("NVR", kMacA, "second", kViaSecond)};
    EXPECT_EQ(table.Merge(batch), std::vector<std::size_t>{0});
    ASSERT_EQ(table.Size(), 1u);

    const DeviceRecord& record = table.At(0);
    EXPECT_EQ(record.reply.model, "IPCAMERA");
    EXPECT_EQ(record.reply.deviceName, "first");
    EXPECT_EQ(record.reply.mac, kMacA);
    EXPECT_EQ(record.reply.httpPort, 8080);
    EXPECT_EQ(record.via, kViaFirst);
    EXPECT_EQ(record.texts, DeviceRowTexts(record.reply, 1));

    // A repeat in a later batch adds nothing either.
    const ReceivedReply repeat[] = {Received("IPCAMERA", kMacA, "third", kViaSecond)};
    EXPECT_TRUE(table.Merge(repeat).empty());
    EXPECT_EQ(Listing(table), std::vector<std::string>{"1 first 00:1A:2B:3C:4D:01"});
}

TEST(DeviceTable, UnlistedRepliesTakeNoIndexAndLeaveTheirMacFree)
{
    DeviceTable table;
    const ReceivedReply batch[] = {
        Received("ENCODER", kMacA, "encoder"), Received("NVR", kMacB, "recorder"),
        Received("ipcamera", kMacC, "lower case"), Received("IPCAMERA", kMacA, "camera")};
    EXPECT_EQ(table.Merge(batch), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(Listing(table), (std::vector<std::string>{"1 recorder 01:1A:2B:3C:4D:01",
                                                        "2 camera 00:1A:2B:3C:4D:01"}));
    EXPECT_EQ(table.FindMac(kMacA), 1u);
    EXPECT_EQ(table.FindMac(kMacC), std::nullopt);
}

TEST(DeviceTable, AppendsInOrderOfArrivalAcrossBatches)
{
    DeviceTable table;
    const ReceivedReply first[] = {Received("DVR", kMacC, "c"), Received("DECODER", kMacA, "a")};
    const ReceivedReply second[] = {Received("HDDVR16", kMacB, "b"),
                                    Received("DVR", kMacA, "a again"), Received("NVR", kMacD, "d")};
    EXPECT_EQ(table.Merge(first), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(table.Merge(second), (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(Listing(table),
              (std::vector<std::string>{"1 c 00:1A:2B:3C:4D:02", "2 a 00:1A:2B:3C:4D:01",
                                        "3 b 01:1A:2B:3C:4D:01", "4 d 00:1A:2B:3D:4D:01"}));
    for (std::size_t position = 0; position < table.Size(); ++position)
        EXPECT_EQ(table.FindMac(table.At(position).reply.mac), position);
}

TEST(DeviceTable, ListsADeviceAnewWithItsCurrentDataAfterClear)
{
    DeviceTable table;
    const ReceivedReply before[] = {Received("NVR", kMacB, "b"), Received("NVR", kMacA, "old")};
    table.Merge(before);
    table.Clear();
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(table.FindMac(kMacA), std::nullopt);
    EXPECT_EQ(table.FindMac(kMacB), std::nullopt);

    const ReceivedReply after[] = {Received("NVR", kMacA, "new", kViaSecond)};
    EXPECT_EQ(table.Merge(after), std::vector<std::size_t>{0});
    EXPECT_EQ(Listing(table), std::vector<std::string>{"1 new 00:1A:2B:3C:4D:01"});
    EXPECT_EQ(table.At(0).via, kViaSecond);
}

} // namespace
