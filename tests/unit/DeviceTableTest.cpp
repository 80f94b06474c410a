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

// An ONVIF answer from 10.77.1.10 (where Received's replies say they are) unless told otherwise.
OnvifSighting Sighting(const std::string& endpoint, std::uint32_t address = 0x0A4D010A,
                       std::uint32_t via = kViaFirst)
{
    OnvifSighting sighting;
    sighting.endpoint = endpoint;
    sighting.address = address;
    sighting.via = via;
    sighting.port = 8081;
    sighting.name = "Entr\xC3\xA9"
                    "e";
    sighting.hardware = "Q1615";
    return sighting;
}

// Each record's protocols, name, MAC and login, in the table's order.
std::vector<std::string> Across(const DeviceTable& table)
{
    std::vector<std::string> rows;
    for (const DeviceRecord& record : table.Records())
        rows.push_back(record.Text(kColumnIndex) + " " + record.Text(kColumnProtocols) + " " +
                       record.Text(kColumnDeviceName) + " [" + record.Text(kColumnMac) + "] " +
                       record.Text(kColumnLogin));
    return rows;
}

TEST(DeviceTable, ListsAnOnvifDeviceOncePerEndpointWithWhatItsAnswerSaid)
{
    DeviceTable table;
    // The same device through two adapters on one subnet, and another device.
    const OnvifSighting found[] = {Sighting("urn:uuid:1"), Sighting("urn:uuid:1", 0x0A4D010A, 2),
                                   Sighting("urn:uuid:2", 0x0A4D010B)};
    EXPECT_EQ(table.MergeOnvif(found), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(Across(table), (std::vector<std::string>{"1 ONVIF Entr\xC3\xA9"
                                                       "e [] not tried",
                                                       "2 ONVIF Entr\xC3\xA9"
                                                       "e [] not tried"}));
    const DeviceRecord& record = table.At(0);
    EXPECT_TRUE(record.OnvifOnly());
    EXPECT_TRUE(record.Utf8Text(kColumnDeviceName));
    EXPECT_EQ(record.Text(kColumnModel), "Q1615");
    EXPECT_EQ(record.Text(kColumnIpAddress), "10.77.1.10");
    EXPECT_EQ(record.Text(kColumnHttpPort), "8081");
    // What ONVIF does not tell stays empty rather than showing a made-up zero.
    for (const DeviceColumn column :
         {kColumnSubnetMask, kColumnRtspPort, kColumnMobilePort, kColumnChannels, kColumnDhcp,
          kColumnType, kColumnManufacturer, kColumnClockOffset})
        EXPECT_EQ(record.Text(column), "") << column;
    EXPECT_EQ(table.FindEndpoint("urn:uuid:2"), 1u);
}

TEST(DeviceTable, OurReplyAndAnOnvifAnswerFromOneAddressAreOneDeviceInEitherOrder)
{
    for (const bool oursFirst : {true, false}) {
        SCOPED_TRACE(oursFirst ? "ours first" : "ONVIF first");
        DeviceTable table;
        const ReceivedReply ours[] = {Received("IPCAMERA", kMacA, "ours")};
        const OnvifSighting onvif[] = {Sighting("urn:uuid:1")};
        if (oursFirst) {
            EXPECT_EQ(table.Merge(ours).size(), 1u);
            table.TakeChanged();
            EXPECT_TRUE(table.MergeOnvif(onvif).empty());
        } else {
            EXPECT_EQ(table.MergeOnvif(onvif).size(), 1u);
            table.TakeChanged();
            EXPECT_TRUE(table.Merge(ours).empty());
        }
        EXPECT_EQ(table.TakeChanged(), std::vector<std::size_t>{0});
        // Our reply's columns win: the row reads as it did before ONVIF was searched for.
        EXPECT_EQ(Across(table),
                  std::vector<std::string>{"1 both ours [00:1A:2B:3C:4D:01] not tried"});
        EXPECT_EQ(table.At(0).texts, DeviceRowTexts(table.At(0).reply, 1));
        EXPECT_EQ(table.FindMac(kMacA), 0u);
        EXPECT_EQ(table.FindEndpoint("urn:uuid:1"), 0u);
    }
}

TEST(DeviceTable, JoinsNothingWhereTheAddressDoesNotSayWhichDevice)
{
    DeviceTable table;
    // Two of ours announce 10.77.1.10; and an answer from that address through another adapter.
    const ReceivedReply ours[] = {Received("IPCAMERA", kMacA, "a"), Received("NVR", kMacB, "b")};
    table.Merge(ours);
    const OnvifSighting onvif[] = {Sighting("urn:uuid:1"),
                                   Sighting("urn:uuid:2", 0x0A4D010A, kViaSecond)};
    EXPECT_EQ(table.MergeOnvif(onvif), (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(Across(table)[2], "3 ONVIF Entr\xC3\xA9"
                                "e [] not tried");
}

TEST(DeviceTable, ALoginFillsTheRowAndKeysItByMac)
{
    DeviceTable table;
    const OnvifSighting onvif[] = {Sighting("urn:uuid:1")};
    table.MergeOnvif(onvif);
    table.TakeChanged();
    OnvifReading reading;
    reading.login = OnvifLogin::Accepted;
    reading.clockOffsetSeconds = 7200;
    reading.manufacturer = "Acme";
    reading.model = "AC-200";
    reading.firmware = "2.1";
    reading.mac = kMacC;
    reading.prefixLength = 20;
    reading.dhcp = false;
    reading.gateway = 0x0A4D0001;
    reading.rtspPort = 8554;
    EXPECT_TRUE(table.ApplyOnvifReading(0, reading).empty());
    EXPECT_EQ(table.TakeChanged(), std::vector<std::size_t>{0});
    const DeviceRecord& record = table.At(0);
    EXPECT_EQ(Across(table), std::vector<std::string>{"1 ONVIF Entr\xC3\xA9"
                                                      "e [00:1A:2B:3C:4D:02] accepted"});
    EXPECT_EQ(record.Text(kColumnModel), "AC-200");
    EXPECT_EQ(record.Text(kColumnSubnetMask), "255.255.240.0");
    EXPECT_EQ(record.Text(kColumnGateway), "10.77.0.1");
    EXPECT_EQ(record.Text(kColumnRtspPort), "8554");
    EXPECT_EQ(record.Text(kColumnDhcp), "Close");
    EXPECT_EQ(record.Text(kColumnManufacturer), "Acme");
    EXPECT_EQ(record.Text(kColumnClockOffset), "+7200");
    EXPECT_EQ(record.reply.mac, kMacC);
    EXPECT_EQ(table.FindMac(kMacC), 0u);

    reading.login = OnvifLogin::Refused;
    reading.clockOffsetSeconds = -3;
    table.ApplyOnvifReading(0, reading);
    EXPECT_EQ(record.Text(kColumnLogin), "refused");
    EXPECT_EQ(record.Text(kColumnClockOffset), "-3");
}

TEST(DeviceTable, ALoginThatReadsAnotherMacSplitsAJoinedRecord)
{
    DeviceTable table;
    const ReceivedReply ours[] = {Received("IPCAMERA", kMacA, "ours")};
    const OnvifSighting onvif[] = {Sighting("urn:uuid:1")};
    table.Merge(ours);
    table.MergeOnvif(onvif);
    OnvifReading reading;
    reading.login = OnvifLogin::Accepted;
    reading.mac = kMacB;
    EXPECT_EQ(table.ApplyOnvifReading(0, reading), std::vector<std::size_t>{1});
    EXPECT_EQ(Across(table), (std::vector<std::string>{"1 ours ours [00:1A:2B:3C:4D:01] ",
                                                       "2 ONVIF Entr\xC3\xA9"
                                                       "e [01:1A:2B:3C:4D:01] accepted"}));
    EXPECT_EQ(table.FindEndpoint("urn:uuid:1"), 1u);
    EXPECT_EQ(table.FindMac(kMacB), 1u);
    EXPECT_EQ(table.FindMac(kMacA), 0u);
}

} // namespace
