#include "SkinScale.h"

#include <algorithm>
#include <cstdlib>

std::array<int, kSkinScales.size()> SkinScalesByNearness(unsigned dpi)
{
    std::array<int, kSkinScales.size()> order = kSkinScales;
    // Distances in hundredths of a DPI unit, so that no rounding decides a tie.
    const auto distance = [dpi](int scale) {
        return std::abs(static_cast<long long>(scale) * 96 - static_cast<long long>(dpi) * 100);
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const long long da = distance(a);
        const long long db = distance(b);
        return da != db ? da < db : a > b;
    });
    return order;
}

int SkinFileScale(const std::wstring& name)
{
    const size_t slash = name.find_last_of(L"\\/");
    const std::wstring file = slash == std::wstring::npos ? name : name.substr(slash + 1);
    const size_t dot = file.rfind(L'.');
    const std::wstring stem = dot == std::wstring::npos ? file : file.substr(0, dot);
    const size_t at = stem.rfind(L'@');
    if (at == std::wstring::npos)
        return 100;
    for (int scale : kSkinScales) {
        if (scale != 100 && stem.compare(at + 1, std::wstring::npos, std::to_wstring(scale)) == 0)
            return scale;
    }
    return 0;
}

std::wstring SkinScalePath(const std::wstring& path, int scale)
{
    if (scale == 100)
        return path;
    const std::wstring suffix = L"@" + std::to_wstring(scale);
    const size_t slash = path.find_last_of(L"\\/");
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}
