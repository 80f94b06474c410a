#include "DlgBatchModify.h"

#include "base/LeadingInt.h"
#include "devices/ModifyPlan.h"
#include "devices/SearchRound.h"
#include "framework/BackgroundTask.h"
#include "framework/Text.h"
#include "framework/WinApp.h"
#include "res/resource.h"
#include "net/Ping.h"

#include <commctrl.h>

#include <algorithm>
#include <future>
#include <set>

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

// The title band's gradient and the body's, top to bottom.
constexpr COLORREF kBandTop = RGB(40, 62, 96);
constexpr COLORREF kBandBottom = RGB(22, 36, 60);
constexpr COLORREF kBodyTop = RGB(250, 251, 253);
constexpr COLORREF kBodyBottom = RGB(226, 233, 243);

constexpr wchar_t kChecking[] = L"checking";
constexpr wchar_t kSent[] = L"sent, waiting for the device";
constexpr wchar_t kVerified[] = L"verified";
constexpr wchar_t kNotSeen[] = L"not seen with the new settings";

int Blend(int from, int to, int step, int steps)
{
    return from + (to - from) * step / std::max(steps, 1);
}

// A vertical gradient over `rect`, one line at a time.
void FillGradient(HDC dc, RECT rect, COLORREF top, COLORREF bottom)
{
    const int height = rect.bottom - rect.top;
    for (int y = 0; y < height; ++y) {
        const COLORREF color = RGB(Blend(GetRValue(top), GetRValue(bottom), y, height),
                                   Blend(GetGValue(top), GetGValue(bottom), y, height),
                                   Blend(GetBValue(top), GetBValue(bottom), y, height));
        fw::OwnedBrush brush(::CreateSolidBrush(color));
        const RECT line{rect.left, rect.top + y, rect.right, rect.top + y + 1};
        ::FillRect(dc, &line, brush.Get());
    }
}

std::wstring DeviceText(const DeviceRecord& device, DeviceColumn column)
{
    return fw::FromAnsi(device.Text(column));
}

} // namespace

BEGIN_MESSAGE_MAP(CDlgBatchModify, fw::CDialog)
    ON_BN_CLICKED(IDC_BM_MODIFY, OnModify)
    ON_BN_CLICKED(IDC_BM_CLOSE, OnCancel)
    ON_BN_CLICKED(IDC_BM_KEEP_PORTS, OnKeepPorts)
    ON_BN_CLICKED(IDC_BM_DHCP, OnDhcp)
    ON_CONTROL(EN_CHANGE, IDC_BM_FIRST_IP, OnInputChanged)
    ON_CONTROL(EN_CHANGE, IDC_BM_NETMASK, OnInputChanged)
    ON_WM_DESTROY()
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
    ON_WM_CTLCOLOR()
    ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

