// The batch upgrade dialog, opened from the device list for the selected rows.
#include "KorvaleDlg.h"

#include <commctrl.h>

// ---- Minimal selection until the list's own selection handling is merged: the selected rows'
// ---- records in list order, read from the list view. Replaced on the merge.
std::vector<DeviceRecord> CKorvaleDlg::SelectedRecords() const
{
    std::vector<DeviceRecord> records;
    for (int row = static_cast<int>(m_deviceList.SendMessage(LVM_GETNEXTITEM, WPARAM(-1),
                                                             LVNI_SELECTED));
         row >= 0; row = static_cast<int>(m_deviceList.SendMessage(
                       LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) {
        const std::optional<std::size_t> position = m_deviceList.RowKey(row);
        if (position && *position < m_devices.Size())
            records.push_back(m_devices.At(*position));
    }
    return records;
}
// ---- End of the minimal selection.

void CKorvaleDlg::OpenBatchUpgrade()
{
    // One batch dialog at a time: an open one comes to the front, with its own devices.
    if (m_batchUpgrade && m_batchUpgrade->m_hWnd != nullptr && ::IsWindow(m_batchUpgrade->m_hWnd)) {
        m_batchUpgrade->ShowWindow(SW_SHOWNORMAL);
        ::SetForegroundWindow(m_batchUpgrade->m_hWnd);
        return;
    }
    std::vector<DeviceRecord> devices = SelectedRecords();
    if (devices.empty())
        return;
    m_batchUpgrade = std::make_unique<CDlgBatchUpgrade>(std::move(devices));
    m_batchUpgrade->m_skinFolder = GetSkinFolder();
    m_batchUpgrade->Open(this);
}
