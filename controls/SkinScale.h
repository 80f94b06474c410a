// The display scales the skin's pictures are rendered at, which one a button at a given DPI
// takes, and the file of each. The build renders every strip at these scales (cmake/Skin.cmake);
// the 100 % file keeps the plain name and the others carry their scale: close.png,
// close@125.png, close@150.png, close@200.png.
#pragma once

#include <array>
#include <string>

// In per cent, 100 % being 96 DPI.
constexpr std::array<int, 4> kSkinScales{100, 125, 150, 200};

// Every scale, in the order a button shown at `dpi` tries them: the nearest first, a tie going
// to the larger (the sharper picture), and so on outwards. A button never stretches a picture,
// so when the nearest file is missing the next one in this order is shown at its own size.
std::array<int, kSkinScales.size()> SkinScalesByNearness(unsigned dpi);

// The scale a skin file's name says: 100 for a plain name ("close.png"), N for one ending in
// "@N" before its extension ("close@150.png") when N is one of kSkinScales, 0 otherwise.
int SkinFileScale(const std::wstring& name);

// The file of the strip whose 100 % file is `path` (".../close.png") at `scale` per cent
// (".../close@150.png"); `path` itself at 100 %. A path without an extension gets the suffix at
// its end.
std::wstring SkinScalePath(const std::wstring& path, int scale);
