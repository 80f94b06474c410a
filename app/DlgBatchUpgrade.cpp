#include "DlgBatchUpgrade.h"

#include "DlgUpgrade.h"
#include "base/AtomicFile.h"
#include "base/CodePageText.h"
#include "base/LeadingInt.h"
#include "base/Limits.h"
#include "controls/GradientBands.h"
#include "devices/DeviceAddress.h"
#include "devices/UpgradeOutcomeText.h"
#include "framework/FileDialog.h"
#include "framework/Text.h"
#include "framework/WinApp.h"
#include "res/resource.h"

#include <commctrl.h>

#include <ctime>

namespace {

constexpr int kFontControls[] = {
    IDC_BUPG_LIST,     IDC_BUPG_PACKAGE_CAPTION,  IDC_BUPG_PACKAGE,  IDC_BUPG_USERNAME_CAPTION,
    IDC_BUPG_USERNAME, IDC_BUPG_PASSWORD_CAPTION, IDC_BUPG_PASSWORD, IDC_BUPG_PARALLEL_CAPTION,
    IDC_BUPG_PARALLEL, IDC_BUPG_PARALLEL_UNIT,    IDC_BUPG_SUMMARY,  IDC_BUPG_CANCEL,
    IDC_BUPG_SAVE_LOG};
// The inputs that stay as they are while a batch runs.
constexpr int kInputControls[] = {IDC_BUPG_PACKAGE,  IDC_BUPG_BROWSE,   IDC_BUPG_USERNAME,
                                  IDC_BUPG_PASSWORD, IDC_BUPG_PARALLEL, IDC_BUPG_START};
// As the command line's --parallel.
constexpr int kMostAtOnce = 16;
// A day: a longer return limit in the settings file is a slip, and the default stands.
constexpr UINT kMostReturnSeconds = 24 * 60 * 60;

constexpr fw::ListColumn kColumns[] = {
    {L"MAC", 130, LVCFMT_LEFT},         {L"IP Address", 90, LVCFMT_LEFT},
    {L"Device Name", 120, LVCFMT_LEFT}, {L"Mechanism", 175, LVCFMT_LEFT},
    {L"Progress", 90, LVCFMT_CENTER},   {L"Status", 360, LVCFMT_LEFT},
};

const wchar_t* MechanismText(UpgradeMechanism mechanism)
{
    switch (mechanism) {
    case UpgradeMechanism::Watch:
        return L"TCP upload, reboot watch";
    case UpgradeMechanism::Poll:
        return L"TCP upload, progress poll";
    case UpgradeMechanism::Library:
        return L"client library";
    }
    return L"";
}

// The batch's words are shared with the command line, in UTF-8; the device's texts in them come
// through the ANSI code page, as everywhere in the window.
std::string Utf8FromAnsi(std::string_view text)
{
    return base::NarrowText(fw::FromAnsi(text), base::CodePage::Utf8);
}

std::wstring FromUtf8(const std::string& text)
{
    return base::WidenText(text, base::CodePage::Utf8);
}

// How long the batch waits for a device to come back from its reboot: the settings file beside
// the program may shorten or lengthen it ("[BatchUpgrade]", "ReturnLimitSeconds"), for a site
// whose devices take longer, or a test that cannot wait ten minutes.
std::chrono::milliseconds ReturnLimitSetting()
{
    const fw::CWinApp* app = fw::CWinApp::Current();
    if (app == nullptr)
        return kUpgradeReturnLimit;
    constexpr UINT kUnset = 0;
    const UINT seconds = ::GetPrivateProfileIntW(L"BatchUpgrade", L"ReturnLimitSeconds", kUnset,
                                                 app->ProfilePath().c_str());
    if (seconds == kUnset || seconds > kMostReturnSeconds)
        return kUpgradeReturnLimit;
    return std::chrono::seconds(seconds);
}

std::wstring RefusalText(const PreparedUpgrade& prepared)
{
    switch (prepared.refusal) {
    case UpgradeRefusal::OnvifOnly:
        return fw::FromAnsi(kOnvifOnlyUpgradeMessage);
    case UpgradeRefusal::LibraryPackage:
        return fw::FromAnsi(LibraryPackageMessage(prepared.packageProblem));
    case UpgradeRefusal::NotNumericAddress:
        return fw::FromAnsi(kNotNumericAddressMessage);
    case UpgradeRefusal::NoSingleDevice:
    case UpgradeRefusal::None:
        break;
    }
    return L"refused: its address names no single device";
}

// Local time of day, for the log.
std::wstring TimeText(BatchUpgradeObserver::Time at)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_s(&local, &seconds);
    wchar_t text[16];
    wcsftime(text, std::size(text), L"%H:%M:%S", &local);
    return text;
}

} // namespace

