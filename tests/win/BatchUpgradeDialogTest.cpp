// The batch upgrade dialog over devices whose network steps are scripted: each device ends on
// its own (a refused package and a refused password fail only their device), a cancel starts no
// other device and lets the running one end, the log, and the main window's close.
#include "app/KorvaleDlg.h"
#include "devices/UpgradeOutcomeText.h"
#include "framework/Text.h"
#include "resource.h"
#include "MainWindowFixture.h"
#include "WindowTestSupport.h"
#include "tests/unit/ReplyDatagram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kArrow[] = L"\u2192";

DeviceRecord Device(int n, const char* model, std::int32_t type, const char* firmware)
{
    SearchReply reply = test::CameraReply({0x02, 0x54, 0x53, 0x01, 0x00, static_cast<std::uint8_t>(n)},
                                          "10.77.1." + std::to_string(10 + n), firmware);
    reply.model = model;
    reply.deviceName = "Device " + std::to_string(n);
    reply.deviceType = type;
    return {reply, DeviceRowTexts(reply, n), 0};
}

// The network as a script: passwords by address, an upgrade that reports and ends (or waits for
// the test to let it), and searches that find each device upgraded with ".1" after its firmware.
class ScriptedNetwork {
public:
    UpgradeSteps Steps(const std::vector<DeviceRecord>& devices)
    {
        UpgradeSteps steps;
        steps.checkCredentials = [this](const DeviceRecord& device, const std::string&,
                                        const std::string& password) {
            const std::lock_guard guard(m_lock);
            return wrongPassword.count(device.Text(kColumnIpAddress)) > 0 || password != "good"
                       ? CredentialOutcome::Refused
                       : CredentialOutcome::Accepted;
        };
        steps.upgrade = [this](const UpgradeTask& task, UpgradeObserver& observer,
                               std::stop_token stop) {
            {
                std::unique_lock guard(m_lock);
                upgraded.push_back(task.job.deviceIpText);
                m_changed.notify_all();
                while (hold && !stop.stop_requested())
                    m_changed.wait_for(guard, std::chrono::milliseconds(10));
                if (stop.stop_requested()) {
                    ++stopped;
                    return UpgradeResult{UpgradeEnd::Stopped, 0};
                }
            }
            for (const std::int32_t percent : {10, 55, 100})
                observer.OnProgress(percent);
            return UpgradeResult{UpgradeEnd::Done, 0};
        };
        steps.search = [devices](std::stop_token) {
            std::vector<ReceivedReply> replies;
            for (const DeviceRecord& device : devices) {
                SearchReply reply = device.reply;
                reply.firmwareVersion += ".1";
                replies.push_back(test::ReplyDatagram(reply, 0));
            }
            DeviceTable table;
            table.Merge(replies);
            return table;
        };
        return steps;
    }
    void Release()
    {
        const std::lock_guard guard(m_lock);
        hold = false;
        m_changed.notify_all();
    }
    std::vector<std::string> Upgraded()
    {
        const std::lock_guard guard(m_lock);
        return upgraded;
    }

    std::set<std::string> wrongPassword;
    bool hold = false;
    std::atomic<int> stopped{0};

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> upgraded;
};

