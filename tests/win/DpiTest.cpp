// Every window of ours at the display scale the test runs at: CTest runs these tests once per
// scale of the table in CMakeLists.txt, with the sandbox's Wine set to that DPI (TESSARIN_DPI).
// At each, every label, button, check box and edit shows its whole text in its own font, no two
// visible controls overlap, the address fields show "255.255.255.255" whole and the fonts and
// columns follow the scale. Also the scale's arithmetic, the saved widths' two forms and the
// move to a monitor of another scale.
#include "DeviceListFixture.h"
#include "app/KorvaleDlg.h"
#include "framework/Dpi.h"
#include "framework/WinApp.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The scale the sandbox was asked for; 96 when the test runs outside the table.
UINT RequestedDpi()
{
    const char* dpi = std::getenv("TESSARIN_DPI");
    return dpi != nullptr ? static_cast<UINT>(std::atoi(dpi)) : fw::kDefaultDpi;
}

std::wstring ClassName(HWND window)
{
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, static_cast<int>(std::size(name)));
    return name;
}

std::wstring TextOf(HWND window)
{
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(),
                                                           static_cast<int>(text.size()))));
    return text;
}

// What the control's text takes in the control's own font: one line, or wrapped at `wrap`.
SIZE TextExtent(HWND control, const std::wstring& text, int wrap)
{
    const HDC dc = ::GetDC(control);
    const HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT rect{0, 0, wrap, 0};
    ::DrawTextW(dc, text.c_str(), -1, &rect,
                DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (wrap > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

std::string Describe(HWND control)
{
    std::string name;
    for (const wchar_t c : ClassName(control) + L" " + std::to_wstring(::GetDlgCtrlID(control)) +
                               L" \"" + TextOf(control) + L"\"")
        name += c < 128 ? static_cast<char>(c) : '?';
    return name;
}

// The text of every visible label, button, check box and edit below `window` fits its client
// area (an edit's less its margins; a label that wraps, at its width).
void ExpectWholeTexts(HWND window)
{
    std::vector<HWND> controls;
    ::EnumChildWindows(
        window,
        [](HWND child, LPARAM found) {
            reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&controls));
    int measured = 0;
    for (const HWND control : controls) {
        if (!::IsWindowVisible(control))
            continue;
        const std::wstring kind = ClassName(control);
        const LONG style = ::GetWindowLongW(control, GWL_STYLE);
        RECT client{};
        ::GetClientRect(control, &client);
        int room = client.right;
        int wrap = 0;
        if (kind == L"Edit") {
            const auto margins = static_cast<DWORD>(::SendMessageW(control, EM_GETMARGINS, 0, 0));
            room -= LOWORD(margins) + HIWORD(margins);
            if ((style & ES_MULTILINE) != 0)
                wrap = room;
        } else if (kind == L"Static") {
            const LONG type = style & SS_TYPEMASK;
            if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT)
                continue; // pictures, frames
            if ((style & SS_CENTERIMAGE) == 0)
                wrap = room;
        } else if (kind == L"Button") {
            // Skinned buttons draw their picture, not their text.
            if ((style & BS_TYPEMASK) == BS_OWNERDRAW)
                continue;
            if ((style & BS_TYPEMASK) == BS_AUTOCHECKBOX)
                room -= fw::SystemMetricForDpi(SM_CXMENUCHECK, fw::WindowDpi(control));
        } else {
            continue;
        }
        const std::wstring text = TextOf(control);
        if (text.empty())
            continue;
        const SIZE extent = TextExtent(control, text, wrap);
        ++measured;
        EXPECT_LE(extent.cx, room) << Describe(control);
        EXPECT_LE(extent.cy, client.bottom) << Describe(control);
    }
    EXPECT_GT(measured, 0) << "the window has texts to measure";
}

// No two visible children of `window` overlap.
void ExpectNoOverlaps(HWND window)
{
    std::vector<std::pair<HWND, RECT>> shown;
    for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        RECT rect{};
        if (!::IsWindowVisible(child) || !::GetWindowRect(child, &rect) || ::IsRectEmpty(&rect))
            continue;
        for (const auto& [other, otherRect] : shown) {
            RECT both{};
            EXPECT_FALSE(::IntersectRect(&both, &rect, &otherRect))
                << Describe(child) << " overlaps " << Describe(other);
        }
        shown.emplace_back(child, rect);
    }
}

// The address field shows "255.255.255.255": every field's three digits fit its edit.
void ExpectWholeBroadcastAddress(HWND field)
{
    ::SendMessageW(field, IPM_SETADDRESS, 0, static_cast<LPARAM>(0xFFFFFFFFu));
    int edits = 0;
    for (HWND edit = ::GetWindow(field, GW_CHILD); edit != nullptr;
         edit = ::GetWindow(edit, GW_HWNDNEXT), ++edits) {
        EXPECT_EQ(TextOf(edit), L"255");
        RECT client{};
        ::GetClientRect(edit, &client);
        const auto margins = static_cast<DWORD>(::SendMessageW(edit, EM_GETMARGINS, 0, 0));
        EXPECT_LE(TextExtent(edit, L"255", 0).cx,
                  client.right - LOWORD(margins) - HIWORD(margins))
            << "field " << ::GetDlgCtrlID(field) << " edit " << edits;
    }
    EXPECT_EQ(edits, 4);
}

LONG FontHeight(fw::CWindow control)
{
    LOGFONTW font{};
    ::GetObjectW(reinterpret_cast<HFONT>(control.SendMessage(WM_GETFONT)),
                 sizeof(font), &font);
    return font.lfHeight;
}

class WindowsAtTheScale : public test::DeviceListFixture {
protected:
    void SetUp() override
    {
        DeviceListFixture::SetUp();
        Deliver({{"IPC", "10.77.1.10", 1, 0}, {"NVR", "10.77.1.11", 2, 1}});
        LVITEMW all{};
        all.stateMask = LVIS_SELECTED;
        all.state = LVIS_SELECTED;
        m_dialog.m_deviceList.SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                                          reinterpret_cast<LPARAM>(&all));
    }
    UINT Dpi() const { return fw::WindowDpi(m_dialog.m_hWnd); }
    fw::CWindow Item(int id) const { return m_dialog.GetDlgItem(id); }
};

} // namespace

