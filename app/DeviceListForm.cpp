// The main window's device list and parameter form: the search and the rows it brings, the
// selected device taken from a row click, the DHCP box that switches the address fields, and the
// device's web page opened by a double click.
#include "KorvaleDlg.h"

#include "base/CodePageText.h"
#include "devices/BatchModify.h"
#include "devices/DeviceAddress.h"
#include "devices/DeviceRow.h"
#include "framework/Text.h"
#include "framework/WinApp.h"
#include "res/resource.h"

#include <shellapi.h>

#include <utility>
#include <vector>

namespace {

constexpr fw::ListColumn kColumns[kListColumnCount] = {
    {L"Index", 50},         {L"Model", 80},
    {L"Device Name", 100},  {L"Firmware Version", 150},
    {L"IP address", 100},   {L"Subnet Mask", 100},
    {L"GateWay", 100},      {L"DNS", 100},
    {L"MAC", 130},          {L"HTTP Port", 80},
    {L"RTSP Port", 80},     {L"Mobile Port", 80},
    {L"Channels", 80},      {L"DHCP Enable", 80},
    {L"Type", 80},          {L"Protocols", 70},
    {L"Manufacturer", 100}, {L"Clock Offset (s)", 110},
    {L"Login", 70}};

// The address fields that DHCP takes over.
constexpr int kAddressControls[] = {IDC_NEW_IP, IDC_NETMASK, IDC_GATEWAY, IDC_DNS};

} // namespace

void CKorvaleDlg::OnSearch()
{
    // The list's times count from the click: emptying the list is part of the wait.
    m_searchClickedAt = ::GetTickCount64();
    m_deviceList.RemoveAllRows();
    m_devices.Clear();
    // Rows of the last search still held back go with the list's drawing switched back on.
    ShowListedRows();
    // Logins and clock settings still under way were for the rows just gone.
    ++m_searchNumber;
    ++m_clockRun;
    if (m_onvifLogins)
        m_onvifLogins->Stop();
    if (m_onvifClocks)
        m_onvifClocks->Stop();
    m_discovery.Search();
    m_onvifDiscovery.Probe();
}

void CKorvaleDlg::StopDiscovery()
{
    m_discovery.StopDiscovery();
    m_onvifDiscovery.Stop();
    if (m_onvifLogins)
        m_onvifLogins->Stop();
    if (m_onvifClocks)
        m_onvifClocks->Stop();
}

void CKorvaleDlg::OnOnvifBatch(std::span<const OnvifSighting> found)
{
    if (m_onvifDiscovery.ReceiverStopped())
        return;
    ShowTableChanges(m_devices.MergeOnvif(found));
}

std::vector<std::size_t> CKorvaleDlg::SelectedPositions() const
{
    std::vector<std::size_t> positions;
    for (const int row : m_deviceList.SelectedRows())
        if (const std::optional<std::size_t> key = m_deviceList.RowKey(row))
            positions.push_back(*key);
    return positions;
}

std::vector<OnvifSighting> CKorvaleDlg::SelectedOnvifDevices() const
{
    return OnvifDevicesOf(m_devices, SelectedPositions());
}

onvif::Credentials CKorvaleDlg::OnvifCredentials()
{
    UpdateData(TRUE);
    // ONVIF speaks UTF-8, whatever the code page our own devices use.
    return {base::NarrowText(m_userName, base::CodePage::Utf8),
            base::NarrowText(m_password, base::CodePage::Utf8)};
}

void CKorvaleDlg::OnOnvifLogin()
{
    std::vector<OnvifSighting> devices = SelectedOnvifDevices();
    if (devices.empty())
        return;
    if (m_onvifLogins)
        m_onvifLogins->Stop();
    m_onvifLogins = std::make_unique<OnvifReadBatch>(
        std::move(devices), OnvifCredentials(),
        [tasks = m_uiTasks, this, number = m_searchNumber](const OnvifSighting& device,
                                                           const OnvifReading& reading) {
            tasks->Post([this, number, endpoint = device.endpoint, reading] {
                OnOnvifReading(number, endpoint, reading);
            });
        });
}

void CKorvaleDlg::OnOnvifReading(std::uint64_t searchNumber, const std::string& endpoint,
                                 const OnvifReading& reading)
{
    if (searchNumber != m_searchNumber)
        return;
    ShowTableChanges(m_devices.ApplyOnvifReading(endpoint, reading));
}

void CKorvaleDlg::OnSearchBatch(std::span<const ReceivedReply> batch)
{
    // A batch that was on its way when the window began to close adds nothing.
    if (m_discovery.ReceiverStopped())
        return;
    ShowTableChanges(m_devices.Merge(batch));
}

std::vector<std::wstring> CKorvaleDlg::RowTexts(const DeviceRecord& device)
{
    std::vector<std::wstring> texts(kListColumnCount);
    for (int column = 0; column < kListColumnCount; ++column) {
        const auto which = static_cast<DeviceColumn>(column);
        texts[column] = device.Utf8Text(which)
                            ? base::WidenText(device.Text(which), base::CodePage::Utf8)
                            : fw::FromAnsi(device.Text(which));
    }
    return texts;
}

