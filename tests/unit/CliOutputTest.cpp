// What tessarin-cli prints: the three list formats read back as a script would read them, and
// the upgrade progress for a script and for a terminal.
#include "cli/Output.h"

#include "ReplyDatagram.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kVia = 0x0A4E0001; // 10.78.0.1

// Two devices whose texts need care in every format: a comma, quotes and a line break in the
// name, a character beyond ASCII, DHCP on and off.
DeviceTable TwoDevices()
{
    SearchReply camera =
        test::CameraReply({0x02, 0x54, 0x53, 0x01, 0x00, 0x0A}, "10.77.1.10", "4.1.46.5");
    camera.deviceName = "Hall, \"north\"\nentrance";
    camera.deviceType = 3;
    SearchReply recorder = camera;
    recorder.model = "NVR";
    recorder.mac[5] = 0x14;
    recorder.ipAddress = "10.77.2.20";
    recorder.deviceName = "Caméra";
    recorder.deviceType = -1;
    recorder.httpPort = 8080;
    recorder.dhcpEnabled = 1;
    recorder.channelCount = 16;
    DeviceTable table;
    const ReceivedReply batch[] = {test::ReplyDatagram(camera, kVia),
                                   test::ReplyDatagram(recorder, kVia)};
    table.Merge(batch);
    return table;
}

std::string Written(const DeviceTable& table, cli::ListFormat format)
{
    std::ostringstream out;
    cli::WriteDeviceList(out, table, format);
    return out.str();
}

const std::vector<std::string> kKeys(std::begin(cli::kListKeys), std::end(cli::kListKeys));

TEST(DeviceList, JsonHasTheKeysInOrderWithNumbersAndTheDhcpFlag)
{
    const auto list = nlohmann::ordered_json::parse(Written(TwoDevices(), cli::ListFormat::Json));
    ASSERT_EQ(list.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& item : list[0].items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, kKeys);
    EXPECT_EQ(list[0]["index"], 1);
    EXPECT_EQ(list[0]["name"], "Hall, \"north\"\nentrance");
    EXPECT_EQ(list[0]["mac"], "02:54:53:01:00:0A");
    EXPECT_EQ(list[0]["dhcp"], false);
    EXPECT_EQ(list[0]["via"], "10.78.0.1");
    EXPECT_EQ(list[1]["index"], 2);
    EXPECT_EQ(list[1]["name"], "Caméra");
    EXPECT_EQ(list[1]["http_port"], 8080);
    EXPECT_EQ(list[1]["rtsp_port"], 554);
    EXPECT_EQ(list[1]["mobile_port"], 8000);
    EXPECT_EQ(list[1]["channels"], 16);
    EXPECT_EQ(list[1]["type"], -1);
    EXPECT_EQ(list[1]["dhcp"], true);
    EXPECT_EQ(list[1]["ip"], "10.77.2.20");
}

TEST(DeviceList, KeysOfOurReplyComeFirstAsBeforeAndHowTheDeviceWasFoundAfter)
{
    const std::vector<std::string> expected = {
        "index",          "model", "name", "firmware",  "ip",        "mask",
        "gateway",        "dns",   "mac",  "http_port", "rtsp_port", "mobile_port",
        "channels",       "dhcp",  "type", "via",       "protocols", "manufacturer",
        "clock_offset_s", "login"};
    EXPECT_EQ(kKeys, expected);
}

TEST(DeviceList, AnOnvifDeviceShowsNullWhereItToldNothing)
{
    DeviceTable table = TwoDevices();
    OnvifSighting sighting;
    sighting.endpoint = "urn:uuid:5";
    sighting.address = 0x0A4D0305; // 10.77.3.5
    sighting.via = kVia;
    sighting.name = "Gate";
    const OnvifSighting found[] = {sighting};
    table.MergeOnvif(found);
    OnvifReading reading;
    reading.login = OnvifLogin::Accepted;
    reading.clockOffsetSeconds = -7200;
    reading.manufacturer = "Acme";
    reading.mac = MacAddress{0x02, 0, 0, 0, 0, 0x05};
    table.ApplyOnvifReading("urn:uuid:5", reading);

    const auto list = nlohmann::ordered_json::parse(Written(table, cli::ListFormat::Json));
    ASSERT_EQ(list.size(), 3u);
    const auto& onvif = list[2];
    EXPECT_EQ(onvif["index"], 3);
    EXPECT_EQ(onvif["name"], "Gate");
    EXPECT_EQ(onvif["ip"], "10.77.3.5");
    EXPECT_EQ(onvif["mac"], "02:00:00:00:00:05");
    EXPECT_EQ(onvif["http_port"], 80);
    for (const char* unknown : {"rtsp_port", "mobile_port", "channels", "dhcp", "type"})
        EXPECT_TRUE(onvif[unknown].is_null()) << unknown;
    EXPECT_EQ(onvif["protocols"], "ONVIF");
    EXPECT_EQ(onvif["manufacturer"], "Acme");
    EXPECT_EQ(onvif["clock_offset_s"], -7200);
    EXPECT_EQ(onvif["login"], "accepted");
    // A device of ours keeps its numbers and says it never spoke ONVIF.
    EXPECT_EQ(list[0]["rtsp_port"], 554);
    EXPECT_EQ(list[0]["protocols"], "ours");
    EXPECT_TRUE(list[0]["clock_offset_s"].is_null());
    EXPECT_TRUE(list[0]["login"].is_null());

    const std::string csv = Written(table, cli::ListFormat::Csv);
    EXPECT_NE(csv.find("\r\n3,,Gate,,10.77.3.5,,,,02:00:00:00:00:05,80,,,,,,10.78.0.1,ONVIF,Acme,"
                       "-7200,accepted\r\n"),
              std::string::npos)
        << csv;
}