class BatchUpgradeDialog : public test::MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // A folder of this test's own: each test runs in a process of its own, maybe beside
        // another.
        m_folder = std::filesystem::temp_directory_path() /
                   ("batch-upgrade-test-" + std::to_string(::GetCurrentProcessId()));
        std::filesystem::create_directories(m_folder);
        m_package = m_folder / "HX_4.1_build7.package";
        std::ofstream(m_package, std::ios::binary) << std::string(1024, 'P');
    }
    void TearDown() override
    {
        MainWindowFixture::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    // Opens the dialog over `devices` with the scripted network, fills it and presses Upgrade.
    CDlgBatchUpgrade& Start(std::vector<DeviceRecord> devices, const wchar_t* password,
                            const wchar_t* atOnce)
    {
        m_dialog.m_batchUpgrade = std::make_unique<CDlgBatchUpgrade>(devices);
        CDlgBatchUpgrade& batch = *m_dialog.m_batchUpgrade;
        batch.m_steps = m_network.Steps(devices);
        EXPECT_TRUE(batch.Open(&m_dialog));
        batch.GetDlgItem(IDC_BUPG_PACKAGE).SetWindowText(m_package.wstring());
        batch.GetDlgItem(IDC_BUPG_PASSWORD).SetWindowText(password);
        batch.GetDlgItem(IDC_BUPG_PARALLEL).SetWindowText(atOnce);
        Click(IDC_BUPG_START);
        return batch;
    }
    // Starts `count` cameras whose upgrades hold until released or stopped, `atOnce` at a time,
    // and waits until the first `running` of them are upgrading.
    CDlgBatchUpgrade& StartHeld(int count, const wchar_t* atOnce, int running)
    {
        m_network.hold = true;
        std::vector<DeviceRecord> devices;
        for (int n = 1; n <= count; ++n)
            devices.push_back(Device(n, "IPCAMERA", 3, "1.0"));
        CDlgBatchUpgrade& batch = Start(devices, L"good", atOnce);
        EXPECT_TRUE(test::PumpUntil(m_dialog.m_hWnd, [&] {
            for (int row = 0; row < running; ++row)
                if (Cell(row, CDlgBatchUpgrade::kRowStatus) != L"upgrading")
                    return false;
            return true;
        }));
        return batch;
    }
    void Click(int id)
    {
        CDlgBatchUpgrade& batch = *m_dialog.m_batchUpgrade;
        batch.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                          reinterpret_cast<LPARAM>(batch.GetDlgItem(id).m_hWnd));
    }
    bool AwaitEnd()
    {
        return test::PumpUntil(m_dialog.m_hWnd, [&] { return !m_dialog.m_batchUpgrade->Running(); });
    }
    std::wstring Cell(int row, int column)
    {
        fw::CListCtrl list;
        list.m_hWnd = m_dialog.m_batchUpgrade->GetDlgItem(IDC_BUPG_LIST).m_hWnd;
        std::wstring text = list.GetItemText(row, column);
        list.m_hWnd = nullptr;
        return text;
    }

    ScriptedNetwork m_network;
    std::filesystem::path m_folder;
    std::filesystem::path m_package;
};

TEST_F(BatchUpgradeDialog, EachDeviceEndsOnItsOwnAndOnlyTheRefusedOnesFail)
{
    const std::vector<DeviceRecord> devices = {
        Device(1, "IPCAMERA", 3, "4.1.46.5"),
        // The package is named for HX devices: this recorder's does not fit.
        Device(2, "DVR", 150, "4.1.9.5+HY200"),
        Device(3, "DVR", 150, "4.1.9.5+HX200"),
        Device(4, "NVR", 250, "4.1.9.5"),
        Device(5, "IPCAMERA", 3, "4.2.0.12"),
    };
    m_network.wrongPassword = {"10.77.1.15"};
    CDlgBatchUpgrade& batch = Start(devices, L"good", L"2");
    ASSERT_TRUE(AwaitEnd());

    EXPECT_EQ(Cell(0, CDlgBatchUpgrade::kRowMechanism), L"TCP upload, reboot watch");
    EXPECT_EQ(Cell(2, CDlgBatchUpgrade::kRowMechanism), L"client library");
    EXPECT_EQ(Cell(3, CDlgBatchUpgrade::kRowMechanism), L"TCP upload, progress poll");
    const wchar_t* status[] = {L"verified: firmware 4.1.46.5 ", L"Upgrade package error!",
                               L"verified: firmware 4.1.9.5+HX200 ",
                               L"verified: firmware 4.1.9.5 ", L"Password error!"};
    const wchar_t* progress[] = {L"100%", L"", L"100%", L"100%", L""};
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(Cell(row, CDlgBatchUpgrade::kRowStatus).rfind(status[row], 0), 0u)
            << row << ": " << Cell(row, CDlgBatchUpgrade::kRowStatus).c_str();
        EXPECT_EQ(Cell(row, CDlgBatchUpgrade::kRowProgress), progress[row]) << row;
    }
    EXPECT_EQ(Cell(0, CDlgBatchUpgrade::kRowStatus),
              std::wstring(L"verified: firmware 4.1.46.5 ") + kArrow + L" 4.1.46.5.1");
    // Nothing went to the refused recorder or to the camera that refused the password.
    std::vector<std::string> upgraded = m_network.Upgraded();
    std::sort(upgraded.begin(), upgraded.end());
    EXPECT_EQ(upgraded, (std::vector<std::string>{"10.77.1.11", "10.77.1.13", "10.77.1.14"}));
    EXPECT_EQ(batch.GetDlgItem(IDC_BUPG_SUMMARY).GetWindowText(),
              L"All 5 ended: 3 verified, 0 not verified, 2 failed");
    EXPECT_TRUE(batch.GetDlgItem(IDC_BUPG_START).IsWindowEnabled());
    EXPECT_FALSE(batch.GetDlgItem(IDC_BUPG_CANCEL).IsWindowEnabled());
}

