// The main window's size in-process: the controls' places as it grows and shrinks back, its
// smallest size, the edges that size it, the title band's double click, and its size and place
// kept from one window to the next.
#include "app/KorvaleDlg.h"
#include "framework/WinApp.h"
#include "resource.h"
#include "MainWindowFixture.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>

namespace {

RECT ClientRectOf(const CKorvaleDlg& dialog, HWND control)
{
    RECT rect{};
    ::GetWindowRect(control, &rect);
    dialog.ScreenToClient(rect);
    return rect;
}

RECT WorkAreaOf(HWND window)
{
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor.rcWork;
}

std::wstring SavedPlaceText()
{
    wchar_t text[128] = {};
    ::GetPrivateProfileStringW(CKorvaleDlg::kPlaceSection, CKorvaleDlg::kPlaceEntry, L"", text,
                               ARRAYSIZE(text), fw::CWinApp::Current()->ProfilePath().c_str());
    return text;
}

void SavePlaceText(const wchar_t* text)
{
    ::WritePrivateProfileStringW(CKorvaleDlg::kPlaceSection, CKorvaleDlg::kPlaceEntry, text,
                                 fw::CWinApp::Current()->ProfilePath().c_str());
}

// How a control moves when the window grows: by the growth across, down, or both.
struct Follows {
    int id;
    bool moveX;
    bool moveY;
    bool growX;
    bool growY;
};
constexpr Follows kFollows[] = {
    {IDC_DEVICE_LIST, false, false, true, true}, {IDC_FILTER, false, false, false, false},
    {IDC_MODIFY_TAB, true, false, false, false}, {IDC_UPGRADE_TAB, true, false, false, false},
    {IDC_NEW_IP, true, false, false, false},     {IDC_NETMASK_CAPTION, true, false, false, false},
    {IDC_PASSWORD, true, false, false, false},   {IDC_DHCP, true, false, false, false},
    {IDC_MODIFY_IP, true, false, false, false},  {IDC_CLOSE, true, false, false, false},
    {IDC_MINIMIZE, true, false, false, false},   {IDC_SEARCH, false, true, false, false},
    {IDC_VERSION, false, true, false, false},
};

class MainWindowSize : public test::MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        m_window = m_dialog.GetWindowRect();
        for (const Follows& f : kFollows)
            m_places[f.id] = Place(f.id);
        m_panel = ClientRectOf(m_dialog, m_dialog.m_upgradePanel.m_hWnd);
    }

    RECT Place(int id) const { return ClientRectOf(m_dialog, m_dialog.GetDlgItem(id).m_hWnd); }
    void Resize(int width, int height)
    {
        m_dialog.MoveWindow(m_window.left, m_window.top, width, height, TRUE);
        test::PumpMessages(m_dialog.m_hWnd);
    }
    // Every control where the growth by dx and dy puts it.
    void ExpectGrownBy(int dx, int dy) const
    {
        for (const Follows& f : kFollows) {
            const RECT was = m_places.at(f.id);
            const RECT now = Place(f.id);
            EXPECT_EQ(now.left, was.left + (f.moveX ? dx : 0)) << "control " << f.id;
            EXPECT_EQ(now.top, was.top + (f.moveY ? dy : 0)) << "control " << f.id;
            EXPECT_EQ(now.right, was.right + (f.moveX || f.growX ? dx : 0)) << "control " << f.id;
            EXPECT_EQ(now.bottom, was.bottom + (f.moveY || f.growY ? dy : 0)) << "control " << f.id;
        }
        const RECT panel = ClientRectOf(m_dialog, m_dialog.m_upgradePanel.m_hWnd);
        EXPECT_EQ(panel.left, m_panel.left + dx);
        EXPECT_EQ(panel.top, m_panel.top);
    }
    int Width() const { return m_window.right - m_window.left; }
    int Height() const { return m_window.bottom - m_window.top; }

    RECT m_window{};
    std::map<int, RECT> m_places;
    RECT m_panel{};
};

TEST_F(MainWindowSize, TheListTakesTheNewRoomTheRightAndBottomControlsFollowTheirEdges)
{
    const struct {
        int dx;
        int dy;
    } growths[] = {{240, 130}, {1, 0}, {0, 57}, {0, 0}};
    for (const auto& g : growths) {
        Resize(Width() + g.dx, Height() + g.dy);
        ExpectGrownBy(g.dx, g.dy);
    }
}