TEST(DeviceList, CsvQuotesWhatNeedsItAndEndsEveryRecordWithCrlf)
{
    const std::string csv = Written(TwoDevices(), cli::ListFormat::Csv);
    std::string header;
    for (const std::string& key : kKeys)
        header += (header.empty() ? "" : ",") + key;
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")), header);
    EXPECT_NE(csv.find("\r\n1,IPCAMERA,\"Hall, \"\"north\"\"\nentrance\",4.1.46.5,10.77.1.10,"
                       "255.255.0.0,10.77.0.254,10.77.0.253,02:54:53:01:00:0A,80,554,8000,1,"
                       "Close,3,10.78.0.1,ours,,,\r\n"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\r\n2,NVR,Caméra,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",Open,-1,10.78.0.1,ours,,,\r\n"), std::string::npos) << csv;
    EXPECT_TRUE(csv.ends_with("\r\n"));
}

// One NVR of that name.
DeviceTable OneDevice(const std::string& name)
{
    DeviceTable table;
    SearchReply reply;
    reply.model = "NVR";
    reply.deviceName = name;
    reply.ipAddress = "10.77.2.20";
    const ReceivedReply batch[] = {test::ReplyDatagram(reply, kVia)};
    table.Merge(batch);
    return table;
}

TEST(DeviceList, TableLinesUpColumnsByCharacters)
{
    std::istringstream lines(Written(OneDevice("Caméra"), cli::ListFormat::Table));
    std::string header;
    std::string row;
    std::getline(lines, header);
    std::getline(lines, row);
    // "Caméra" is one character wider than "name", and é is two bytes.
    EXPECT_TRUE(header.starts_with("index  model  name    firmware  ip          ")) << header;
    EXPECT_TRUE(row.starts_with("1      NVR    Caméra            10.77.2.20  ")) << row;
    // The columns after `via` that a device of ours leaves empty end the line without blanks.
    EXPECT_TRUE(row.ends_with("10.78.0.1  ours")) << row;
}

TEST(TerminalText, ShowsControlCharactersEscapedAndKeepsTheRest)
{
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Hall 2", "Hall 2"},
        {"Caméra\u00A01", "Caméra\u00A01"},
        {"a\x1B]0;owned\x07z", "a\\x1B]0;owned\\x07z"},
        {"two\r\nlines\t", "two\\x0D\\x0Alines\\x09"},
        {std::string("nul\0", 4), "nul\\x00"},
        {"del\x7F", "del\\x7F"},
        // C1: U+009B is a terminal's one-character CSI, U+0085 a line end.
        {"\u009B2J\u0085", "\\u009B2J\\u0085"},
        {"\xC2", "\xC2"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::TerminalText(c.text), c.shown) << c.shown;
}

