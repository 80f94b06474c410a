#include "WindowLayout.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace layout {
namespace {

int MulDivRounded(int value, int numerator, int denominator)
{
    if (denominator == 0)
        return value;
    const std::int64_t product = static_cast<std::int64_t>(value) * numerator;
    const std::int64_t half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

constexpr int kBaseDpi = 96;
// Beyond what any monitor has: a larger value is a damaged entry, not a display.
constexpr int kLargestDpi = 96 * 8;
constexpr int kLargestCoordinate = 1 << 20;

// A whole decimal number with an optional minus sign and nothing else.
std::optional<int> WholeNumber(std::wstring_view text)
{
    const bool negative = !text.empty() && text.front() == L'-';
    if (negative)
        text.remove_prefix(1);
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        value = value * 10 + (c - L'0');
    }
    return negative ? -value : value;
}

// Where a column (or row) of a picture `from` pixels wide lands when it is drawn `to` wide.
int Stretch(int position, int from, int to)
{
    return MulDivRounded(position, to, from);
}

} // namespace

int Scale(int value96, unsigned dpi, unsigned fromDpi)
{
    return MulDivRounded(value96, static_cast<int>(dpi), static_cast<int>(fromDpi));
}

Box Scale(const Box& box96, unsigned dpi, unsigned fromDpi)
{
    // Each edge on its own, so that controls side by side at 96 DPI stay side by side.
    return {Scale(box96.left, dpi, fromDpi), Scale(box96.top, dpi, fromDpi),
            Scale(box96.right, dpi, fromDpi), Scale(box96.bottom, dpi, fromDpi)};
}

Extent Scale(const Extent& extent96, unsigned dpi, unsigned fromDpi)
{
    return {Scale(extent96.width, dpi, fromDpi), Scale(extent96.height, dpi, fromDpi)};
}

Box PlaceControl(const Box& box96, Anchor anchor, Extent base96, unsigned dpi, Extent client,
                 unsigned fromDpi)
{
    Box box = Scale(box96, dpi, fromDpi);
    const Extent base = Scale(base96, dpi, fromDpi);
    const int grownX = std::max(0, client.width - base.width);
    const int grownY = std::max(0, client.height - base.height);
    const bool followsRight = anchor == Anchor::TopRight || anchor == Anchor::BottomRight;
    const bool followsBottom = anchor == Anchor::BottomLeft || anchor == Anchor::BottomRight;
    if (followsRight)
        box.left += grownX;
    if (followsBottom)
        box.top += grownY;
    if (followsRight || anchor == Anchor::Fill)
        box.right += grownX;
    if (followsBottom || anchor == Anchor::Fill)
        box.bottom += grownY;
    return box;
}

std::array<Slice, 9> StretchSlices(Extent picture, std::array<int, 2> cutsX,
                                   std::array<int, 2> cutsY, Extent base, Extent client)
{
    const int grownX = std::max(0, client.width - base.width);
    const int grownY = std::max(0, client.height - base.height);
    // The picture's edges and cuts, and where they land in the client area.
    const std::array<int, 4> fromX{0, cutsX[0], cutsX[1], picture.width};
    const std::array<int, 4> fromY{0, cutsY[0], cutsY[1], picture.height};
    std::array<int, 4> toX{};
    std::array<int, 4> toY{};
    for (std::size_t i = 0; i < 4; ++i) {
        toX[i] = Stretch(fromX[i], picture.width, base.width) + (i >= 2 ? grownX : 0);
        toY[i] = Stretch(fromY[i], picture.height, base.height) + (i >= 2 ? grownY : 0);
    }
    std::array<Slice, 9> slices{};
    for (std::size_t row = 0; row < 3; ++row)
        for (std::size_t column = 0; column < 3; ++column)
            slices[row * 3 + column] = {
                {fromX[column], fromY[row], fromX[column + 1], fromY[row + 1]},
                {toX[column], toY[row], toX[column + 1], toY[row + 1]}};
    return slices;
}

std::wstring PlaceText(const SavedPlace& place)
{
    const Box& box = place.box;
    return std::to_wstring(box.left) + L',' + std::to_wstring(box.top) + L',' +
           std::to_wstring(box.right) + L',' + std::to_wstring(box.bottom) + L',' +
           std::to_wstring(place.dpi) + L',' + (place.maximized ? L'1' : L'0');
}

std::optional<SavedPlace> ParsePlace(std::wstring_view text)
{
    std::vector<int> fields;
    for (;;) {
        const std::size_t comma = text.find(L',');
        const std::optional<int> field = WholeNumber(text.substr(0, comma));
        if (!field)
            return std::nullopt;
        fields.push_back(*field);
        if (comma == std::wstring_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    if (fields.size() != 6)
        return std::nullopt;
    const Box box{fields[0], fields[1], fields[2], fields[3]};
    const int dpi = fields[4];
    const int maximized = fields[5];
    const bool inRange = std::all_of(fields.begin(), fields.begin() + 4, [](int value) {
        return value > -kLargestCoordinate && value < kLargestCoordinate;
    });
    if (!inRange || box.Width() <= 0 || box.Height() <= 0 || dpi < kBaseDpi / 2 ||
        dpi > kLargestDpi || (maximized != 0 && maximized != 1))
        return std::nullopt;
    return SavedPlace{box, static_cast<unsigned>(dpi), maximized == 1};
}

Box PlaceAtDpi(const SavedPlace& place, unsigned dpi, Extent minimum)
{
    const int width =
        MulDivRounded(place.box.Width(), static_cast<int>(dpi), static_cast<int>(place.dpi));
    const int height =
        MulDivRounded(place.box.Height(), static_cast<int>(dpi), static_cast<int>(place.dpi));
    return {place.box.left, place.box.top, place.box.left + std::max(width, minimum.width),
            place.box.top + std::max(height, minimum.height)};
}

} // namespace layout
