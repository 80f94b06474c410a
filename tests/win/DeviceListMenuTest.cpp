// The device list's work on several rows in-process: selection by Ctrl and Shift clicks and
// Ctrl+A beside the single click that fills the form, the context menu's entries and their
// greying, the rows on the clipboard, the exported CSV file read back, the filter box and the
// window's keys (F5, Ctrl+F).
#include "app/KorvaleDlg.h"
#include "devices/DeviceAddress.h"
#include "devices/DeviceRow.h"
#include "framework/Text.h"
#include "resource.h"
#include "DeviceListFixture.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class DeviceListMenu : public test::DeviceListFixture {
protected:
    // A left click with the mouse as the list gets it, `keys` holding MK_CONTROL or MK_SHIFT.
    void PressRow(int row, WPARAM keys = 0)
    {
        const POINT at = PointAtRow(row);
        const LPARAM position = MAKELPARAM(at.x, at.y);
        m_dialog.m_deviceList.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON | keys, position);
        m_dialog.m_deviceList.SendMessage(WM_LBUTTONUP, keys, position);
        test::PumpMessages(m_dialog.m_hWnd);
    }

    // A key pressed in the list while Ctrl is held.
    void PressCtrlKey(WPARAM key)
    {
        HoldControl(true);
        m_dialog.m_deviceList.SendMessage(WM_KEYDOWN, key, 1);
        HoldControl(false);
        test::PumpMessages(m_dialog.m_hWnd);
    }
    static void HoldControl(bool held)
    {
        BYTE keys[256] = {};
        ::GetKeyboardState(keys);
        keys[VK_CONTROL] = held ? 0x80 : 0;
        ::SetKeyboardState(keys);
    }
    // A key as the keyboard sends it to the control with the focus, through the window's
    // message loop (where the window's own shortcuts are seen).
    void PressKeyIn(HWND focus, WPARAM key, bool control = false)
    {
        ::SetFocus(focus);
        HoldControl(control);
        test::PressKey(m_dialog.m_hWnd, key);
        test::PumpMessages(m_dialog.m_hWnd);
        HoldControl(false);
    }

    HWND FilterBox() const { return m_dialog.GetDlgItem(IDC_FILTER).m_hWnd; }
    void TypeFilter(const wchar_t* text)
    {
        ::SetWindowTextW(FilterBox(), text);
        test::PumpMessages(m_dialog.m_hWnd);
    }
    // The IP address column as the list shows it, top to bottom.
    std::vector<std::wstring> ShownAddresses() const
    {
        std::vector<std::wstring> addresses;
        for (int row = 0; row < Rows(); ++row)
            addresses.push_back(Cell(row, kColumnIpAddress));
        return addresses;
    }

    void Select(std::initializer_list<int> rows)
    {
        m_dialog.m_deviceList.SetItemState(-1, 0, LVIS_SELECTED);
        for (const int row : rows)
            m_dialog.m_deviceList.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    }

    void Command(UINT id)
    {
        m_dialog.SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), 0);
        test::PumpMessages(m_dialog.m_hWnd);
    }

    void SortBy(int column)
    {
        NMLISTVIEW click{};
        click.hdr = {m_dialog.m_deviceList.m_hWnd, IDC_DEVICE_LIST,
                     static_cast<UINT>(LVN_COLUMNCLICK)};
        click.iSubItem = column;
        click.iItem = -1;
        m_dialog.SendMessage(WM_NOTIFY, IDC_DEVICE_LIST, reinterpret_cast<LPARAM>(&click));
    }

    std::vector<std::string> SelectedAddresses() const
    {
        std::vector<std::string> addresses;
        for (const DeviceRecord& device : m_dialog.SelectedRecords())
            addresses.push_back(device.Text(kColumnIpAddress));
        return addresses;
    }

    static std::wstring ClipboardText()
    {
        std::wstring text;
        if (!::OpenClipboard(nullptr))
            return L"(clipboard busy)";
        if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
            text = static_cast<const wchar_t*>(::GlobalLock(data));
            ::GlobalUnlock(data);
        }
        ::CloseClipboard();
        return text;
    }
    static void EmptyTheClipboard()
    {
        ASSERT_TRUE(::OpenClipboard(nullptr));
        ::EmptyClipboard();
        ::CloseClipboard();
    }

    // A folder of this test's own under the temporary folder, empty.
    static fs::path FreshFolder(const std::string& name)
    {
        const fs::path folder = fs::temp_directory_path() / ("tessarin-" + name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        return folder;
    }
    static std::string ReadFile(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::vector<std::wstring> Names(const fs::path& folder)
    {
        std::vector<std::wstring> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().wstring());
        return names;
    }

    // Exports to `path`; the message box it shows, if any, is read and closed.
    std::wstring ExportShowing(const fs::path& path, bool& written)
    {
        return test::MessageShownBy([&] { written = m_dialog.ExportList(path.wstring()); });
    }

    const std::string m_accented = fw::ToAnsi(L"Cam\u00e9ra \u00e0 l'entr\u00e9e");
    const std::string m_quoted = "Hall, \"north\"";
};