// A camera known only through ONVIF has no upgrade of ours: its row says so, and the device of
// ours beside it goes on.
TEST_F(BatchUpgradeDialog, ADeviceKnownOnlyThroughOnvifIsRefusedInItsRow)
{
    DeviceRecord camera = Device(2, "AV-200", 0, "3.2.1");
    camera.protocols = kProtocolOnvif;
    camera.onvif = OnvifPart{};
    const std::vector<DeviceRecord> devices = {Device(1, "IPCAMERA", 3, "4.1.46.5"), camera};
    Start(devices, L"good", L"2");
    ASSERT_TRUE(AwaitEnd());
    EXPECT_EQ(Cell(1, CDlgBatchUpgrade::kRowStatus), fw::FromAnsi(kOnvifOnlyUpgradeMessage));
    EXPECT_EQ(m_network.Upgraded(), (std::vector<std::string>{"10.77.1.11"}));
}

TEST_F(BatchUpgradeDialog, CancelStartsNoOtherDeviceAndLetsTheRunningOneEnd)
{
    CDlgBatchUpgrade& batch = StartHeld(3, L"1", 1);
    EXPECT_EQ(m_network.Upgraded().size(), 1u);
    EXPECT_EQ(Cell(1, CDlgBatchUpgrade::kRowStatus), L"waiting");
    EXPECT_FALSE(batch.GetDlgItem(IDC_BUPG_START).IsWindowEnabled());
    Click(IDC_BUPG_CANCEL);
    m_network.Release();
    ASSERT_TRUE(AwaitEnd());
    EXPECT_EQ(Cell(0, CDlgBatchUpgrade::kRowStatus), std::wstring(L"verified: firmware 1.0 ") +
                                                         kArrow + L" 1.0.1");
    EXPECT_EQ(Cell(1, CDlgBatchUpgrade::kRowStatus), L"cancelled");
    EXPECT_EQ(Cell(2, CDlgBatchUpgrade::kRowStatus), L"cancelled");
    EXPECT_EQ(m_network.Upgraded().size(), 1u);
    EXPECT_EQ(m_network.stopped, 0);
    EXPECT_EQ(batch.GetDlgItem(IDC_BUPG_SUMMARY).GetWindowText(),
              L"All 3 ended: 1 verified, 0 not verified, 0 failed, 2 cancelled");
}