TEST_F(MainWindowSize, TheSmallestSizeIsTheFirstOne)
{
    MINMAXINFO info{};
    m_dialog.SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, Width());
    EXPECT_EQ(info.ptMinTrackSize.y, Height());
    // Made smaller all the same (by a program), nothing moves over the list or the form.
    Resize(Width() - 100, Height() - 80);
    ExpectGrownBy(0, 0);
}

TEST_F(MainWindowSize, EdgesAndCornersSizeTheWindowTheInsideDoesNot)
{
    const RECT w = m_window;
    const int midX = (w.left + w.right) / 2;
    const int midY = (w.top + w.bottom) / 2;
    const struct {
        POINT at;
        LRESULT hit;
    } cases[] = {
        {{w.left, w.top}, HTTOPLEFT},
        {{midX, w.top + 1}, HTTOP},
        {{w.right - 1, w.top}, HTTOPRIGHT},
        {{w.right - 2, midY}, HTRIGHT},
        {{w.right - 1, w.bottom - 1}, HTBOTTOMRIGHT},
        {{midX, w.bottom - 4}, HTBOTTOM},
        {{w.left + 1, w.bottom - 2}, HTBOTTOMLEFT},
        {{w.left + 4, midY}, HTLEFT},
        {{w.left + 5, midY}, HTCLIENT},
        {{midX, w.bottom - 6}, HTCLIENT},
        {{midX, midY}, HTCLIENT},
    };
    auto hitAt = [this](POINT at) {
        return m_dialog.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
    };
    for (const auto& c : cases)
        EXPECT_EQ(hitAt(c.at), c.hit) << c.at.x << "," << c.at.y;
    // The sizing frame the system needs for that takes no room: the client area is the window.
    EXPECT_NE(::GetWindowLongW(m_dialog.m_hWnd, GWL_STYLE) & WS_THICKFRAME, 0);
    const RECT client = m_dialog.GetClientRect();
    EXPECT_EQ(client.right - client.left, Width());
    EXPECT_EQ(client.bottom - client.top, Height());

    // Maximised, a window is not sized by its edges.
    m_dialog.ShowWindow(SW_MAXIMIZE);
    const RECT maximized = m_dialog.GetWindowRect();
    EXPECT_EQ(hitAt({maximized.left, maximized.top}), HTCLIENT);
    EXPECT_EQ(hitAt({maximized.right - 1, (maximized.top + maximized.bottom) / 2}), HTCLIENT);
}

TEST_F(MainWindowSize, DoubleClickOnTheTitleBandMaximisesToTheWorkAreaAndRestores)
{
    auto doubleClick = [this](int y) {
        m_dialog.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(300, y));
        test::PumpMessages(m_dialog.m_hWnd);
    };
    doubleClick(200); // below the band: nothing
    EXPECT_FALSE(m_dialog.IsZoomed());

    doubleClick(40);
    ASSERT_TRUE(m_dialog.IsZoomed());
    const RECT work = WorkAreaOf(m_dialog.m_hWnd);
    const RECT maximized = m_dialog.GetWindowRect();
    EXPECT_EQ(maximized.left, work.left);
    EXPECT_EQ(maximized.top, work.top);
    EXPECT_EQ(maximized.right, work.right);
    EXPECT_EQ(maximized.bottom, work.bottom);
    ExpectGrownBy((work.right - work.left) - Width(), (work.bottom - work.top) - Height());
    // Maximised, a press on the band starts no move.
    m_dialog.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 40));
    MSG posted{};
    EXPECT_FALSE(test::TakePostedMessage(m_dialog.m_hWnd, WM_NCLBUTTONDOWN, posted));

    doubleClick(77);
    EXPECT_FALSE(m_dialog.IsZoomed());
    const RECT restored = m_dialog.GetWindowRect();
    EXPECT_EQ(restored.left, m_window.left);
    EXPECT_EQ(restored.top, m_window.top);
    EXPECT_EQ(restored.right, m_window.right);
    EXPECT_EQ(restored.bottom, m_window.bottom);
    ExpectGrownBy(0, 0);
}

