#include "DlgBatchModify.h"

#include "base/CodePageText.h"
#include "base/LeadingInt.h"
#include "devices/ModifyPlan.h"
#include "devices/OnvifReaddress.h"
#include "devices/SearchRound.h"
#include "framework/BackgroundTask.h"
#include "framework/Text.h"
#include "framework/WinApp.h"
#include "res/resource.h"
#include "net/Ping.h"

#include <commctrl.h>

#include <algorithm>

namespace {

constexpr fw::ListColumn kColumns[] = {{L"MAC", 130},
                                       {L"Device Name", 140},
                                       {L"IP address", 110},
                                       {L"New IP address", 190},
                                       {L"Status", 210}};

// The inputs that the checks and the requests read; they stay put while the batch is at work.
constexpr int kInputs[] = {IDC_BM_FIRST_IP,    IDC_BM_NETMASK,    IDC_BM_GATEWAY,
                           IDC_BM_DNS,         IDC_BM_HTTP_PORT,  IDC_BM_RTSP_PORT,
                           IDC_BM_MOBILE_PORT, IDC_BM_KEEP_PORTS, IDC_BM_DHCP,
                           IDC_BM_USERNAME,    IDC_BM_PASSWORD};
constexpr int kAddressInputs[] = {IDC_BM_FIRST_IP, IDC_BM_NETMASK, IDC_BM_GATEWAY, IDC_BM_DNS};
constexpr int kPortInputs[] = {IDC_BM_HTTP_PORT, IDC_BM_RTSP_PORT, IDC_BM_MOBILE_PORT};

// Everything but the title uses the main window's form font.
constexpr int kArialControls[] = {IDC_BM_LIST,         IDC_BM_FIRST_IP_CAPTION,
                                  IDC_BM_FIRST_IP,     IDC_BM_NETMASK_CAPTION,
                                  IDC_BM_NETMASK,      IDC_BM_GATEWAY_CAPTION,
                                  IDC_BM_GATEWAY,      IDC_BM_DNS_CAPTION,
                                  IDC_BM_DNS,          IDC_BM_HTTP_PORT_CAPTION,
                                  IDC_BM_HTTP_PORT,    IDC_BM_RTSP_PORT_CAPTION,
                                  IDC_BM_RTSP_PORT,    IDC_BM_MOBILE_PORT_CAPTION,
                                  IDC_BM_MOBILE_PORT,  IDC_BM_KEEP_PORTS_CAPTION,
                                  IDC_BM_DHCP_CAPTION, IDC_BM_USERNAME_CAPTION,
                                  IDC_BM_USERNAME,     IDC_BM_PASSWORD_CAPTION,
                                  IDC_BM_PASSWORD,     IDC_BM_STATE};

constexpr wchar_t kChecking[] = L"checking";

std::wstring DeviceText(const DeviceRecord& device, DeviceColumn column)
{
    return fw::FromAnsi(device.Text(column));
}

// Hands the batch's reports to the window's thread.
class PostingObserver final : public BatchReaddressObserver {
public:
    PostingObserver(std::shared_ptr<fw::UiTaskQueue> tasks,
                    std::function<void(const std::vector<DeviceReaddressOutcome>&)> onSent,
                    std::function<void(std::size_t)> onVerified)
        : m_tasks(std::move(tasks)), m_onSent(std::move(onSent)),
          m_onVerified(std::move(onVerified))
    {}
    void OnSent(const std::vector<DeviceReaddressOutcome>& devices) override
    {
        m_tasks->Post([onSent = m_onSent, devices] { onSent(devices); });
    }
    void OnVerified(std::size_t device) override
    {
        m_tasks->Post([onVerified = m_onVerified, device] { onVerified(device); });
    }

private:
    std::shared_ptr<fw::UiTaskQueue> m_tasks;
    std::function<void(const std::vector<DeviceReaddressOutcome>&)> m_onSent;
    std::function<void(std::size_t)> m_onVerified;
};

// What a probe of the batch's addresses that failed as a whole leaves known: nothing.
ProbedAddresses Unprobed(const BatchPlan& addresses)
{
    ProbedAddresses probed{addresses, {}};
    for (const BatchAddress& entry : addresses.addresses)
        probed.unprobed.push_back(entry.address);
    return probed;
}

} // namespace

