// The firmware-upgrade panel: a borderless child dialog of the main window, shown in place of the
// network form by the Upgrade tab. The installer picks a package, types the device's user name
// and password and starts the upgrade of the device selected in the list; the panel picks one of
// three mechanisms by the device's type number and shows the progress on its bar.
#pragma once

#include "app/SkinnedDialog.h"
#include "controls/GradientProgressCtrl.h"
#include "controls/PngButton.h"
#include "devices/CredentialCheck.h"
#include "devices/DeviceTable.h"
#include "devices/UpgradeRunner.h"
#include "framework/Handles.h"
#include "framework/Thread.h"
#include "framework/UiTaskQueue.h"
#include "upgrade/DvsnetLibraryClient.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

// The system's file-open dialog for a package, with the file types the panel offers (all files
// first); the batch upgrade browses with it too. Nothing when the user cancels.
std::optional<std::wstring> BrowseForPackage(HWND owner);

// The panel starts the upgrade and shows it; the device layer's runner does it, on a worker
// thread of the panel's, and reports back through the panel's task queue.
class CDlgUpgrade : public CSkinnedDialog {
public:
    CDlgUpgrade();

    std::wstring m_strFilePath;
    CGradientProgressCtrl m_progress;
    std::wstring m_strUserName = L"admin";
    std::wstring m_strPassword;
    // The result code of the last TCP upload.
    std::atomic<int> m_nResult{0};
    // The package path of the running upgrade, copied when it started.
    std::wstring m_strPackagePath;
    CPngButton m_btnBrowse;
    CPngButton m_btnUpgrade;

    // The device the next upgrade is for: the record of the row clicked last in the list.
    void SetSelectedDevice(const DeviceRecord& device) { m_device = device; }
    // Whether an Upgrade press waits for the device to confirm the credentials.
    bool CheckingCredentials() const { return m_checkingCredentials; }
    // Whether the worker runs (it ends itself after its last report).
    bool UpgradeRunning() const;

    // Closing: asks the worker to stop, to be waited for until `deadline` (the first one given
    // holds; the panel's destruction gives its own otherwise).
    void RequestStop(fw::StopDeadline::Clock::time_point deadline);
    // Waits for the worker until that deadline; whether it has ended.
    bool WaitStopped();

    // The idle look: an almost full bar in near-white, no text.
    void ResetProgress();
    // The active look: green to blue with the percentage.
    void ShowProgress(std::int32_t percent);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void DoDataExchange(fw::CDataExchange* dx) override;
    BOOL OnInitDialog() override;

    void OnUpgrade();
    void OnBrowse();
    void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    // Reports from the runner's thread and the library's: each goes to the panel's thread, the
    // panel reached only there, while its queue is open.
    class Observer : public UpgradeObserver {
    public:
        explicit Observer(CDlgUpgrade& panel) : m_panel(&panel), m_tasks(panel.m_uiTasks) {}
        void OnProgress(std::int32_t percent) override;
        void OnIdle() override;
        void OnTrace(const std::string& line) override;

    private:
        CDlgUpgrade* m_panel;
        std::shared_ptr<fw::UiTaskQueue> m_tasks;
    };

    // What the worker uses, shared with it: a worker that outlives the panel still has it all.
    struct Work {
        Work(CDlgUpgrade& panel, const UpgradeTask& task)
            : task(task), observer(panel), tasks(panel.m_uiTasks), library(panel.m_library),
              panel(&panel)
        {}
        const UpgradeTask task;
        Observer observer;
        std::shared_ptr<fw::UiTaskQueue> tasks;
        std::shared_ptr<DvsnetLibraryClient> library;
        // Reached only on the panel's thread, through the queue.
        CDlgUpgrade* panel;
        std::stop_source stop;
    };

    // What Upgrade read from the form when it was pressed.
    struct Request {
        DeviceRecord device;
        std::wstring filePath;
        std::wstring userName;
        std::wstring password;
    };

    // After the device accepted the credentials: the mechanism's own checks, then the worker.
    void ContinueUpgrade(const Request& request, const CredentialResult& credentials);
    void StartWorker(const std::wstring& packagePath, const UpgradeTask& task);
    static unsigned __stdcall UpgradeThread(void* work);
    void OnUpgradeEnded(const UpgradeResult& result);

    std::optional<DeviceRecord> m_device;
    std::shared_ptr<fw::UiTaskQueue> m_uiTasks = std::make_shared<fw::UiTaskQueue>();
    // The upgrade under way, or the last one.
    std::shared_ptr<Work> m_work;
    fw::KernelHandle m_hUpgradeThread;
    fw::StopDeadline m_stopDeadline;
    // The panel's one library connection, kept between upgrades.
    std::shared_ptr<DvsnetLibraryClient> m_library = std::make_shared<DvsnetLibraryClient>();
    bool m_checkingCredentials = false;
};
