// The batch upgrade dialog, opened from the device list for the selected rows.
#include "KorvaleDlg.h"

void CKorvaleDlg::OpenBatchUpgrade()
{
    // A batch at work keeps its dialog, which comes to the front; another selection waits until
    // it is over. An idle dialog gives way to one for the rows selected now.
    if (m_batchUpgrade && m_batchUpgrade->m_hWnd != nullptr && m_batchUpgrade->Running()) {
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