// Four devices, their addresses out of order.
constexpr test::FakeDevice kFour[] = {{"IPCAMERA", "10.77.1.12", 1, 0},
                                      {"NVR", "10.77.1.10", 2, 0},
                                      {"DVR", "10.77.1.13", 3, 1},
                                      {"IPCAMERA", "10.77.1.11", 4, 0}};

TEST_F(DeviceListMenu, CtrlShiftAndCtrlASelectSeveralRowsAPlainClickOneAndFillsTheForm)
{
    Deliver({kFour[0], kFour[1], kFour[2], kFour[3]});

    PressRow(1);
    EXPECT_EQ(SelectedAddresses(), std::vector<std::string>{"10.77.1.10"});
    ASSERT_TRUE(m_dialog.m_selectedDevice);
    EXPECT_EQ(m_dialog.m_selectedDevice->Text(kColumnIpAddress), "10.77.1.10");

    PressRow(3, MK_CONTROL);
    EXPECT_EQ(SelectedAddresses(), (std::vector<std::string>{"10.77.1.10", "10.77.1.11"}));
    PressRow(3, MK_CONTROL); // off again
    EXPECT_EQ(SelectedAddresses(), std::vector<std::string>{"10.77.1.10"});
    PressRow(0, MK_SHIFT); // from the last row clicked up to this one
    EXPECT_EQ(SelectedAddresses(),
              (std::vector<std::string>{"10.77.1.12", "10.77.1.10", "10.77.1.13", "10.77.1.11"}));

    PressRow(2);
    EXPECT_EQ(SelectedAddresses(), std::vector<std::string>{"10.77.1.13"});
    // The form is the one a single click has always filled: the clicked row's device.
    EXPECT_EQ(m_dialog.m_selectedDevice->Text(kColumnIpAddress), "10.77.1.13");
    DWORD oldIp = 0;
    m_dialog.GetDlgItem(IDC_OLD_IP)
        .SendMessage(IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&oldIp));
    EXPECT_EQ(oldIp, 0x0A4D010Du);
    EXPECT_EQ(m_dialog.GetDlgItem(IDC_DHCP).SendMessage(BM_GETCHECK), BST_CHECKED);

    // Ctrl+A takes every row, in the list's order, which a sort changes.
    PressCtrlKey('A');
    EXPECT_EQ(SelectedAddresses(),
              (std::vector<std::string>{"10.77.1.12", "10.77.1.10", "10.77.1.13", "10.77.1.11"}));
    SortBy(kColumnIpAddress);
    EXPECT_EQ(SelectedAddresses(),
              (std::vector<std::string>{"10.77.1.10", "10.77.1.11", "10.77.1.12", "10.77.1.13"}));
    // A plain A is no command.
    Select({1});
    m_dialog.m_deviceList.SendMessage(WM_KEYDOWN, 'A', 1);
    EXPECT_EQ(SelectedAddresses(), std::vector<std::string>{"10.77.1.11"});
}