// The workers' reports, posted to the dialog's thread. Owned by the batch's pool, so that a
// worker that outlives the dialog still has it; the closed queue drops what it posts then.
class CDlgBatchUpgrade::Observer final : public BatchUpgradeObserver {
public:
    Observer(CDlgBatchUpgrade& dialog, std::vector<std::size_t> rows)
        : m_dialog(&dialog), m_tasks(dialog.m_uiTasks), m_rows(std::move(rows))
    {}
    void OnStep(std::size_t device, BatchStep step, Time at) override
    {
        m_tasks->Post([dialog = m_dialog, row = m_rows[device], step, at] {
            dialog->OnDeviceStep(row, step, at);
        });
    }
    void OnProgress(std::size_t device, std::int32_t percent) override
    {
        m_tasks->Post([dialog = m_dialog, row = m_rows[device], percent] {
            dialog->OnDeviceProgress(row, percent);
        });
    }
    void OnTrace(std::size_t, const std::string& line) override
    {
        ::OutputDebugStringW(fw::FromAnsi(line).c_str());
    }
    void OnReturnStatus(std::size_t device, const ReturnStatus& status, Time at) override
    {
        m_tasks->Post([dialog = m_dialog, row = m_rows[device], status, at] {
            dialog->OnDeviceReturnStatus(row, status, at);
        });
    }
    void OnEnded(std::size_t device, const DeviceUpgradeOutcome& outcome, Time at) override
    {
        m_tasks->Post([dialog = m_dialog, row = m_rows[device], outcome, at] {
            dialog->OnDeviceEnded(row, outcome, at);
        });
    }

private:
    CDlgBatchUpgrade* m_dialog;
    std::shared_ptr<fw::UiTaskQueue> m_tasks;
    // The dialog's row of each device of the pool.
    std::vector<std::size_t> m_rows;
};

BEGIN_MESSAGE_MAP(CDlgBatchUpgrade, CSkinnedDialog)
    ON_BN_CLICKED(IDC_BUPG_START, OnStart)
    ON_BN_CLICKED(IDC_BUPG_CANCEL, OnStopButton)
    ON_BN_CLICKED(IDC_BUPG_BROWSE, OnBrowse)
    ON_BN_CLICKED(IDC_BUPG_SAVE_LOG, OnSaveLog)
    ON_NOTIFY(NM_CUSTOMDRAW, IDC_BUPG_LIST, OnListCustomDraw)
    ON_BN_CLICKED(IDC_BUPG_CLOSE, OnCancel)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CDlgBatchUpgrade::CDlgBatchUpgrade(std::vector<DeviceRecord> devices)
    : CSkinnedDialog(IDD_BATCH_UPGRADE), m_steps(NetworkUpgradeSteps({}, true, true))
{
    m_steps.returnLimit = ReturnLimitSetting();
    for (DeviceRecord& device : devices)
        m_rows.push_back(Row{std::move(device), std::nullopt, {}, std::nullopt});
}

BOOL CDlgBatchUpgrade::Open(CWnd* owner)
{
    if (!Create(IDD_BATCH_UPGRADE, owner))
        return FALSE;
    ShowWindow(SW_SHOW);
    return TRUE;
}

void CDlgBatchUpgrade::DoDataExchange(fw::CDataExchange* dx)
{
    fw::DDX_Control(dx, IDC_BUPG_LIST, m_list);
    fw::DDX_Text(dx, IDC_BUPG_PACKAGE, m_packagePath);
    fw::DDX_Text(dx, IDC_BUPG_USERNAME, m_userName);
    fw::DDX_Text(dx, IDC_BUPG_PASSWORD, m_password);
    fw::DDX_Text(dx, IDC_BUPG_PARALLEL, m_parallel);
    fw::DDX_Control(dx, IDC_BUPG_BROWSE, m_btnBrowse);
    fw::DDX_Control(dx, IDC_BUPG_START, m_btnStart);
    fw::DDX_Control(dx, IDC_BUPG_TITLE, m_title);
    fw::DDX_Control(dx, IDC_BUPG_SUMMARY, m_summary);
    fw::DDX_Control(dx, IDC_BUPG_CLOSE, m_btnClose);
}

