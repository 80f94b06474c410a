#include "DelimitedText.h"

#include <algorithm>

namespace base {

namespace {

std::string CsvField(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace

std::string CsvRecord(std::span<const std::string> fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        line += CsvField(fields[i]);
    }
    return line + "\r\n";
}

std::vector<std::string> SpreadsheetCells(std::vector<std::string> cells)
{
    for (std::string& cell : cells)
        if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string::npos)
            cell.insert(cell.begin(), '\'');
    return cells;
}

std::string TabSeparatedLine(std::span<const std::string> fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += '\t';
        std::string field = fields[i];
        std::replace_if(
            field.begin(), field.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; },
            ' ');
        line += field;
    }
    return line + "\r\n";
}

} // namespace base
