// The main window in-process: what it shows at start, the two tabs, the title band, closing.
#include "app/KorvaleApp.h"
#include "app/KorvaleDlg.h"
#include "resource.h"
#include "MainWindowFixture.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <commctrl.h>

namespace {

// The twenty controls of the network form, plus the DHCP box's own caption label.
constexpr int kFormControls[] = {1018, 1010, 1014, 1005, 1015, 1006, 1016, 1007, 1019, 1022, 1020,
                                 1023, 1021, 1025, 1009, 1024, 1026, 1027, 1028, 1004, 1029};
// Never hidden by either tab.
constexpr int kAlwaysShown[] = {1000, 1001, 1002, 1003, 1011, 1017, 1038};
// Hidden by the template and never shown.
constexpr int kNeverShown[] = {1008, 1012, 1013, 1037};

class MainWindow : public test::MainWindowFixture {
protected:
    fw::CWindow Item(int id) const { return m_dialog.GetDlgItem(id); }
    void Click(int id)
    {
        Item(id).SendMessage(BM_CLICK);
        test::PumpMessages(m_dialog.m_hWnd);
    }
    void ExpectVisible(const int* ids, size_t count, bool visible) const
    {
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(Item(ids[i]).IsWindowVisible() != FALSE, visible) << "control " << ids[i];
    }
};

TEST_F(MainWindow, OpensWithItsCaptionsAndTheNetworkForm)
{
    EXPECT_EQ(m_dialog.GetWindowText(), L"Tessarin");
    const std::pair<int, const wchar_t*> captions[] = {
        {1001, L"Search"},        {1004, L"Modify IP"}, {1016, L"GateWay"},
        {1015, L"Subnet Mask"},   {1014, L"IP Adress"}, {1013, L"Old IP"},
        {1038, L"Ver. 4.1.46.5"}, {1018, L"DNS"},       {1029, L"DHCP Enable"}};
    for (const auto& [id, text] : captions)
        EXPECT_EQ(Item(id).GetWindowText(), text) << "control " << id;

    ExpectVisible(kFormControls, std::size(kFormControls), true);
    ExpectVisible(kAlwaysShown, std::size(kAlwaysShown), true);
    ExpectVisible(kNeverShown, std::size(kNeverShown), false);
    EXPECT_FALSE(m_dialog.m_upgradePanel.IsWindowVisible());

    // The members' first values reach the controls.
    DWORD mask = 0;
    Item(1006).SendMessage(IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&mask));
    EXPECT_EQ(mask, 0xFFFFFF00u);
    EXPECT_EQ(Item(1028).GetWindowText(), L"admin");
    EXPECT_EQ(Item(1026).GetWindowText(), L"");
}

TEST_F(MainWindow, FormAndListUseArialTheRestKeepsTheTemplateFont)
{
    const HFONT arial = m_dialog.m_font.GetSafeHandle();
    ASSERT_NE(arial, nullptr);
    // The IP address controls get the font too, but Wine's version keeps one of its own for its
    // fields and does not report it, so they are left out here.
    // The DHCP box's caption (1029) is one of the form's labels.
    for (int id : {1014, 1015, 1016, 1018, 1019, 1022, 1020, 1023, 1021, 1025, 1009, 1029, 1027,
                   1028, 1024, 1026, 1000})
        EXPECT_EQ(reinterpret_cast<HFONT>(Item(id).SendMessage(WM_GETFONT)), arial) << id;
    for (int id : {1001, 1038})
        EXPECT_NE(reinterpret_cast<HFONT>(Item(id).SendMessage(WM_GETFONT)), arial) << id;
}

TEST_F(MainWindow, UpgradePanelSitsBelowTheModifyTab)
{
    RECT tab = Item(1002).GetWindowRect();
    m_dialog.ScreenToClient(tab);
    RECT panel = m_dialog.m_upgradePanel.GetWindowRect();
    m_dialog.ScreenToClient(panel);
    EXPECT_EQ(panel.left, tab.left);
    EXPECT_EQ(panel.top, tab.bottom);
    EXPECT_EQ(panel.right - panel.left, 250);
    EXPECT_EQ(panel.bottom - panel.top, 400);
    EXPECT_EQ(m_dialog.m_upgradePanel.m_skinFolder, CKorvaleDlg::GetSkinFolder());
    EXPECT_EQ(m_dialog.m_upgradePanel.GetParent().m_hWnd, m_dialog.m_hWnd);
}

