#include "DlgUpgrade.h"

#include "upgrade/PackageUpload.h"
#include "base/DottedQuad.h"
#include "base/Limits.h"
#include "devices/BatchUpgrade.h"
#include "devices/DeviceAddress.h"
#include "devices/LibraryPackage.h"
#include "devices/ModifyRules.h"
#include "devices/SystemProbes.h"
#include "devices/UpgradeOutcomeText.h"
#include "framework/BackgroundTask.h"
#include "framework/FileDialog.h"
#include "framework/Text.h"
#include "framework/Thread.h"
#include "framework/WinApp.h"
#include "res/resource.h"

#include <commdlg.h>

namespace {

constexpr wchar_t kNote[] =
    L"The upgrading process will be 1 to 10 minutes, please don't disconnect power to the "
    L"device during the process. The device reboots automatically after upgrading.";
constexpr wchar_t kPackageFilter[] =
    L"所有文件 (*.*)|*.*|图片 (*.gif;*.jpg)|*.gif;*.jpg|HTML (*.HTM;*.HTML)|*.HTM;*.HTML|"
    L"PACKAGE (*.package)|*.package|FLS (*.FLS)|*.FLS||";
constexpr int kPanelFontControls[] = {
    IDC_UPG_FILE_CAPTION,     IDC_UPG_FILE_PATH,    IDC_UPG_STATUS_CAPTION,
    IDC_UPG_USERNAME_CAPTION, IDC_UPG_USERNAME,     IDC_UPG_PASSWORD_CAPTION,
    IDC_UPG_PASSWORD,         IDC_UPG_NOTE_CAPTION, IDC_UPG_NOTE};

} // namespace

std::optional<std::wstring> BrowseForPackage(HWND owner)
{
    return fw::ShowOpenFileDialog(owner, kPackageFilter,
                                  OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER);
}

BEGIN_MESSAGE_MAP(CDlgUpgrade, CSkinnedDialog)
    ON_BN_CLICKED(IDC_UPG_UPGRADE, OnUpgrade)
    ON_BN_CLICKED(IDC_UPG_BROWSE, OnBrowse)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CDlgUpgrade::CDlgUpgrade() : CSkinnedDialog(IDD_UPGRADE) {}

void CDlgUpgrade::DoDataExchange(fw::CDataExchange* dx)
{
    fw::DDX_Text(dx, IDC_UPG_FILE_PATH, m_strFilePath);
    fw::DDX_Control(dx, IDC_UPG_PROGRESS, m_progress);
    fw::DDX_Text(dx, IDC_UPG_USERNAME, m_strUserName);
    fw::DDX_Text(dx, IDC_UPG_PASSWORD, m_strPassword);
    fw::DDX_Control(dx, IDC_UPG_BROWSE, m_btnBrowse);
    fw::DDX_Control(dx, IDC_UPG_UPGRADE, m_btnUpgrade);
}

BOOL CDlgUpgrade::OnInitDialog()
{
    CSkinnedDialog::OnInitDialog();
    m_uiTasks->Open(m_hWnd);

    UseFormFont(kPanelFontControls);

    ResetProgress();
    GetDlgItem(IDC_UPG_NOTE).SetWindowText(kNote);

    SetUpButton(m_btnUpgrade, L"Upgrade.png");
    SetUpButton(m_btnBrowse, L"Browse.png");

    UpdateData(FALSE);
    return TRUE;
}

