// The batch address dialog: a modeless, skinned window over the main window that gives the
// devices selected in the list new addresses at once. It lists the devices with a preview of each
// one's new address, checks the whole batch before anything is sent (the device layer's rules,
// with the credential check of each device off the window's thread), sends each device its
// request through the main window's engine and then searches until each device answers with its
// new settings, on a worker thread of its own.
#pragma once

#include "controls/ColorStatic.h"
#include "controls/PngButton.h"
#include "devices/BatchModify.h"
#include "devices/CredentialCheck.h"
#include "devices/DeviceTable.h"
#include "devices/Verification.h"
#include "framework/Dialog.h"
#include "framework/Handles.h"
#include "framework/ListCtrl.h"
#include "framework/Thread.h"
#include "framework/UiTaskQueue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

class CDlgBatchModify : public fw::CDialog {
public:
    // `table`: every device the search listed (an address another of them announces is in use);
    // `positions`: the devices to change, in the list's order.
    CDlgBatchModify(DeviceTable table, std::vector<std::size_t> positions);

    // The columns of the dialog's list.
    enum Column { kColumnMacText, kColumnName, kColumnPresent, kColumnNew, kColumnStatus };

    // Set by the owner before the window is created.
    std::wstring m_skinFolder;
    // Sends one request; the owner's engine sends it from every local address.
    std::function<void(const ModifySettings&)> m_send;
    // Runs once the verification is over: the owner searches again, so that its list shows the
    // new addresses.
    std::function<void()> m_afterVerification;
    // The ICMP probe of an address no listed device announces, and one search of the
    // verification; the tests put fakes here.
    std::function<bool(std::uint32_t)> m_answersEcho;
    std::function<DeviceTable(std::stop_token)> m_search;
    std::chrono::milliseconds m_verifyLimit = kModifyVerifyLimit;

    enum class Stage {
        // The inputs may change; Modify checks and sends.
        Editing,
        // The pings and the credential checks run.
        Checking,
        // The requests are out; the searches run.
        Verifying,
        // Every row says whether its device took the change; the inputs stay as they were sent.
        Done,
    };
    Stage CurrentStage() const { return m_stage; }
    bool Working() const { return m_stage == Stage::Checking || m_stage == Stage::Verifying; }

    // Reads the inputs and shows each device's new address with what is wrong with it.
    void UpdatePreview();

    // Closing: asks the verification to stop, to be waited for until `deadline` (the first one
    // given holds; the window's destruction gives its own otherwise).
    void RequestStop(fw::StopDeadline::Clock::time_point deadline);
    // Waits for the verification until that deadline; whether it has ended.
    bool WaitStopped();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The dialog's title band, by which it is dragged.
    static constexpr int kTitleBandHeight = 36;

protected:
    void DoDataExchange(fw::CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    void OnModify();
    void OnInputChanged();
    void OnKeepPorts();
    void OnDhcp();
    void OnDestroy();
    void OnPaint();
    BOOL OnEraseBkgnd(HDC dc);
    HBRUSH OnCtlColor(HDC dc, HWND control, UINT kind);
    void OnLButtonDown(UINT flags, POINT point);

    DECLARE_MESSAGE_MAP()

private:
    // What the checks off the window's thread found.
    struct Checked {
        BatchPlan plan;
        std::vector<CredentialResult> credentials;
    };

    BatchRequest ReadRequest();
    BatchForms ReadForms(BatchPlan& plan);
    void ShowPreview(const std::vector<ModifyForm>& forms, const BatchPlan& plan);
    void ShowStatus(std::size_t device, const std::wstring& text);
    void EnableInputs();
    void Refuse(const std::string& message);
    void FinishChecks(const std::vector<ModifyForm>& forms, const Checked& checked);
    void StartVerification();
    void OnVerified(std::size_t device);
    void OnVerificationOver(const std::vector<bool>& verified);

    DeviceTable m_table;
    std::vector<std::size_t> m_positions;
    Stage m_stage = Stage::Editing;
    bool m_initialised = false;
    // What went out, and each request's row.
    std::vector<ModifySettings> m_sent;
    std::vector<std::size_t> m_sentRows;

    DWORD m_firstIp = 0;
    DWORD m_netmask = 0;
    DWORD m_gateway = 0;
    DWORD m_dns = 0;
    std::wstring m_httpPort;
    std::wstring m_rtspPort;
    std::wstring m_mobilePort;
    int m_keepPorts = 1;
    int m_dhcp = 0;
    std::wstring m_userName = L"admin";
    std::wstring m_password;

    fw::CListCtrl m_list;
    CColorStatic m_title;
    CColorStatic m_state;
    CPngButton m_btnModify;
    CPngButton m_btnClose;
    fw::CFont m_font;
    fw::CFont m_titleFont;

    std::shared_ptr<fw::UiTaskQueue> m_uiTasks = std::make_shared<fw::UiTaskQueue>();
    std::jthread m_worker;
    // Ready once the worker has nothing more to do.
    std::future<void> m_workerEnded;
    fw::StopDeadline m_stopDeadline;
};
