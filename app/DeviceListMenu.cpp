// The device list's work on several rows: the selection, the context menu (right click, the menu
// key, Shift+F10) with its entries greyed where they do not apply, the selected rows copied to
// the clipboard, the rows shown exported to a CSV file, and the batch dialogs opened over the
// selected rows. Also the filter box that narrows the rows shown, and the window's shortcuts
// (F5 searches, Ctrl+F goes to the filter box).
#include "KorvaleDlg.h"

#include "base/AtomicFile.h"
#include "base/CodePageText.h"
#include "base/DelimitedText.h"
#include "base/DottedQuad.h"
#include "devices/DeviceRow.h"
#include "framework/Clipboard.h"
#include "framework/FileDialog.h"
#include "framework/Text.h"
#include "framework/WinApp.h"
#include "res/resource.h"

#include <algorithm>
#include <filesystem>

namespace {

std::string Utf8(std::wstring_view text)
{
    return base::NarrowText(text, base::CodePage::Utf8);
}

constexpr wchar_t kCsvFilter[] = L"CSV files (*.csv)|*.csv|All files (*.*)|*.*||";

// A batch dialog whose window is open comes to the front and stays: it may be inside a message box
// or a file dialog of its own, or have tasks on their way to it. Its object gives way to another
// only once its window is gone. Returns whether it was open.
bool ShowIfOpen(const fw::CWnd* dialog)
{
    if (dialog == nullptr || dialog->m_hWnd == nullptr)
        return false;
    dialog->ShowWindow(SW_SHOWNORMAL);
    ::SetForegroundWindow(dialog->m_hWnd);
    return true;
}

} // namespace

std::vector<DeviceRecord> CKorvaleDlg::SelectedRecords() const
{
    std::vector<DeviceRecord> records;
    for (const int row : m_deviceList.SelectedRows())
        if (const DeviceRecord* device = RecordOfRow(row))
            records.push_back(*device);
    return records;
}

std::vector<std::string> CKorvaleDlg::RowCells(int row) const
{
    std::vector<std::string> cells;
    const DeviceRecord* device = RecordOfRow(row);
    if (device == nullptr)
        return cells;
    for (const std::wstring& text : RowTexts(*device))
        cells.push_back(Utf8(text));
    // The list numbers its rows again after each sort; the record keeps its order of arrival.
    cells[kColumnIndex] = std::to_string(row + 1);
    return cells;
}

fw::OwnedMenu CKorvaleDlg::CreateListMenu() const
{
    const std::vector<int> selectedRows = m_deviceList.SelectedRows();
    const std::size_t selected = selectedRows.size();
    const bool anyRows = m_deviceList.GetItemCount() > 0;
    const bool anyOnvif = std::any_of(selectedRows.begin(), selectedRows.end(), [this](int row) {
        const DeviceRecord* device = RecordOfRow(row);
        return device != nullptr && device->onvif.has_value();
    });
    const struct {
        UINT id;
        const wchar_t* text;
        bool enabled;
    } entries[] = {
        {ID_LIST_OPEN_WEB, L"Open web page", selected == 1},
        {ID_LIST_COPY, L"Copy", selected > 0},
        {ID_LIST_EXPORT, L"Export list\u2026", anyRows},
        {ID_LIST_MODIFY_SELECTED, L"Modify selected\u2026", selected > 0},
        {ID_LIST_UPGRADE_SELECTED, L"Upgrade selected\u2026", selected > 0},
        {ID_LIST_ONVIF_LOGIN, L"Log in\u2026", anyOnvif},
        {ID_LIST_ONVIF_CLOCK, L"Set clock", anyOnvif},
    };
    fw::OwnedMenu menu(::CreatePopupMenu());
    for (const auto& entry : entries)
        ::AppendMenuW(menu.Get(), MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED), entry.id,
                      entry.text);
    return menu;
}

void CKorvaleDlg::OnContextMenu(HWND window, POINT point)
{
    if (window != m_deviceList.m_hWnd)
        return;
    if (point.x == -1 && point.y == -1) {
        // From the keyboard: below the focused row, or the first selected one, else at the top
        // of the rows.
        int row = m_deviceList.GetNextItem(-1, LVNI_FOCUSED | LVNI_SELECTED);
        if (row < 0)
            row = m_deviceList.GetNextItem(-1, LVNI_SELECTED);
        RECT rect{LVIR_BOUNDS, 0, 0, 0};
        if (row < 0 || !m_deviceList.SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(row),
                                                 reinterpret_cast<LPARAM>(&rect)))
            rect = RECT{0, 0, 0, 0};
        point = POINT{rect.left + 20, rect.bottom};
        ::ClientToScreen(m_deviceList.m_hWnd, &point);
    }
    const fw::OwnedMenu menu = CreateListMenu();
    // The chosen entry comes back as WM_COMMAND, to the handlers of the message map.
    ::TrackPopupMenu(menu.Get(), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, point.x, point.y,
                     0, m_hWnd, nullptr);
}

void CKorvaleDlg::OnDeviceListKeyDown(NMHDR* header, LRESULT* result)
{
    *result = 0;
    if (::GetKeyState(VK_CONTROL) >= 0)
        return;
    switch (reinterpret_cast<const NMLVKEYDOWN*>(header)->wVKey) {
    case 'A':
        m_deviceList.SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
        break;
    case 'C':
        CopySelectedRows();
        break;
    default:
        break;
    }
}