void CKorvaleDlg::ShowTableChanges(const std::vector<std::size_t>& added)
{
    for (const std::size_t position : m_devices.TakeRemoved())
        m_deviceList.RemoveRowByKey(position);
    for (const std::size_t position : m_devices.TakeChanged())
        m_deviceList.UpdateRow(position, RowTexts(m_devices.At(position)));
    if (added.empty())
        return;
    // Rows go in with drawing off: a repaint per row, or even per batch when thousands of
    // devices answer at once, would cost far more than the rows themselves.
    if (!m_listHeldBack) {
        m_deviceList.SendMessage(WM_SETREDRAW, FALSE);
        m_listHeldBack = true;
    }
    for (const std::size_t position : added)
        m_deviceList.AddRow(RowTexts(m_devices.At(position)), position);
    // While batches keep coming the list is shown every kListPaintMs; once they stop for
    // kListQuietMs it is shown at once, so the last rows of a burst do not wait out the rest of
    // the interval. Each batch sets the quiet timer afresh.
    if (::GetTickCount64() - m_listShownAt >= kListPaintMs)
        ShowListedRows();
    else
        ::SetTimer(m_hWnd, kListPaintTimer, static_cast<UINT>(kListQuietMs), nullptr);
}

void CKorvaleDlg::ShowListedRows()
{
    ::KillTimer(m_hWnd, kListPaintTimer);
    if (!m_listHeldBack)
        return;
    m_listHeldBack = false;
    m_deviceList.SendMessage(WM_SETREDRAW, TRUE);
    ::UpdateWindow(m_deviceList.m_hWnd);
    m_listShownAt = ::GetTickCount64();
    // For the debugger and the benchmarks: how long the list took to show what it shows.
    wchar_t line[80];
    swprintf_s(line, L"search: %d listed at %llu ms\n", m_deviceList.GetItemCount(),
               m_listShownAt - m_searchClickedAt);
    ::OutputDebugStringW(line);
}

void CKorvaleDlg::InitDeviceListColumns()
{
    m_deviceList.SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                             LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    m_deviceList.InsertColumns(kColumns, m_dpi);
    m_deviceList.RestoreColumnWidths();
}

const DeviceRecord* CKorvaleDlg::RecordUnderCursor() const
{
    // The row under the pointer now, not the list's selection: keyboard moves do not change
    // the selected device.
    LVHITTESTINFO hit{};
    ::GetCursorPos(&hit.pt);
    ::ScreenToClient(m_deviceList.m_hWnd, &hit.pt);
    return RecordOfRow(m_deviceList.HitTest(hit));
}

const DeviceRecord* CKorvaleDlg::RecordOfRow(int row) const
{
    if (row < 0)
        return nullptr;
    const std::optional<std::size_t> position = m_deviceList.RowKey(row);
    if (!position || *position >= m_devices.Size())
        return nullptr;
    return &m_devices.At(*position);
}

std::vector<std::string> CKorvaleDlg::ColumnCaptions()
{
    std::vector<std::string> captions;
    for (const fw::ListColumn& column : kColumns)
        captions.push_back(base::NarrowText(column.title, base::CodePage::Utf8));
    return captions;
}

void CKorvaleDlg::OnDeviceListClick(NMHDR*, LRESULT* result)
{
    *result = 0;
    const DeviceRecord* selected = RecordUnderCursor();
    if (selected == nullptr)
        return;
    const DeviceRecord& device = *selected;

    // What the user typed into the form reaches the members first.
    UpdateData(TRUE);
    m_selectedDevice = device;
    m_upgradePanel.SetSelectedDevice(device);
    // The device layer says what a click on a row puts into the form; the port fields show the
    // row's texts themselves.
    const ModifyForm form = FormForDevice(device);
    m_newIp = form.newIp;
    m_oldIp = form.oldIp;
    m_netmask = form.netmask;
    m_gateway = form.gateway;
    m_dns = form.dns;
    m_httpPort = fw::FromAnsi(device.Text(kColumnHttpPort));
    m_rtspPort = fw::FromAnsi(device.Text(kColumnRtspPort));
    m_mobilePort = fw::FromAnsi(device.Text(kColumnMobilePort));
    m_password.clear();

    m_dhcp = form.dhcp ? 1 : 0;
    for (int id : kAddressControls)
        GetDlgItem(id).EnableWindow(m_dhcp == 0);
    UpdateData(FALSE);
}

void CKorvaleDlg::OnDhcpCheck()
{
    // The box has toggled itself already; its new state decides. The values stay.
    UpdateData(TRUE);
    for (int id : kAddressControls)
        GetDlgItem(id).EnableWindow(m_dhcp == 0);
}

void CKorvaleDlg::OnDeviceListDblClk(NMHDR*, LRESULT* result)
{
    *result = 0;
    const DeviceRecord* device = RecordUnderCursor();
    if (device != nullptr)
        OpenWebPage(*device);
}

void CKorvaleDlg::OpenWebPage(const DeviceRecord& device)
{
    const std::optional<std::string> url = DeviceWebAddress(device, false);
    if (!url) {
        fw::AppMessageBox(fw::FromAnsi(kNotNumericAddressMessage));
        return;
    }
    ::ShellExecuteW(nullptr, nullptr, fw::FromAnsi(*url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
