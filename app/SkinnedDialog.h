// The look the tool's own dialogs share, set up in one place: the main window's form font at the
// window's scale, buttons drawn from the skin's pictures, lists whose column widths are written
// at 100 %, labels drawn straight onto the background, and for a window of its own a title band
// with its caption and close button, by which it is dragged, over a gradient body. A child panel
// has no band and a plain light body. Every size is written at 96 DPI; the dialog follows its
// monitor's scale when it opens and when it is moved to a monitor of another scale.
#pragma once

#include "controls/ColorStatic.h"
#include "controls/PngButton.h"
#include "framework/Dialog.h"
#include "framework/Handles.h"
#include "framework/ListCtrl.h"

#include <span>
#include <string>
#include <vector>

class CSkinnedDialog : public fw::CDialog {
public:
    // The folder of the skin images, set by the owner before the window is created.
    std::wstring m_skinFolder;

    // The title band's height at 96 DPI.
    static constexpr int kTitleBandHeight = 36;
    // The form font's height, and the title's, in pixels at 96 DPI.
    static constexpr int kFontHeight = 15;
    static constexpr int kTitleFontHeight = 18;

    // The scale the window is laid out for now.
    UINT Dpi() const { return m_dpi; }
    // A size written for 96 DPI at the window's scale.
    int Scaled(int value96) const;

protected:
    explicit CSkinnedDialog(UINT templateId);

    // Runs the base's OnInitDialog and reads the window's scale; call it first.
    BOOL OnInitDialog() override;
    // These controls take the form font (Arial).
    void UseFormFont(std::span<const int> ids);
    // The title band: `text` in the band's font and colour on `title`, and `close` in the band's
    // right corner, drawn from the skin's close picture.
    void SetUpTitleBand(CColorStatic& title, const std::wstring& text, CPngButton& close);
    // A button drawn from the skin's picture `file`.
    void SetUpButton(CPngButton& button, const wchar_t* file);
    // The list's columns; the last one takes what the others leave of the list's width, so that
    // it ends at the list's edge with no horizontal scroll bar.
    void SetUpList(fw::CListCtrl& list, std::span<const fw::ListColumn> columns);

    void OnPaint();
    BOOL OnEraseBkgnd(HDC dc);
    HBRUSH OnCtlColor(HDC dc, HWND control, UINT kind);
    void OnLButtonDown(UINT flags, POINT point);
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    // A child panel learns of a new scale after its parent has moved it.
    LRESULT OnParentDpiChanged(WPARAM, LPARAM);

    DECLARE_MESSAGE_MAP()

private:
    // Fonts, pictures, columns and the close button's place at the window's scale.
    void ApplyScale(UINT oldDpi);
    void FitLastColumn(const fw::CListCtrl& list) const;
    bool HasTitleBand() const { return m_title != nullptr; }

    UINT m_dpi = fw::kDefaultDpi;
    fw::CFont m_font;
    fw::CFont m_titleFont;
    std::vector<int> m_formFontControls;
    CColorStatic* m_title = nullptr;
    CPngButton* m_close = nullptr;
    std::vector<CPngButton*> m_buttons;
    std::vector<const fw::CListCtrl*> m_lists;
};
