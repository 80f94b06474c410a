#include "Output.h"

#include "Console.h"
#include "base/DelimitedText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>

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

std::vector<std::string> Chosen(const std::array<std::string, kKeyCount>& cells,
                                const ListColumns& columns)
{
    std::vector<std::string> chosen;
    for (const std::size_t column : columns)
        chosen.push_back(cells[column]);
    return chosen;
}

std::optional<std::size_t> KeyPosition(std::string_view key)
{
    const auto found = std::find(std::begin(kListKeys), std::end(kListKeys), key);
    if (found == std::end(kListKeys))
        return std::nullopt;
    return static_cast<std::size_t>(found - std::begin(kListKeys));
}

// The columns a terminal lines up by: characters, not bytes.
std::size_t DisplayWidth(std::string_view utf8)
{
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0u) != 0x80u;
    }));
}

// The text cut to `width` characters, its last one "…" where something was cut off.
std::string CutTo(const std::string& utf8, std::size_t width)
{
    if (DisplayWidth(utf8) <= width)
        return utf8;
    if (width == 0)
        return {};
    std::size_t kept = 0;
    std::size_t end = 0;
    for (; end < utf8.size(); ++end) {
        if ((static_cast<unsigned char>(utf8[end]) & 0xC0u) == 0x80u)
            continue;
        if (kept == width - 1)
            break;
        ++kept;
    }
    return utf8.substr(0, end) + "\u2026";
}

// The texts a device chooses itself, which may be as long as it likes; the others (addresses,
// ports, numbers) are never cut.
bool MayBeCut(std::size_t column)
{
    const std::string_view key = kListKeys[column];
    return key == "model" || key == "name" || key == "firmware";
}

// The column widths and how many columns fit in `width`: the widest text that may be cut loses a
// character at a time, down to its header or kShortestCut; then the last columns go.
std::size_t FitColumns(const ListColumns& columns, const std::vector<std::string>& header,
                       std::vector<std::size_t>& widths, std::size_t width)
{
    constexpr std::size_t kShortestCut = 8;
    constexpr std::size_t kGap = 2;
    const auto total = [&](std::size_t count) {
        std::size_t sum = 0;
        for (std::size_t i = 0; i < count; ++i)
            sum += widths[i] + (i > 0 ? kGap : 0);
        return sum;
    };
    std::size_t count = columns.size();
    while (total(count) > width) {
        std::optional<std::size_t> widest;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t shortest = std::max(kShortestCut, DisplayWidth(header[i]));
            if (MayBeCut(columns[i]) && widths[i] > shortest &&
                (!widest || widths[i] > widths[*widest]))
                widest = i;
        }
        if (!widest)
            break;
        --widths[*widest];
    }
    while (count > 1 && total(count) > width)
        --count;
    return count;
}

void WriteTable(std::ostream& out, const DeviceTable& table, const ListColumns& columns,
                std::optional<std::size_t> width)
{
    std::vector<std::vector<std::string>> rows(1);
    for (const std::size_t column : columns)
        rows[0].push_back(kListKeys[column]);
    for (const DeviceRecord& device : table.Records()) {
        std::vector<std::string> cells = Chosen(Cells(device), columns);
        for (std::string& cell : cells)
            cell = TerminalText(cell);
        rows.push_back(std::move(cells));
    }

    std::vector<std::size_t> widths(columns.size());
    for (const auto& row : rows)
        for (std::size_t i = 0; i < columns.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    const std::size_t count = width ? FitColumns(columns, rows[0], widths, *width) : columns.size();
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string cell = CutTo(row[i], widths[i]);
            line += cell;
            if (i + 1 < count)
                line.append(widths[i] - DisplayWidth(cell) + 2, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << kLineEnd;
    }
}

void WriteCsv(std::ostream& out, const DeviceTable& table, const ListColumns& columns)
{
    std::vector<std::string> header;
    for (const std::size_t column : columns)
        header.push_back(kListKeys[column]);
    out << base::CsvRecord(header);
    for (const DeviceRecord& device : table.Records())
        out << base::CsvRecord(Chosen(Cells(device), columns));
}

void WriteJson(std::ostream& out, const DeviceTable& table, const ListColumns& columns)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const DeviceRecord& device : table.Records()) {
        const std::array<std::string, kKeyCount> cells = Cells(device);
        const SearchReply& reply = device.reply;
        nlohmann::ordered_json all;
        for (std::size_t i = 0; i < kKeyCount; ++i)
            all[kListKeys[i]] = cells[i];
        all["index"] = std::stoi(device.Text(kColumnIndex));
        all["http_port"] = NumberOrNull(device.Text(kColumnHttpPort), reply.httpPort);
        all["rtsp_port"] = NumberOrNull(device.Text(kColumnRtspPort), reply.rtspPort);
        all["mobile_port"] = NumberOrNull(device.Text(kColumnMobilePort), reply.mobilePort);
        all["channels"] = NumberOrNull(device.Text(kColumnChannels), reply.channelCount);
        all["dhcp"] = device.Text(kColumnDhcp).empty()
                          ? nlohmann::ordered_json()
                          : nlohmann::ordered_json(device.Text(kColumnDhcp) == "Open");
        all["type"] = NumberOrNull(device.Text(kColumnType), reply.deviceType);
        const std::optional<std::int64_t> offset =
            device.onvif ? device.onvif->reading.clockOffsetSeconds : std::nullopt;
        all["clock_offset_s"] = offset ? nlohmann::ordered_json(*offset) : nlohmann::ordered_json();
        if (!device.onvif)
            all["login"] = nullptr;
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (const std::size_t column : columns)
            object[kListKeys[column]] = std::move(all[kListKeys[column]]);
        list.push_back(std::move(object));
    }
    out << list.dump(2) << kLineEnd;
}

} // namespace