CDlgBatchModify::CDlgBatchModify(DeviceTable table, std::vector<std::size_t> positions)
    : CDialog(IDD_BATCH_MODIFY), m_table(std::move(table)), m_positions(std::move(positions))
{
    m_answersEcho = [](std::uint32_t address) { return PingIcmp(DottedText(address)); };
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
    CDialog::OnInitDialog();
    m_uiTasks->Open(m_hWnd);
    SetWindowText(L"Modify selected devices");

    m_font.CreateFace(L"Arial", 15);
    SetItemsFont(kArialControls, m_font.GetSafeHandle());
    m_titleFont.CreateFace(L"Arial", 18, FW_BOLD);
    m_title.SetFont(m_titleFont.GetSafeHandle(), TRUE);
    m_title.m_textColor = RGB(255, 255, 255);
    m_title.SetWindowText(L"Modify selected devices (" + std::to_wstring(m_positions.size()) +
                          L")");
    m_state.m_textColor = RGB(22, 36, 60);

    m_btnModify.LoadPngFile(m_skinFolder + L"modify.png");
    m_btnClose.LoadPngFile(m_skinFolder + L"close.png");
    // The close button sits in the band's right corner, whatever the font makes of the units.
    const RECT client = GetClientRect();
    m_btnClose.MoveWindow(client.right - m_btnClose.m_frameWidth - 6, 6, m_btnClose.m_frameWidth,
                          m_btnClose.m_imageHeight, TRUE);

    m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES,
                            LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    m_list.InsertColumns(kColumns);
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

void CDlgBatchModify::OnDestroy()
{
    // The worker stops at once: a search round wakes on the request, and nothing it does waits
    // for this thread. Its last reports go with the queue.
    m_worker.request_stop();
    if (m_worker.joinable())
        m_worker.join();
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

BatchForms CDlgBatchModify::ReadForms(BatchPlan& plan)
{
    const BatchRequest request = ReadRequest();
    BatchForms edited = EditBatchForms(m_table, m_positions, request);
    plan = AssignBatchAddresses(m_table, m_positions, request, edited.forms, {});
    return edited;
}

void CDlgBatchModify::UpdatePreview()
{
    BatchPlan plan;
    const BatchForms edited = ReadForms(plan);
    ShowPreview(edited.forms, plan);
}

void CDlgBatchModify::ShowPreview(const std::vector<ModifyForm>& forms, const BatchPlan& plan)
{
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const BatchProblem problem =
            plan.addresses.empty() ? BatchProblem::None : plan.addresses[i].problem;
        m_list.SetItemText(static_cast<int>(i), kColumnNew,
                           fw::FromAnsi(PreviewText(forms[i], problem)).c_str());
    }
}

void CDlgBatchModify::ShowStatus(std::size_t device, const std::wstring& text)
{
    m_list.SetItemText(static_cast<int>(device), kColumnStatus, text.c_str());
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
    BatchPlan plan;
    BatchForms edited = ReadForms(plan);
    std::vector<ModifyForm>& forms = edited.forms;
    ShowPreview(forms, plan);
    for (std::size_t i = 0; i < m_positions.size(); ++i)
        ShowStatus(i, L"");
    if (plan.Refused()) {
        Refuse(plan.message);
        return;
    }
    // The rules of one Modify IP that need no answer from the device, per device: its present
    // address, the ports and the new address.
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const std::string mac = m_table.At(m_positions[i]).Text(kColumnMac);
        ModifyRefusal refusal = CheckSelectedDevice(forms[i]);
        if (refusal == ModifyRefusal::None)
            refusal = PlanModify(forms[i]).refusal;
        if (refusal != ModifyRefusal::None) {
            Refuse(mac + ": " + RefusalMessage(refusal));
            return;
        }
    }

    // The pings and the credential checks may take seconds: they run side by side off this
    // thread, and the answers come back through the task queue.
    m_stage = Stage::Checking;
    EnableInputs();
    for (std::size_t i = 0; i < m_positions.size(); ++i)
        ShowStatus(i, kChecking);
    m_state.SetWindowText(L"Checking the addresses and the user name and password...");
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));

    std::vector<DeviceRecord> devices;
    for (const std::size_t position : m_positions)
        devices.push_back(m_table.At(position));
    const BatchRequest request = ReadRequest();
    fw::RunInBackground(
        m_uiTasks,
        [table = m_table, positions = m_positions, request, forms, devices,
         answersEcho = m_answersEcho, user = fw::ToAnsi(m_userName),
         password = fw::ToAnsi(m_password)]() mutable {
            std::vector<std::future<CredentialResult>> credentials;
            for (const DeviceRecord& device : devices)
                credentials.push_back(std::async(std::launch::async, [&device, &user, &password] {
                    return CheckCredentials(device, user, password);
                }));
            // Every address no listed device announces is pinged at once, not one by one.
            const BatchPlan listed = AssignBatchAddresses(table, positions, request, forms, {});
            std::vector<std::pair<std::uint32_t, std::future<bool>>> pings;
            for (const BatchAddress& entry : listed.addresses)
                if (entry.problem == BatchProblem::None)
                    pings.emplace_back(entry.address,
                                       std::async(std::launch::async, answersEcho, entry.address));
            std::set<std::uint32_t> echoing;
            for (auto& [address, answered] : pings)
                if (answered.get())
                    echoing.insert(address);
            Checked checked;
            checked.plan = AssignBatchAddresses(
                table, positions, request, forms,
                [&echoing](std::uint32_t address) { return echoing.contains(address); });
            for (std::future<CredentialResult>& result : credentials)
                checked.credentials.push_back(result.get());
            return checked;
        },
        [this, forms](Checked checked) { FinishChecks(forms, checked); },
        // Checks that could not be made: no device answered, so none is sent to.
        Checked{BatchPlan{}, std::vector<CredentialResult>(devices.size())});
}