BOOL CDlgBatchUpgrade::OnInitDialog()
{
    CSkinnedDialog::OnInitDialog();
    m_uiTasks->Open(m_hWnd);
    // The window has no caption bar; its text names it in the taskbar and the task switcher.
    constexpr wchar_t kTitle[] = L"Upgrade selected devices";
    SetWindowText(kTitle);

    UseFormFont(kFontControls);
    SetUpTitleBand(m_title, kTitle, m_btnClose);
    SetUpButton(m_btnBrowse, L"Browse.png");
    SetUpButton(m_btnStart, L"Upgrade.png");

    m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
    SetUpList(m_list, kColumns);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const DeviceRecord& device = m_rows[i].device;
        const int row =
            m_list.InsertItem(static_cast<int>(i), fw::FromAnsi(device.Text(kColumnMac)).c_str());
        m_list.SetItemText(row, kRowAddress, fw::FromAnsi(device.Text(kColumnIpAddress)).c_str());
        m_list.SetItemText(row, kRowName, fw::FromAnsi(device.Text(kColumnDeviceName)).c_str());
        m_list.SetItemText(row, kRowMechanism,
                           MechanismText(MechanismForType(LeadingInt(device.Text(kColumnType)))));
    }
    GetDlgItem(IDC_BUPG_CANCEL).EnableWindow(FALSE);
    ShowSummary();
    UpdateData(FALSE);
    return TRUE;
}

LRESULT CDlgBatchUpgrade::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == fw::WM_UI_TASKS) {
        m_uiTasks->RunPending();
        return 1;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void CDlgBatchUpgrade::OnOK()
{
    // Enter in a field starts nothing.
}

void CDlgBatchUpgrade::OnCancel()
{
    // Escape or the close box. A running batch goes only when the user says so: its running
    // devices are told to stop at their next step, the others never start.
    if (Running() &&
        fw::AppMessageBox(L"The upgrade is still running. Stop it and close the window?",
                          MB_YESNO | MB_ICONQUESTION, m_hWnd) != IDYES)
        return;
    // The window may have gone while the question was open (with the main window).
    if (m_hWnd != nullptr)
        DestroyWindow();
}

void CDlgBatchUpgrade::OnBrowse()
{
    UpdateData(TRUE);
    const auto path = BrowseForPackage(m_hWnd);
    // The window may have gone while the file dialog was open (with the main window).
    if (m_hWnd == nullptr)
        return;
    if (path)
        m_packagePath = *path;
    UpdateData(FALSE);
}

void CDlgBatchUpgrade::OnStart()
{
    if (Running())
        return;
    UpdateData(TRUE);
    if (m_packagePath.empty()) {
        fw::AppMessageBox(L"Please select file!");
        return;
    }
    const int parallel = std::wcstol(m_parallel.c_str(), nullptr, 10);
    if (parallel < 1 || parallel > kMostAtOnce) {
        fw::AppMessageBox(L"Upgrade at most 1 to " + std::to_wstring(kMostAtOnce) +
                          L" devices at once.");
        return;
    }
    if (fw::ToAnsi(m_userName + L":" + m_password).size() > kMaxCredentialBytes) {
        fw::AppMessageBox(L"The user name and password are too long.");
        return;
    }

    const BatchUpgradeInput input{std::filesystem::path(m_packagePath), fw::ToAnsi(m_packagePath),
                                  fw::FromAnsi, fw::ToAnsi(m_userName), fw::ToAnsi(m_password)};
    const auto now = std::chrono::system_clock::now();
    m_logHeader = L"Upgrade of " + std::to_wstring(m_rows.size()) + L" devices with " +
                  m_packagePath + L", at most " + std::to_wstring(parallel) +
                  L" at once, started " + TimeText(now);
    m_ended = m_verified = m_unverified = m_failed = m_skipped = 0;
    m_cancelled = false;

    // The devices refused before anything is sent end here; the pool runs the others.
    struct Batch {
        std::vector<DeviceRecord> devices;
        std::vector<UpgradeTask> tasks;
        UpgradeSteps steps;
        std::unique_ptr<Observer> observer;
    };
    auto batch = std::make_shared<Batch>();
    batch->steps = m_steps;
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        row.log.clear();
        ShowPercent(i, std::nullopt);
        PreparedUpgrade prepared = PrepareUpgrade(row.device, input);
        if (prepared.Refused()) {
            ++m_ended;
            ++m_failed;
            SetStatus(i, RefusalText(prepared), now);
            continue;
        }
        SetStatus(i, L"waiting", now);
        rows.push_back(i);
        batch->devices.push_back(row.device);
        batch->tasks.push_back(std::move(prepared.task));
    }
    batch->observer = std::make_unique<Observer>(*this, rows);
    m_pool = std::make_unique<UpgradePool>(
        rows.size(), static_cast<std::size_t>(parallel),
        [batch](std::size_t device, std::stop_token stop) {
            UpgradeAndVerify(batch->devices[device], batch->tasks[device], batch->steps,
                             *batch->observer, device, stop);
        },
        [batch](std::size_t device) {
            DeviceUpgradeOutcome cancelled;
            cancelled.firmwareBefore = batch->devices[device].reply.firmwareVersion;
            batch->observer->OnEnded(device, cancelled, std::chrono::system_clock::now());
        });
    ShowRunning(Running());
    ShowSummary();
}