ListColumns AllColumns()
{
    ListColumns columns(kKeyCount);
    for (std::size_t i = 0; i < kKeyCount; ++i)
        columns[i] = i;
    return columns;
}

ListColumns DefaultTableColumns()
{
    ListColumns columns;
    for (const char* key : kDefaultTableKeys)
        columns.push_back(*KeyPosition(key));
    return columns;
}

std::optional<ListColumns> ParseColumns(std::string_view list)
{
    ListColumns columns;
    for (;;) {
        const std::size_t comma = list.find(',');
        const std::optional<std::size_t> column = KeyPosition(list.substr(0, comma));
        if (!column || std::find(columns.begin(), columns.end(), *column) != columns.end())
            return std::nullopt;
        columns.push_back(*column);
        if (comma == std::string_view::npos)
            return columns;
        list.remove_prefix(comma + 1);
    }
}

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

void WriteDeviceList(std::ostream& out, const DeviceTable& table, ListFormat format,
                     const ListColumns& columns, std::optional<std::size_t> width)
{
    switch (format) {
    case ListFormat::Table:
        WriteTable(out, table, columns, width);
        break;
    case ListFormat::Csv:
        WriteCsv(out, table, columns);
        break;
    case ListFormat::Json:
        WriteJson(out, table, columns);
        break;
    }
    out.flush();
}

std::string ElapsedText(std::chrono::milliseconds elapsed)
{
    const long long seconds = std::max<long long>(elapsed.count(), 0) / 1000;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

ProgressDisplay::ProgressDisplay(std::ostream& out, std::vector<std::string> macs,
                                 std::optional<std::size_t> liveWidth,
                                 std::function<Clock::time_point()> now)
    : m_out(out), m_macs(std::move(macs)), m_bars(m_macs.size()), m_liveWidth(liveWidth),
      m_now(std::move(now))
{}

void ProgressDisplay::Show(std::size_t device, std::int32_t percent)
{
    std::lock_guard lock(m_lock);
    if (device >= m_bars.size() || m_bars[device].percent == percent)
        return;
    m_bars[device].percent = percent;
    if (m_liveWidth) {
        Draw();
        return;
    }
    m_out << m_macs[device] << ' ' << percent << kLineEnd << std::flush;
}

void ProgressDisplay::Stage(std::size_t device, std::string text)
{
    Change(device, [&](Bar& bar, Clock::time_point now) {
        bar.stage = std::move(text);
        bar.stageStarted = now;
        if (!bar.started)
            bar.started = now;
    });
}

void ProgressDisplay::Restate(std::size_t device, std::string text)
{
    Change(device, [&](Bar& bar, Clock::time_point) { bar.stage = std::move(text); });
}

void ProgressDisplay::End(std::size_t device, std::string text)
{
    Change(device, [&](Bar& bar, Clock::time_point now) {
        bar.stage = std::move(text);
        // A device that never started (the batch was stopped first) took no time.
        bar.ended = now - bar.started.value_or(now);
    });
}

void ProgressDisplay::Change(std::size_t device,
                             const std::function<void(Bar&, Clock::time_point)>& change)
{
    std::lock_guard lock(m_lock);
    if (device >= m_bars.size())
        return;
    change(m_bars[device], m_now());
    if (m_liveWidth)
        Draw();
}

void ProgressDisplay::Tick()
{
    std::lock_guard lock(m_lock);
    if (m_liveWidth && m_drawn)
        Draw();
}

void ProgressDisplay::Finish()
{
    std::lock_guard lock(m_lock);
    m_out.flush();
}

void ProgressDisplay::Draw()
{
    constexpr int kBarWidth = 20;
    // Back to the first bar's line, then every bar again.
    if (m_drawn)
        m_out << "\x1b[" << m_macs.size() << 'F';
    m_drawn = true;
    const Clock::time_point now = m_now();
    for (std::size_t i = 0; i < m_macs.size(); ++i) {
        const Bar& bar = m_bars[i];
        const std::int32_t percent = std::clamp(bar.percent, 0, 100);
        const int filled = percent * kBarWidth / 100;
        std::string line = m_macs[i] + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                           std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
        if (bar.percent < 0) {
            line += "   -";
        } else {
            char figure[16];
            std::snprintf(figure, sizeof figure, "%3d%%", static_cast<int>(bar.percent));
            line += figure;
        }
        if (bar.stageStarted || bar.ended) {
            const Clock::duration spent = bar.ended.value_or(now - *bar.stageStarted);
            line +=
                "  " + ElapsedText(std::chrono::duration_cast<std::chrono::milliseconds>(spent));
        }
        if (!bar.stage.empty())
            line += "  " + TerminalText(bar.stage);
        // A line longer than the terminal would wrap, and the next drawing would start too low.
        m_out << CutTo(line, std::max<std::size_t>(*m_liveWidth, 2) - 1) << "\x1b[K" << kLineEnd;
    }
    m_out << std::flush;
}

} // namespace cli
