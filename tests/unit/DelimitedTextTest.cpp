// CSV and tab-separated lines as a spreadsheet or a script reads them back.
#include "base/DelimitedText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CsvRecord, QuotesOnlyTheFieldsThatNeedItAndEndsWithCrlf)
{
    const struct {
        std::vector<std::string> fields;
        std::string record;
    } cases[] = {
        {{"1", "IPCAMERA", "Hall"}, "1,IPCAMERA,Hall\r\n"},
        {{"a,b"}, "\"a,b\"\r\n"},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\"\r\n"},
        {{"two\nlines", "cr\rhere"}, "\"two\nlines\",\"cr\rhere\"\r\n"},
        {{"", "", ""}, ",,\r\n"},
        {{"Caméra 北门"}, "Caméra 北门\r\n"}, // UTF-8 passes through as bytes
        {{"'single' and\ttab"}, "'single' and\ttab\r\n"},
        {{}, "\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base::CsvRecord(c.fields), c.record);
}

TEST(TabSeparatedLine, KeepsEachFieldInItsOwnCell)
{
    const std::vector<std::string> fields = {"Hall, \"north\"", "a\tb", "two\r\nlines", "Caméra",
                                             ""};
    EXPECT_EQ(base::TabSeparatedLine(fields), "Hall, \"north\"\ta b\ttwo  lines\tCaméra\t\r\n");
}

TEST(SpreadsheetCells, GivesFormulaStartsALeadingApostropheAndLeavesTheRest)
{
    const struct {
        std::string cell;
        std::string safe;
    } cases[] = {
        {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
        {"+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "'\r=1"},
        // Only the first character counts; an empty cell stays empty.
        {"Hall =north", "Hall =north"},
        {"10.77.1.10", "10.77.1.10"},
        {"'quoted", "'quoted"},
        {"", ""},
        {"\n=1", "\n=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base::SpreadsheetCells({c.cell}), std::vector<std::string>{c.safe}) << c.cell;
    // The tab and the carriage return stay inside the cell until the line is made.
    EXPECT_EQ(base::TabSeparatedLine(base::SpreadsheetCells({"\t=1", "ok"})), "' =1\tok\r\n");
    EXPECT_EQ(base::CsvRecord(base::SpreadsheetCells({"=1,2"})), "\"'=1,2\"\r\n");
}

} // namespace
