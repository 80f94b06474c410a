// Lists as text other programs read: CSV (RFC 4180), as the command line prints it and the window
// exports it, and the tab-separated lines that the window puts on the clipboard for a
// spreadsheet to paste. Fields are UTF-8 and pass through as bytes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The byte order mark that makes spreadsheet programs read a CSV file as UTF-8.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// One CSV record ended by CRLF, on every system. A field holding a comma, a quote or a line
// break goes in quotes, its quotes doubled.
std::string CsvRecord(std::span<const std::string> fields);

// Cells for a spreadsheet to open. A cell that begins with '=', '+', '-', '@', a tab or a
// carriage return could be taken for a formula, one that runs a command or sends the sheet away,
// so it gets a leading apostrophe and reads as text (OWASP's rule against CSV injection). What
// scripts read stays raw: the command line's CSV does not go through this.
std::vector<std::string> SpreadsheetCells(std::vector<std::string> cells);

// One tab-separated line ended by CRLF. Tabs and line breaks inside a field would split it, so
// each becomes a space.
std::string TabSeparatedLine(std::span<const std::string> fields);

} // namespace base
