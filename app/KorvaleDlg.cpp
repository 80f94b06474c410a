#include "KorvaleDlg.h"

#include "base/DottedQuad.h"
#include "KorvaleApp.h"
#include "framework/Dpi.h"
#include "framework/Text.h"
#include "res/resource.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// The controls of the network form, which the two tabs show and hide together. The DHCP box's
// caption (a separate label) goes with them, or it would stand over the upgrade panel.
constexpr std::array kNetworkFormControls{IDC_DNS_CAPTION,
                                          IDC_DNS,
                                          IDC_NEW_IP_CAPTION,
                                          IDC_NEW_IP,
                                          IDC_NETMASK_CAPTION,
                                          IDC_NETMASK,
                                          IDC_GATEWAY_CAPTION,
                                          IDC_GATEWAY,
                                          IDC_HTTP_PORT_CAPTION,
                                          IDC_HTTP_PORT,
                                          IDC_RTSP_PORT_CAPTION,
                                          IDC_RTSP_PORT,
                                          IDC_MOBILE_PORT_CAPTION,
                                          IDC_MOBILE_PORT,
                                          IDC_DHCP,
                                          IDC_DHCP_CAPTION,
                                          IDC_PASSWORD_CAPTION,
                                          IDC_PASSWORD,
                                          IDC_USERNAME_CAPTION,
                                          IDC_USERNAME,
                                          IDC_MODIFY_IP};

// The form, the list and its filter box use Arial 15 px at 96 DPI; everything else keeps the
// template's Verdana. The DHCP box has no text of its own: its caption is the label beside it, in
// the form's font.
constexpr int kFontHeight = 15;
constexpr std::array kArialControls{IDC_NEW_IP_CAPTION,
                                    IDC_NEW_IP,
                                    IDC_NETMASK_CAPTION,
                                    IDC_NETMASK,
                                    IDC_GATEWAY_CAPTION,
                                    IDC_GATEWAY,
                                    IDC_DNS_CAPTION,
                                    IDC_DNS,
                                    IDC_HTTP_PORT_CAPTION,
                                    IDC_HTTP_PORT,
                                    IDC_RTSP_PORT_CAPTION,
                                    IDC_RTSP_PORT,
                                    IDC_MOBILE_PORT_CAPTION,
                                    IDC_MOBILE_PORT,
                                    IDC_DHCP,
                                    IDC_DHCP_CAPTION,
                                    IDC_USERNAME_CAPTION,
                                    IDC_USERNAME,
                                    IDC_PASSWORD_CAPTION,
                                    IDC_PASSWORD,
                                    IDC_DEVICE_LIST,
                                    IDC_FILTER};

// The engine's defaults, with its notes (endpoints left unread) going to the debugger.
DiscoveryEngine::Options DiscoveryOptions()
{
    DiscoveryEngine::Options options;
    options.trace = [](const std::string& line) {
        ::OutputDebugStringW(fw::FromAnsi(line).c_str());
    };
    return options;
}

onvif::ProbeEngine::Options OnvifSearchOptions()
{
    onvif::ProbeEngine::Options options;
    options.trace = DiscoveryOptions().trace;
    return options;
}

// At 96 DPI.
constexpr int kUpgradePanelWidth = 250;
constexpr int kUpgradePanelHeight = 400;

} // namespace

BEGIN_MESSAGE_MAP(CKorvaleDlg, fw::CDialog)
    ON_WM_PAINT()
    ON_WM_CTLCOLOR()
    ON_WM_QUERYDRAGICON()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONDBLCLK()
    ON_WM_SIZE()
    ON_WM_GETMINMAXINFO()
    ON_WM_NCHITTEST()
    ON_WM_ERASEBKGND()
    ON_WM_DPICHANGED()
    ON_BN_CLICKED(IDC_SEARCH, OnSearch)
    ON_WM_CLOSE()
    ON_WM_DESTROY()
    ON_NOTIFY(NM_DBLCLK, IDC_DEVICE_LIST, OnDeviceListDblClk)
    ON_NOTIFY(NM_CLICK, IDC_DEVICE_LIST, OnDeviceListClick)
    ON_BN_CLICKED(IDC_MODIFY_IP, OnModifyIp)
    ON_BN_CLICKED(IDC_DHCP, OnDhcpCheck)
    ON_BN_CLICKED(IDC_CLOSE, OnCloseButton)
    ON_BN_CLICKED(IDC_MINIMIZE, OnMinimizeButton)
    ON_BN_CLICKED(IDC_MODIFY_TAB, OnModifyTab)
    ON_BN_CLICKED(IDC_UPGRADE_TAB, OnUpgradeTab)
    ON_WM_CONTEXTMENU()
    ON_NOTIFY(LVN_KEYDOWN, IDC_DEVICE_LIST, OnDeviceListKeyDown)
    ON_COMMAND(ID_LIST_OPEN_WEB, OnListOpenWeb)
    ON_COMMAND(ID_LIST_COPY, CopySelectedRows)
    ON_COMMAND(ID_LIST_EXPORT, OnListExport)
    ON_COMMAND(ID_LIST_MODIFY_SELECTED, OpenBatchModify)
    ON_COMMAND(ID_LIST_UPGRADE_SELECTED, OpenBatchUpgrade)
    ON_COMMAND(ID_LIST_ONVIF_LOGIN, OnOnvifLogin)
    ON_COMMAND(ID_LIST_ONVIF_CLOCK, OnOnvifClock)
    ON_EN_CHANGE(IDC_FILTER, OnFilterChange)