void CDlgBatchUpgrade::OnStopButton()
{
    if (!Running() || m_cancelled)
        return;
    m_cancelled = true;
    // The devices that run now end as they would have; the others do not start.
    m_pool->Cancel();
    ShowSummary();
}

void CDlgBatchUpgrade::OnDeviceStep(std::size_t row, BatchStep step, BatchUpgradeObserver::Time at)
{
    if (step == BatchStep::Upgrading)
        ShowPercent(row, 0);
    m_rows[row].returnState.reset();
    SetStatus(row, FromUtf8(UpgradeStepText(step)), at);
}

void CDlgBatchUpgrade::OnDeviceReturnStatus(std::size_t row, const ReturnStatus& status,
                                            BatchUpgradeObserver::Time at)
{
    // The row shows the time left after every round; the log takes a line only when what the
    // device shows changes.
    const std::wstring text = FromUtf8(ReturnStatusText(status, Utf8FromAnsi));
    if (m_rows[row].returnState == status.state) {
        m_list.SetItemText(static_cast<int>(row), kRowStatus, text.c_str());
        return;
    }
    m_rows[row].returnState = status.state;
    SetStatus(row, text, at);
}

void CDlgBatchUpgrade::OnDeviceProgress(std::size_t row, std::int32_t percent)
{
    ShowPercent(row, percent);
}

void CDlgBatchUpgrade::OnDeviceEnded(std::size_t row, const DeviceUpgradeOutcome& outcome,
                                     BatchUpgradeObserver::Time at)
{
    SetStatus(row, FromUtf8(UpgradeOutcomeText(outcome, Utf8FromAnsi)), at);
    ++m_ended;
    switch (TallyOf(outcome)) {
    case UpgradeTally::Done:
        ++m_verified;
        break;
    case UpgradeTally::NotVerified:
        ++m_unverified;
        break;
    case UpgradeTally::Failed:
        ++m_failed;
        break;
    case UpgradeTally::Cancelled:
        ++m_skipped;
        break;
    }
    if (!Running())
        ShowRunning(false);
    ShowSummary();
}

void CDlgBatchUpgrade::SetStatus(std::size_t row, const std::wstring& text,
                                 BatchUpgradeObserver::Time at)
{
    m_rows[row].log.push_back(TimeText(at) + L"  " + text);
    m_list.SetItemText(static_cast<int>(row), kRowStatus, text.c_str());
}

void CDlgBatchUpgrade::ShowPercent(std::size_t row, std::optional<std::int32_t> percent)
{
    // The row is drawn again only when what its bar shows changes.
    if (m_rows[row].shownPercent == percent)
        return;
    m_rows[row].shownPercent = percent;
    const std::wstring text = percent ? std::to_wstring(*percent) + L"%" : L"";
    m_list.SetItemText(static_cast<int>(row), kRowProgress, text.c_str());
}

void CDlgBatchUpgrade::ShowSummary()
{
    std::wstring text;
    if (m_pool == nullptr) {
        text = std::to_wstring(m_rows.size()) + (m_rows.size() == 1 ? L" device" : L" devices");
    } else if (Running()) {
        text = std::to_wstring(m_ended) + L" of " + std::to_wstring(m_rows.size()) + L" ended";
        if (m_cancelled)
            text += L"; cancelled: the running devices end, no other starts";
    } else {
        text = L"All " + std::to_wstring(m_rows.size()) + L" ended: " +
               std::to_wstring(m_verified) + L" verified, " + std::to_wstring(m_unverified) +
               L" not verified, " + std::to_wstring(m_failed) + L" failed";
        if (m_skipped > 0)
            text += L", " + std::to_wstring(m_skipped) + L" cancelled";
    }
    GetDlgItem(IDC_BUPG_SUMMARY).SetWindowText(text);
}