void CDlgBatchModify::FinishChecks(const std::vector<ModifyForm>& forms, const Checked& checked)
{
    m_stage = Stage::Editing;
    fw::RefreshCursor();
    m_state.SetWindowText(L"");
    for (std::size_t i = 0; i < m_positions.size(); ++i)
        ShowStatus(i, L"");
    ShowPreview(forms, checked.plan);
    if (checked.plan.Refused()) {
        EnableInputs();
        Refuse(checked.plan.message);
        return;
    }

    // A device that refuses the user name and password fails alone; the others go on.
    std::vector<ModifySettings> settings;
    std::vector<std::size_t> rows;
    bool askOtherSegment = false;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (!checked.credentials[i].Accepted()) {
            ShowStatus(i, fw::FromAnsi(RefusalMessage(ModifyRefusal::PasswordError)));
            continue;
        }
        const ModifyPlan plan = PlanModify(forms[i]);
        askOtherSegment = askOtherSegment || plan.askOtherSegment;
        settings.push_back(plan.settings);
        rows.push_back(i);
    }
    if (settings.empty() ||
        (askOtherSegment && fw::AppMessageBox(fw::FromAnsi(kOtherSegmentQuestion),
                                              MB_OKCANCEL | MB_ICONWARNING, m_hWnd) != IDOK)) {
        EnableInputs();
        return;
    }

    m_sent = std::move(settings);
    m_sentRows = std::move(rows);
    for (std::size_t i = 0; i < m_sent.size(); ++i) {
        if (m_send)
            m_send(m_sent[i]);
        ShowStatus(m_sentRows[i], kSent);
    }
    StartVerification();
}

void CDlgBatchModify::StartVerification()
{
    m_stage = Stage::Verifying;
    EnableInputs();
    m_state.SetWindowText(L"Searching for the devices with their new settings...");
    // The worker owns copies of what it reads and reaches this window only through the queue.
    m_worker = std::jthread([tasks = m_uiTasks, sent = m_sent, search = m_search,
                             limit = m_verifyLimit, this](std::stop_token stop) {
        const std::vector<bool> verified = AwaitSettings(
            sent, [&] { return search(stop); }, limit, std::chrono::steady_clock::now, stop,
            [&](std::size_t device) { tasks->Post([this, device] { OnVerified(device); }); });
        if (!stop.stop_requested())
            tasks->Post([this, verified] { OnVerificationOver(verified); });
    });
}

void CDlgBatchModify::OnVerified(std::size_t device)
{
    ShowStatus(m_sentRows[device], kVerified);
}

void CDlgBatchModify::OnVerificationOver(const std::vector<bool>& verified)
{
    if (m_worker.joinable())
        m_worker.join();
    const auto count = std::count(verified.begin(), verified.end(), true);
    for (std::size_t i = 0; i < verified.size(); ++i)
        ShowStatus(m_sentRows[i], verified[i] ? kVerified : kNotSeen);
    m_state.SetWindowText(std::to_wstring(count) + L" of " + std::to_wstring(verified.size()) +
                          L" devices verified.");
    m_stage = Stage::Done;
    EnableInputs();
    if (m_afterVerification)
        m_afterVerification();
}

void CDlgBatchModify::OnPaint()
{
    fw::CPaintDC paint(m_hWnd);
    const RECT client = GetClientRect();
    const RECT band{client.left, client.top, client.right, kTitleBandHeight};
    const RECT body{client.left, kTitleBandHeight, client.right, client.bottom};
    FillGradient(paint.GetSafeHdc(), band, kBandTop, kBandBottom);
    FillGradient(paint.GetSafeHdc(), body, kBodyTop, kBodyBottom);
}

BOOL CDlgBatchModify::OnEraseBkgnd(HDC)
{
    return TRUE;
}

HBRUSH CDlgBatchModify::OnCtlColor(HDC dc, HWND control, UINT kind)
{
    // The coloured labels choose their own colours; the other captions and the check boxes are
    // drawn straight onto the gradient.
    if (control == m_title.m_hWnd || control == m_state.m_hWnd)
        return CDialog::OnCtlColor(dc, control, kind);
    if (kind == CTLCOLOR_STATIC || kind == CTLCOLOR_BTN) {
        ::SetTextColor(dc, RGB(0, 0, 0));
        ::SetBkMode(dc, TRANSPARENT);
        return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
    }
    return CDialog::OnCtlColor(dc, control, kind);
}

void CDlgBatchModify::OnLButtonDown(UINT flags, POINT point)
{
    if (point.y < kTitleBandHeight)
        PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
    CDialog::OnLButtonDown(flags, point);
}