END_MESSAGE_MAP()

CKorvaleDlg::CKorvaleDlg()
    : CDialog(IDD_MAIN),
      m_hIcon(::LoadIconW(fw::CWinApp::ResourceInstance(), MAKEINTRESOURCEW(IDI_MAIN))),
      m_discovery(
          // On the receiver thread: the batch is copied and goes the one road to this window.
          [tasks = m_uiTasks, this](std::span<const ReceivedReply> batch) {
              tasks->Post([this, replies = std::vector<ReceivedReply>(batch.begin(), batch.end())] {
                  OnSearchBatch(replies);
              });
          },
          DiscoveryOptions()),
      m_onvifDiscovery(
          // On the receiver thread, as our search's batches.
          [tasks = m_uiTasks, this](std::span<const onvif::FoundDevice> batch) {
              std::vector<OnvifSighting> found;
              found.reserve(batch.size());
              for (const onvif::FoundDevice& device : batch)
                  found.push_back(SightingOf(device));
              tasks->Post([this, found = std::move(found)] { OnOnvifBatch(found); });
          },
          OnvifSearchOptions()),
      m_netmask(ParseDottedQuad(L"255.255.255.0"))
{}

void CKorvaleDlg::DoDataExchange(fw::CDataExchange* dx)
{
    fw::DDX_Control(dx, IDC_DEVICE_LIST, m_deviceList);
    fw::DDX_IPAddress(dx, IDC_OLD_IP, m_oldIp);
    fw::DDX_IPAddress(dx, IDC_NEW_IP, m_newIp);
    fw::DDX_IPAddress(dx, IDC_NETMASK, m_netmask);
    fw::DDX_IPAddress(dx, IDC_GATEWAY, m_gateway);
    fw::DDX_Check(dx, IDC_DHCP, m_dhcp);
    fw::DDX_Control(dx, IDC_CLOSE, m_btnClose);
    fw::DDX_Control(dx, IDC_TITLE, m_title);
    fw::DDX_Control(dx, IDC_MINIMIZE, m_btnMinimize);
    fw::DDX_IPAddress(dx, IDC_DNS, m_dns);
    fw::DDX_Text(dx, IDC_HTTP_PORT, m_httpPort);
    fw::DDX_Text(dx, IDC_RTSP_PORT, m_rtspPort);
    fw::DDX_Text(dx, IDC_MOBILE_PORT, m_mobilePort);
    fw::DDX_Text(dx, IDC_PASSWORD, m_password);
    fw::DDX_Text(dx, IDC_USERNAME, m_userName);
    fw::DDX_Control(dx, IDC_MODIFY_TAB, m_btnModifyTab);
    fw::DDX_Control(dx, IDC_UPGRADE_TAB, m_btnUpgradeTab);
    fw::DDX_Control(dx, IDC_SEARCH, m_btnSearch);
    fw::DDX_Control(dx, IDC_MODIFY_IP, m_btnModifyIp);
    fw::DDX_Control(dx, IDC_HTTP_PORT, m_editHttpPort);
    fw::DDX_Control(dx, IDC_RTSP_PORT, m_editRtspPort);
    fw::DDX_Control(dx, IDC_MOBILE_PORT, m_editMobilePort);
}

