// bare_dialog: the bare anchor of a start-up. A dialog from a small template of its own, whose
// first paint prints the milliseconds since the process was created, {"first_paint_ms": t},
// and ends the program. The tool's own "first paint" trace line is timed the same way.
//
//     bare_dialog.exe
#include "first_paint.h"

#include <windows.h>

#include <string_view>
#include <vector>

namespace {

// Predefined control classes in an item template.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;

// An in-memory dialog template: DWORD-aligned header and items, WORD-sized fields, texts in
// UTF-16 with their terminator.
class DialogTemplate {
public:
    DialogTemplate(std::wstring_view title, short width, short height)
    {
        Dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_SETFONT | DS_CENTER);
        Dword(0);
        m_words.push_back(0); // item count, counted up by Add
        Words({0, 0, static_cast<WORD>(width), static_cast<WORD>(height), 0, 0});
        Text(title);
        m_words.push_back(8);
        Text(L"MS Shell Dlg");
    }

    void Add(WORD controlClass, DWORD style, short x, short y, short width, short height, WORD id,
             std::wstring_view text)
    {
        if (m_words.size() % 2 != 0)
            m_words.push_back(0);
        Dword(WS_CHILD | WS_VISIBLE | style);
        Dword(0);
        Words({static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(width),
               static_cast<WORD>(height), id, 0xFFFF, controlClass});
        Text(text);
        m_words.push_back(0);
        ++m_words[kCountIndex];
    }

    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }

private:
    static constexpr size_t kCountIndex = 4;

    void Dword(DWORD value) { Words({LOWORD(value), HIWORD(value)}); }
    void Words(std::initializer_list<WORD> values) { m_words.insert(m_words.end(), values); }
    void Text(std::wstring_view text)
    {
        m_words.insert(m_words.end(), text.begin(), text.end());
        m_words.push_back(0);
    }

    std::vector<WORD> m_words;
};

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_PAINT:
        if (anchor::PaintAndPrintFirst(window))
            ::EndDialog(window, 0);
        return TRUE;
    case WM_COMMAND:
        // The edit control's notifications come here too; only the buttons end the dialog.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            ::EndDialog(window, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    DialogTemplate dialog(L"Bare dialog", 220, 90);
    dialog.Add(kStaticClass, SS_LEFT, 7, 9, 50, 8, 100, L"Address:");
    dialog.Add(kEditClass, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 60, 7, 150, 12, 101,
               L"10.77.0.1");
    dialog.Add(kButtonClass, BS_AUTOCHECKBOX | WS_TABSTOP, 7, 27, 100, 10, 102, L"DHCP");
    dialog.Add(kButtonClass, BS_DEFPUSHBUTTON | WS_TABSTOP, 105, 69, 50, 14, IDOK, L"Search");
    dialog.Add(kButtonClass, BS_PUSHBUTTON | WS_TABSTOP, 160, 69, 50, 14, IDCANCEL, L"Close");
    return static_cast<int>(
        ::DialogBoxIndirectParamW(instance, dialog.Get(), nullptr, DialogProc, 0));
}