TEST(DpiArithmetic, ScalesAndUnscalesToTheNearestPixel)
{
    struct Case {
        int value96;
        UINT dpi;
        int scaled;
    };
    const Case cases[] = {{15, 96, 15},  {15, 120, 19},  {15, 144, 23}, {15, 192, 30},
                          {78, 144, 117}, {0, 192, 0},   {-4, 144, -6}, {1, 120, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(fw::ScaleForDpi(c.value96, c.dpi), c.scaled) << c.value96 << " at " << c.dpi;
        EXPECT_NEAR(fw::UnscaleForDpi(c.scaled, c.dpi), c.value96, 1) << c.scaled << " at " << c.dpi;
    }
    EXPECT_EQ(fw::WindowDpi(nullptr), RequestedDpi()) << "no window: the screen's";
}

TEST_F(WindowsAtTheScale, RunAtTheRequestedScaleWithFontsAndColumnsForIt)
{
    EXPECT_EQ(Dpi(), RequestedDpi());
    EXPECT_EQ(FontHeight(Item(IDC_NETMASK_CAPTION)), fw::ScaleForDpi(15, Dpi()));
    EXPECT_EQ(FontHeight(Item(IDC_DHCP_CAPTION)), FontHeight(Item(IDC_NETMASK_CAPTION)))
        << "the DHCP box's caption in the font of the labels beside it";
    // The first column, which no saved width of these tests touches.
    EXPECT_EQ(m_dialog.m_deviceList.GetColumnWidth(0), fw::ScaleForDpi(50, Dpi()));
}

TEST_F(WindowsAtTheScale, MainWindowShowsEveryTextWholeAndNoControlOverAnother)
{
    ExpectWholeTexts(m_dialog.m_hWnd);
    ExpectNoOverlaps(m_dialog.m_hWnd);
    for (const int id : {IDC_NEW_IP, IDC_NETMASK, IDC_GATEWAY, IDC_DNS})
        ExpectWholeBroadcastAddress(Item(id).m_hWnd);
}

TEST_F(WindowsAtTheScale, UpgradePanelShowsEveryTextWholeAndNoControlOverAnother)
{
    m_dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_UPGRADE_TAB, BN_CLICKED),
                         reinterpret_cast<LPARAM>(Item(IDC_UPGRADE_TAB).m_hWnd));
    test::PumpMessages(m_dialog.m_hWnd);
    ASSERT_TRUE(m_dialog.m_upgradePanel.IsWindowVisible());
    ExpectWholeTexts(m_dialog.m_upgradePanel.m_hWnd);
    ExpectNoOverlaps(m_dialog.m_upgradePanel.m_hWnd);
    ExpectNoOverlaps(m_dialog.m_hWnd);
}