BEGIN_MESSAGE_MAP(CDlgBatchModify, CSkinnedDialog)
    ON_BN_CLICKED(IDC_BM_MODIFY, OnModify)
    ON_BN_CLICKED(IDC_BM_CLOSE, OnCancel)
    ON_BN_CLICKED(IDC_BM_KEEP_PORTS, OnKeepPorts)
    ON_BN_CLICKED(IDC_BM_DHCP, OnDhcp)
    ON_CONTROL(EN_CHANGE, IDC_BM_FIRST_IP, OnInputChanged)
    ON_CONTROL(EN_CHANGE, IDC_BM_NETMASK, OnInputChanged)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CDlgBatchModify::CDlgBatchModify(DeviceTable table, std::vector<std::size_t> positions)
    : CSkinnedDialog(IDD_BATCH_MODIFY), m_table(std::move(table)), m_positions(std::move(positions))
{
    m_probe = [](std::uint32_t address) { return PingIcmp(DottedText(address)); };
    m_search = [](std::stop_token stop) { return SearchRound(kVerifyRound, {}, stop); };
    // The inputs start as the first device's row would fill the main window's form.
    if (m_positions.empty())
        return;
    const ModifyForm first = FormForDevice(m_table.At(m_positions.front()));
    m_firstIp = first.newIp;
    m_netmask = first.netmask;
    m_gateway = first.gateway;
    m_dns = first.dns;
    m_httpPort = std::to_wstring(first.httpPort);
    m_rtspPort = std::to_wstring(first.rtspPort);
    m_mobilePort = std::to_wstring(first.mobilePort);
}

void CDlgBatchModify::DoDataExchange(fw::CDataExchange* dx)
{
    fw::DDX_Control(dx, IDC_BM_LIST, m_list);
    fw::DDX_Control(dx, IDC_BM_TITLE, m_title);
    fw::DDX_Control(dx, IDC_BM_STATE, m_state);
    fw::DDX_Control(dx, IDC_BM_MODIFY, m_btnModify);
    fw::DDX_Control(dx, IDC_BM_CLOSE, m_btnClose);
    fw::DDX_IPAddress(dx, IDC_BM_FIRST_IP, m_firstIp);
    fw::DDX_IPAddress(dx, IDC_BM_NETMASK, m_netmask);
    fw::DDX_IPAddress(dx, IDC_BM_GATEWAY, m_gateway);
    fw::DDX_IPAddress(dx, IDC_BM_DNS, m_dns);
    fw::DDX_Text(dx, IDC_BM_HTTP_PORT, m_httpPort);
    fw::DDX_Text(dx, IDC_BM_RTSP_PORT, m_rtspPort);
    fw::DDX_Text(dx, IDC_BM_MOBILE_PORT, m_mobilePort);
    fw::DDX_Check(dx, IDC_BM_KEEP_PORTS, m_keepPorts);
    fw::DDX_Check(dx, IDC_BM_DHCP, m_dhcp);
    fw::DDX_Text(dx, IDC_BM_USERNAME, m_userName);
    fw::DDX_Text(dx, IDC_BM_PASSWORD, m_password);
}

BOOL CDlgBatchModify::OnInitDialog()
{
    CSkinnedDialog::OnInitDialog();
    m_uiTasks->Open(m_hWnd);
    SetWindowText(L"Modify selected devices");

    UseFormFont(kArialControls);
    SetUpTitleBand(m_title,
                   L"Modify selected devices (" + std::to_wstring(m_positions.size()) + L")",
                   m_btnClose);
    m_state.m_textColor = RGB(22, 36, 60);

    SetUpButton(m_btnModify, L"modify.png");

    m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES,
                            LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    SetUpList(m_list, kColumns);
    for (std::size_t i = 0; i < m_positions.size(); ++i) {
        const DeviceRecord& device = m_table.At(m_positions[i]);
        const int row =
            m_list.InsertItem(static_cast<int>(i), DeviceText(device, kColumnMac).c_str());
        m_list.SetItemText(row, kColumnName, DeviceText(device, kColumnDeviceName).c_str());
        m_list.SetItemText(row, kColumnPresent, DeviceText(device, kColumnIpAddress).c_str());
    }

    EnableInputs();
    m_initialised = true;
    UpdatePreview();
    return TRUE;
}

LRESULT CDlgBatchModify::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == fw::WM_UI_TASKS) {
        m_uiTasks->RunPending();
        return 1;
    }
    if (message == WM_SETCURSOR && m_stage == Stage::Checking) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void CDlgBatchModify::OnOK()
{
    // Enter does not send a batch: only the button does.
}

void CDlgBatchModify::OnCancel()
{
    // Escape and the close button end the dialog; a verification under way stops with it.
    DestroyWindow();
}