// A name that would clear the screen: the table shows it escaped, CSV and JSON carry it.
TEST(DeviceList, OnlyTheTableEscapesControlCharacters)
{
    const DeviceTable table = OneDevice("Cam\x1B[2J");
    const std::string text = Written(table, cli::ListFormat::Table);
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
    EXPECT_NE(text.find("Cam\\x1B[2J  "), std::string::npos) << text;
    EXPECT_NE(Written(table, cli::ListFormat::Csv).find(",Cam\x1B[2J,"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(Written(table, cli::ListFormat::Json))[0]["name"],
              "Cam\x1B[2J");
}

TEST(DeviceList, EmptyResultIsTheHeaderOrAnEmptyArray)
{
    const DeviceTable empty;
    EXPECT_EQ(nlohmann::json::parse(Written(empty, cli::ListFormat::Json)),
              nlohmann::json::array());
    const std::string csv = Written(empty, cli::ListFormat::Csv);
    EXPECT_EQ(csv.find("\r\n"), csv.size() - 2);
    EXPECT_TRUE(csv.starts_with("index,model,"));
    const std::string text = Written(empty, cli::ListFormat::Table);
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    EXPECT_TRUE(text.starts_with("index  model  name  "));
}

TEST(ProgressDisplay, AScriptGetsOneLinePerChangeOfWholePercent)
{
    std::ostringstream out;
    cli::ProgressDisplay display(out, {"02:54:53:01:00:0A", "02:54:53:02:00:14"}, std::nullopt);
    display.Show(0, 0);
    display.Show(1, 50);
    display.Show(0, 0);
    display.Show(0, 12);
    // The stages are for the bars: a script's lines stay what they were.
    display.Stage(1, "upgrading");
    display.Show(1, 100);
    display.End(1, "verified");
    display.Finish();
    EXPECT_EQ(out.str(), "02:54:53:01:00:0A 0\n02:54:53:02:00:14 50\n02:54:53:01:00:0A 12\n"
                         "02:54:53:02:00:14 100\n");
}

TEST(ProgressDisplay, ATerminalGetsOneBarPerDeviceRedrawnInPlace)
{
    std::ostringstream out;
    cli::ProgressDisplay display(out, {"02:54:53:01:00:0A", "02:54:53:02:00:14"}, std::size_t{100});
    display.Show(0, 50);
    const std::string first = out.str();
    display.Show(1, 100);
    const std::string second = out.str().substr(first.size());
    // Two lines each time; the second drawing starts two lines up.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 2);
    EXPECT_TRUE(second.starts_with("\x1b[2F")) << second;
    EXPECT_NE(
        first.find("02:54:53:01:00:0A [" + std::string(10, '#') + std::string(10, '.') + "]  50%"),
        std::string::npos)
        << first;
    EXPECT_NE(second.find("02:54:53:02:00:14 [" + std::string(20, '#') + "] 100%"),
              std::string::npos)
        << second;
}

// Each bar says its device's stage in the engine's words and how long it has been in it; the
// clock runs on between the engine's reports, and stops when the device ends.
TEST(ProgressDisplay, EachBarSaysItsStageAndTheTimeSpentInIt)
{
    using namespace std::chrono_literals;
    cli::ProgressDisplay::Clock::time_point now{};
    std::ostringstream out;
    cli::ProgressDisplay display(out, {"02:54:53:01:00:0A", "02:54:53:02:00:14"}, std::size_t{160},
                                 [&now] { return now; });
    // The bars as the last drawing left them, one string each.
    const auto bars = [&out] {
        const std::string text = out.str();
        const std::size_t start = text.rfind("\x1b[2F");
        std::istringstream lines(text.substr(start == std::string::npos ? 0 : start + 4));
        std::vector<std::string> shown;
        for (std::string line; std::getline(lines, line);)
            shown.push_back(line.substr(0, line.find("\x1b[K")));
        return shown;
    };

    display.Stage(0, "upgrading");
    display.Show(0, 100);
    now += 75s;
    display.Tick();
    EXPECT_EQ(bars()[0], "02:54:53:01:00:0A [" + std::string(20, '#') + "] 100%  1:15  upgrading");
    // Not started yet: no figure, no time, no stage.
    EXPECT_EQ(bars()[1], "02:54:53:02:00:14 [" + std::string(20, '.') + "]    -");

    display.Stage(0, "not answering, waiting for it to come back from its reboot (9:58 left)");
    now += 3s;
    display.Restate(0, "not answering, waiting for it to come back from its reboot (9:55 left)");
    EXPECT_TRUE(bars()[0].ends_with("100%  0:03  not answering, waiting for it to come back from "
                                    "its reboot (9:55 left)"))
        << bars()[0];

    now += 4s;
    display.End(0, "verified: firmware 4.1.46.5 \u2192 4.1.47.0");
    now += 1h;
    display.Stage(1, "upgrading");
    now += 2s;
    display.Tick();
    // The ended device shows its whole time, 82 s, however long the others take.
    EXPECT_TRUE(bars()[0].ends_with("100%  1:22  verified: firmware 4.1.46.5 \u2192 4.1.47.0"))
        << bars()[0];
    EXPECT_TRUE(bars()[1].ends_with("   -  0:02  upgrading")) << bars()[1];
}

// A bar line longer than the terminal would wrap, and every later drawing would start a line too
// low: each line is cut short of the last column, by characters.
TEST(ProgressDisplay, ABarLineNeverReachesTheTerminalsLastColumn)
{
    std::ostringstream out;
    cli::ProgressDisplay display(out, {"02:54:53:01:00:0A"}, std::size_t{80});
    display.Stage(0, "answers with the old firmware Caméra 4.1.46.5, waiting for its reboot");
    std::string line = out.str().substr(0, out.str().find("\x1b[K"));
    EXPECT_EQ(line, "02:54:53:01:00:0A [" + std::string(20, '.') +
                        "]    -  0:00  answers with the old firm\u2026");
}

TEST(ElapsedText, MinutesAndSecondsThenHours)
{
    using namespace std::chrono_literals;
    const struct {
        std::chrono::milliseconds elapsed;
        const char* text;
    } cases[] = {
        {0ms, "0:00"},
        {999ms, "0:00"},
        {61s, "1:01"},
        {59min + 59s, "59:59"},
        {1h + 2min + 3s, "1:02:03"},
        {-5s, "0:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::ElapsedText(c.elapsed), c.text) << c.text;
}

TEST(ListColumns, ColumnsAreNamedByTheirKeysEachOnce)
{
    const struct {
        const char* list;
        std::optional<std::vector<std::string>> keys;
    } cases[] = {
        {"mac,ip,name", std::vector<std::string>{"mac", "ip", "name"}},
        {"via", std::vector<std::string>{"via"}},
        {"mac,MAC", std::nullopt},
        {"mac,mac", std::nullopt},
        {"mac,,ip", std::nullopt},
        {"mac ip", std::nullopt},
        {"mac,", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<cli::ListColumns> columns = cli::ParseColumns(c.list);
        ASSERT_EQ(columns.has_value(), c.keys.has_value()) << c.list;
        if (!columns)
            continue;
        std::vector<std::string> keys;
        for (const std::size_t column : *columns)
            keys.push_back(cli::kListKeys[column]);
        EXPECT_EQ(keys, *c.keys) << c.list;
    }
}

TEST(DeviceList, NamedColumnsInEveryFormat)
{
    const cli::ListColumns columns = *cli::ParseColumns("mac,http_port,name");
    std::ostringstream table;
    cli::WriteDeviceList(table, TwoDevices(), cli::ListFormat::Table, columns);
    EXPECT_TRUE(table.str().starts_with("mac                http_port  name\n")) << table.str();
    std::ostringstream csv;
    cli::WriteDeviceList(csv, TwoDevices(), cli::ListFormat::Csv, columns);
    EXPECT_TRUE(csv.str().starts_with("mac,http_port,name\r\n02:54:53:01:00:0A,80,\"Hall,"))
        << csv.str();
    std::ostringstream json;
    cli::WriteDeviceList(json, TwoDevices(), cli::ListFormat::Json, columns);
    const auto list = nlohmann::ordered_json::parse(json.str());
    EXPECT_EQ(list[1].dump(), R"({"mac":"02:54:53:01:00:14","http_port":8080,"name":"Caméra"})");
}

// The default columns on terminals of several widths, with device texts of every length: the
// table fits, the device's own texts are cut first (never an address), then the last columns go.
TEST(DeviceList, TheDefaultTableFitsTheTerminal)
{
    SearchReply reply =
        test::CameraReply({0x02, 0x54, 0x53, 0x01, 0x00, 0x0A}, "10.77.1.10", "4.1.46.5");
    // The datagram keeps 9 characters of the model, 58 of the name.
    reply.model = "IPCAMERA-4K";
    reply.deviceName = "Entrée nord, caméra du parking des visiteurs, côté barrière";
    reply.firmwareVersion = "4.1.46.5+HX200-build-20261201";
    DeviceTable table;
    const ReceivedReply batch[] = {test::ReplyDatagram(reply, kVia)};
    table.Merge(batch);

    const struct {
        std::size_t width;
        const char* header;
        const char* row;
    } cases[] = {
        {160, "index  model      name                        ",
         "…  4.1.46.5+HX200-build-20261201  10.77.1.10  02:54:53:01:00:0A  80         "
         "10.78.0.1  ours"},
        {100, "index  model     name      firmware   ip          mac",
         "Entrée …  4.1.46.5…  10.77.1.10  02:54:53:01:00:0A  80         10.78.0.1  ours"},
        {80, "index  model     name      firmware  ip          mac                http_port",
         "Entrée \u2026  4.1.46.\u2026  10.77.1.10  02:54:53:01:00:0A  80"},
        {40, "index  model     name      firmware",
         "1      IPCAMER\u2026  Entrée \u2026  4.1.46.\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        std::ostringstream out;
        cli::WriteDeviceList(out, table, cli::ListFormat::Table, cli::DefaultTableColumns(),
                             c.width);
        std::istringstream lines(out.str());
        std::string header;
        std::string row;
        std::getline(lines, header);
        std::getline(lines, row);
        for (const std::string& line : {header, row}) {
            const auto characters = std::count_if(line.begin(), line.end(), [](char byte) {
                return (static_cast<unsigned char>(byte) & 0xC0u) != 0x80u;
            });
            EXPECT_LE(static_cast<std::size_t>(characters), c.width) << line;
        }
        EXPECT_TRUE(header.starts_with(c.header)) << header;
        EXPECT_TRUE(row.ends_with(c.row)) << row;

    }
}

} // namespace
