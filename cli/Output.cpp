#include "Output.h"

#include "Console.h"
#include "base/DelimitedText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <iomanip>

namespace cli {

namespace {

constexpr std::size_t kKeyCount = std::size(kListKeys);

// The device's cells in the order of kListKeys, as UTF-8.
std::array<std::string, kKeyCount> Cells(const DeviceRecord& device)
{
    std::array<std::string, kKeyCount> cells;
    std::size_t key = 0;
    const auto put = [&](int column) {
        const std::string& text = device.Text(static_cast<DeviceColumn>(column));
        cells[key++] =
            device.Utf8Text(static_cast<DeviceColumn>(column)) ? text : Utf8FromDevice(text);
    };
    for (int column = 0; column < kDeviceColumnCount; ++column)
        put(column);
    cells[key++] = DottedText(device.via);
    for (int column = kDeviceColumnCount; column < kListColumnCount; ++column)
        put(column);
    return cells;
}

// A number the row shows, or null where the device did not tell it.
nlohmann::ordered_json NumberOrNull(const std::string& text, std::int64_t value)
{
    return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(value);
}

// The columns a terminal lines up by: characters, not bytes.
std::size_t DisplayWidth(const std::string& utf8)
{
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0u) != 0x80u;
    }));
}

void WriteTable(std::ostream& out, const DeviceTable& table)
{
    std::vector<std::array<std::string, kKeyCount>> rows;
    std::array<std::string, kKeyCount> header;
    std::copy(std::begin(kListKeys), std::end(kListKeys), header.begin());
    rows.push_back(header);
    for (const DeviceRecord& device : table.Records()) {
        std::array<std::string, kKeyCount> cells = Cells(device);
        for (std::string& cell : cells)
            cell = TerminalText(cell);
        rows.push_back(std::move(cells));
    }

    std::array<std::size_t, kKeyCount> widths{};
    for (const auto& row : rows)
        for (std::size_t i = 0; i < kKeyCount; ++i)
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < kKeyCount; ++i) {
            line += row[i];
            if (i + 1 < kKeyCount)
                line.append(widths[i] - DisplayWidth(row[i]) + 2, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << kLineEnd;
    }
}

void WriteCsv(std::ostream& out, const DeviceTable& table)
{
    out << base::CsvRecord(std::vector<std::string>(std::begin(kListKeys), std::end(kListKeys)));
    for (const DeviceRecord& device : table.Records())
        out << base::CsvRecord(Cells(device));
}

void WriteJson(std::ostream& out, const DeviceTable& table)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const DeviceRecord& device : table.Records()) {
        const std::array<std::string, kKeyCount> cells = Cells(device);
        const SearchReply& reply = device.reply;
        nlohmann::ordered_json object;
        for (std::size_t i = 0; i < kKeyCount; ++i)
            object[kListKeys[i]] = cells[i];
        object["index"] = std::stoi(device.Text(kColumnIndex));
        object["http_port"] = NumberOrNull(device.Text(kColumnHttpPort), reply.httpPort);
        object["rtsp_port"] = NumberOrNull(device.Text(kColumnRtspPort), reply.rtspPort);
        object["mobile_port"] = NumberOrNull(device.Text(kColumnMobilePort), reply.mobilePort);
        object["channels"] = NumberOrNull(device.Text(kColumnChannels), reply.channelCount);
        object["dhcp"] = device.Text(kColumnDhcp).empty()
                             ? nlohmann::ordered_json()
                             : nlohmann::ordered_json(device.Text(kColumnDhcp) == "Open");
        object["type"] = NumberOrNull(device.Text(kColumnType), reply.deviceType);
        const std::optional<std::int64_t> offset =
            device.onvif ? device.onvif->reading.clockOffsetSeconds : std::nullopt;
        object["clock_offset_s"] =
            offset ? nlohmann::ordered_json(*offset) : nlohmann::ordered_json();
        if (!device.onvif)
            object["login"] = nullptr;
        list.push_back(std::move(object));
    }
    out << list.dump(2) << kLineEnd;
}

} // namespace

std::string TerminalText(std::string_view utf8)
{
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0u;
        unsigned code = byte;
        if (byte < 0x20u || byte == 0x7Fu) {
            shown += "\\x";
        } else if (byte == 0xC2u && next >= 0x80u && next <= 0x9Fu) {
            // U+0080 to U+009F, the C1 controls (a terminal takes U+009B as an escape).
            shown += "\\u00";
            code = next;
            ++i;
        } else {
            shown += utf8[i];
            continue;
        }
        shown += kHex[code >> 4];
        shown += kHex[code & 0x0Fu];
    }
    return shown;
}

void WriteDeviceList(std::ostream& out, const DeviceTable& table, ListFormat format)
{
    switch (format) {
    case ListFormat::Table:
        WriteTable(out, table);
        break;
    case ListFormat::Csv:
        WriteCsv(out, table);
        break;
    case ListFormat::Json:
        WriteJson(out, table);
        break;
    }
    out.flush();
}

ProgressDisplay::ProgressDisplay(std::ostream& out, std::vector<std::string> macs, bool live)
    : m_out(out), m_macs(std::move(macs)), m_percents(m_macs.size(), -1), m_live(live)
{}

void ProgressDisplay::Show(std::size_t device, std::int32_t percent)
{
    std::lock_guard lock(m_lock);
    if (device >= m_percents.size() || m_percents[device] == percent)
        return;
    m_percents[device] = percent;
    if (m_live) {
        Draw();
        return;
    }
    m_out << m_macs[device] << ' ' << percent << kLineEnd << std::flush;
}

void ProgressDisplay::Finish()
{
    std::lock_guard lock(m_lock);
    m_out.flush();
}

void ProgressDisplay::Draw()
{
    constexpr int kBarWidth = 40;
    // Back to the first bar's line, then every bar again.
    if (m_drawn)
        m_out << "\x1b[" << m_macs.size() << 'F';
    m_drawn = true;
    for (std::size_t i = 0; i < m_macs.size(); ++i) {
        const std::int32_t percent = std::clamp(m_percents[i], 0, 100);
        const int filled = percent * kBarWidth / 100;
        m_out << m_macs[i] << " [" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kBarWidth - filled), '.') << "] ";
        if (m_percents[i] < 0)
            m_out << "   -";
        else
            m_out << std::setw(3) << m_percents[i] << '%';
        m_out << "\x1b[K" << kLineEnd;
    }
    m_out << std::flush;
}

} // namespace cli
