// What the command line prints: the devices a search found, as an aligned table, as CSV or as
// JSON, and the progress of upgrades (on standard error), as live bars that say each device's
// stage on a terminal or as one line per whole percent for a script.
#pragma once

#include "devices/DeviceTable.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

enum class ListFormat { Table, Csv, Json };

// The columns of every format, in this order; JSON uses them as keys.
inline constexpr const char* kListKeys[] = {
    "index",          "model", "name", "firmware",  "ip",        "mask",
    "gateway",        "dns",   "mac",  "http_port", "rtsp_port", "mobile_port",
    "channels",       "dhcp",  "type", "via",       "protocols", "manufacturer",
    "clock_offset_s", "login"};

// Which of kListKeys a list shows (their positions), in the order shown.
using ListColumns = std::vector<std::size_t>;

// Every column, as a script gets them.
ListColumns AllColumns();
// What a table on a terminal shows unless told otherwise: the columns an installer reads first.
// A new field that matters as much joins kDefaultTableKeys.
inline constexpr const char* kDefaultTableKeys[] = {
    "index", "model", "name", "firmware", "ip", "mac", "http_port", "via", "protocols"};
ListColumns DefaultTableColumns();
// "mac,ip,name": keys of kListKeys, comma-separated, each once; nothing when one is not a key
// or the list is empty.
std::optional<ListColumns> ParseColumns(std::string_view list);

// UTF-8 text from the LAN made harmless for a terminal: control characters (C0, DEL and C1),
// which could move the cursor, retitle the window or hide what follows, are shown as \xHH or
// \u00HH; everything else is kept.
std::string TerminalText(std::string_view utf8);

// The devices in the table's order. The texts are the window's cells (our reply's 8-bit texts
// turned into UTF-8) and `via` the local address that received the reply, then the columns that
// say how the device was found. CSV is RFC 4180 with CRLF line ends; JSON one array of objects
// whose ports, channels, type, index and clock offset are numbers and whose dhcp is true where
// the window shows "Open"; what a device known only through ONVIF did not tell (its ports, say)
// is null there, and so are the ONVIF login and clock offset of a device that did not answer
// ONVIF. The table shows control characters escaped (TerminalText); CSV and JSON carry them as
// their formats do. Each format shows `columns`. `width` (a table on a terminal): the table fits
// that many columns, its widest device texts (model, name, firmware) cut short with "…" first,
// then its last columns left out.
void WriteDeviceList(std::ostream& out, const DeviceTable& table, ListFormat format,
                     const ListColumns& columns = AllColumns(),
                     std::optional<std::size_t> width = std::nullopt);

// "0:07", "12:34", "1:02:03": a time spent, in whole seconds.
std::string ElapsedText(std::chrono::milliseconds elapsed);

// The progress of several upgrades at once, fed from their threads.
class ProgressDisplay {
public:
    using Clock = std::chrono::steady_clock;

    // `liveWidth`: one bar per device, redrawn in place (a terminal tall enough for all of them),
    // each line "MAC [bar] PERCENT  TIME  STAGE" cut to that many columns. Otherwise one line
    // "MAC PERCENT" each time a device's whole percentage changes, and no stages.
    ProgressDisplay(std::ostream& out, std::vector<std::string> macs,
                    std::optional<std::size_t> liveWidth,
                    std::function<Clock::time_point()> now = Clock::now);

    void Show(std::size_t device, std::int32_t percent);
    // The device enters a stage, in the engine's words: its time counts from now.
    void Stage(std::size_t device, std::string text);
    // The same stage in new words (the time left changed): its time runs on.
    void Restate(std::size_t device, std::string text);
    // How the device ended: the time shown stops at the device's whole time.
    void End(std::size_t device, std::string text);
    // Draws the bars again, so that the times move on.
    void Tick();
    // Leaves the cursor below the bars.
    void Finish();

private:
    struct Bar {
        std::int32_t percent = -1;
        std::string stage;
        std::optional<Clock::time_point> started;
        std::optional<Clock::time_point> stageStarted;
        std::optional<Clock::duration> ended;
    };

    // The device's bar changed under the lock, then drawn again.
    void Change(std::size_t device, const std::function<void(Bar&, Clock::time_point)>& change);
    void Draw();

    std::ostream& m_out;
    std::vector<std::string> m_macs;
    std::vector<Bar> m_bars;
    std::optional<std::size_t> m_liveWidth;
    std::function<Clock::time_point()> m_now;
    bool m_drawn = false;
    std::mutex m_lock;
};

} // namespace cli
