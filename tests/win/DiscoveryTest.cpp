// The main window's side of discovery in-process: queued replies becoming rows, the selected
// device and the form from a row click, the DHCP box, the web page, and the teardown.
#include "app/KorvaleDlg.h"
#include "devices/DeviceRow.h"
#include "resource.h"
#include "DeviceListFixture.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <cstring>
#include <vector>
#include <fstream>
#include <string>

namespace {

class Discovery : public test::DeviceListFixture {
protected:
    DWORD Address(int id) const
    {
        DWORD value = 0;
        m_dialog.GetDlgItem(id).SendMessage(IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value));
        return value;
    }
};

TEST_F(Discovery, ListsEachDeviceOnceWithItsFirstAnswer)
{
    Deliver({{"IPCAMERA", "10.77.1.10", 1, 1},
             {"ENCODER", "10.77.1.11", 2, 0},  // not a device kind the tool lists
             {"ipcamera", "10.77.1.12", 3, 0}, // the kinds are case-sensitive
             {"IPCAMERA", "10.78.1.10", 1, 0}, // the same device on another interface
             {"HDDVR", "10.77.1.13", 4, 2},
             {"NVR", "10.77.1.14", 5, 0, "4.1.9.5", 8080}});
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Cell(0, kColumnIpAddress), L"10.77.1.10");
    EXPECT_EQ(Cell(0, kColumnDhcp), L"Open");
    EXPECT_EQ(Cell(1, kColumnModel), L"HDDVR");
    EXPECT_EQ(Cell(1, kColumnDhcp), L"Close"); // 2 means off
    EXPECT_EQ(Cell(2, kColumnHttpPort), L"8080");
    EXPECT_EQ(Cell(2, kColumnMac), L"00:1A:2B:3C:4D:05");
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(Cell(row, kColumnIndex), std::to_wstring(row + 1));
    // A wake-up with nothing queued, and the same answers again, add nothing.
    m_dialog.PostMessage(fw::WM_UI_TASKS);
    Deliver({{"IPCAMERA", "10.77.1.10", 1, 0}, {"HDDVR", "10.77.1.13", 4, 2}});
    EXPECT_EQ(Rows(), 3);
}

TEST_F(Discovery, RowAddedAfterASortGoesToTheBottomWithTheNextNumber)
{
    Deliver({{"NVR", "10.77.1.14", 5, 0, "4.1.9.5"}, {"DVR", "10.77.1.13", 4, 0, "4.1.46.5"}});
    NMLISTVIEW click{};
    click.hdr = {m_dialog.m_deviceList.m_hWnd, IDC_DEVICE_LIST, static_cast<UINT>(LVN_COLUMNCLICK)};
    click.iSubItem = kColumnFirmware;
    click.iItem = -1;
    m_dialog.SendMessage(WM_NOTIFY, IDC_DEVICE_LIST, reinterpret_cast<LPARAM>(&click));
    click.hdr.code = LVN_COLUMNCLICK; // again: descending
    m_dialog.SendMessage(WM_NOTIFY, IDC_DEVICE_LIST, reinterpret_cast<LPARAM>(&click));
    ASSERT_EQ(Cell(0, kColumnFirmware), L"4.1.46.5");

    Deliver({{"IPCAMERA", "10.77.1.10", 1, 0, "4.0.0.1"}});
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Cell(2, kColumnIpAddress), L"10.77.1.10");
    EXPECT_EQ(Cell(2, kColumnIndex), L"3");
}

