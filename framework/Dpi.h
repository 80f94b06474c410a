// The display scale a window is shown at, and lengths given at 96 DPI turned into pixels for it.
#pragma once

#include <windows.h>

namespace fw {

// The DPI of the monitor the window is on; 96 when it cannot be told.
UINT WindowDpi(HWND window);

// `value96` pixels at 96 DPI in pixels at `dpi` (MulDiv(value96, dpi, 96)).
int ScaleForDpi(int value96, UINT dpi);

} // namespace fw
