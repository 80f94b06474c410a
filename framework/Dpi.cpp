#include "Dpi.h"

namespace fw {

UINT WindowDpi(HWND window)
{
    // GetDpiForWindow came with Windows 10 1607; the program still starts on Windows 7, where
    // the window's DC says the system's DPI.
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow != nullptr) {
        const UINT dpi = getDpiForWindow(window);
        if (dpi != 0)
            return dpi;
    }
    UINT dpi = 0;
    if (HDC dc = ::GetDC(window)) {
        dpi = static_cast<UINT>(::GetDeviceCaps(dc, LOGPIXELSX));
        ::ReleaseDC(window, dc);
    }
    return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

int ScaleForDpi(int value96, UINT dpi)
{
    return ::MulDiv(value96, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

} // namespace fw