TEST_F(DeviceListMenu, MenuGreysWhatDoesNotApply)
{
    constexpr UINT kIds[] = {
        ID_LIST_OPEN_WEB,         ID_LIST_COPY,        ID_LIST_EXPORT,     ID_LIST_MODIFY_SELECTED,
        ID_LIST_UPGRADE_SELECTED, ID_LIST_ONVIF_LOGIN, ID_LIST_ONVIF_CLOCK};
    const wchar_t* const kTexts[] = {
        L"Open web page",          L"Copy",         L"Export list\u2026", L"Modify selected\u2026",
        L"Upgrade selected\u2026", L"Log in\u2026", L"Set clock"};
    constexpr int kEntries = 7;
    struct Case {
        bool rows;
        std::vector<int> selected;
        bool enabled[kEntries]; // in the order of kIds
    };
    // Row 4, when there: an ONVIF camera, the only kind "Log in..." and "Set clock" are for.
    const Case cases[] = {
        {false, {}, {false, false, false, false, false, false, false}},
        {true, {}, {false, false, true, false, false, false, false}},
        {true, {2}, {true, true, true, true, true, false, false}},
        {true, {0, 3}, {false, true, true, true, true, false, false}},
        {true, {0, 1, 2, 3}, {false, true, true, true, true, false, false}},
        {true, {4}, {true, true, true, true, true, true, true}},
        {true, {1, 4}, {false, true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        if (c.rows && Rows() == 0) {
            Deliver({kFour[0], kFour[1], kFour[2], kFour[3]});
            OnvifSighting camera;
            camera.endpoint = "urn:uuid:onvif-camera";
            camera.address = 0x0A4D0132; // 10.77.1.50
            m_dialog.OnOnvifBatch(std::vector<OnvifSighting>{camera});
        }
        m_dialog.m_deviceList.SetItemState(-1, 0, LVIS_SELECTED);
        for (const int row : c.selected)
            m_dialog.m_deviceList.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);

        const fw::OwnedMenu menu = m_dialog.CreateListMenu();
        ASSERT_EQ(::GetMenuItemCount(menu.Get()), kEntries);
        for (int i = 0; i < kEntries; ++i) {
            EXPECT_EQ(::GetMenuItemID(menu.Get(), i), kIds[i]);
            wchar_t text[64] = {};
            ::GetMenuStringW(menu.Get(), kIds[i], text, 64, MF_BYCOMMAND);
            EXPECT_STREQ(text, kTexts[i]);
            const UINT state = ::GetMenuState(menu.Get(), kIds[i], MF_BYCOMMAND);
            EXPECT_EQ((state & MF_GRAYED) == 0, c.enabled[i])
                << "entry " << i << " with " << c.selected.size() << " selected, rows " << c.rows;
        }
    }
}

TEST_F(DeviceListMenu, OpenWebPageOpensTheSelectedRowsPage)
{
    Deliver(
        {{"NVR", "10.77.1.14", 5, 0, "4.1.9.5", 8080}, {"DVR", "10.77.1.15", 6, 0, "4.1.9.5", 81}});
    Select({1});
    Command(ID_LIST_OPEN_WEB);
    EXPECT_TRUE(BrowserOpened("http://10.77.1.15:81"));
}

// A device that announces a name where its address belongs: the browser would look the name up.
TEST_F(DeviceListMenu, OpenWebPageRefusesAnAddressThatIsNotNumeric)
{
    Deliver({{"NVR", "NAS01", 5, 0, "4.1.9.5", 8080}});
    Select({0});
    EXPECT_EQ(test::MessageShownBy([&] { Command(ID_LIST_OPEN_WEB); }),
              fw::FromAnsi(kNotNumericAddressMessage));
}

TEST_F(DeviceListMenu, CopyAndCtrlCPutTheSelectedRowsOnTheClipboardUnderTheCaptions)
{
    Deliver({{"IPCAMERA", "10.77.1.12", 1, 0, "4.1.46.5", 80, m_quoted.c_str()},
             {"NVR", "10.77.1.10", 2, 1, "4.1.9.5", 8080},
             {"DVR", "10.77.1.13", 3, 0, "4.1.46.5", 80, m_accented.c_str()}});
    const std::wstring header =
        L"Index\tModel\tDevice Name\tFirmware Version\tIP address\tSubnet Mask\tGateWay\tDNS\t"
        L"MAC\tHTTP Port\tRTSP Port\tMobile Port\tChannels\tDHCP Enable\tType\tProtocols\t"
        L"Manufacturer\tClock Offset (s)\tLogin\r\n";
    const std::wstring expected =
        header + L"1\tIPCAMERA\tHall, \"north\"\t4.1.46.5\t10.77.1.12\t255.255.0.0\t10.77.0.1\t"
                 L"10.77.0.53\t00:1A:2B:3C:4D:01\t80\t554\t8000\t4\tClose\t300\tours\t\t\t\r\n"
                 L"3\tDVR\tCam\u00e9ra \u00e0 l'entr\u00e9e\t4.1.46.5\t10.77.1.13\t255.255.0.0\t"
                 L"10.77.0.1\t10.77.0.53\t00:1A:2B:3C:4D:03\t80\t554\t8000\t4\tClose\t300\t"
                 L"ours\t\t\t\r\n";

    Select({0, 2});
    EmptyTheClipboard();
    Command(ID_LIST_COPY);
    EXPECT_EQ(ClipboardText(), expected);

    EmptyTheClipboard();
    PressCtrlKey('C');
    EXPECT_EQ(ClipboardText(), expected);

    // Nothing selected: the clipboard keeps what it had.
    Select({});
    PressCtrlKey('C');
    EXPECT_EQ(ClipboardText(), expected);
}

TEST_F(DeviceListMenu, ExportWritesEveryRowInTheListsOrderAsUtf8CsvAndReplacesAnOldFile)
{
    Deliver({{"IPCAMERA", "10.77.1.12", 1, 0, "4.1.46.5", 80, m_quoted.c_str()},
             {"NVR", "10.77.1.10", 2, 1, "4.1.9.5", 8080},
             {"DVR", "10.77.1.13", 3, 0, "4.1.46.5", 80, m_accented.c_str()}});
    SortBy(kColumnIpAddress); // the rows' numbers follow the list, as it shows them
    Select({});               // the selection plays no part

    const fs::path folder = FreshFolder("export");
    const fs::path target = folder / L"Ger\u00e4te.csv";
    {
        std::ofstream(target) << "an older, longer file that the export replaces whole\n";
    }
    bool written = false;
    EXPECT_EQ(ExportShowing(target, written), L"");
    EXPECT_TRUE(written);

    const std::string expected =
        "\xEF\xBB\xBF"
        "Index,Model,Device Name,Firmware Version,IP address,Subnet Mask,GateWay,DNS,MAC,"
        "HTTP Port,RTSP Port,Mobile Port,Channels,DHCP Enable,Type,Protocols,Manufacturer,"
        "Clock Offset (s),Login\r\n"
        "1,NVR,Camera,4.1.9.5,10.77.1.10,255.255.0.0,10.77.0.1,10.77.0.53,00:1A:2B:3C:4D:02,"
        "8080,554,8000,4,Open,300,ours,,,\r\n"
        "2,IPCAMERA,\"Hall, \"\"north\"\"\",4.1.46.5,10.77.1.12,255.255.0.0,10.77.0.1,"
        "10.77.0.53,00:1A:2B:3C:4D:01,80,554,8000,4,Close,300,ours,,,\r\n"
        "3,DVR,Cam\xC3\xA9ra \xC3\xA0 l'entr\xC3\xA9"
        "e,4.1.46.5,10.77.1.13,255.255.0.0,10.77.0.1,10.77.0.53,00:1A:2B:3C:4D:03,80,554,8000,"
        "4,Close,300,ours,,,\r\n";
    EXPECT_EQ(ReadFile(target), expected);
    EXPECT_EQ(Names(folder), std::vector<std::wstring>{target.filename().wstring()});
    fs::remove_all(folder);
}

TEST_F(DeviceListMenu, CopyAndExportMakeFormulaLikeNamesReadAsText)
{
    // Names a spreadsheet would run as formulas; the firmware field too.
    Deliver({{"IPCAMERA", "10.77.1.12", 1, 0, "4.1.46.5", 80, "=HYPERLINK(\"http://x\",\"a\")"},
             {"NVR", "10.77.1.10", 2, 1, "-2+3", 8080, "@SUM(A1)"}});
    Select({0, 1});
    EmptyTheClipboard();
    Command(ID_LIST_COPY);
    const std::wstring copied = ClipboardText();
    EXPECT_NE(copied.find(L"\t'=HYPERLINK(\"http://x\",\"a\")\t4.1.46.5\t"), std::wstring::npos)
        << copied;
    EXPECT_NE(copied.find(L"\t'@SUM(A1)\t'-2+3\t"), std::wstring::npos) << copied;

    const fs::path folder = FreshFolder("formula-export");
    bool written = false;
    EXPECT_EQ(ExportShowing(folder / "devices.csv", written), L"");
    ASSERT_TRUE(written);
    const std::string csv = ReadFile(folder / "devices.csv");
    EXPECT_NE(csv.find(",\"'=HYPERLINK(\"\"http://x\"\",\"\"a\"\")\",4.1.46.5,"), std::string::npos)
        << csv;
    EXPECT_NE(csv.find(",'@SUM(A1),'-2+3,"), std::string::npos) << csv;
    fs::remove_all(folder);
}

TEST_F(DeviceListMenu, FailedExportSaysSoAndLeavesNoFile)
{
    Deliver({kFour[0], kFour[1]});
    const fs::path folder = FreshFolder("failed-export");
    // A folder that is not there; and a name taken by a folder, where the whole file is
    // written beside it first and the rename fails.
    fs::create_directory(folder / "taken.csv");
    for (const fs::path& target : {folder / "missing" / "devices.csv", folder / "taken.csv"}) {
        bool written = true;
        const std::wstring shown = ExportShowing(target, written);
        EXPECT_FALSE(written) << target;
        EXPECT_TRUE(shown.starts_with(L"The list could not be written to " + target.wstring()))
            << shown;
        EXPECT_EQ(Names(folder), std::vector<std::wstring>{L"taken.csv"}) << target;
        EXPECT_TRUE(fs::is_empty(folder / "taken.csv"));
    }
    fs::remove_all(folder);
}

} // namespace

