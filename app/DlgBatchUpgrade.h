// The batch upgrade dialog: a modeless window over the main window that upgrades the devices
// selected in the list, at most N at once, and verifies each one after its reboot. One row per
// device shows its mechanism, a bar and its state; each device's steps, with their times, make
// the log that "Save log..." writes.
#pragma once

#include "app/SkinnedDialog.h"
#include "controls/ColorStatic.h"
#include "controls/PngButton.h"
#include "devices/BatchUpgrade.h"
#include "devices/DeviceTable.h"
#include "framework/Handles.h"
#include "framework/ListCtrl.h"
#include "framework/Thread.h"
#include "framework/UiTaskQueue.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDlgBatchUpgrade : public CSkinnedDialog {
public:
    // The columns of the device rows.
    enum Column { kRowMac, kRowAddress, kRowName, kRowMechanism, kRowProgress, kRowStatus };

    explicit CDlgBatchUpgrade(std::vector<DeviceRecord> devices);

    // Creates the window, owned by `owner`, and shows it.
    BOOL Open(CWnd* owner);

    // What each device's upgrade does on the network; the tests give fakes. The return limit
    // comes from the settings file beside the program when it sets one.
    UpgradeSteps m_steps;

    std::wstring m_packagePath;
    std::wstring m_userName = L"admin";
    std::wstring m_password;
    std::wstring m_parallel = L"4";

    // Whether a batch runs (some device has not ended yet).
    bool Running() const { return m_pool != nullptr && m_ended < m_rows.size(); }
    // Every device's steps with their times, as "Save log..." writes it.
    std::wstring LogText() const;
    // Writes the log as UTF-8 text, whole or not at all; false when the file could not be
    // written.
    bool SaveLog(const std::wstring& path) const;

    // Closing: asks the running devices to stop, to be waited for until `deadline` (the first
    // one given holds; the window's destruction gives its own otherwise).
    void RequestStop(fw::StopDeadline::Clock::time_point deadline);
    // Waits for the running devices until that deadline; whether every one has ended.
    bool WaitStopped();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void DoDataExchange(fw::CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    void OnStart();
    void OnStopButton();
    void OnBrowse();
    void OnSaveLog();
    void OnListCustomDraw(NMHDR* header, LRESULT* result);
    void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    struct Row {
        DeviceRecord device;
        std::optional<std::int32_t> shownPercent;
        // Each step: its local time and its text.
        std::vector<std::wstring> log;
        // What the verification saw last, while it runs.
        std::optional<ReturnStatus::State> returnState;
    };
    class Observer;
    friend class Observer;

    // On this window's thread, from the workers through the task queue.
    void OnDeviceStep(std::size_t row, BatchStep step, BatchUpgradeObserver::Time at);
    void OnDeviceProgress(std::size_t row, std::int32_t percent);
    void OnDeviceReturnStatus(std::size_t row, const ReturnStatus& status,
                              BatchUpgradeObserver::Time at);
    void OnDeviceEnded(std::size_t row, const DeviceUpgradeOutcome& outcome,
                       BatchUpgradeObserver::Time at);

    void SetStatus(std::size_t row, const std::wstring& text, BatchUpgradeObserver::Time at);
    void ShowPercent(std::size_t row, std::optional<std::int32_t> percent);
    void ShowSummary();
    void ShowRunning(bool running);

    std::vector<Row> m_rows;
    fw::CListCtrl m_list;
    CColorStatic m_title;
    // Its text changes as the batch runs; drawn straight onto the body, as the other labels.
    CColorStatic m_summary;
    CPngButton m_btnClose;
    CPngButton m_btnBrowse;
    CPngButton m_btnStart;
    std::shared_ptr<fw::UiTaskQueue> m_uiTasks = std::make_shared<fw::UiTaskQueue>();
    std::unique_ptr<UpgradePool> m_pool;
    fw::StopDeadline m_stopDeadline;
    // The devices of the running batch that have ended (refused ones included), and how.
    std::size_t m_ended = 0;
    std::size_t m_verified = 0;
    std::size_t m_unverified = 0;
    std::size_t m_failed = 0;
    std::size_t m_skipped = 0;
    bool m_cancelled = false;
    std::wstring m_logHeader;
};