TEST_F(BatchUpgradeDialog, TheLogHoldsEachDevicesStepsWithTheirTimes)
{
    CDlgBatchUpgrade& batch = Start(
        {Device(1, "IPCAMERA", 3, "1.0"), Device(2, "DVR", 150, "1.0+HY200")}, L"good", L"4");
    ASSERT_TRUE(AwaitEnd());

    const std::filesystem::path path = m_folder / "log.txt";
    ASSERT_TRUE(batch.SaveLog(path.wstring()));
    std::ifstream file(path, std::ios::binary);
    std::stringstream read;
    read << file.rdbuf();
    const std::string text = read.str();
    // UTF-8, the arrow included.
    EXPECT_NE(text.find("verified: firmware 1.0 \xE2\x86\x92 1.0.1"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("Upgrade of 2 devices with ", 0), 0u) << text;

    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line.substr(0, line.size() - (line.ends_with('\r') ? 1 : 0)));
    // Each device's steps under its own line, each with its time of day.
    const auto after = [&](const std::string& start) {
        const auto found = std::find_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.starts_with(start); });
        std::vector<std::string> steps;
        for (auto line = found + (found != lines.end());
             line != lines.end() && line->starts_with("  "); ++line) {
            // "  HH:MM:SS  step"
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>((*line)[2])) &&
                        (*line)[4] == ':' && (*line)[7] == ':')
                << *line;
            steps.push_back(line->substr(12));
        }
        return steps;
    };
    EXPECT_EQ(after("02:54:53:01:00:01  10.77.1.11  Device 1  firmware 1.0  TCP upload, reboot watch"),
              (std::vector<std::string>{"waiting", "checking the user name and password",
                                        "upgrading", "searching until the device answers again",
                                        "verified: firmware 1.0 \xE2\x86\x92 1.0.1"}));
    EXPECT_EQ(after("02:54:53:01:00:02  10.77.1.12  Device 2  firmware 1.0+HY200  client library"),
              (std::vector<std::string>{"Upgrade package error!"}));

    // A folder that does not exist: no file, and the dialog says so.
    EXPECT_FALSE(batch.SaveLog((m_folder / "missing" / "log.txt").wstring()));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "missing"));
}

TEST_F(BatchUpgradeDialog, ClosingARunningBatchAsksFirstThenStopsItsRunningDevices)
{
    CDlgBatchUpgrade& batch = StartHeld(3, L"2", 2);
    // Esc asks; while the question is open, "Upgrade selected..." brings this dialog to the
    // front and keeps it. No: the batch goes on.
    std::wstring question;
    test::RunScripted(
        [&] {
            batch.SendMessage(WM_COMMAND, IDCANCEL);
            return 0;
        },
        &test::FindMessageBox,
        {[&] {
             question = test::MessageText(test::FindMessageBox());
             m_dialog.SendMessage(WM_COMMAND, ID_LIST_UPGRADE_SELECTED);
             EXPECT_EQ(m_dialog.m_batchUpgrade.get(), &batch);
         },
         [&] { ::PostMessageW(test::FindMessageBox(), WM_COMMAND, IDNO, 0); }});
    EXPECT_EQ(question, L"The upgrade is still running. Stop it and close the window?");
    EXPECT_NE(batch.m_hWnd, nullptr);
    EXPECT_TRUE(batch.Running());
    EXPECT_EQ(m_network.stopped, 0);

    // Yes: the running devices are told to stop and end by themselves before the window goes;
    // the third never starts.
    EXPECT_EQ(test::MessageShownBy([&] { batch.SendMessage(WM_COMMAND, IDCANCEL); }, IDYES),
              question);
    EXPECT_EQ(batch.m_hWnd, nullptr);
    EXPECT_EQ(m_network.stopped, 2);
    EXPECT_EQ(m_network.Upgraded().size(), 2u);
}

TEST_F(BatchUpgradeDialog, ClosingTheMainWindowTellsTheRunningDevicesBeforeAnyWindowGoes)
{
    const CDlgBatchUpgrade& batch = StartHeld(2, L"2", 2);
    m_dialog.SendMessage(WM_CLOSE);
    // The close itself stopped them; the windows go after.
    EXPECT_EQ(m_network.stopped, 2);
    EXPECT_NE(batch.m_hWnd, nullptr);
}

TEST_F(BatchUpgradeDialog, ClosingTheMainWindowStopsTheRunningDevices)
{
    StartHeld(3, L"2", 2);
    m_dialog.DestroyWindow();
    // The running devices were told to stop and ended by themselves before the close was over;
    // the third never started.
    EXPECT_EQ(m_network.stopped, 2);
    EXPECT_EQ(m_network.Upgraded().size(), 2u);
}

} // namespace