void CDlgBatchModify::RequestStop(fw::StopDeadline::Clock::time_point deadline)
{
    m_stopDeadline.Set(deadline);
    m_worker.request_stop();
}

bool CDlgBatchModify::WaitStopped()
{
    // A search round wakes on the request, and nothing the worker does waits for this thread.
    return !m_workerEnded.valid() ||
           m_workerEnded.wait_for(m_stopDeadline.Left()) == std::future_status::ready;
}

void CDlgBatchModify::OnDestroy()
{
    RequestStop(fw::StopDeadline::FromNow());
    // A worker that is late owns what it uses and ends on its own; its last reports go with the
    // queue.
    if (m_worker.joinable()) {
        if (WaitStopped())
            m_worker.join();
        else
            m_worker.detach();
    }
    m_uiTasks->Close();
    CDialog::OnDestroy();
}

BatchRequest CDlgBatchModify::ReadRequest()
{
    UpdateData(TRUE);
    BatchRequest request;
    request.dhcp = m_dhcp != 0;
    // While DHCP gives the addresses, none are sent.
    if (!*request.dhcp) {
        request.firstAddress = m_firstIp;
        request.mask = m_netmask;
        request.gateway = m_gateway;
        request.dns = m_dns;
    }
    if (m_keepPorts == 0) {
        request.httpPort = LeadingInt(m_httpPort);
        request.rtspPort = LeadingInt(m_rtspPort);
        request.mobilePort = LeadingInt(m_mobilePort);
    }
    return request;
}

void CDlgBatchModify::UpdatePreview()
{
    const BatchRequest request = ReadRequest();
    BatchForms edited = EditBatchForms(m_table, m_positions, request);
    const BatchPlan plan = AssignBatchAddresses(m_table, m_positions, request, edited.forms, {});
    ShowPreview(edited.forms, plan);
}

void CDlgBatchModify::ShowPreview(const std::vector<ModifyForm>& forms, const BatchPlan& plan)
{
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const BatchAddress entry = plan.addresses.empty() ? BatchAddress{} : plan.addresses[i];
        m_list.SetItemText(static_cast<int>(i), kColumnNew,
                           fw::FromAnsi(PreviewText(forms[i], entry)).c_str());
    }
}

void CDlgBatchModify::ShowStatus(std::size_t device, const std::wstring& text)
{
    m_list.SetItemText(static_cast<int>(device), kColumnStatus, text.c_str());
}

void CDlgBatchModify::ShowOutcome(std::size_t device, const DeviceReaddressOutcome& outcome)
{
    // The dialog always verifies: a device only sent is waited for (at the end it is NotVerified).
    const bool waiting = outcome.end == ReaddressEnd::Sent;
    ShowStatus(device, base::WidenText(ReaddressOutcomeText(outcome, m_verifyLimit, waiting),
                                       base::CodePage::Utf8));
}

void CDlgBatchModify::OnInputChanged()
{
    // The first exchange's values announce themselves too: reading the inputs back before all
    // of them are filled in would lose the rest.
    if (m_initialised && m_stage == Stage::Editing)
        UpdatePreview();
}

void CDlgBatchModify::OnKeepPorts()
{
    EnableInputs();
}

void CDlgBatchModify::OnDhcp()
{
    EnableInputs();
    UpdatePreview();
}

void CDlgBatchModify::EnableInputs()
{
    // Once the batch is over the devices are elsewhere: another batch starts from the list.
    const bool editing = m_stage == Stage::Editing;
    for (int id : kInputs)
        GetDlgItem(id).EnableWindow(editing);
    const bool dhcp = GetDlgItem(IDC_BM_DHCP).SendMessage(BM_GETCHECK) == BST_CHECKED;
    const bool keepPorts = GetDlgItem(IDC_BM_KEEP_PORTS).SendMessage(BM_GETCHECK) == BST_CHECKED;
    for (int id : kAddressInputs)
        GetDlgItem(id).EnableWindow(editing && !dhcp);
    for (int id : kPortInputs)
        GetDlgItem(id).EnableWindow(editing && !keepPorts);
    m_btnModify.EnableWindow(editing && !m_positions.empty());
}

void CDlgBatchModify::Refuse(const std::string& message)
{
    fw::AppMessageBox(fw::FromAnsi(message) + L"\r\n\r\nNothing was sent.", MB_OK, m_hWnd);
}

