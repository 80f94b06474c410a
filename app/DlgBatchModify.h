// The batch address dialog: a modeless, skinned window over the main window that gives the
// devices selected in the list new addresses at once. It lists the devices with a preview of each
// one's new address and runs the device layer's batch (devices/BatchReaddress.h) off its thread:
// the probes of the new addresses, then the credential checks, each on a thread nobody waits for,
// then, on a worker thread of its own, the requests through the main window's engine and the
// searches until each device answers with its new settings. Whatever needs no answer from the
// network is refused on the window's thread first.
#pragma once

#include "app/SkinnedDialog.h"
#include "controls/ColorStatic.h"
#include "controls/PngButton.h"
#include "devices/BatchModify.h"
#include "devices/BatchReaddress.h"
#include "devices/CredentialCheck.h"
#include "devices/DeviceTable.h"
#include "devices/Verification.h"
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

class CDlgBatchModify : public CSkinnedDialog {
public:
    // `table`: every device the search listed (an address another of them announces is in use);
    // `positions`: the devices to change, in the list's order.
    CDlgBatchModify(DeviceTable table, std::vector<std::size_t> positions);

    // The columns of the dialog's list.
    enum Column { kColumnMacText, kColumnName, kColumnPresent, kColumnNew, kColumnStatus };

    // Set by the owner before the window is created, as m_skinFolder is.
    // Sends one request; the owner's engine sends it from every local address. False when it went
    // out of none.
    std::function<bool(const ModifySettings&)> m_send;
    // Runs once the verification is over: the owner searches again, so that its list shows the
    // new addresses.
    std::function<void()> m_afterVerification;
    // The ICMP probe of an address no listed device announces, and one search of the
    // verification; the tests put fakes here.
    EchoProbe m_probe;
    std::function<DeviceTable(std::stop_token)> m_search;
    std::chrono::milliseconds m_verifyLimit = kModifyVerifyLimit;

    enum class Stage {
        // The inputs may change; Modify checks and sends.
        Editing,
        // The pings, then the credential checks run.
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

    DECLARE_MESSAGE_MAP()

private:
    BatchRequest ReadRequest();
    void ShowPreview(const std::vector<ModifyForm>& forms, const BatchPlan& plan);
    void ShowStatus(std::size_t device, const std::wstring& text);
    // The device's outcome in the words the command line uses too.
    void ShowOutcome(std::size_t device, const DeviceReaddressOutcome& outcome);
    void EnableInputs();
    void Refuse(const std::string& message);
    // Back to editing after the checks refused the batch or the user cancelled it.
    void BackToEditing();
    // Devices known only through ONVIF tell their settings only to a login, which is also their
    // credential check: the dialog's user name and password log in to `logins` first, off this
    // thread, and Modify goes on with what they read.
    void LogInToOnvifDevices(std::vector<std::size_t> logins);
    // The steps of the batch with this window's send, search and limit.
    ReaddressSteps Steps() const;
    void OnProbed(const ProbedAddresses& probed);
    void OnChecked(const std::vector<CredentialOutcome>& credentials);
    void OnSent(const std::vector<DeviceReaddressOutcome>& devices);
    void OnVerified(std::size_t device);
    void OnBatchOver(const std::vector<DeviceReaddressOutcome>& devices);

    DeviceTable m_table;
    std::vector<std::size_t> m_positions;
    Stage m_stage = Stage::Editing;
    bool m_initialised = false;
    // Set while Modify goes on after the ONVIF logins, so that a refused one is not tried again.
    bool m_onvifLoggedIn = false;
    // The batch that Modify started, as planned from the inputs.
    ReaddressPlan m_plan;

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

    std::shared_ptr<fw::UiTaskQueue> m_uiTasks = std::make_shared<fw::UiTaskQueue>();
    std::jthread m_worker;
    // Ready once the worker has nothing more to do.
    std::future<void> m_workerEnded;
    fw::StopDeadline m_stopDeadline;
};
