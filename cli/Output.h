// What the command line prints: the devices a search found, as an aligned table, as CSV or as
// JSON, and the progress of upgrades (on standard error), as live bars on a terminal or as one
// line per whole percent for a script.
#pragma once

#include "devices/DeviceTable.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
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
// their formats do.
void WriteDeviceList(std::ostream& out, const DeviceTable& table, ListFormat format);

// The progress of several upgrades at once, fed from their threads.
class ProgressDisplay {
public:
    // `live`: one bar per device, redrawn in place (a terminal tall enough for all of them).
    // Otherwise one line "MAC PERCENT" each time a device's whole percentage changes.
    ProgressDisplay(std::ostream& out, std::vector<std::string> macs, bool live);

    void Show(std::size_t device, std::int32_t percent);
    // Leaves the cursor below the bars.
    void Finish();

private:
    void Draw();

    std::ostream& m_out;
    std::vector<std::string> m_macs;
    std::vector<std::int32_t> m_percents;
    bool m_live;
    bool m_drawn = false;
    std::mutex m_lock;
};

} // namespace cli