TEST_F(MainWindow, TabsSwitchBetweenFormAndPanelKeepingTheTexts)
{
    Item(1022).SetWindowText(L"8080");
    Item(1028).SetWindowText(L"installer");

    Click(IDC_UPGRADE_TAB);
    ExpectVisible(kFormControls, std::size(kFormControls), false);
    ExpectVisible(kAlwaysShown, std::size(kAlwaysShown), true);
    EXPECT_TRUE(m_dialog.m_upgradePanel.IsWindowVisible());

    Click(IDC_UPGRADE_TAB); // pressed again: nothing changes
    ExpectVisible(kFormControls, std::size(kFormControls), false);
    EXPECT_TRUE(m_dialog.m_upgradePanel.IsWindowVisible());

    Click(IDC_MODIFY_TAB);
    ExpectVisible(kFormControls, std::size(kFormControls), true);
    ExpectVisible(kNeverShown, std::size(kNeverShown), false);
    EXPECT_FALSE(m_dialog.m_upgradePanel.IsWindowVisible());
    EXPECT_EQ(Item(1022).GetWindowText(), L"8080");
    EXPECT_EQ(Item(1028).GetWindowText(), L"installer");
}

TEST_F(MainWindow, PressOnTitleBandStartsAMoveBelowItNothing)
{
    const struct {
        int y;
        bool moves;
    } cases[] = {{0, true}, {40, true}, {77, true}, {78, false}, {200, false}};
    for (const auto& c : cases) {
        m_dialog.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, c.y));
        MSG posted{};
        const bool found = test::TakePostedMessage(m_dialog.m_hWnd, WM_NCLBUTTONDOWN, posted);
        EXPECT_EQ(found, c.moves) << "y = " << c.y;
        if (found) {
            EXPECT_EQ(posted.wParam, static_cast<WPARAM>(HTCAPTION));
            EXPECT_EQ(posted.lParam, MAKELPARAM(30, c.y));
        }
    }
}

TEST_F(MainWindow, MinimiseButtonMinimises)
{
    Click(IDC_MINIMIZE);
    EXPECT_TRUE(m_dialog.IsIconic());
    EXPECT_TRUE(::IsWindow(m_dialog.m_hWnd));
}

TEST_F(MainWindow, PaintsTheArtworkWithItsTitleBand)
{
    ::UpdateWindow(m_dialog.m_hWnd);
    const RECT client = m_dialog.GetClientRect();
    HDC dc = ::GetDC(m_dialog.m_hWnd);
    // A plain stretch of the band and of the light body below the list.
    const COLORREF band = ::GetPixel(dc, client.right * 45 / 100, 4);
    const COLORREF body = ::GetPixel(dc, client.right * 45 / 100, client.bottom - 3);
    ::ReleaseDC(m_dialog.m_hWnd, dc);
    auto brightness = [](COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c); };
    EXPECT_LT(brightness(band), 3 * 128) << std::hex << band;
    EXPECT_GT(brightness(body), 3 * 200) << std::hex << body;
}

TEST(MainWindowSkin, SkinFolderIsBesideTheExecutable)
{
    wchar_t module[MAX_PATH];
    ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring folder = module;
    folder.resize(folder.rfind(L'\\') + 1);
    EXPECT_EQ(::CompareStringOrdinal(CKorvaleDlg::GetSkinFolder().c_str(), -1,
                                     (folder + L"Skin\\").c_str(), -1, TRUE),
              CSTR_EQUAL);
}

TEST(MainWindowClosing, CloseButtonEndsWithOk)
{
    CKorvaleDlg dialog;
    const INT_PTR result =
        test::RunModal(dialog, {[&] { dialog.GetDlgItem(IDC_CLOSE).SendMessage(BM_CLICK); }});
    EXPECT_EQ(result, IDOK);
}

TEST(MainWindowClosing, SystemCloseEndsWithCancel)
{
    CKorvaleDlg dialog;
    EXPECT_EQ(test::RunModal(dialog, {[&] { dialog.PostMessage(WM_CLOSE); }}), IDCANCEL);
}

TEST(MainWindowClosing, EscapeAndEnterLeaveTheWindowOpen)
{
    CKorvaleDlg dialog;
    const INT_PTR result =
        test::RunModal(dialog, {[&] { test::PressKey(dialog.m_hWnd, VK_ESCAPE); },
                                [&] { EXPECT_TRUE(dialog.IsWindowVisible()); },
                                [&] { test::PressKey(dialog.m_hWnd, VK_RETURN); },
                                [&] { EXPECT_TRUE(dialog.IsWindowVisible()); },
                                [&] { dialog.PostMessage(WM_CLOSE); }});
    EXPECT_EQ(result, IDCANCEL);
}

TEST(MainWindowClosing, RemoteCloseEndsTheWindowOnlyInSoftMode)
{
    {
        theApp.m_softMode = TRUE;
        CKorvaleDlg dialog;
        EXPECT_EQ(test::RunModal(dialog, {[&] { dialog.PostMessage(WM_REMOTE_CLOSE); }}), IDCANCEL);
    }
    {
        theApp.m_softMode = FALSE;
        CKorvaleDlg dialog;
        const INT_PTR result =
            test::RunModal(dialog, {[&] { dialog.PostMessage(WM_REMOTE_CLOSE); },
                                    [&] { EXPECT_TRUE(dialog.IsWindowVisible()); },
                                    [&] { dialog.GetDlgItem(IDC_CLOSE).SendMessage(BM_CLICK); }});
        EXPECT_EQ(result, IDOK);
    }
}

} // namespace
