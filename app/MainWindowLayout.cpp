// The main window's size and layout: the template's places of the controls kept in 96-DPI units
// and laid out again at every size and scale, the edges and corners that size the window, the
// title band's double click that maximises it, the artwork stretched where it is plain, and the
// window's size and place kept from one session to the next.
#include "KorvaleDlg.h"

#include "framework/Dpi.h"
#include "framework/WinApp.h"
#include "res/resource.h"

#include <algorithm>
#include <array>

namespace {

// Whatever is named neither here nor in the network form stays where it is, top left.
constexpr std::array kRightHandControls{IDC_MODIFY_TAB, IDC_UPGRADE_TAB, IDC_CLOSE, IDC_MINIMIZE};
constexpr std::array kBottomControls{IDC_SEARCH, IDC_VERSION};

layout::Anchor AnchorOf(int id)
{
    if (id == IDC_DEVICE_LIST)
        return layout::Anchor::Fill;
    if (CKorvaleDlg::IsNetworkFormControl(id) ||
        std::find(kRightHandControls.begin(), kRightHandControls.end(), id) !=
            kRightHandControls.end())
        return layout::Anchor::TopRight;
    if (std::find(kBottomControls.begin(), kBottomControls.end(), id) != kBottomControls.end())
        return layout::Anchor::BottomLeft;
    return layout::Anchor::TopLeft;
}

layout::Box BoxOf(const RECT& rect)
{
    return {rect.left, rect.top, rect.right, rect.bottom};
}

RECT RectOf(const layout::Box& box)
{
    return {box.left, box.top, box.right, box.bottom};
}

layout::Extent ClientExtent(const RECT& client)
{
    return {client.right - client.left, client.bottom - client.top};
}

// The artwork's plain stretches, in its own pixels: the title band between the logo and the
// network drawing and the list's white panel, across and down. What lies outside them (the logo,
// the drawing, the panels' corners, the form's panel on the right) keeps its size.
constexpr std::array kArtworkStretchX{290, 490};
constexpr std::array kArtworkStretchY{200, 400};

} // namespace

void CKorvaleDlg::TakeBaseLayout()
{
    m_baseDpi = m_dpi;
    m_baseClient = ClientExtent(GetClientRect());
    m_baseLayout.clear();
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        // The upgrade panel is placed under its tab, wherever that goes.
        if (child == m_upgradePanel.m_hWnd)
            continue;
        RECT rect{};
        ::GetWindowRect(child, &rect);
        ScreenToClient(rect);
        const int id = ::GetDlgCtrlID(child);
        // A picture button is as large as the picture it shows; it is only moved.
        const bool keepsSize = dynamic_cast<CPngButton*>(FromHandlePermanent(child)) != nullptr;
        m_baseLayout.push_back({id, BoxOf(rect), AnchorOf(id), keepsSize});
    }
}

