// Lists as text other programs read: CSV (RFC 4180), as the command line prints it and the window
// exports it, and the tab-separated lines that the window puts on the clipboard for a
// spreadsheet to paste. Fields are UTF-8 and pass through as bytes.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace base {

// The byte order mark that makes spreadsheet programs read a CSV file as UTF-8.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// One CSV record ended by CRLF, on every system. A field holding a comma, a quote or a line
// break goes in quotes, its quotes doubled.
std::string CsvRecord(std::span<const std::string> fields);

// One tab-separated line ended by CRLF. Tabs and line breaks inside a field would split it, so
// each becomes a space.
std::string TabSeparatedLine(std::span<const std::string> fields);

} // namespace base