LRESULT CDlgUpgrade::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == fw::WM_UI_TASKS) {
        m_uiTasks->RunPending();
        return 1;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void CDlgUpgrade::ResetProgress()
{
    m_progress.m_showText = 0;
    m_progress.m_colorStart = RGB(255, 255, 255);
    m_progress.m_colorEnd = RGB(240, 240, 240);
    m_progress.m_lower = 0;
    m_progress.m_upper = 100;
    m_progress.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    // 99, not 0: the idle bar is drawn almost full, in near-white.
    m_progress.m_position = 99;
    m_progress.SendMessage(PBM_SETPOS, 99);
}

void CDlgUpgrade::ShowProgress(std::int32_t percent)
{
    m_progress.m_showText = 1;
    m_progress.m_colorStart = RGB(0, 255, 0);
    m_progress.m_colorEnd = RGB(0, 0, 255);
    m_progress.SetPos(percent);
}

void CDlgUpgrade::Observer::OnProgress(std::int32_t percent)
{
    m_tasks->Post([panel = m_panel, percent] { panel->ShowProgress(percent); });
}

void CDlgUpgrade::Observer::OnIdle()
{
    m_tasks->Post([panel = m_panel] { panel->ResetProgress(); });
}

void CDlgUpgrade::Observer::OnTrace(const std::string& line)
{
    ::OutputDebugStringW(fw::FromAnsi(line).c_str());
}

void CDlgUpgrade::OnBrowse()
{
    if (const auto path = BrowseForPackage(m_hWnd))
        m_strFilePath = *path;
    UpdateData(FALSE);
}

bool CDlgUpgrade::UpgradeRunning() const
{
    return m_hUpgradeThread && ::WaitForSingleObject(m_hUpgradeThread.Get(), 0) == WAIT_TIMEOUT;
}

void CDlgUpgrade::OnUpgrade()
{
    // The check under way answers for this press already.
    if (m_checkingCredentials)
        return;
    UpdateData(TRUE);
    // The panel has one worker and one library connection: a second upgrade would take them
    // from the one that runs.
    if (UpgradeRunning()) {
        fw::AppMessageBox(L"An upgrade is already running. Wait until it has finished.");
        return;
    }
    const std::uint32_t address = m_device ? ParseDottedQuad(m_device->Text(kColumnIpAddress)) : 0;
    if (!IsUsableDeviceAddress(address)) {
        fw::AppMessageBox(L"Please chose the device!");
        return;
    }
    if (m_device->OnvifOnly()) {
        fw::AppMessageBox(fw::FromAnsi(kOnvifOnlyUpgradeMessage));
        return;
    }
    if (!NumericDeviceAddress(*m_device)) {
        fw::AppMessageBox(fw::FromAnsi(kNotNumericAddressMessage));
        return;
    }
    if (fw::ToAnsi(m_strUserName + L":" + m_strPassword).size() > kMaxCredentialBytes) {
        fw::AppMessageBox(L"The user name and password are too long.");
        return;
    }

    // The device may take seconds to answer, or never: the window goes on meanwhile, with the
    // wait cursor, and the answer comes back through the task queue.
    Request request{*m_device, m_strFilePath, m_strUserName, m_strPassword};
    m_checkingCredentials = true;
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    fw::RunInBackground(
        m_uiTasks,
        [device = request.device, user = fw::ToAnsi(request.userName),
         password = fw::ToAnsi(request.password)] {
            return CheckCredentials(device, user, password);
        },
        [this, request](CredentialResult credentials) { ContinueUpgrade(request, credentials); },
        CredentialResult{});
}

void CDlgUpgrade::ContinueUpgrade(const Request& request, const CredentialResult& credentials)
{
    m_checkingCredentials = false;
    fw::RefreshCursor();
    if (!credentials.Accepted()) {
        fw::AppMessageBox(L"Password error!");
        return;
    }
    if (request.filePath.empty()) {
        fw::AppMessageBox(L"Please select file!");
        return;
    }
    // The task as a batch builds it; the address was checked before the credentials.
    const PreparedUpgrade prepared =
        PrepareUpgrade(request.device, BatchUpgradeInput{std::filesystem::path(request.filePath),
                                                         fw::ToAnsi(request.filePath), fw::FromAnsi,
                                                         fw::ToAnsi(request.userName),
                                                         fw::ToAnsi(request.password)});
    if (prepared.refusal == UpgradeRefusal::LibraryPackage) {
        fw::AppMessageBox(fw::FromAnsi(LibraryPackageMessage(prepared.packageProblem)));
        return;
    }
    if (prepared.Refused()) {
        fw::AppMessageBox(L"Please chose the device!");
        return;
    }
    StartWorker(request.filePath, prepared.task);
}

void CDlgUpgrade::StartWorker(const std::wstring& packagePath, const UpgradeTask& task)
{
    m_nResult = 0;
    m_strPackagePath = packagePath;
    // The worker reads its own copy: another row clicked meanwhile does not change its target.
    m_work = std::make_shared<Work>(*this, task);
    auto* share = new std::shared_ptr<Work>(m_work);
    m_hUpgradeThread = fw::BeginThread(&CDlgUpgrade::UpgradeThread, share);
    if (!m_hUpgradeThread)
        delete share;
}

unsigned __stdcall CDlgUpgrade::UpgradeThread(void* parameter)
{
    const std::shared_ptr<Work> work = std::move(*static_cast<std::shared_ptr<Work>*>(parameter));
    delete static_cast<std::shared_ptr<Work>*>(parameter);
    SystemProbes probes;
    const UpgradeResult result =
        RunUpgrade(work->task, work->observer, probes, work->library.get(), work->stop.get_token());
    work->tasks->Post([panel = work->panel, result] { panel->OnUpgradeEnded(result); });
    return 0;
}

void CDlgUpgrade::OnUpgradeEnded(const UpgradeResult& result)
{
    m_nResult = result.code;
    switch (result.end) {
    case UpgradeEnd::Done:
    case UpgradeEnd::Stopped:
    // The panel never looked at the library's status, and sets no progress limit.
    case UpgradeEnd::LibraryFailed:
    case UpgradeEnd::NoProgress:
        // A panel that is going away asked for the end; it gets no message about it.
        break;
    case UpgradeEnd::UploadFailed:
        fw::AppMessageBox(L"Upload file failed!");
        break;
    case UpgradeEnd::LibraryNotConnected:
        fw::AppMessageBox(L"密码错误");
        break;
    case UpgradeEnd::LibraryRefused:
        fw::AppMessageBox(L"Upgrade failed!");
        break;
    }
}

void CDlgUpgrade::RequestStop(fw::StopDeadline::Clock::time_point deadline)
{
    m_stopDeadline.Set(deadline);
    if (m_work)
        m_work->stop.request_stop();
}

bool CDlgUpgrade::WaitStopped()
{
    // Every send and wait of the runner looks at the stop token, and nothing it does waits for
    // this thread, so it ends well within the wait.
    return !m_hUpgradeThread ||
           ::WaitForSingleObject(m_hUpgradeThread.Get(),
                                 static_cast<DWORD>(m_stopDeadline.Left().count())) != WAIT_TIMEOUT;
}

void CDlgUpgrade::OnDestroy()
{
    CDialog::OnDestroy();
    RequestStop(fw::StopDeadline::FromNow());
    // A worker that is late keeps the library connection it uses; it closes when the worker
    // lets go of it.
    if (WaitStopped())
        m_library->Close();
    // The worker's last reports go with the panel.
    m_uiTasks->Close();
}