namespace {

using Addresses = std::vector<std::wstring>;

TEST_F(DeviceListMenu, FilterShowsTheRowsContainingItsTextAndLeavesTheTableWhole)
{
    Deliver({kFour[0], kFour[1], kFour[2], kFour[3]});
    const struct {
        const wchar_t* filter;
        Addresses shown;
    } cases[] = {
        {L"ipcam", {L"10.77.1.12", L"10.77.1.11"}},
        {L"1.13", {L"10.77.1.13"}},  // any column: the address
        {L"4D:02", {L"10.77.1.10"}}, // the MAC
        {L"open", {L"10.77.1.13"}},  // DHCP Enable
        {L"nothing like it", {}},
        {L"", {L"10.77.1.12", L"10.77.1.10", L"10.77.1.13", L"10.77.1.11"}},
    };
    for (const auto& c : cases) {
        TypeFilter(c.filter);
        EXPECT_EQ(ShownAddresses(), c.shown) << testing::PrintToString(std::wstring(c.filter));
        EXPECT_EQ(m_dialog.m_devices.Size(), 4u);
        // The rows shown are numbered from 1, as the list numbers them.
        for (int row = 0; row < Rows(); ++row)
            EXPECT_EQ(Cell(row, 0), std::to_wstring(row + 1));
    }
}

TEST_F(DeviceListMenu, FilterKeepsTheSortAndTheSelectionOfTheRowsItStillShows)
{
    Deliver({kFour[0], kFour[1], kFour[2], kFour[3]});
    SortBy(kColumnIpAddress);
    Select({0, 1, 3}); // .10, .11 and .13
    TypeFilter(L"IPCAMERA");
    EXPECT_EQ(ShownAddresses(), (Addresses{L"10.77.1.11", L"10.77.1.12"}));
    EXPECT_EQ(SelectedAddresses(), std::vector<std::string>{"10.77.1.11"});

    // Sorting under the filter sorts what it shows; clearing it shows every row in that order.
    SortBy(kColumnIpAddress);
    EXPECT_EQ(ShownAddresses(), (Addresses{L"10.77.1.12", L"10.77.1.11"}));
    TypeFilter(L"");
    EXPECT_EQ(ShownAddresses(),
              (Addresses{L"10.77.1.13", L"10.77.1.12", L"10.77.1.11", L"10.77.1.10"}));
}

TEST_F(DeviceListMenu, RowsThatArriveUnderAFilterShowOnlyWhenTheyMatch)
{
    TypeFilter(L"nvr");
    Deliver({kFour[0], kFour[1], kFour[2], kFour[3]});
    EXPECT_EQ(ShownAddresses(), Addresses{L"10.77.1.10"});
    Deliver({{"NVR", "10.77.1.20", 9, 0}, {"DVR", "10.77.1.21", 10, 0}});
    EXPECT_EQ(ShownAddresses(), (Addresses{L"10.77.1.10", L"10.77.1.20"}));
    EXPECT_EQ(m_dialog.m_devices.Size(), 6u);

    // A new search keeps the filter for its rows.
    m_dialog.OnSearch();
    Deliver({kFour[0], kFour[1]});
    EXPECT_EQ(ShownAddresses(), Addresses{L"10.77.1.10"});
    EXPECT_EQ(m_dialog.GetDlgItem(IDC_FILTER).GetWindowText(), L"nvr");
}

TEST_F(DeviceListMenu, CopyExportAndTheMenuTakeTheRowsShown)
{
    Deliver({kFour[0], kFour[1], kFour[2], kFour[3]});
    TypeFilter(L"IPCAMERA");
    PressCtrlKey('A');
    EXPECT_EQ(SelectedAddresses(), (std::vector<std::string>{"10.77.1.12", "10.77.1.11"}));

    EmptyTheClipboard();
    Command(ID_LIST_COPY);
    const std::wstring copied = ClipboardText();
    EXPECT_NE(copied.find(L"\r\n1\tIPCAMERA\t"), std::wstring::npos) << copied;
    EXPECT_NE(copied.find(L"\r\n2\tIPCAMERA\t"), std::wstring::npos) << copied;
    EXPECT_EQ(copied.find(L"NVR"), std::wstring::npos) << copied;

    const fs::path folder = FreshFolder("filtered-export");
    bool written = false;
    EXPECT_EQ(ExportShowing(folder / "devices.csv", written), L"");
    ASSERT_TRUE(written);
    const std::string csv = ReadFile(folder / "devices.csv");
    EXPECT_NE(csv.find("\r\n1,IPCAMERA,Camera,4.1.46.5,10.77.1.12,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n2,IPCAMERA,Camera,4.1.46.5,10.77.1.11,"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("DVR"), std::string::npos) << csv;
    fs::remove_all(folder);

    // Nothing shown: nothing to export, though the table still holds four devices.
    TypeFilter(L"nothing like it");
    const fw::OwnedMenu menu = m_dialog.CreateListMenu();
    EXPECT_NE(::GetMenuState(menu.Get(), ID_LIST_EXPORT, MF_BYCOMMAND) & MF_GRAYED, 0u);
    EXPECT_TRUE(m_dialog.SelectedRecords().empty());
}

TEST_F(DeviceListMenu, CtrlFGoesToTheFilterBoxAndEscapeThereClearsIt)
{
    Deliver({kFour[0], kFour[1], kFour[2], kFour[3]});
    wchar_t cue[64] = {};
    ::SendMessageW(FilterBox(), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), ARRAYSIZE(cue));
    EXPECT_STREQ(cue, L"Filter (Ctrl+F)");

    for (const int from : {IDC_DEVICE_LIST, IDC_HTTP_PORT, IDC_SEARCH}) {
        TypeFilter(L"dvr");
        PressKeyIn(m_dialog.GetDlgItem(from).m_hWnd, 'F', true);
        EXPECT_EQ(::GetFocus(), FilterBox()) << "from " << from;
        // Its text is selected, so what is typed next replaces it.
        DWORD start = 1;
        DWORD end = 0;
        ::SendMessageW(FilterBox(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                       reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, 3u);

        PressKeyIn(FilterBox(), VK_ESCAPE);
        EXPECT_EQ(m_dialog.GetDlgItem(IDC_FILTER).GetWindowText(), L"");
        EXPECT_EQ(Rows(), 4);
        EXPECT_TRUE(m_dialog.IsWindowVisible());
    }
    // F without Ctrl is a letter like any other.
    PressKeyIn(m_dialog.m_deviceList.m_hWnd, 'F');
    EXPECT_EQ(::GetFocus(), m_dialog.m_deviceList.m_hWnd);
}

TEST_F(DeviceListMenu, F5SearchesFromAnyControl)
{
    for (const int from : {IDC_DEVICE_LIST, IDC_FILTER, IDC_USERNAME, IDC_MODIFY_IP}) {
        Deliver({kFour[0], kFour[1]});
        ASSERT_EQ(Rows(), 2);
        const std::uint64_t searches = m_dialog.m_searchNumber;
        PressKeyIn(m_dialog.GetDlgItem(from).m_hWnd, VK_F5);
        EXPECT_EQ(m_dialog.m_searchNumber, searches + 1) << "from " << from;
        EXPECT_EQ(Rows(), 0) << "from " << from;
        EXPECT_EQ(m_dialog.m_devices.Size(), 0u) << "from " << from;
    }
}

} // namespace