BOOL CKorvaleDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    fw::TakeOverDpiChanges(m_hWnd);
    m_dpi = fw::WindowDpi(m_hWnd);

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    m_artwork.Reset(
        ::LoadBitmapW(fw::CWinApp::ResourceInstance(), MAKEINTRESOURCEW(IDB_BACKGROUND)));

    m_uiTasks->Open(m_hWnd);
    const std::wstring skin = GetSkinFolder();
    m_upgradePanel.m_skinFolder = skin;
    m_upgradePanel.Create(IDD_UPGRADE, this);
    m_upgradePanel.ShowWindow(SW_HIDE);

    // The window has no caption bar; its text names it in the taskbar and the task switcher.
    SetWindowText(L"Tessarin");
    GetDlgItem(IDC_SEARCH).SetWindowText(L"Search");
    GetDlgItem(IDC_MODIFY_IP).SetWindowText(L"Modify IP");
    GetDlgItem(IDC_GATEWAY_CAPTION).SetWindowText(L"GateWay");
    GetDlgItem(IDC_NETMASK_CAPTION).SetWindowText(L"Subnet Mask");
    GetDlgItem(IDC_NEW_IP_CAPTION).SetWindowText(L"IP Adress");
    GetDlgItem(IDC_OLD_IP_CAPTION).SetWindowText(L"Old IP");

    InitDeviceListColumns();
    // No endpoint exists yet; the first search makes them.
    m_discovery.Start();
    m_onvifDiscovery.Start();

    m_font.CreateFace(L"Arial", fw::ScaleForDpi(kFontHeight, m_dpi));
    SetItemsFont(kArialControls, m_font.GetSafeHandle());

    m_btnModifyTab.LoadPngFile(skin + L"Tip.png");
    m_btnUpgradeTab.LoadPngFile(skin + L"Tip1.png");
    ShowActiveTab(m_btnModifyTab);
    m_btnModifyIp.LoadPngFile(skin + L"modify.png");
    m_btnSearch.LoadPngFile(skin + L"search.png");
    m_btnClose.LoadPngFile(skin + L"close.png");
    m_btnMinimize.LoadPngFile(skin + L"minimize.png");
    // Under the Modify tab as its picture sized it, which at some scales is not the template's
    // height.
    PlaceUpgradePanel();

    GetDlgItem(IDC_FILTER)
        .SendMessage(EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"Filter (Ctrl+F)"));
    AddSizingFrame();
    TakeBaseLayout();
    RestorePlace();
    return TRUE;
}

void CKorvaleDlg::PlaceUpgradePanel()
{
    // Below the Modify tab, where the template puts it.
    RECT tab = GetDlgItem(IDC_MODIFY_TAB).GetWindowRect();
    ScreenToClient(tab);
    m_upgradePanel.MoveWindow(tab.left, tab.bottom, fw::ScaleForDpi(kUpgradePanelWidth, m_dpi),
                              fw::ScaleForDpi(kUpgradePanelHeight, m_dpi), TRUE);
}

void CKorvaleDlg::OnDpiChanged(UINT dpi, const RECT& suggested)
{
    const UINT oldDpi = m_dpi;
    m_dpi = dpi;
    // The old font goes only once no control uses it.
    fw::CFont font;
    font.CreateFace(L"Arial", fw::ScaleForDpi(kFontHeight, dpi));
    SetItemsFont(kArialControls, font.GetSafeHandle());
    m_font = std::move(font);
    m_deviceList.ScaleColumnWidths(oldDpi, dpi);
    for (CPngButton* button : {&m_btnModifyTab, &m_btnUpgradeTab, &m_btnSearch, &m_btnModifyIp,
                               &m_btnClose, &m_btnMinimize})
        button->ReloadForDpi();
    // To the suggested rectangle, then every control from the base layout at the new scale (the
    // move lays them out too when it changes the size; not when the size stays).
    fw::MoveToSuggested(m_hWnd, suggested);
    LayoutControls();
}

std::wstring CKorvaleDlg::GetSkinFolder()
{
    wchar_t modulePath[1024] = {};
    ::GetModuleFileNameW(nullptr, modulePath, ARRAYSIZE(modulePath));

    // Through the short form and back, so the path is in its long, canonical form. A path the
    // conversions cannot take (longer than MAX_PATH, say) is used as the system reported it.
    std::wstring path = modulePath;
    wchar_t shortPath[MAX_PATH] = {};
    wchar_t longPath[MAX_PATH] = {};
    const DWORD shortLength = ::GetShortPathNameW(modulePath, shortPath, MAX_PATH);
    if (shortLength > 0 && shortLength < MAX_PATH) {
        const DWORD longLength = ::GetLongPathNameW(shortPath, longPath, MAX_PATH);
        if (longLength > 0 && longLength < MAX_PATH)
            path = longPath;
    }

    const size_t slash = path.rfind(L'\\');
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + L"Skin\\";
}

