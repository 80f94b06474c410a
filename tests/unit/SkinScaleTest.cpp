#include "controls/SkinScale.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using Order = std::array<int, kSkinScales.size()>;

TEST(SkinScale, TheNearestScaleComesFirstAndTheRestOutwards)
{
    struct {
        unsigned dpi;
        Order order;
    } const cases[] = {
        {96, {100, 125, 150, 200}},
        {120, {125, 150, 100, 200}}, // 150 and 100 both 24 DPI away: the larger first
        {144, {150, 125, 200, 100}}, // 200 and 100 both 48 DPI away: the larger first
        {192, {200, 150, 125, 100}},
        {108, {125, 100, 150, 200}}, // half way between 100 % and 125 %
        {107, {100, 125, 150, 200}},
        {168, {200, 150, 125, 100}}, // 175 %: half way between 150 % and 200 %
        {72, {100, 125, 150, 200}},  // below every scale: never a smaller picture than 100 %
        {288, {200, 150, 125, 100}}, // 300 %: the largest there is, shown at its own size
        {0, {100, 125, 150, 200}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SkinScalesByNearness(c.dpi), c.order) << c.dpi << " DPI";
}

TEST(SkinScale, TheScaleGoesBeforeTheExtension)
{
    struct {
        const wchar_t* path;
        int scale;
        const wchar_t* file;
    } const cases[] = {
        {L"C:\\Tessarin\\Skin\\close.png", 100, L"C:\\Tessarin\\Skin\\close.png"},
        {L"C:\\Tessarin\\Skin\\close.png", 150, L"C:\\Tessarin\\Skin\\close@150.png"},
        {L"C:\\Tessarin\\Skin\\Tip1.PNG", 125, L"C:\\Tessarin\\Skin\\Tip1@125.PNG"},
        {L"C:\\Tools.v2\\Skin\\search", 200, L"C:\\Tools.v2\\Skin\\search@200"},
        {L"Skin/modify.png", 200, L"Skin/modify@200.png"},
        {L"", 150, L"@150"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SkinScalePath(c.path, c.scale), c.file);
}

TEST(SkinScale, AFileNameSaysItsScale)
{
    struct {
        const wchar_t* name;
        int scale;
    } const cases[] = {
        {L"close.png", 100},
        {L"close@125.png", 125},
        {L"C:\\Skin\\Tip1@150.PNG", 150},
        {L"search@200.png", 200},
        {L"modify@175.png", 0}, // not a scale the build renders
        {L"modify@.png", 0},
        {L"modify@1500.png", 0},
        {L"C:\\a@150\\Browse.png", 100}, // an @ in the folder is not the file's
        {L"Upgrade", 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SkinFileScale(c.name), c.scale) << testing::PrintToString(std::wstring(c.name));
    for (int scale : kSkinScales)
        EXPECT_EQ(SkinFileScale(SkinScalePath(L"Skin\\close.png", scale)), scale);
}

} // namespace
