#include "Dpi.h"

namespace fw {

UINT WindowDpi(HWND window)
{
    // Windows 10 knows each window's own DPI; the systems before it (the build's floor is 7)
    // have one for the whole screen, which the window's device context reports.
    using DpiForWindow = UINT(WINAPI*)(HWND);
    static const auto dpiForWindow = reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    UINT dpi = 0;
    if (dpiForWindow != nullptr && window != nullptr)
        dpi = dpiForWindow(window);
    if (dpi == 0) {
        if (HDC dc = ::GetDC(window)) {
            dpi = static_cast<UINT>(::GetDeviceCaps(dc, LOGPIXELSX));
            ::ReleaseDC(window, dc);
        }
    }
    return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

int ScaleForDpi(int value96, UINT dpi)
{
    return ::MulDiv(value96, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

} // namespace fw
