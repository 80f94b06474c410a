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

} // namespace
