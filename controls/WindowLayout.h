// Where a resizable window's controls and artwork go at a given size and display scale. The
// window keeps its controls' places from its template in 96-DPI units; these functions turn them
// into pixels for the DPI in use and move or grow each control by what the window has grown.
// Portable: the arithmetic is tested without a window.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace layout {

// A rectangle as Win32 keeps one: right and bottom are one past the last pixel.
struct Box {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    friend bool operator==(const Box&, const Box&) = default;
};

struct Extent {
    int width = 0;
    int height = 0;
    friend bool operator==(const Extent&, const Extent&) = default;
};

// What a control does when the window grows: each of its edges keeps its distance either to the
// window's left or top edge, or to its right or bottom one.
enum class Anchor {
    TopLeft,     // stays where it is
    TopRight,    // moves with the right edge
    BottomLeft,  // moves with the bottom edge
    BottomRight, // moves with both
    Fill,        // its right and bottom edges follow the window's: it takes the new room
};

// `value` at `dpi` of what is `value96` at 96 DPI (or at `fromDpi`), rounded to the nearest pixel
// (halves away from zero), as MulDiv rounds.
int Scale(int value96, unsigned dpi, unsigned fromDpi = 96);
Box Scale(const Box& box96, unsigned dpi, unsigned fromDpi = 96);
Extent Scale(const Extent& extent96, unsigned dpi, unsigned fromDpi = 96);

// The control's place at `dpi` in a client area of `client` pixels, from its place `box96` in a
// client area of `base96` (the smallest the window may be), both at 96 DPI or at `fromDpi`. A
// window keeps its base at the DPI it was made at, so that a move to twice that scale doubles
// every place exactly. A client area smaller than the base counts as the base: nothing moves left
// of or above where it is at the smallest size.
Box PlaceControl(const Box& box96, Anchor anchor, Extent base96, unsigned dpi, Extent client,
                 unsigned fromDpi = 96);

// A picture drawn over a client area larger than the one it was made for, in three columns and
// three rows: the outer ones keep their size (the first at the left or top, the last moved to the
// right or bottom), the middle ones are stretched over the new room. `cutsX` and `cutsY` are the
// picture's own pixel columns and rows where its middle parts begin and end. The picture is first
// scaled to `base` (the client size it is made for) as a whole, as it is drawn at that size.
struct Slice {
    Box from; // in the picture's pixels
    Box to;   // in the client area
};
std::array<Slice, 9> StretchSlices(Extent picture, std::array<int, 2> cutsX,
                                   std::array<int, 2> cutsY, Extent base, Extent client);

// A window's size and place as the profile keeps them: its restored rectangle in the pixels of
// the DPI it was shown at, and whether it was maximised.
struct SavedPlace {
    Box box;
    unsigned dpi = 96;
    bool maximized = false;
    friend bool operator==(const SavedPlace&, const SavedPlace&) = default;
};

// "left,top,right,bottom,dpi,maximised" in decimal, maximised 0 or 1.
std::wstring PlaceText(const SavedPlace& place);
// The place a PlaceText wrote; nothing for any other text (a damaged or hand-edited entry, an
// empty box, a DPI no monitor has).
std::optional<SavedPlace> ParsePlace(std::wstring_view text);
// The saved rectangle for a window now at `dpi`: the same top-left corner, its size scaled from
// the DPI it was saved at and no smaller than `minimum`.
Box PlaceAtDpi(const SavedPlace& place, unsigned dpi, Extent minimum);

} // namespace layout
