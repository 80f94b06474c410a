// The DPI a window is shown at, and sizes in 96-DPI units scaled to it.
#pragma once

#include <windows.h>

namespace fw {

// The DPI of the monitor the window is on (for a window of a DPI-unaware thread, 96); 96 when
// the system cannot say.
UINT WindowDpi(HWND window);

// A length in 96-DPI units at `dpi`: MulDiv(value96, dpi, 96).
int ScaleForDpi(int value96, UINT dpi);

} // namespace fw
