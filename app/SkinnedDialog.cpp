#include "SkinnedDialog.h"

#include "framework/Dpi.h"

#include <algorithm>
#include <utility>

namespace {

constexpr wchar_t kFontFace[] = L"Arial";
// The title band's gradient and the body's, top to bottom; a panel's plain body.
constexpr COLORREF kBandTop = RGB(40, 62, 96);
constexpr COLORREF kBandBottom = RGB(22, 36, 60);
constexpr COLORREF kBodyTop = RGB(250, 251, 253);
constexpr COLORREF kBodyBottom = RGB(226, 233, 243);
constexpr COLORREF kPanelBody = RGB(248, 248, 248);
constexpr COLORREF kTitleText = RGB(255, 255, 255);
// The close button's distance from the band's top and right edges, at 96 DPI.
constexpr int kCloseMargin = 6;
// The narrowest the last column becomes, at 96 DPI, however little the others leave it.
constexpr int kLeastLastColumn = 60;

int Blend(int from, int to, int step, int steps)
{
    return from + (to - from) * step / std::max(steps, 1);
}

// A vertical gradient over `rect`, one line at a time.
void FillGradient(HDC dc, RECT rect, COLORREF top, COLORREF bottom)
{
    const int height = rect.bottom - rect.top;
    for (int y = 0; y < height; ++y) {
        const COLORREF color = RGB(Blend(GetRValue(top), GetRValue(bottom), y, height),
                                   Blend(GetGValue(top), GetGValue(bottom), y, height),
                                   Blend(GetBValue(top), GetBValue(bottom), y, height));
        fw::OwnedBrush brush(::CreateSolidBrush(color));
        const RECT line{rect.left, rect.top + y, rect.right, rect.top + y + 1};
        ::FillRect(dc, &line, brush.Get());
    }
}

} // namespace

BEGIN_MESSAGE_MAP(CSkinnedDialog, fw::CDialog)
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
    ON_WM_CTLCOLOR()
    ON_WM_LBUTTONDOWN()
    ON_WM_DPICHANGED()
    ON_MESSAGE(fw::kWmDpiChangedAfterParent, OnParentDpiChanged)
END_MESSAGE_MAP()

CSkinnedDialog::CSkinnedDialog(UINT templateId) : CDialog(templateId) {}

int CSkinnedDialog::Scaled(int value96) const
{
    return fw::ScaleForDpi(value96, m_dpi);
}

BOOL CSkinnedDialog::OnInitDialog()
{
    const BOOL result = CDialog::OnInitDialog();
    fw::TakeOverDpiChanges(m_hWnd);
    m_dpi = fw::WindowDpi(m_hWnd);
    m_font.CreateFace(kFontFace, Scaled(kFontHeight));
    return result;
}

void CSkinnedDialog::UseFormFont(std::span<const int> ids)
{
    m_formFontControls.assign(ids.begin(), ids.end());
    SetItemsFont(ids, m_font.GetSafeHandle());
}

void CSkinnedDialog::SetUpTitleBand(CColorStatic& title, const std::wstring& text,
                                    CPngButton& close)
{
    m_title = &title;
    m_close = &close;
    m_titleFont.CreateFace(kFontFace, Scaled(kTitleFontHeight), FW_BOLD);
    title.SetFont(m_titleFont.GetSafeHandle(), TRUE);
    title.m_textColor = kTitleText;
    title.SetWindowText(text);
    SetUpButton(close, L"close.png");
    ApplyScale(m_dpi);
}

void CSkinnedDialog::SetUpButton(CPngButton& button, const wchar_t* file)
{
    button.LoadPngFile(m_skinFolder + file);
    m_buttons.push_back(&button);
}

void CSkinnedDialog::SetUpList(fw::CListCtrl& list, std::span<const fw::ListColumn> columns)
{
    list.InsertColumns(columns, m_dpi);
    FitLastColumn(list);
    m_lists.push_back(&list);
}

