#include "controls/WindowLayout.h"

#include <gtest/gtest.h>

namespace {

using layout::Anchor;
using layout::Box;
using layout::Extent;

constexpr Extent kBase96{600, 400};

TEST(WindowLayout, ScalesEachEdgeRoundingAsMulDiv)
{
    const struct {
        int value96;
        unsigned dpi;
        int pixels;
    } cases[] = {{78, 96, 78}, {78, 120, 98}, {78, 144, 117}, {78, 192, 156},
                 {5, 144, 8},  {3, 120, 4},   {-5, 144, -8},  {0, 192, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(layout::Scale(c.value96, c.dpi), c.pixels) << c.value96 << " at " << c.dpi;
    // Controls side by side at 96 DPI stay side by side: edges scale, not widths.
    const Box left = layout::Scale(Box{10, 10, 33, 20}, 144);
    const Box right = layout::Scale(Box{33, 10, 57, 20}, 144);
    EXPECT_EQ(left.right, right.left);
}

TEST(WindowLayout, EachAnchorMovesOrGrowsByWhatTheWindowGrew)
{
    const Box box96{100, 50, 200, 80};
    const Extent grown{600 + 70, 400 + 30};
    const struct {
        Anchor anchor;
        Box placed;
    } cases[] = {
        {Anchor::TopLeft, {100, 50, 200, 80}},     {Anchor::TopRight, {170, 50, 270, 80}},
        {Anchor::BottomLeft, {100, 80, 200, 110}}, {Anchor::BottomRight, {170, 80, 270, 110}},
        {Anchor::Fill, {100, 50, 270, 110}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(layout::PlaceControl(box96, c.anchor, kBase96, 96, grown), c.placed)
            << static_cast<int>(c.anchor);
}

TEST(WindowLayout, AtTheSmallestSizeEveryControlKeepsItsScaledPlace)
{
    const Box box96{100, 50, 200, 80};
    for (const unsigned dpi : {96u, 120u, 144u, 192u})
        for (const Anchor anchor : {Anchor::TopLeft, Anchor::TopRight, Anchor::BottomLeft,
                                    Anchor::BottomRight, Anchor::Fill}) {
            const Extent base = layout::Scale(kBase96, dpi);
            EXPECT_EQ(layout::PlaceControl(box96, anchor, kBase96, dpi, base),
                      layout::Scale(box96, dpi))
                << dpi;
            // Smaller than the smallest (a window being made, say): nothing moves up or left.
            EXPECT_EQ(layout::PlaceControl(box96, anchor, kBase96, dpi, {10, 10}),
                      layout::Scale(box96, dpi))
                << dpi;
        }
}

TEST(WindowLayout, ABaseMadeAtOneScaleDoublesExactlyAtTwiceIt)
{
    // A window made at 120 DPI keeps its base in those pixels: moved to a monitor of 240 DPI,
    // every edge doubles, where a trip through 96-DPI units would round some of them off.
    const Box box{7, 83, 551, 407};
    const Extent base{1247, 723};
    EXPECT_EQ(layout::Scale(base, 240, 120), (Extent{2494, 1446}));
    EXPECT_EQ(layout::PlaceControl(box, Anchor::Fill, base, 240, {2494, 1446}, 120),
              (Box{14, 166, 1102, 814}));
    EXPECT_EQ(layout::PlaceControl(box, Anchor::TopRight, base, 240, {2594, 1446}, 120),
              (Box{114, 166, 1202, 814}));
}

TEST(WindowLayout, GrowthIsCountedFromTheBaseAtTheSameDpi)
{
    // At 144 DPI the base client is 900 x 600; 60 more pixels across move a right-hand control
    // by 60 pixels, not by 60 scaled again.
    EXPECT_EQ(layout::PlaceControl({500, 10, 580, 30}, Anchor::TopRight, kBase96, 144, {960, 600}),
              (Box{810, 15, 930, 45}));
}

TEST(WindowLayout, StretchSlicesCoverTheClientAndKeepTheOuterPartsWhole)
{
    const Extent picture{1000, 500};
    const Extent base{1000, 500};
    const Extent client{1400, 650};
    const auto slices = layout::StretchSlices(picture, {300, 500}, {200, 400}, base, client);
    // Columns and rows meet edge to edge and end at the client's edges.
    EXPECT_EQ(slices[0].to, (Box{0, 0, 300, 200}));
    EXPECT_EQ(slices[1].to, (Box{300, 0, 900, 200}));
    EXPECT_EQ(slices[2].to, (Box{900, 0, 1400, 200}));
    EXPECT_EQ(slices[4].to, (Box{300, 200, 900, 550}));
    EXPECT_EQ(slices[8].to, (Box{900, 550, 1400, 650}));
    EXPECT_EQ(slices[8].from, (Box{500, 400, 1000, 500}));
    for (const std::size_t corner : {0u, 2u, 6u, 8u}) {
        EXPECT_EQ(slices[corner].to.Width(), slices[corner].from.Width()) << corner;
        EXPECT_EQ(slices[corner].to.Height(), slices[corner].from.Height()) << corner;
    }
}

TEST(WindowLayout, StretchSlicesFollowThePicturesScaleToTheBase)
{
    // A picture of 500 x 250 drawn for a base of 1000 x 500: its cuts land at twice their place.
    const auto slices =
        layout::StretchSlices({500, 250}, {150, 250}, {100, 200}, {1000, 500}, {1000, 500});
    EXPECT_EQ(slices[4].to, (Box{300, 200, 500, 400}));
    EXPECT_EQ(slices[4].from, (Box{150, 100, 250, 200}));
    EXPECT_EQ(slices[8].to, (Box{500, 400, 1000, 500}));
}

TEST(WindowPlace, TextRoundTripsAndDamagedEntriesReadAsNone)
{
    const layout::SavedPlace places[] = {{{10, 20, 910, 525}, 96, false},
                                         {{-1920, -8, -500, 900}, 144, true}};
    for (const auto& place : places) {
        EXPECT_EQ(layout::ParsePlace(layout::PlaceText(place)), place);
    }
    EXPECT_EQ(layout::PlaceText(places[0]), L"10,20,910,525,96,0");

    for (const wchar_t* damaged :
         {L"", L"10,20,910,525,96", L"10,20,910,525,96,0,1", L"10,20,910,525,96,2",
          L"10,20,10,525,96,0", L"10,525,910,20,96,0", L"10,20,910,525,0,0",
          L"10,20,910,525,9600,0", L"10, 20,910,525,96,0", L"10,20,910,525,96,0,",
          L"a,20,910,525,96,0", L"10,20,99999999999,525,96,0", L"--10,20,910,525,96,0",
          L"10,20,910,525,-96,0", L"\u0661,20,910,525,96,0", L"10,20,2000000,525,96,0"})
        EXPECT_FALSE(layout::ParsePlace(damaged).has_value())
            << testing::PrintToString(std::wstring(damaged));
}

TEST(WindowPlace, ASavedSizeFollowsTheDpiAndNeverGoesBelowTheSmallest)
{
    const layout::SavedPlace saved{{100, 50, 1100, 650}, 96, false};
    EXPECT_EQ(layout::PlaceAtDpi(saved, 96, {900, 500}), (Box{100, 50, 1100, 650}));
    EXPECT_EQ(layout::PlaceAtDpi(saved, 144, {900, 500}), (Box{100, 50, 1600, 950}));
    EXPECT_EQ(layout::PlaceAtDpi(saved, 96, {1200, 700}), (Box{100, 50, 1300, 750}));
}

} // namespace
