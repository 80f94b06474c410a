#include "Dpi.h"

#include <vector>

namespace fw {
namespace {

// The per-monitor calls came with Windows 10 (1607); on older systems, and in a Wine without
// it, the program runs with the system's DPI alone. Looked up once.
struct DpiCalls {
    UINT(WINAPI* getDpiForWindow)(HWND) = nullptr;
    int(WINAPI* getSystemMetricsForDpi)(int, UINT) = nullptr;
    BOOL(WINAPI* setDialogDpiChangeBehavior)(HWND, DIALOG_DPI_CHANGE_BEHAVIORS,
                                             DIALOG_DPI_CHANGE_BEHAVIORS) = nullptr;
};

template <typename Function>
void Find(HMODULE module, const char* name, Function& function)
{
    // GetProcAddress gives a generic function pointer; the names above fix the real types.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

const DpiCalls& Calls()
{
    static const DpiCalls calls = [] {
        DpiCalls found;
        if (const HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
            Find(user32, "GetDpiForWindow", found.getDpiForWindow);
            Find(user32, "GetSystemMetricsForDpi", found.getSystemMetricsForDpi);
            Find(user32, "SetDialogDpiChangeBehavior", found.setDialogDpiChangeBehavior);
        }
        return found;
    }();
    return calls;
}

UINT ScreenDpi(HWND window)
{
    const HDC dc = ::GetDC(window);
    if (dc == nullptr)
        return 0;
    const int dpi = ::GetDeviceCaps(dc, LOGPIXELSX);
    ::ReleaseDC(window, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 0;
}

} // namespace

UINT WindowDpi(HWND window)
{
    UINT dpi = 0;
    if (window != nullptr && Calls().getDpiForWindow != nullptr)
        dpi = Calls().getDpiForWindow(window);
    if (dpi == 0)
        dpi = ScreenDpi(window);
    return dpi != 0 ? dpi : kDefaultDpi;
}

int ScaleForDpi(int value96, UINT dpi)
{
    return ::MulDiv(value96, static_cast<int>(dpi), static_cast<int>(kDefaultDpi));
}

int UnscaleForDpi(int pixels, UINT dpi)
{
    if (dpi == 0)
        return pixels;
    return ::MulDiv(pixels, static_cast<int>(kDefaultDpi), static_cast<int>(dpi));
}

int SystemMetricForDpi(int index, UINT dpi)
{
    if (Calls().getSystemMetricsForDpi != nullptr)
        return Calls().getSystemMetricsForDpi(index, dpi);
    return ::GetSystemMetrics(index);
}

void TakeOverDpiChanges(HWND dialog)
{
    if (Calls().setDialogDpiChangeBehavior != nullptr)
        Calls().setDialogDpiChangeBehavior(dialog, DDC_DISABLE_ALL, DDC_DISABLE_ALL);
}

void ScaleChildWindows(HWND parent, UINT oldDpi, UINT newDpi)
{
    if (oldDpi == newDpi || oldDpi == 0)
        return;
    std::vector<HWND> children;
    for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    auto scale = [&](LONG value) {
        return ::MulDiv(value, static_cast<int>(newDpi), static_cast<int>(oldDpi));
    };
    // One deferred move for all, so that no child is drawn at its new size in its old place.
    HDWP moves = ::BeginDeferWindowPos(static_cast<int>(children.size()));
    for (const HWND child : children) {
        RECT rect{};
        ::GetWindowRect(child, &rect);
        ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
        const int left = scale(rect.left);
        const int top = scale(rect.top);
        const int width = scale(rect.right) - left;
        const int height = scale(rect.bottom) - top;
        if (moves != nullptr)
            moves = ::DeferWindowPos(moves, child, nullptr, left, top, width, height,
                                     SWP_NOZORDER | SWP_NOACTIVATE);
        else
            ::SetWindowPos(child, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (moves != nullptr)
        ::EndDeferWindowPos(moves);
}

void MoveToSuggested(HWND window, const RECT& suggested)
{
    ::SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void FollowDpiChange(HWND window, UINT oldDpi, UINT newDpi, const RECT& suggested)
{
    ScaleChildWindows(window, oldDpi, newDpi);
    MoveToSuggested(window, suggested);
}

} // namespace fw