TEST_F(Discovery, RowClickFillsTheFormAndTheSelectedDevice)
{
    Deliver({{"NVR", "10.77.1.14", 5, 0, "4.1.9.5", 8080}, {"IPCAMERA", "10.77.1.10", 1, 1}});
    m_dialog.GetDlgItem(IDC_USERNAME).SetWindowText(L"installer");
    m_dialog.GetDlgItem(IDC_PASSWORD).SetWindowText(L"secret");
    m_dialog.GetDlgItem(IDC_HTTP_PORT).SetWindowText(L"1234");

    ClickRow(0);
    EXPECT_EQ(Address(IDC_NEW_IP), 0x0A4D010Eu);
    EXPECT_EQ(Address(IDC_OLD_IP), 0x0A4D010Eu);
    EXPECT_EQ(Address(IDC_NETMASK), 0xFFFF0000u);
    EXPECT_EQ(Address(IDC_GATEWAY), 0x0A4D0001u);
    EXPECT_EQ(Address(IDC_DNS), 0x0A4D0035u);
    EXPECT_EQ(m_dialog.GetDlgItem(IDC_HTTP_PORT).GetWindowText(), L"8080");
    EXPECT_EQ(m_dialog.GetDlgItem(IDC_RTSP_PORT).GetWindowText(), L"554");
    EXPECT_EQ(m_dialog.GetDlgItem(IDC_MOBILE_PORT).GetWindowText(), L"8000");
    EXPECT_EQ(m_dialog.GetDlgItem(IDC_PASSWORD).GetWindowText(), L"");
    EXPECT_EQ(m_dialog.GetDlgItem(IDC_USERNAME).GetWindowText(), L"installer");
    ASSERT_TRUE(m_dialog.m_selectedDevice);
    const DeviceRecord& selected = *m_dialog.m_selectedDevice;
    EXPECT_EQ(selected.Text(kColumnIpAddress), "10.77.1.14");
    EXPECT_EQ(selected.Text(kColumnHttpPort), "8080");
    EXPECT_EQ(selected.Text(kColumnModel), "NVR");
    EXPECT_EQ(selected.Text(kColumnType), "300");
    EXPECT_EQ(selected.Text(kColumnFirmware), "4.1.9.5");
    EXPECT_EQ(selected.Text(kColumnMac), "00:1A:2B:3C:4D:05");
    EXPECT_EQ(m_dialog.GetDlgItem(IDC_DHCP).SendMessage(BM_GETCHECK), BST_UNCHECKED);
    for (int id : {IDC_NEW_IP, IDC_NETMASK, IDC_GATEWAY, IDC_DNS})
        EXPECT_TRUE(m_dialog.GetDlgItem(id).IsWindowEnabled()) << id;

    ClickRow(1); // DHCP "Open"
    EXPECT_EQ(m_dialog.GetDlgItem(IDC_DHCP).SendMessage(BM_GETCHECK), BST_CHECKED);
    for (int id : {IDC_NEW_IP, IDC_NETMASK, IDC_GATEWAY, IDC_DNS})
        EXPECT_FALSE(m_dialog.GetDlgItem(id).IsWindowEnabled()) << id;
    EXPECT_EQ(m_dialog.m_selectedDevice->Text(kColumnIpAddress), "10.77.1.10");

    // Below the last row nothing changes.
    ClickRow(-1);
    EXPECT_EQ(m_dialog.m_selectedDevice->Text(kColumnIpAddress), "10.77.1.10");
    EXPECT_EQ(Address(IDC_OLD_IP), 0x0A4D010Au);
}

TEST_F(Discovery, DhcpBoxSwitchesTheAddressFieldsKeepingTheirValues)
{
    m_dialog.GetDlgItem(IDC_NEW_IP).SendMessage(IPM_SETADDRESS, 0, MAKEIPADDRESS(10, 1, 2, 3));
    m_dialog.GetDlgItem(IDC_DHCP).SendMessage(BM_CLICK);
    test::PumpMessages(m_dialog.m_hWnd);
    for (int id : {IDC_NEW_IP, IDC_NETMASK, IDC_GATEWAY, IDC_DNS})
        EXPECT_FALSE(m_dialog.GetDlgItem(id).IsWindowEnabled()) << id;
    m_dialog.GetDlgItem(IDC_DHCP).SendMessage(BM_CLICK);
    test::PumpMessages(m_dialog.m_hWnd);
    for (int id : {IDC_NEW_IP, IDC_NETMASK, IDC_GATEWAY, IDC_DNS})
        EXPECT_TRUE(m_dialog.GetDlgItem(id).IsWindowEnabled()) << id;
    EXPECT_EQ(Address(IDC_NEW_IP), 0x0A010203u);
}

TEST_F(Discovery, DoubleClickOpensTheRowsWebPage)
{
    Deliver({{"NVR", "10.77.1.14", 5, 0, "4.1.9.5", 8080}});

    ClickRow(-1, NM_DBLCLK); // empty part of the list: nothing opens
    ClickRow(0, NM_DBLCLK);
    EXPECT_TRUE(BrowserOpened("http://10.77.1.14:8080"));
}

TEST(DiscoveryTeardown, ClosingDropsRepliesOnTheirWayAndClosesSocketsOnce)
{
    CKorvaleDlg dialog;
    const INT_PTR result = test::RunModal(
        dialog,
        {[&] { dialog.m_discovery.RefreshEndpoints(); },
         [&] {
             // A batch the receiver handed over just as the window began to close.
             dialog.PostMessage(WM_CLOSE);
             dialog.m_uiTasks->Post([&] {
                 dialog.OnSearchBatch(std::vector{test::MakeReply({"NVR", "10.77.1.14", 5, 0})});
             });
         }});
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dialog.m_devices.Size(), 0u);
    EXPECT_TRUE(dialog.m_discovery.ReceiverStopped());
    EXPECT_TRUE(dialog.m_discovery.EndpointAddresses().empty());
    EXPECT_EQ(dialog.m_deviceList.m_hWnd, nullptr);
}

TEST(DiscoveryTeardown, SecondSearchReusesTheEndpoints)
{
    CKorvaleDlg dialog;
    ASSERT_TRUE(dialog.Create(IDD_MAIN, nullptr));
    dialog.GetDlgItem(IDC_SEARCH).SendMessage(BM_CLICK);
    const std::vector<std::uint32_t> first = dialog.m_discovery.EndpointAddresses();
    dialog.GetDlgItem(IDC_SEARCH).SendMessage(BM_CLICK);
    EXPECT_EQ(dialog.m_discovery.EndpointAddresses(), first);
    dialog.DestroyWindow();
}

} // namespace