void CSkinnedDialog::FitLastColumn(const fw::CListCtrl& list) const
{
    const int count = static_cast<int>(list.GetHeaderCtrl().SendMessage(HDM_GETITEMCOUNT));
    if (count < 1)
        return;
    // Room is kept for a vertical scroll bar, so that a list that grows one keeps no horizontal
    // one either.
    const RECT client = list.GetClientRect();
    int left = client.right - client.left - fw::SystemMetricForDpi(SM_CXVSCROLL, m_dpi);
    for (int column = 0; column + 1 < count; ++column)
        left -= list.GetColumnWidth(column);
    list.SetColumnWidth(count - 1, std::max(left, Scaled(kLeastLastColumn)));
}

void CSkinnedDialog::ApplyScale(UINT oldDpi)
{
    if (m_dpi != oldDpi) {
        // The old fonts go only once no control uses them.
        fw::CFont font;
        font.CreateFace(kFontFace, Scaled(kFontHeight));
        SetItemsFont(m_formFontControls, font.GetSafeHandle());
        m_font = std::move(font);
        if (m_title != nullptr) {
            fw::CFont titleFont;
            titleFont.CreateFace(kFontFace, Scaled(kTitleFontHeight), FW_BOLD);
            m_title->SetFont(titleFont.GetSafeHandle(), TRUE);
            m_titleFont = std::move(titleFont);
        }
        for (CPngButton* button : m_buttons)
            button->ReloadForDpi();
        for (const fw::CListCtrl* list : m_lists) {
            list->ScaleColumnWidths(oldDpi, m_dpi);
            FitLastColumn(*list);
        }
    }
    // The close button sits in the band's right corner, whatever the font makes of the units.
    if (m_close != nullptr) {
        const RECT client = GetClientRect();
        m_close->MoveWindow(client.right - m_close->m_frameWidth - Scaled(kCloseMargin),
                            Scaled(kCloseMargin), m_close->m_frameWidth, m_close->m_imageHeight,
                            TRUE);
    }
}

void CSkinnedDialog::OnPaint()
{
    fw::CPaintDC paint(m_hWnd);
    const RECT client = GetClientRect();
    if (!HasTitleBand()) {
        fw::OwnedBrush background(::CreateSolidBrush(kPanelBody));
        ::FillRect(paint.GetSafeHdc(), &client, background.Get());
        return;
    }
    const int band = Scaled(kTitleBandHeight);
    FillGradient(paint.GetSafeHdc(), RECT{client.left, client.top, client.right, band}, kBandTop,
                 kBandBottom);
    FillGradient(paint.GetSafeHdc(), RECT{client.left, band, client.right, client.bottom},
                 kBodyTop, kBodyBottom);
}

BOOL CSkinnedDialog::OnEraseBkgnd(HDC)
{
    return TRUE;
}

HBRUSH CSkinnedDialog::OnCtlColor(HDC dc, HWND control, UINT kind)
{
    // Labels with colours of their own choose them; the other captions, the check boxes and the
    // read-only texts are drawn straight onto the background.
    if (dynamic_cast<CColorStatic*>(fw::CWnd::FromHandlePermanent(control)) != nullptr)
        return CDialog::OnCtlColor(dc, control, kind);
    if (kind == CTLCOLOR_STATIC || kind == CTLCOLOR_BTN) {
        ::SetTextColor(dc, RGB(0, 0, 0));
        ::SetBkMode(dc, TRANSPARENT);
        return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
    }
    return CDialog::OnCtlColor(dc, control, kind);
}

void CSkinnedDialog::OnLButtonDown(UINT flags, POINT point)
{
    // A press on the title band moves the window, as a caption bar would.
    if (HasTitleBand() && point.y < Scaled(kTitleBandHeight))
        PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
    CDialog::OnLButtonDown(flags, point);
}

void CSkinnedDialog::OnDpiChanged(UINT dpi, const RECT& suggested)
{
    const UINT oldDpi = m_dpi;
    m_dpi = dpi;
    fw::FollowDpiChange(m_hWnd, oldDpi, dpi, suggested);
    ApplyScale(oldDpi);
    Invalidate(TRUE);
}

LRESULT CSkinnedDialog::OnParentDpiChanged(WPARAM, LPARAM)
{
    const UINT oldDpi = m_dpi;
    m_dpi = fw::WindowDpi(m_hWnd);
    fw::ScaleChildWindows(m_hWnd, oldDpi, m_dpi);
    ApplyScale(oldDpi);
    Invalidate(TRUE);
    return 0;
}
