// bare_main_window: the bare anchor of the tool's start-up. A plain top-level window of the main
// window's size with the same kinds and number of controls made the plainest way
// (CreateWindowExW, one font): the device list as a report list view with 19 columns, five IP
// address controls (one hidden), five edits, thirteen labels (two hidden), six push buttons, the
// DHCP check box, a hidden drop-down list and a hidden child panel with the upgrade panel's
// labels, edits, buttons and progress bar. No skin, no background picture, no threads. Its first
// WM_PAINT prints the milliseconds since the process was created, {"first_paint_ms": t}, and
// ends the program, as bare_dialog does. It carries the tool's manifest, so it is as DPI-aware as
// the tool and lays itself out for the display's DPI.
//
//     bare_main_window.exe
#include "first_paint.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <initializer_list>

namespace {

constexpr int kWidth = 1022;
constexpr int kHeight = 579;
constexpr int kListColumns = 19;

UINT g_dpi = USER_DEFAULT_SCREEN_DPI;
HFONT g_font = nullptr;

int Scale(int value96)
{
    return ::MulDiv(value96, static_cast<int>(g_dpi), USER_DEFAULT_SCREEN_DPI);
}

HWND Add(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style, int x, int y,
         int width, int height, DWORD exStyle = 0)
{
    HWND control = ::CreateWindowExW(exStyle, className, text, WS_CHILD | style, Scale(x), Scale(y),
                                     Scale(width), Scale(height), parent, nullptr, nullptr, nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(g_font), FALSE);
    return control;
}

void MakeControls(HWND window)
{
    constexpr DWORD shown = WS_VISIBLE | WS_TABSTOP;
    HWND list = Add(window, WC_LISTVIEWW, L"", shown | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS,
                    9, 109, 750, 419);
    ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                   LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    for (int column = 0; column < kListColumns; ++column) {
        wchar_t caption[16];
        std::swprintf(caption, 16, L"Column %d", column + 1);
        LVCOLUMNW item{};
        item.mask = LVCF_TEXT | LVCF_WIDTH;
        item.pszText = caption;
        item.cx = Scale(90);
        ::SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&item));
    }

    Add(window, WC_IPADDRESSW, L"", WS_TABSTOP, 218, 0, 151, 24);
    const wchar_t* formCaptions[] = {L"IP Address", L"Subnet Mask", L"GateWay",   L"DNS",
                                     L"Http Port",  L"Rtsp Port",   L"Mobile Port", L"Username",
                                     L"Password"};
    for (int row = 0; row < 9; ++row)
        Add(window, WC_STATICW, formCaptions[row], WS_VISIBLE, 783, 150 + 36 * row, 76, 13);
    for (int row = 0; row < 4; ++row)
        Add(window, WC_IPADDRESSW, L"", shown, 892, 143 + 36 * row, 133, 24);
    for (int row = 4; row < 9; ++row)
        Add(window, WC_EDITW, L"", shown | WS_BORDER | ES_AUTOHSCROLL | (row == 8 ? ES_PASSWORD : 0),
            892, 150 + 36 * row, 133, 20);
    Add(window, WC_BUTTONW, L"", shown | BS_AUTOCHECKBOX, 783, 398, 16, 16);
    Add(window, WC_STATICW, L"DHCP Enable", WS_VISIBLE, 799, 398, 76, 13);
    Add(window, WC_STATICW, L"Old IP", 0, 147, 3, 76, 13);
    Add(window, WC_STATICW, L"Tessarin", 0, 12, 0, 123, 21);
    Add(window, WC_STATICW, L"Ver. 4.1.46.5", WS_VISIBLE, 12, 546, 218, 15);
    const struct {
        const wchar_t* text;
        int x, y, width, height;
    } buttons[] = {{L"Modify IP", 769, 502, 207, 42}, {L"Search", 263, 540, 205, 28},
                   {L"Modify", 769, 109, 113, 26},   {L"Upgrade", 890, 109, 113, 26},
                   {L"X", 991, 3, 24, 24},          {L"-", 962, 3, 24, 24}};
    for (const auto& button : buttons)
        Add(window, WC_BUTTONW, button.text, shown | BS_PUSHBUTTON, button.x, button.y,
            button.width, button.height);
    Add(window, WC_COMBOBOXW, L"", WS_TABSTOP | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL, 5, 23,
        168, 104);

    HWND panel = Add(window, WC_STATICW, L"", 0, 769, 135, 250, 400);
    const wchar_t* panelCaptions[] = {L"File Path", L"Status", L"User name", L"Password", L"Note"};
    for (int row = 0; row < 5; ++row)
        Add(panel, WC_STATICW, panelCaptions[row], WS_VISIBLE, 0, 29 + 47 * row, 55, 18);
    for (int row : {0, 2, 3})
        Add(panel, WC_EDITW, L"", shown | WS_BORDER | ES_AUTOHSCROLL, 70, 28 + 47 * row, 115, 20);
    Add(panel, WC_EDITW, L"", WS_VISIBLE | WS_DISABLED | ES_MULTILINE | ES_READONLY, 65, 223, 183,
        143);
    Add(panel, WC_BUTTONW, L"...", shown | BS_PUSHBUTTON, 193, 28, 48, 20);
    Add(panel, PROGRESS_CLASSW, L"", WS_VISIBLE | WS_BORDER, 70, 75, 173, 20);
    Add(panel, WC_BUTTONW, L"Upgrade", shown | BS_PUSHBUTTON, 0, 366, 136, 24);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        MakeControls(window);
        return 0;
    case WM_PAINT:
        if (anchor::PaintAndPrintFirst(window))
            ::DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES | ICC_INTERNET_CLASSES};
    ::InitCommonControlsEx(&controls);

    // The system's DPI, which the window has: the display the tool's window opens on.
    HDC screen = ::GetDC(nullptr);
    g_dpi = static_cast<UINT>(::GetDeviceCaps(screen, LOGPIXELSX));
    ::ReleaseDC(nullptr, screen);
    LOGFONTW logFont{};
    logFont.lfHeight = -Scale(15);
    std::wcscpy(logFont.lfFaceName, L"Arial");
    g_font = ::CreateFontIndirectW(&logFont);

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"BareMainWindow";
    ::RegisterClassW(&windowClass);
    HWND window = ::CreateWindowExW(WS_EX_APPWINDOW, windowClass.lpszClassName, L"Bare main window",
                                    WS_POPUP | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT,
                                    Scale(kWidth), Scale(kHeight), nullptr, nullptr, instance,
                                    nullptr);
    ::ShowWindow(window, SW_SHOW);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::DeleteObject(g_font);
    return 0;
}