LRESULT CKorvaleDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == fw::WM_UI_TASKS) {
        m_uiTasks->RunPending();
        return 1;
    }
    if (message == WM_TIMER && wParam == kListPaintTimer) {
        ShowListedRows();
        return 0;
    }
    // The sizing frame takes no room: the client area is the whole window, as without one.
    if (message == WM_NCCALCSIZE)
        return 0;
    // While a credential check waits for its device, the whole window shows the wait cursor;
    // the messages of its controls come here too.
    if (message == WM_SETCURSOR && (m_modifyIpBusy || m_upgradePanel.CheckingCredentials())) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
    }
    if (message == WM_REMOTE_CLOSE && theApp.m_softMode) {
        StopEveryWorker();
        CDialog::OnCancel();
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void CKorvaleDlg::OnOK()
{
    // Enter searches; it never closes the window.
    OnSearch();
}

void CKorvaleDlg::OnCancel()
{
    // Escape must never close the window.
}

BOOL CKorvaleDlg::OnEraseBkgnd(HDC)
{
    return TRUE;
}

void CKorvaleDlg::OnPaint()
{
    {
        fw::CPaintDC dc(m_hWnd);
        if (IsIconic())
            PaintMinimized(dc.GetSafeHdc());
        else
            PaintBackground(dc.GetSafeHdc());
    }
    if (!m_firstPaintTraced) {
        // For the debugger and the benchmarks: how long the start took to show the window.
        m_firstPaintTraced = true;
        wchar_t line[80];
        swprintf_s(line, L"start: first paint at %llu ms\n", fw::MillisecondsSinceProcessStart());
        ::OutputDebugStringW(line);
    }
}

void CKorvaleDlg::PaintMinimized(HDC dc) const
{
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc));
    const RECT client = GetClientRect();
    const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
}

HBRUSH CKorvaleDlg::OnCtlColor(HDC dc, HWND control, UINT kind)
{
    // Captions and buttons are drawn straight onto the artwork.
    if (kind == CTLCOLOR_STATIC || kind == CTLCOLOR_BTN) {
        ::SetTextColor(dc, RGB(0, 0, 0));
        ::SetBkMode(dc, TRANSPARENT);
        return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
    }
    return CDialog::OnCtlColor(dc, control, kind);
}

HCURSOR CKorvaleDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hIcon);
}

void CKorvaleDlg::OnLButtonDown(UINT flags, POINT point)
{
    // A press on the title band moves the window, as a caption bar would; maximised, it stays.
    if (InTitleBand(point) && !IsZoomed())
        PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
    CDialog::OnLButtonDown(flags, point);
}

void CKorvaleDlg::OnClose()
{
    StopEveryWorker();
    CDialog::OnCancel();
}

void CKorvaleDlg::StopEveryWorker()
{
    // Every window's workers are asked first, then all are waited for until one deadline: the
    // windows' own waits, at their destruction, find them ended or the deadline passed.
    const auto deadline = fw::StopDeadline::FromNow();
    m_upgradePanel.RequestStop(deadline);
    const bool batchModifyOpen = m_batchModify && m_batchModify->m_hWnd != nullptr;
    const bool batchUpgradeOpen = m_batchUpgrade && m_batchUpgrade->m_hWnd != nullptr;
    if (batchModifyOpen)
        m_batchModify->RequestStop(deadline);
    if (batchUpgradeOpen)
        m_batchUpgrade->RequestStop(deadline);
    StopDiscovery();
    m_upgradePanel.WaitStopped();
    if (batchModifyOpen)
        m_batchModify->WaitStopped();
    if (batchUpgradeOpen)
        m_batchUpgrade->WaitStopped();
}

void CKorvaleDlg::OnDestroy()
{
    SavePlace();
    StopDiscovery();
    // What still waits for this window (a batch, a check's answer) goes with it.
    m_uiTasks->Close();
    CDialog::OnDestroy();
}

void CKorvaleDlg::OnCloseButton()
{
    StopEveryWorker();
    CDialog::OnOK();
}

void CKorvaleDlg::OnMinimizeButton()
{
    ShowWindow(SW_MINIMIZE);
}

void CKorvaleDlg::ShowActiveTab(CPngButton& active)
{
    // The active tab is drawn with its pressed picture.
    for (CPngButton* tab : {&m_btnModifyTab, &m_btnUpgradeTab}) {
        tab->m_holdPressed = tab == &active;
        if (tab->m_hWnd != nullptr)
            tab->Invalidate(TRUE);
    }
}

void CKorvaleDlg::OnModifyTab()
{
    m_upgradePanel.ShowWindow(SW_HIDE);
    ShowActiveTab(m_btnModifyTab);
    ShowNetworkForm(true);
}

void CKorvaleDlg::OnUpgradeTab()
{
    ShowActiveTab(m_btnUpgradeTab);
    m_upgradePanel.ShowWindow(SW_SHOW);
    ShowNetworkForm(false);
}

bool CKorvaleDlg::IsNetworkFormControl(int id)
{
    return std::find(kNetworkFormControls.begin(), kNetworkFormControls.end(), id) !=
           kNetworkFormControls.end();
}

void CKorvaleDlg::ShowNetworkForm(bool show) const
{
    for (int id : kNetworkFormControls)
        GetDlgItem(id).ShowWindow(show ? SW_SHOW : SW_HIDE);
}