void CDlgBatchModify::OnModify()
{
    if (m_stage != Stage::Editing || m_positions.empty())
        return;
    const BatchRequest request = ReadRequest();
    if (!m_onvifLoggedIn) {
        std::vector<std::size_t> logins = OnvifLoginsNeeded(m_table, m_positions);
        if (!logins.empty()) {
            LogInToOnvifDevices(std::move(logins));
            return;
        }
    }
    const std::string user = fw::ToAnsi(m_userName);
    const std::string password = fw::ToAnsi(m_password);
    m_plan = PlanReaddress(m_table, m_positions, request, user, password);
    ShowPreview(m_plan.forms, m_plan.addresses);
    for (std::size_t i = 0; i < m_positions.size(); ++i)
        ShowStatus(i, L"");
    // Whatever is wrong without asking the network is said before anything leaves this PC.
    if (m_plan.Refused()) {
        Refuse(m_plan.message);
        return;
    }
    if (!m_plan.otherSegment.empty() &&
        fw::AppMessageBox(fw::FromAnsi(kOtherSegmentQuestion), MB_OKCANCEL | MB_ICONWARNING,
                          m_hWnd) != IDOK)
        return;
    // The window may have gone while the question was open (with the main window).
    if (m_hWnd == nullptr)
        return;

    // The pings may take a second, the credential checks more, and neither can be stopped: each
    // runs side by side off this thread on copies, the pings first, and the answers come back
    // through the task queue, which a closed window no longer reads.
    m_stage = Stage::Checking;
    EnableInputs();
    for (std::size_t i = 0; i < m_positions.size(); ++i)
        ShowStatus(i, kChecking);
    m_state.SetWindowText(L"Checking the addresses and the user name and password...");
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    fw::RunInBackground(
        m_uiTasks,
        [table = m_table, positions = m_positions, plan = m_plan, probe = m_probe] {
            return ProbeAddresses(table, positions, plan, probe);
        },
        [this](const ProbedAddresses& probed) { OnProbed(probed); },
        // Probes that could not be made say nothing of the addresses: none is taken for free.
        Unprobed(m_plan.addresses));
}

void CDlgBatchModify::LogInToOnvifDevices(std::vector<std::size_t> logins)
{
    m_stage = Stage::Checking;
    EnableInputs();
    for (std::size_t i = 0; i < m_positions.size(); ++i)
        ShowStatus(i, kChecking);
    m_state.SetWindowText(L"Logging in to the ONVIF devices...");
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    std::vector<DeviceRecord> selected;
    for (const std::size_t position : m_positions)
        selected.push_back(m_table.At(position));
    // ONVIF speaks UTF-8, whatever the code page our own devices use.
    onvif::Credentials credentials{base::NarrowText(m_userName, base::CodePage::Utf8),
                                   base::NarrowText(m_password, base::CodePage::Utf8)};
    struct LoggedIn {
        DeviceTable table;
        std::vector<std::size_t> positions;
    };
    // Each login ends within its own time budget; a dialog closed meanwhile drops the answer.
    fw::RunInBackground(
        m_uiTasks,
        [table = m_table, selected = std::move(selected), logins = std::move(logins),
         credentials = std::move(credentials)]() mutable {
            ReadOnvifRecords(table, logins, credentials, {});
            std::vector<std::size_t> positions = PositionsNow(table, selected);
            return LoggedIn{std::move(table), std::move(positions)};
        },
        [this](LoggedIn loggedIn) {
            BackToEditing();
            // The dialog's rows stand for the devices as selected.
            if (loggedIn.positions.size() != m_positions.size()) {
                Refuse("Two of the selected rows are one device, as its login showed: select "
                       "the devices again.");
                return;
            }
            m_table = std::move(loggedIn.table);
            m_positions = std::move(loggedIn.positions);
            m_onvifLoggedIn = true;
            OnModify();
            m_onvifLoggedIn = false;
        },
        LoggedIn{m_table, m_positions});
}

void CDlgBatchModify::BackToEditing()
{
    m_stage = Stage::Editing;
    fw::RefreshCursor();
    m_state.SetWindowText(L"");
    EnableInputs();
}