BOOL CKorvaleDlg::PreTranslateMessage(MSG& message)
{
    if (message.message != WM_KEYDOWN)
        return FALSE;
    const bool control = ::GetKeyState(VK_CONTROL) < 0;
    const HWND filter = GetDlgItem(IDC_FILTER).m_hWnd;
    if (message.wParam == VK_F5 && !control) {
        // As a list that can be refreshed does, from wherever the focus is.
        OnSearch();
        return TRUE;
    }
    if (message.wParam == 'F' && control) {
        ::SetFocus(filter);
        ::SendMessageW(filter, EM_SETSEL, 0, -1);
        return TRUE;
    }
    if (message.wParam == VK_ESCAPE && message.hwnd == filter) {
        ::SetWindowTextW(filter, L"");
        return TRUE;
    }
    return FALSE;
}

void CKorvaleDlg::OnFilterChange()
{
    // What is shown changes, never the table: copying, exporting and the batch dialogs take the
    // rows shown, and a new search's rows pass the same filter as they come.
    m_deviceList.SetFilter(GetDlgItem(IDC_FILTER).GetWindowText());
}

void CKorvaleDlg::OnListOpenWeb()
{
    const std::vector<DeviceRecord> selected = SelectedRecords();
    if (selected.size() == 1)
        OpenWebPage(selected.front());
}

void CKorvaleDlg::CopySelectedRows()
{
    const std::vector<int> rows = m_deviceList.SelectedRows();
    if (rows.empty())
        return;
    std::string text = base::TabSeparatedLine(base::SpreadsheetCells(ColumnCaptions()));
    for (const int row : rows)
        text += base::TabSeparatedLine(base::SpreadsheetCells(RowCells(row)));
    fw::SetClipboardText(m_hWnd, base::WidenText(text, base::CodePage::Utf8));
}

void CKorvaleDlg::OnListExport()
{
    if (m_deviceList.GetItemCount() == 0)
        return;
    if (const auto path = fw::ShowSaveFileDialog(m_hWnd, kCsvFilter, L"devices.csv", L"csv"))
        ExportList(*path);
}

bool CKorvaleDlg::ExportList(const std::wstring& path)
{
    std::string csv(base::kUtf8Bom);
    csv += base::CsvRecord(base::SpreadsheetCells(ColumnCaptions()));
    for (int row = 0; row < m_deviceList.GetItemCount(); ++row)
        csv += base::CsvRecord(base::SpreadsheetCells(RowCells(row)));
    const std::error_code error = base::WriteFileAtomically(std::filesystem::path(path), csv);
    if (!error)
        return true;
    fw::AppMessageBox(L"The list could not be written to " + path + L"\n" +
                      base::WidenText(error.message(), base::CodePage::Ansi));
    return false;
}

void CKorvaleDlg::OnOnvifClock()
{
    std::vector<OnvifSighting> devices = SelectedOnvifDevices();
    if (devices.empty())
        return;
    if (m_onvifClocks)
        m_onvifClocks->Stop();
    m_clocksPending = devices.size();
    m_clockFailures.clear();
    m_onvifClocks = std::make_unique<OnvifClockBatch>(
        std::move(devices), OnvifCredentials(),
        [tasks = m_uiTasks, this, run = ++m_clockRun](const OnvifSighting& device,
                                                      const ClockOutcome& outcome) {
            tasks->Post([this, run, device, outcome] { OnOnvifClockSet(run, device, outcome); });
        });
}

void CKorvaleDlg::OnOnvifClockSet(std::uint64_t run, const OnvifSighting& device,
                                  const ClockOutcome& outcome)
{
    // A new search or a new "Set clock" left this one behind.
    if (run != m_clockRun || m_clocksPending == 0)
        return;
    if (const std::optional<std::size_t> position = m_devices.FindEndpoint(device.endpoint))
        ShowTableChanges(m_devices.ApplyOnvifReading(
            device.endpoint, WithClock(m_devices.At(*position).onvif->reading, outcome)));
    if (outcome.end != ClockEnd::Verified)
        m_clockFailures +=
            L"\n" + base::WidenText(DottedText(device.address) + ": " + ClockOutcomeText(outcome),
                                    base::CodePage::Utf8);
    if (--m_clocksPending == 0 && !m_clockFailures.empty())
        fw::AppMessageBox(L"The clock was not set as it should be on these devices:" +
                          m_clockFailures);
}

void CKorvaleDlg::OpenBatchModify()
{
    // By position, not MAC: a device known only through ONVIF has none until a login reads it.
    std::vector<std::size_t> positions = SelectedPositions();
    if (positions.empty()) {
        fw::AppMessageBox(L"Please chose the device!");
        return;
    }
    if (ShowIfOpen(m_batchModify.get()))
        return;
    m_batchModify = std::make_unique<CDlgBatchModify>(m_devices, std::move(positions));
    m_batchModify->m_skinFolder = GetSkinFolder();
    m_batchModify->m_send = [this](const ModifySettings& settings) {
        return m_discovery.SendModify(settings) > 0;
    };
    m_batchModify->m_afterVerification = [this] { OnSearch(); };
    if (m_batchModify->Create(IDD_BATCH_MODIFY, this))
        m_batchModify->ShowWindow(SW_SHOW);
}

void CKorvaleDlg::OpenBatchUpgrade()
{
    if (ShowIfOpen(m_batchUpgrade.get()))
        return;
    std::vector<DeviceRecord> devices = SelectedRecords();
    if (devices.empty())
        return;
    m_batchUpgrade = std::make_unique<CDlgBatchUpgrade>(std::move(devices));
    m_batchUpgrade->m_skinFolder = GetSkinFolder();
    m_batchUpgrade->Open(this);
}
