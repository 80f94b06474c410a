#include "controls/RowFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RowFilter, AnyTextContainingTheFilterWithoutRegardToCaseLetsTheRowThrough)
{
    const std::vector<std::wstring> row{L"IPCAMERA", L"Gate camera", L"10.77.1.12",
                                        L"00:1A:2B:3C:4D:01",
                                        L"Caf\u00e9 \u0414\u0432\u0435\u0440\u044c"};
    const struct {
        const wchar_t* filter;
        bool passes;
    } cases[] = {
        {L"", true},
        {L"gate", true},
        {L"GATE CAM", true},
        {L"ipcam", true},
        {L"77.1.1", true},
        {L"4d:01", true},
        {L"CAF\u00c9", true},                // Latin-1 letters fold too
        {L"\u0434\u0432\u0415\u0420", true}, // and Cyrillic
        {L"camera 10", false},               // not across two cells
        {L"gates", false},
        {L"10.77.1.13", false},
        {L"cafe", false}, // an accent is not dropped
    };
    for (const auto& c : cases)
        EXPECT_EQ(RowMatchesFilter(row, c.filter), c.passes)
            << testing::PrintToString(std::wstring(c.filter));
}

TEST(RowFilter, AnEmptyRowPassesOnlyTheEmptyFilter)
{
    EXPECT_TRUE(RowMatchesFilter({}, L""));
    EXPECT_FALSE(RowMatchesFilter({}, L"a"));
    const std::vector<std::wstring> blanks{L"", L""};
    EXPECT_FALSE(RowMatchesFilter(blanks, L" "));
    // The multiplication sign sits among the Latin-1 capitals but has no small letter.
    const std::vector<std::wstring> sizes{L"4\u00d73"};
    EXPECT_FALSE(RowMatchesFilter(sizes, L"4\u00f73"));
}

} // namespace