TEST_F(WindowsAtTheScale, BatchDialogsShowEveryTextWholeAndTheirLastColumnEndsAtTheEdge)
{
    m_dialog.OpenBatchModify();
    m_dialog.OpenBatchUpgrade();
    test::PumpMessages(m_dialog.m_hWnd);
    struct Dialog {
        fw::CDialog* window;
        int list;
        int addresses[4];
    };
    const Dialog dialogs[] = {
        {m_dialog.m_batchModify.get(),
         IDC_BM_LIST,
         {IDC_BM_FIRST_IP, IDC_BM_NETMASK, IDC_BM_GATEWAY, IDC_BM_DNS}},
        {m_dialog.m_batchUpgrade.get(), IDC_BUPG_LIST, {}},
    };
    for (const Dialog& d : dialogs) {
        ASSERT_NE(d.window, nullptr);
        ASSERT_NE(d.window->m_hWnd, nullptr);
        SCOPED_TRACE(d.window->GetWindowText().size());
        EXPECT_EQ(fw::WindowDpi(d.window->m_hWnd), RequestedDpi());
        ExpectWholeTexts(d.window->m_hWnd);
        ExpectNoOverlaps(d.window->m_hWnd);
        for (const int id : d.addresses)
            if (id != 0)
                ExpectWholeBroadcastAddress(d.window->GetDlgItem(id).m_hWnd);
        const HWND list = d.window->GetDlgItem(d.list).m_hWnd;
        EXPECT_EQ(::GetWindowLongW(list, GWL_STYLE) & WS_HSCROLL, 0) << "no horizontal scroll bar";
        const HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
        const int columns = static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
        RECT last{};
        ::SendMessageW(header, HDM_GETITEMRECT, static_cast<WPARAM>(columns - 1),
                       reinterpret_cast<LPARAM>(&last));
        RECT client{};
        ::GetClientRect(list, &client);
        EXPECT_LE(last.right, client.right) << "the Status column ends inside the list";
        EXPECT_GE(last.right, client.right - fw::SystemMetricForDpi(SM_CXVSCROLL, RequestedDpi()))
            << "and takes the list's width";
    }
}

TEST_F(WindowsAtTheScale, MovedToAMonitorOfTwiceTheScaleTakesTheSuggestedPlaceAndScalesWithIt)
{
    const UINT from = Dpi();
    const UINT to = from * 2;
    RECT window = m_dialog.GetWindowRect();
    const RECT suggested{window.left, window.top,
                         window.left + (window.right - window.left) * 2,
                         window.top + (window.bottom - window.top) * 2};
    const RECT list = m_dialog.m_deviceList.GetWindowRect();
    const int column = m_dialog.m_deviceList.GetColumnWidth(1);
    const LONG font = FontHeight(Item(IDC_NETMASK_CAPTION));

    m_dialog.SendMessage(WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
    test::PumpMessages(m_dialog.m_hWnd);

    window = m_dialog.GetWindowRect();
    EXPECT_TRUE(::EqualRect(&window, &suggested));
    const RECT moved = m_dialog.m_deviceList.GetWindowRect();
    EXPECT_NEAR(moved.right - moved.left, (list.right - list.left) * 2, 1);
    EXPECT_NEAR(moved.left - window.left, (list.left - suggested.left) * 2, 2);
    EXPECT_EQ(m_dialog.m_deviceList.GetColumnWidth(1), column * 2);
    EXPECT_EQ(FontHeight(Item(IDC_NETMASK_CAPTION)), fw::ScaleForDpi(15, to));
    EXPECT_NE(FontHeight(Item(IDC_NETMASK_CAPTION)), font);
}