void CKorvaleDlg::AddSizingFrame()
{
    // Windows sizes a window by the edges its hit-test names only when the window has a sizing
    // frame. The template has none, so that the dialog manager keeps its size; the frame is added
    // here, and takes no room (WM_NCCALCSIZE), so the window looks as it did without one.
    const LONG style = ::GetWindowLongW(m_hWnd, GWL_STYLE);
    ::SetWindowLongW(m_hWnd, GWL_STYLE, style | WS_THICKFRAME);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

layout::Extent CKorvaleDlg::MinimumClientSize() const
{
    return layout::Scale(m_baseClient, m_dpi, m_baseDpi);
}

void CKorvaleDlg::LayoutControls()
{
    if (m_baseLayout.empty() || IsIconic())
        return;
    const UINT dpi = m_dpi;
    const layout::Extent client = ClientExtent(GetClientRect());
    HDWP positions = ::BeginDeferWindowPos(static_cast<int>(m_baseLayout.size()));
    for (const ControlPlace& place : m_baseLayout) {
        HWND control = ::GetDlgItem(m_hWnd, place.id);
        if (control == nullptr || positions == nullptr)
            continue;
        const layout::Box box = layout::PlaceControl(place.box, place.anchor, m_baseClient, dpi,
                                                     client, m_baseDpi);
        positions = ::DeferWindowPos(
            positions, control, nullptr, box.left, box.top, box.Width(), box.Height(),
            SWP_NOZORDER | SWP_NOACTIVATE | (place.keepsSize ? SWP_NOSIZE : 0));
    }
    if (positions != nullptr)
        ::EndDeferWindowPos(positions);
    if (m_upgradePanel.m_hWnd != nullptr)
        PlaceUpgradePanel();
    // The captions are drawn straight onto the artwork, which moves under them: all of it is
    // painted again.
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void CKorvaleDlg::OnSize(UINT type, int, int)
{
    if (type != SIZE_MINIMIZED)
        LayoutControls();
}

void CKorvaleDlg::OnGetMinMaxInfo(MINMAXINFO* info)
{
    // Asked before the controls exist, too: then the system's limits stand.
    if (m_baseLayout.empty())
        return;
    const layout::Extent minimum = MinimumClientSize();
    const RECT window = GetWindowRect();
    const RECT client = GetClientRect();
    const int frameX = (window.right - window.left) - (client.right - client.left);
    const int frameY = (window.bottom - window.top) - (client.bottom - client.top);
    info->ptMinTrackSize = {minimum.width + frameX, minimum.height + frameY};
    // Maximised, the window takes its monitor's work area, not the whole screen: a window
    // without a caption would otherwise cover the taskbar. The position is relative to the
    // monitor.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
        info->ptMaxPosition = {monitor.rcWork.left - monitor.rcMonitor.left,
                               monitor.rcWork.top - monitor.rcMonitor.top};
        info->ptMaxSize = {monitor.rcWork.right - monitor.rcWork.left,
                           monitor.rcWork.bottom - monitor.rcWork.top};
    }
}

LRESULT CKorvaleDlg::OnNcHitTest(POINT point)
{
    const LRESULT hit = Default();
    if (hit != HTCLIENT || IsZoomed())
        return hit;
    const RECT window = GetWindowRect();
    const int border = fw::ScaleForDpi(kSizingBorder, m_dpi);
    const bool left = point.x < window.left + border;
    const bool right = point.x >= window.right - border;
    const bool top = point.y < window.top + border;
    const bool bottom = point.y >= window.bottom - border;
    if (top)
        return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (bottom)
        return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    if (left)
        return HTLEFT;
    if (right)
        return HTRIGHT;
    return HTCLIENT;
}

bool CKorvaleDlg::InTitleBand(POINT point) const
{
    return point.y < fw::ScaleForDpi(kTitleBandHeight, m_dpi);
}

void CKorvaleDlg::OnLButtonDblClk(UINT, POINT point)
{
    if (InTitleBand(point))
        ShowWindow(IsZoomed() ? SW_RESTORE : SW_MAXIMIZE);
}

void CKorvaleDlg::RestorePlace()
{
    const fw::CWinApp* app = fw::CWinApp::Current();
    if (app == nullptr)
        return;
    wchar_t text[128] = {};
    ::GetPrivateProfileStringW(kPlaceSection, kPlaceEntry, L"", text, ARRAYSIZE(text),
                               app->ProfilePath().c_str());
    const std::optional<layout::SavedPlace> saved = layout::ParsePlace(text);
    if (!saved)
        return;
    const RECT rect =
        RectOf(layout::PlaceAtDpi(*saved, m_dpi, MinimumClientSize()));
    // A monitor that has since gone (a projector, a docking station's screen) would leave the
    // window where nobody sees it: then it opens where it always did.
    if (::MonitorFromRect(&rect, MONITOR_DEFAULTTONULL) == nullptr)
        return;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    ::GetWindowPlacement(m_hWnd, &placement);
    placement.rcNormalPosition = rect;
    placement.showCmd = saved->maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    ::SetWindowPlacement(m_hWnd, &placement);
}

void CKorvaleDlg::SavePlace() const
{
    const fw::CWinApp* app = fw::CWinApp::Current();
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    if (app == nullptr || m_baseLayout.empty() || !::GetWindowPlacement(m_hWnd, &placement))
        return;
    // Minimised, the window is kept as it will come back: maximised or at its normal place.
    const bool maximized =
        placement.showCmd == SW_SHOWMAXIMIZED ||
        (placement.showCmd == SW_SHOWMINIMIZED && (placement.flags & WPF_RESTORETOMAXIMIZED) != 0);
    const layout::SavedPlace place{BoxOf(placement.rcNormalPosition), m_dpi,
                                   maximized};
    ::WritePrivateProfileStringW(kPlaceSection, kPlaceEntry, layout::PlaceText(place).c_str(),
                                 app->ProfilePath().c_str());
}

void CKorvaleDlg::PaintBackground(HDC dc) const
{
    // The artwork, title band included, stretched over the client area at its smallest size;
    // larger, its plain stretches take the new room and the rest keeps its size. The controls
    // paint themselves over it.
    const layout::Extent client = ClientExtent(GetClientRect());
    fw::MemoryDc memory(::CreateCompatibleDC(dc));
    if (!memory || !m_artwork)
        return;
    BITMAP size{};
    ::GetObjectW(m_artwork.Get(), sizeof(size), &size);
    fw::DcSelection selection(memory.Get(), m_artwork.Get());
    ::SetStretchBltMode(dc, HALFTONE);
    const layout::Extent base = m_baseLayout.empty() ? client : MinimumClientSize();
    // At the artwork's own size (96 DPI, the smallest size) a plain copy: a halftone stretch
    // changes no pixel there, and costs the first paint its time.
    if (client.width == size.bmWidth && client.height == size.bmHeight) {
        ::BitBlt(dc, 0, 0, client.width, client.height, memory.Get(), 0, 0, SRCCOPY);
        return;
    }
    if (client.width <= base.width && client.height <= base.height) {
        ::StretchBlt(dc, 0, 0, client.width, client.height, memory.Get(), 0, 0, size.bmWidth,
                     size.bmHeight, SRCCOPY);
        return;
    }
    for (const layout::Slice& slice : layout::StretchSlices(
             {size.bmWidth, size.bmHeight}, kArtworkStretchX, kArtworkStretchY, base, client))
        ::StretchBlt(dc, slice.to.left, slice.to.top, slice.to.Width(), slice.to.Height(),
                     memory.Get(), slice.from.left, slice.from.top, slice.from.Width(),
                     slice.from.Height(), SRCCOPY);
}