void CDlgBatchModify::OnProbed(const ProbedAddresses& probed)
{
    ShowPreview(m_plan.forms, probed.addresses);
    const auto stop = [this] {
        for (std::size_t i = 0; i < m_positions.size(); ++i)
            ShowStatus(i, L"");
        BackToEditing();
    };
    if (probed.addresses.Refused()) {
        stop();
        Refuse(probed.addresses.message);
        return;
    }
    // An address no ping could be sent to is not called free: the user decides.
    if (!probed.unprobed.empty() &&
        fw::AppMessageBox(fw::FromAnsi(UnprobedMessage(probed.unprobed)) +
                              L"\r\n\r\nChange the addresses all the same?",
                          MB_OKCANCEL | MB_ICONWARNING, m_hWnd) != IDOK) {
        if (m_hWnd != nullptr)
            stop();
        return;
    }
    if (m_hWnd == nullptr)
        return;
    fw::RunInBackground(
        m_uiTasks,
        [table = m_table, positions = m_positions, user = fw::ToAnsi(m_userName),
         password = fw::ToAnsi(m_password), steps = Steps()] {
            return CheckBatchCredentials(table, positions, user, password, steps);
        },
        [this](const std::vector<CredentialOutcome>& credentials) { OnChecked(credentials); },
        // Checks that could not be made: no device answered, so none is sent to.
        std::vector<CredentialOutcome>(m_positions.size(), CredentialOutcome::NoAnswer));
}

ReaddressSteps CDlgBatchModify::Steps() const
{
    ReaddressSteps steps;
    steps.send = m_send;
    steps.search = m_search;
    // ONVIF takes its credentials as UTF-8.
    AddOnvifSteps(steps, {base::NarrowText(m_userName, base::CodePage::Utf8),
                          base::NarrowText(m_password, base::CodePage::Utf8)});
    steps.verifyLimit = m_verifyLimit;
    return steps;
}

void CDlgBatchModify::OnChecked(const std::vector<CredentialOutcome>& credentials)
{
    // The worker owns copies of what it reads and reaches this window only through the queue;
    // the sends take no time, and a close stops the searches at once.
    std::promise<void> ended;
    m_workerEnded = ended.get_future();
    m_worker = std::jthread([tasks = m_uiTasks, plan = m_plan, credentials, steps = Steps(),
                             ended = std::move(ended), this](std::stop_token stop) mutable {
        PostingObserver observer(
            tasks, [this](const std::vector<DeviceReaddressOutcome>& devices) { OnSent(devices); },
            [this](std::size_t device) { OnVerified(device); });
        const std::vector<DeviceReaddressOutcome> devices =
            SendReaddress(plan, credentials, steps, observer, stop);
        if (!stop.stop_requested())
            tasks->Post([this, devices] { OnBatchOver(devices); });
        ended.set_value();
    });
}

void CDlgBatchModify::OnSent(const std::vector<DeviceReaddressOutcome>& devices)
{
    for (std::size_t i = 0; i < devices.size(); ++i) {
        switch (devices[i].end) {
        case ReaddressEnd::CredentialsFailed:
        case ReaddressEnd::NotSent:
        case ReaddressEnd::Failed:
        case ReaddressEnd::Sent:
            ShowOutcome(i, devices[i]);
            break;
        case ReaddressEnd::Verified:
        case ReaddressEnd::NotVerified:
        case ReaddressEnd::Stopped:
            break;
        }
    }
    const bool anySent = std::any_of(devices.begin(), devices.end(), [](const auto& device) {
        return device.end == ReaddressEnd::Sent;
    });
    if (!anySent)
        return;
    m_stage = Stage::Verifying;
    fw::RefreshCursor();
    EnableInputs();
    m_state.SetWindowText(L"Searching for the devices with their new settings...");
}

void CDlgBatchModify::OnVerified(std::size_t device)
{
    ShowOutcome(device, {ReaddressEnd::Verified});
}

void CDlgBatchModify::OnBatchOver(const std::vector<DeviceReaddressOutcome>& devices)
{
    if (m_worker.joinable())
        m_worker.join();
    // Nothing went out: the devices are where they were, and the inputs may be corrected.
    if (m_stage != Stage::Verifying) {
        BackToEditing();
        return;
    }
    std::size_t sent = 0;
    std::size_t verified = 0;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].end == ReaddressEnd::Verified) {
            ShowOutcome(i, devices[i]);
            ++verified;
            ++sent;
        } else if (devices[i].end == ReaddressEnd::NotVerified ||
                   devices[i].end == ReaddressEnd::Sent) {
            // The searches are over: a device still only sent was not seen.
            ShowOutcome(i, {ReaddressEnd::NotVerified});
            ++sent;
        }
    }
    m_state.SetWindowText(std::to_wstring(verified) + L" of " + std::to_wstring(sent) +
                          L" devices verified.");
    m_stage = Stage::Done;
    EnableInputs();
    if (m_afterVerification)
        m_afterVerification();
}