void CDlgBatchUpgrade::ShowRunning(bool running)
{
    for (int id : kInputControls)
        GetDlgItem(id).EnableWindow(!running);
    GetDlgItem(IDC_BUPG_CANCEL).EnableWindow(running);
}

std::wstring CDlgBatchUpgrade::LogText() const
{
    std::wstring text = m_logHeader + L"\r\n";
    for (const Row& row : m_rows) {
        text += L"\r\n" + fw::FromAnsi(row.device.Text(kColumnMac)) + L"  " +
                fw::FromAnsi(row.device.Text(kColumnIpAddress)) + L"  " +
                fw::FromAnsi(row.device.Text(kColumnDeviceName)) + L"  firmware " +
                fw::FromAnsi(row.device.Text(kColumnFirmware)) + L"  " +
                MechanismText(MechanismForType(LeadingInt(row.device.Text(kColumnType)))) + L"\r\n";
        for (const std::wstring& line : row.log)
            text += L"  " + line + L"\r\n";
    }
    return text;
}

bool CDlgBatchUpgrade::SaveLog(const std::wstring& path) const
{
    return !base::WriteFileAtomically(std::filesystem::path(path),
                                      base::NarrowText(LogText(), base::CodePage::Utf8));
}

void CDlgBatchUpgrade::OnSaveLog()
{
    const auto path = fw::ShowSaveFileDialog(m_hWnd, L"Text (*.txt)|*.txt|所有文件 (*.*)|*.*||",
                                             L"upgrade-log.txt", L"txt");
    if (path && !SaveLog(*path))
        fw::AppMessageBox(L"The log could not be written to " + *path + L".");
}

void CDlgBatchUpgrade::OnListCustomDraw(NMHDR* header, LRESULT* result)
{
    auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
    *result = CDRF_DODEFAULT;
    switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        *result = CDRF_NOTIFYITEMDRAW;
        return;
    case CDDS_ITEMPREPAINT:
        *result = CDRF_NOTIFYSUBITEMDRAW;
        return;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
        break;
    default:
        return;
    }
    const auto row = static_cast<std::size_t>(draw->nmcd.dwItemSpec);
    if (draw->iSubItem != kRowProgress || row >= m_rows.size() || !m_rows[row].shownPercent)
        return;
    // The bar in the panel's active look: green to blue up to the percentage, the figure on it.
    RECT cell{};
    cell.top = kRowProgress;
    cell.left = LVIR_BOUNDS;
    if (!m_list.SendMessage(LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cell)))
        return;
    const HDC dc = draw->nmcd.hdc;
    ::InflateRect(&cell, -2, -2);
    const int width = cell.right - cell.left;
    const std::int32_t percent = *m_rows[row].shownPercent;
    const GradientPlan plan =
        PlanGradient(Rgb{0, 255, 0}, Rgb{0, 0, 255}, width, FilledWidth(percent, 100, width));
    fw::OwnedBrush background(::CreateSolidBrush(RGB(255, 255, 255)));
    ::FillRect(dc, &cell, background.Get());
    for (const GradientBand& band : plan.bands) {
        const RECT part{cell.left + band.left, cell.top, cell.left + band.right, cell.bottom};
        fw::OwnedBrush brush(
            ::CreateSolidBrush(RGB(band.color.red, band.color.green, band.color.blue)));
        ::FillRect(dc, &part, brush.Get());
    }
    const std::wstring text = std::to_wstring(percent) + L"%";
    ::SetTextColor(dc, RGB(0, 0, 0));
    ::SetBkMode(dc, TRANSPARENT);
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    *result = CDRF_SKIPDEFAULT;
}

void CDlgBatchUpgrade::RequestStop(fw::StopDeadline::Clock::time_point deadline)
{
    m_stopDeadline.Set(deadline);
    if (m_pool)
        m_pool->Stop();
}

bool CDlgBatchUpgrade::WaitStopped()
{
    // Every send and wait of a running device looks at the stop token, so they end within the
    // wait; the pool's threads own what they use either way.
    return m_pool == nullptr || m_pool->WaitFor(m_stopDeadline.Left());
}

void CDlgBatchUpgrade::OnDestroy()
{
    CDialog::OnDestroy();
    RequestStop(fw::StopDeadline::FromNow());
    WaitStopped();
    m_pool.reset();
    // The workers' last reports go with the window.
    m_uiTasks->Close();
}