// Windows made one after another, each reading what the last one saved as it closed.
class MainWindowPlace : public testing::Test {
protected:
    void SetUp() override
    {
        test::ForgetSavedPlace();
        // Where a window opens when nothing is saved.
        CKorvaleDlg first;
        ASSERT_TRUE(first.Create(IDD_MAIN, nullptr));
        m_first = first.GetWindowRect();
        first.DestroyWindow();
        test::PumpMessages(nullptr);
        test::ForgetSavedPlace();
    }
    void TearDown() override { test::ForgetSavedPlace(); }

    // Opens a window, lets `act` do what it will with it, closes it; returns the rectangle it
    // opened with and whether it opened maximised.
    std::pair<RECT, bool> OpenAndClose(const std::function<void(CKorvaleDlg&)>& act = {})
    {
        CKorvaleDlg dialog;
        EXPECT_TRUE(dialog.Create(IDD_MAIN, nullptr));
        test::PumpMessages(dialog.m_hWnd);
        const std::pair<RECT, bool> opened{dialog.GetWindowRect(), dialog.IsZoomed() != FALSE};
        if (act)
            act(dialog);
        dialog.DestroyWindow();
        test::PumpMessages(nullptr);
        return opened;
    }

    static bool Same(const RECT& a, const RECT& b)
    {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }

    RECT m_first{};
};

TEST_F(MainWindowPlace, SizePlaceAndMaximisedAreKept)
{
    const RECT moved{m_first.left + 40, m_first.top + 30, m_first.right + 140, m_first.bottom + 90};
    OpenAndClose([&](CKorvaleDlg& dialog) {
        dialog.MoveWindow(moved.left, moved.top, moved.right - moved.left, moved.bottom - moved.top,
                          TRUE);
    });
    auto [opened, maximized] =
        OpenAndClose([](CKorvaleDlg& dialog) { dialog.ShowWindow(SW_MAXIMIZE); });
    EXPECT_TRUE(Same(opened, moved));
    EXPECT_FALSE(maximized);

    // Maximised, it opens maximised, and restores to the place it had before.
    std::tie(opened, maximized) = OpenAndClose([&](CKorvaleDlg& dialog) {
        dialog.ShowWindow(SW_RESTORE);
        const RECT restored = dialog.GetWindowRect();
        EXPECT_TRUE(Same(restored, moved));
    });
    EXPECT_TRUE(maximized);
    EXPECT_TRUE(Same(opened, WorkAreaOf(::GetDesktopWindow())));
}

TEST_F(MainWindowPlace, APlaceOffEveryMonitorOrADamagedEntryIsNotUsed)
{
    const int width = m_first.right - m_first.left;
    const int height = m_first.bottom - m_first.top;
    const std::wstring offScreen = L"30000,30000," + std::to_wstring(30000 + width) + L"," +
                                   std::to_wstring(30000 + height) + L",96,0";
    for (const std::wstring& saved : {offScreen, std::wstring(L"40,30,1000"),
                                      std::wstring(L"40,30,20,10,96,0"), std::wstring(L"\u00ff")}) {
        SavePlaceText(saved.c_str());
        const auto [opened, maximized] = OpenAndClose();
        EXPECT_TRUE(Same(opened, m_first)) << testing::PrintToString(saved);
        EXPECT_FALSE(maximized);
        // The window that opened where it always does saves that place as it closes.
        EXPECT_EQ(SavedPlaceText(), std::to_wstring(m_first.left) + L"," +
                                        std::to_wstring(m_first.top) + L"," +
                                        std::to_wstring(m_first.right) + L"," +
                                        std::to_wstring(m_first.bottom) + L",96,0");
    }
}

TEST_F(MainWindowPlace, ASizeSavedAtAnotherScaleIsScaledAndNeverBelowTheSmallest)
{
    const int width = m_first.right - m_first.left;
    const int height = m_first.bottom - m_first.top;
    // Saved at 192 DPI, twice as large as the first size there: here at 96 it is the first
    // size plus half the growth.
    SavePlaceText((L"10,20," + std::to_wstring(10 + 2 * width + 200) + L"," +
                   std::to_wstring(20 + 2 * height + 100) + L",192,0")
                      .c_str());
    RECT opened = OpenAndClose().first;
    EXPECT_TRUE(Same(opened, RECT{10, 20, 10 + width + 100, 20 + height + 50}));

    SavePlaceText(L"10,20,110,120,96,0");
    opened = OpenAndClose().first;
    EXPECT_TRUE(Same(opened, RECT{10, 20, 10 + width, 20 + height}));
}

} // namespace
