// The batch address dialog in-process: the preview of the new addresses, each refusal with
// nothing sent and no credential out, the per-device credential check and its texts, addresses
// that cannot be probed, the statuses the verification leaves, closing while it runs, and the main
// window opening it for its selected rows. The verification's search, the ICMP probe and the send
// are fakes; small HTTP peers on loopback play the web interfaces.
#include "app/DlgBatchModify.h"
#include "app/KorvaleDlg.h"
#include "base/DottedQuad.h"
#include "framework/Text.h"
#include "resource.h"
#include "tests/unit/ReplyDatagram.h"
#include "FakeWebDevice.h"
#include "MainWindowFixture.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr MacAddress Mac(std::uint8_t last)
{
    return {0x02, 0x54, 0x53, 0x01, 0x00, last};
}

std::wstring MacText(std::uint8_t last)
{
    return fw::FromAnsi(::MacText(Mac(last)));
}

struct Device {
    std::uint8_t macLast;
    std::string ip;
    int httpPort = 80;
    std::string model = "IPCAMERA";
};

DeviceTable Table(const std::vector<Device>& devices)
{
    std::vector<ReceivedReply> batch;
    for (const Device& device : devices) {
        SearchReply reply = test::CameraReply(Mac(device.macLast), device.ip, "4.1.46.5");
        reply.deviceName = "Cam " + std::to_string(device.macLast);
        reply.httpPort = device.httpPort;
        reply.model = device.model;
        batch.push_back(test::ReplyDatagram(reply, 0));
    }
    DeviceTable table;
    table.Merge(batch);
    return table;
}

// What the fakes saw, shared with the worker thread.
struct Seen {
    std::mutex lock;
    std::vector<ModifySettings> sent;
    std::vector<std::uint32_t> pinged;
    int searches = 0;
    bool searchStopped = false;
};

class BatchModifyDialog : public testing::Test {
protected:
    // Opens the dialog for the devices at `selected` of `devices`. Only the addresses in
    // `echoing` answer a ping, and none can be sent to those in `unprobable`; a search finds the
    // devices that were sent settings, with them, except those whose MAC ends in one of
    // `neverBack`.
    void Open(const std::vector<Device>& devices, std::vector<std::size_t> selected,
              std::set<std::uint32_t> echoing = {}, std::set<std::uint8_t> neverBack = {},
              std::set<std::uint32_t> unprobable = {})
    {
        m_dialog = std::make_unique<CDlgBatchModify>(Table(devices), std::move(selected));
        m_dialog->m_skinFolder = CKorvaleDlg::GetSkinFolder();
        m_dialog->m_send = [this](const ModifySettings& settings) {
            const std::lock_guard hold(m_seen.lock);
            m_seen.sent.push_back(settings);
            return true;
        };
        m_dialog->m_afterVerification = [this] { ++m_afterVerification; };
        m_dialog->m_probe = [this, echoing, unprobable](std::uint32_t address) {
            const std::lock_guard hold(m_seen.lock);
            m_seen.pinged.push_back(address);
            if (unprobable.contains(address))
                return EchoAnswer::CannotProbe;
            return echoing.contains(address) ? EchoAnswer::Answered : EchoAnswer::Silent;
        };
        m_dialog->m_search = [this, neverBack](std::stop_token stop) {
            std::unique_lock hold(m_seen.lock);
            ++m_seen.searches;
            std::vector<ReceivedReply> batch;
            for (const ModifySettings& sent : m_seen.sent) {
                if (neverBack.contains(sent.mac[5]))
                    continue;
                SearchReply reply = test::CameraReply(sent.mac, DottedText(sent.ipAddress), "");
                reply.subnetMask = DottedText(sent.subnetMask);
                reply.gateway = DottedText(sent.gateway);
                reply.dns = DottedText(sent.dns);
                reply.httpPort = sent.httpPort;
                reply.rtspPort = sent.rtspPort;
                reply.mobilePort = sent.mobilePort;
                batch.push_back(test::ReplyDatagram(reply, 0));
            }
            // A round takes a while, or until the dialog stops it.
            std::condition_variable_any woken;
            woken.wait_for(hold, stop, std::chrono::milliseconds(m_roundMs), [] { return false; });
            m_seen.searchStopped = stop.stop_requested();
            DeviceTable table;
            table.Merge(batch);
            return table;
        };
        m_dialog->m_verifyLimit = std::chrono::milliseconds(600);
        ASSERT_TRUE(m_dialog->Create(IDD_BATCH_MODIFY, nullptr));
        m_dialog->ShowWindow(SW_SHOW);
        test::PumpMessages(m_dialog->m_hWnd);
    }
    void TearDown() override
    {
        if (m_dialog)
            m_dialog->DestroyWindow();
        test::PumpMessages(nullptr);
    }

    fw::CWindow Item(int id) const { return m_dialog->GetDlgItem(id); }
    void SetAddress(int id, std::uint32_t address) const
    {
        Item(id).SendMessage(IPM_SETADDRESS, 0, static_cast<LPARAM>(address));
    }
    void SetCheck(int id, bool checked) const
    {
        Item(id).SendMessage(BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED);
    }
    int Rows() const { return static_cast<int>(Item(IDC_BM_LIST).SendMessage(LVM_GETITEMCOUNT)); }
    std::wstring Cell(int row, int column) const
    {
        wchar_t text[128] = {};
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = 128;
        Item(IDC_BM_LIST)
            .SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                         reinterpret_cast<LPARAM>(&item));
        return text;
    }
    std::vector<std::wstring> Column(int column) const
    {
        std::vector<std::wstring> cells;
        for (int row = 0; row < Rows(); ++row)
            cells.push_back(Cell(row, column));
        return cells;
    }

    // Presses Modify and lets the dialog work until its checks have answered; returns the text of
    // the message box it shows (answered with `answer`), or an empty text when it shows none.
    std::wstring PressModify(int answer = IDOK)
    {
        return test::MessageShownBy(
            [&] {
                Item(IDC_BM_MODIFY).SendMessage(BM_CLICK);
                test::PumpUntil(m_dialog->m_hWnd, [&] {
                    return m_dialog->CurrentStage() != CDlgBatchModify::Stage::Checking;
                });
            },
            answer);
    }
    std::size_t SentCount()
    {
        const std::lock_guard hold(m_seen.lock);
        return m_seen.sent.size();
    }

    std::unique_ptr<CDlgBatchModify> m_dialog;
    Seen m_seen;
    int m_afterVerification = 0;
    int m_roundMs = 50;
};

constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

// Three selected cameras at 10.77.1.10 to .12 and, not selected, one at .23.
const std::vector<Device> kSubnet = {
    {0x0A, "10.77.1.10"}, {0x0B, "10.77.1.11"}, {0x0C, "10.77.1.12"}, {0x17, "10.77.1.23"}};

TEST_F(BatchModifyDialog, ListsTheSelectionInItsOrderWithTheFirstDevicesSettings)
{
    Open(kSubnet, {2, 0, 1});
    EXPECT_EQ(m_dialog->GetWindowText(), L"Modify selected devices");
    EXPECT_EQ(Column(CDlgBatchModify::kColumnMacText),
              (std::vector<std::wstring>{MacText(0x0C), MacText(0x0A), MacText(0x0B)}));
    EXPECT_EQ(Column(CDlgBatchModify::kColumnName),
              (std::vector<std::wstring>{L"Cam 12", L"Cam 10", L"Cam 11"}));
    EXPECT_EQ(Column(CDlgBatchModify::kColumnPresent),
              (std::vector<std::wstring>{L"10.77.1.12", L"10.77.1.10", L"10.77.1.11"}));
    // From the first device's own address on; none of them is in use.
    EXPECT_EQ(Column(CDlgBatchModify::kColumnNew),
              (std::vector<std::wstring>{L"10.77.1.12", L"10.77.1.13", L"10.77.1.14"}));
    EXPECT_EQ(Item(IDC_BM_GATEWAY).GetWindowText(), L"10.77.0.254");
    EXPECT_EQ(Item(IDC_BM_HTTP_PORT).GetWindowText(), L"80");
    EXPECT_EQ(Item(IDC_BM_USERNAME).GetWindowText(), L"admin");
    EXPECT_EQ(Item(IDC_BM_KEEP_PORTS_CAPTION).GetWindowText(), L"keep each device's own");
    // The ports are each device's own until that box is cleared.
    EXPECT_FALSE(Item(IDC_BM_HTTP_PORT).IsWindowEnabled());
    Item(IDC_BM_KEEP_PORTS).SendMessage(BM_CLICK);
    EXPECT_TRUE(Item(IDC_BM_HTTP_PORT).IsWindowEnabled());
}

TEST_F(BatchModifyDialog, PreviewShowsEachNewAddressAndMarksTheOnesInUse)
{
    Open(kSubnet, {0, 1, 2});
    const struct {
        const char* name;
        std::uint32_t first;
        std::uint32_t mask;
        std::vector<std::wstring> preview;
    } cases[] = {
        {"each its own address, which does not count",
         Ip(10, 77, 1, 10),
         Ip(255, 255, 0, 0),
         {L"10.77.1.10", L"10.77.1.11", L"10.77.1.12"}},
        {"another selected device's present address",
         Ip(10, 77, 1, 11),
         Ip(255, 255, 0, 0),
         {L"10.77.1.11 (in use)", L"10.77.1.12 (in use)", L"10.77.1.13"}},
        {"a device that is not selected",
         Ip(10, 77, 1, 21),
         Ip(255, 255, 0, 0),
         {L"10.77.1.21", L"10.77.1.22", L"10.77.1.23 (in use)"}},
        {"the broadcast address",
         Ip(10, 77, 1, 253),
         Ip(255, 255, 255, 0),
         {L"10.77.1.253", L"10.77.1.254", L"10.77.1.255 (ends in .0 or .255)"}},
        {"a narrow subnet",
         Ip(10, 77, 1, 42),
         Ip(255, 255, 255, 252),
         {L"10.77.1.42", L"10.77.1.43", L"10.77.1.44 (outside the subnet)"}},
    };
    for (const auto& c : cases) {
        SetAddress(IDC_BM_FIRST_IP, c.first);
        SetAddress(IDC_BM_NETMASK, c.mask);
        m_dialog->UpdatePreview();
        EXPECT_EQ(Column(CDlgBatchModify::kColumnNew), c.preview) << c.name;
    }
    // DHCP gives the addresses: none is sent and the address fields are off.
    Item(IDC_BM_DHCP).SendMessage(BM_CLICK);
    EXPECT_EQ(Column(CDlgBatchModify::kColumnNew),
              (std::vector<std::wstring>{L"DHCP", L"DHCP", L"DHCP"}));
    EXPECT_FALSE(Item(IDC_BM_FIRST_IP).IsWindowEnabled());
}

TEST_F(BatchModifyDialog, EachRefusalNamesTheDeviceAndSendsNothing)
{
    const struct {
        const char* name;
        std::uint32_t first;
        std::uint32_t mask;
        const wchar_t* http; // null: each device's own ports
        std::wstring message;
        std::wstring password = L"secret";
    } cases[] = {
        {"outside the subnet", Ip(10, 77, 1, 42), Ip(255, 255, 255, 252), nullptr,
         L"Device " + MacText(0x0C) +
             L" would get 10.77.1.44, which is outside the subnet of 10.77.1.42 with mask "
             L"255.255.255.252."},
        {"ends in .255", Ip(10, 77, 1, 254), Ip(255, 255, 0, 0), nullptr,
         L"Device " + MacText(0x0B) +
             L" would get 10.77.1.255, which ends in .0 or .255 and names no single device."},
        {"announced by a listed device", Ip(10, 77, 1, 21), Ip(255, 255, 0, 0), nullptr,
         L"Device " + MacText(0x0C) + L" would get 10.77.1.23, which device " + MacText(0x17) +
             L" already uses."},
        {"a port rule of one Modify IP", Ip(10, 77, 1, 31), Ip(255, 255, 0, 0), L"1024",
         MacText(0x0A) + L": The effective value of HTTP port is 80 or from 1025 to 65534"},
        // Too long for any device: no check is spent on it.
        {"credentials too long", Ip(10, 77, 1, 31), Ip(255, 255, 0, 0), nullptr,
         L"The user name and password are too long.", std::wstring(400, L'p')},
    };
    // None of them needs an answer from a device: the devices are never asked.
    Open(kSubnet, {0, 1, 2});
    for (const auto& c : cases) {
        SetAddress(IDC_BM_FIRST_IP, c.first);
        SetAddress(IDC_BM_NETMASK, c.mask);
        SetCheck(IDC_BM_KEEP_PORTS, c.http == nullptr);
        Item(IDC_BM_HTTP_PORT).SetWindowText(c.http ? c.http : L"80");
        Item(IDC_BM_PASSWORD).SetWindowText(c.password);
        EXPECT_EQ(PressModify(), c.message + L"\r\n\r\nNothing was sent.") << c.name;
        EXPECT_EQ(m_dialog->CurrentStage(), CDlgBatchModify::Stage::Editing) << c.name;
        EXPECT_EQ(SentCount(), 0u) << c.name;
        const std::lock_guard hold(m_seen.lock);
        EXPECT_TRUE(m_seen.pinged.empty()) << c.name;
    }
}

TEST_F(BatchModifyDialog, AnAddressThatAnswersAPingRefusesTheBatchBeforeAnyCredentialGoesOut)
{
    test::FakeWebDevice web;
    Open({{0x0A, "127.0.0.1", web.Port()},
          {0x0B, "127.0.0.1", web.Port()},
          {0x0C, "127.0.0.1", web.Port()}},
         {0, 1, 2}, {Ip(10, 77, 1, 32)});
    SetAddress(IDC_BM_FIRST_IP, Ip(10, 77, 1, 31));
    SetAddress(IDC_BM_GATEWAY, 0);
    Item(IDC_BM_PASSWORD).SetWindowText(L"secret");
    EXPECT_EQ(PressModify(), L"Device " + MacText(0x0B) +
                                 L" would get 10.77.1.32, which is already in use: a host "
                                 L"answers a ping there.\r\n\r\nNothing was sent.");
    EXPECT_EQ(SentCount(), 0u);
    // The password never left the PC.
    EXPECT_TRUE(web.Requests().empty());
    EXPECT_EQ(m_dialog->CurrentStage(), CDlgBatchModify::Stage::Editing);
    // Every new address was probed, side by side; the preview marks the one in use.
    {
        const std::lock_guard hold(m_seen.lock);
        EXPECT_EQ(std::set<std::uint32_t>(m_seen.pinged.begin(), m_seen.pinged.end()),
                  (std::set{Ip(10, 77, 1, 31), Ip(10, 77, 1, 32), Ip(10, 77, 1, 33)}));
    }
    EXPECT_EQ(Column(CDlgBatchModify::kColumnNew),
              (std::vector<std::wstring>{L"10.77.1.31", L"10.77.1.32 (in use)", L"10.77.1.33"}));
    EXPECT_EQ(Column(CDlgBatchModify::kColumnStatus), (std::vector<std::wstring>{L"", L"", L""}));
}

TEST_F(BatchModifyDialog, AnAddressThatCannotBeProbedIsNotCalledFreeAndTheUserDecides)
{
    test::FakeWebDevice web;
    Open({{0x0A, "127.0.0.1", web.Port()}, {0x0B, "127.0.0.1", web.Port()}}, {0, 1}, {}, {},
         {Ip(10, 77, 1, 32)});
    SetAddress(IDC_BM_FIRST_IP, Ip(10, 77, 1, 31));
    SetAddress(IDC_BM_GATEWAY, 0);
    Item(IDC_BM_PASSWORD).SetWindowText(L"secret");
    const std::wstring question = L"No ping could be sent to 10.77.1.32, so whether another host "
                                  L"already uses it is not known.\r\n\r\nChange the addresses "
                                  L"all the same?";
    // Cancel: nothing goes out, not even the credentials.
    EXPECT_EQ(PressModify(IDCANCEL), question);
    EXPECT_EQ(m_dialog->CurrentStage(), CDlgBatchModify::Stage::Editing);
    EXPECT_EQ(Column(CDlgBatchModify::kColumnNew),
              (std::vector<std::wstring>{L"10.77.1.31", L"10.77.1.32 (not probed)"}));
    EXPECT_EQ(SentCount(), 0u);
    EXPECT_TRUE(web.Requests().empty());
    // OK: the batch goes on as the user said.
    EXPECT_EQ(PressModify(IDOK), question);
    EXPECT_EQ(m_dialog->CurrentStage(), CDlgBatchModify::Stage::Verifying);
    EXPECT_EQ(SentCount(), 2u);
}

TEST_F(BatchModifyDialog, ADeviceThatFailsTheCheckFailsAloneSayingWhyAndTheOthersAreVerified)
{
    test::FakeWebDevice web;
    // "admin:other": this device has another password.
    test::FakeWebDevice other("YWRtaW46b3RoZXI=");
    // A port nothing listens on: the one a closed listener leaves.
    const int silentPort = [] {
        test::FakeWebDevice gone;
        return gone.Port();
    }();
    std::vector<Device> devices = {
        {0x0A, "127.0.0.1", web.Port()}, {0x0B, "127.0.0.1", other.Port()},
        {0x0C, "127.0.0.1", web.Port()}, {0x0D, "127.0.0.1", web.Port()},
        {0x0E, "127.0.0.1", silentPort}, {0x0F, "127.0.0.1", web.Port(), "DECODER"}};
    // 0D never answers with its new settings.
    Open(devices, {0, 1, 2, 3, 4, 5}, {}, {0x0D});
    SetAddress(IDC_BM_FIRST_IP, Ip(10, 77, 1, 50));
    SetAddress(IDC_BM_GATEWAY, 0);
    Item(IDC_BM_PASSWORD).SetWindowText(L"secret");
    EXPECT_EQ(PressModify(), L"");

    // Sent to three devices; the statuses wait for the search, and each failure says its own.
    ASSERT_EQ(m_dialog->CurrentStage(), CDlgBatchModify::Stage::Verifying);
    const std::vector<std::wstring> status = Column(CDlgBatchModify::kColumnStatus);
    EXPECT_EQ(status[1], L"Password error!");
    EXPECT_NE(status[3], L"verified");
    EXPECT_EQ(status[4], L"No answer from the device's web page.");
    EXPECT_EQ(status[5], L"No web interface to check the user name and password with.");
    {
        const std::lock_guard hold(m_seen.lock);
        ASSERT_EQ(m_seen.sent.size(), 3u);
        const std::uint8_t macs[] = {0x0A, 0x0C, 0x0D};
        const std::uint32_t addresses[] = {Ip(10, 77, 1, 50), Ip(10, 77, 1, 52), Ip(10, 77, 1, 53)};
        for (std::size_t i = 0; i < 3; ++i) {
            const ModifySettings& sent = m_seen.sent[i];
            EXPECT_EQ(sent.mac, Mac(macs[i]));
            EXPECT_EQ(sent.ipAddress, addresses[i]);
            EXPECT_EQ(sent.currentAddress, Ip(127, 0, 0, 1));
            // The empty gateway is completed for each device, as one Modify IP completes it.
            EXPECT_EQ(sent.gateway, Ip(10, 77, 1, 1));
            EXPECT_EQ(sent.subnetMask, Ip(255, 255, 0, 0));
            EXPECT_EQ(sent.httpPort, web.Port()) << "each device's own port";
            EXPECT_EQ(sent.dhcpEnabled, 0);
        }
    }
    ASSERT_TRUE(test::PumpUntil(m_dialog->m_hWnd, [&] {
        return m_dialog->CurrentStage() == CDlgBatchModify::Stage::Done;
    }));
    EXPECT_EQ(
        Column(CDlgBatchModify::kColumnStatus),
        (std::vector<std::wstring>{L"verified", L"Password error!", L"verified",
                                   L"not seen with the new settings within 600 ms",
                                   L"No answer from the device's web page.",
                                   L"No web interface to check the user name and password with."}));
    EXPECT_EQ(m_afterVerification, 1);
    EXPECT_EQ(Item(IDC_BM_STATE).GetWindowText(), L"2 of 3 devices verified.");
    // The devices have moved: another batch starts from the main window's new list.
    EXPECT_FALSE(Item(IDC_BM_MODIFY).IsWindowEnabled());
    EXPECT_FALSE(Item(IDC_BM_FIRST_IP).IsWindowEnabled());
}

TEST_F(BatchModifyDialog, ClosingStopsTheVerificationAtOnce)
{
    test::FakeWebDevice web;
    m_roundMs = 60000;
    Open({{0x0A, "127.0.0.1", web.Port()}}, {0});
    SetAddress(IDC_BM_FIRST_IP, Ip(10, 77, 1, 50));
    SetAddress(IDC_BM_GATEWAY, 0);
    Item(IDC_BM_PASSWORD).SetWindowText(L"secret");
    EXPECT_EQ(PressModify(), L"");
    ASSERT_EQ(m_dialog->CurrentStage(), CDlgBatchModify::Stage::Verifying);
    ASSERT_TRUE(test::PumpUntil(nullptr, [&] {
        const std::lock_guard hold(m_seen.lock);
        return m_seen.searches == 1;
    }));
    // The round would last a minute; the close stops it and the window goes.
    Item(IDC_BM_CLOSE).SendMessage(BM_CLICK);
    EXPECT_EQ(m_dialog->m_hWnd, nullptr);
    EXPECT_TRUE(m_seen.searchStopped);
    EXPECT_EQ(m_afterVerification, 0);
}

TEST_F(BatchModifyDialog, ClosingWhileTheCredentialsAreCheckedEndsTheBatchWithNothingSent)
{
    test::FakeWebDevice web;
    web.Hold(true);
    Open({{0x0A, "127.0.0.1", web.Port()}}, {0});
    SetAddress(IDC_BM_FIRST_IP, Ip(10, 77, 1, 50));
    SetAddress(IDC_BM_GATEWAY, 0);
    Item(IDC_BM_PASSWORD).SetWindowText(L"secret");
    Item(IDC_BM_MODIFY).SendMessage(BM_CLICK);
    ASSERT_TRUE(test::PumpUntil(m_dialog->m_hWnd, [&] { return !web.Requests().empty(); }));
    // The device keeps its answer back; the window goes all the same, and nothing is sent.
    Item(IDC_BM_CLOSE).SendMessage(BM_CLICK);
    EXPECT_EQ(m_dialog->m_hWnd, nullptr);
    web.Hold(false);
    test::PumpMessages(nullptr);
    EXPECT_EQ(SentCount(), 0u);
}

class BatchModifyFromMainWindow : public test::MainWindowFixture {};

TEST_F(BatchModifyFromMainWindow, OpensForTheSelectedRowsInListOrder)
{
    // Nothing selected: nothing opens.
    EXPECT_EQ(
        test::MessageShownBy([&] { m_dialog.SendMessage(WM_COMMAND, ID_LIST_MODIFY_SELECTED); }),
        L"Please chose the device!");
    EXPECT_EQ(m_dialog.m_batchModify, nullptr);

    std::vector<ReceivedReply> batch;
    for (const Device& device : kSubnet)
        batch.push_back(
            test::ReplyDatagram(test::CameraReply(Mac(device.macLast), device.ip, "4.1.46.5"), 0));
    m_dialog.OnSearchBatch(batch);
    for (int row : {3, 1}) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED;
        state.state = LVIS_SELECTED;
        m_dialog.m_deviceList.SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                                          reinterpret_cast<LPARAM>(&state));
    }
    m_dialog.SendMessage(WM_COMMAND, ID_LIST_MODIFY_SELECTED);
    test::PumpMessages(m_dialog.m_hWnd);
    ASSERT_NE(m_dialog.m_batchModify, nullptr);
    const CDlgBatchModify& opened = *m_dialog.m_batchModify;
    ASSERT_NE(opened.m_hWnd, nullptr);
    EXPECT_TRUE(opened.IsWindowVisible());
    const fw::CWindow list = opened.GetDlgItem(IDC_BM_LIST);
    EXPECT_EQ(list.SendMessage(LVM_GETITEMCOUNT), 2);
    wchar_t mac[32] = {};
    LVITEMW item{};
    item.pszText = mac;
    item.cchTextMax = 32;
    list.SendMessage(LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(std::wstring(mac), MacText(0x0B));
    // Owned by the main window, so it goes with it.
    EXPECT_EQ(::GetWindow(opened.m_hWnd, GW_OWNER), m_dialog.m_hWnd);
}

TEST_F(BatchModifyFromMainWindow, AnOpenDialogComesToTheFrontAndStaysEvenInsideItsMessageBox)
{
    std::vector<ReceivedReply> batch;
    for (const Device& device : kSubnet)
        batch.push_back(
            test::ReplyDatagram(test::CameraReply(Mac(device.macLast), device.ip, "4.1.46.5"), 0));
    m_dialog.OnSearchBatch(batch);
    m_dialog.m_deviceList.SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
    m_dialog.SendMessage(WM_COMMAND, ID_LIST_MODIFY_SELECTED);
    test::PumpMessages(m_dialog.m_hWnd);
    CDlgBatchModify* const opened = m_dialog.m_batchModify.get();
    ASSERT_NE(opened, nullptr);
    const HWND window = opened->m_hWnd;
    ASSERT_NE(window, nullptr);

    // A last address ending in .255 refuses the batch in a message box the dialog owns, from
    // inside its Modify handler. "Modify selected..." again meanwhile keeps the dialog.
    opened->GetDlgItem(IDC_BM_FIRST_IP)
        .SendMessage(IPM_SETADDRESS, 0, static_cast<LPARAM>(Ip(10, 77, 1, 252)));
    opened->GetDlgItem(IDC_BM_NETMASK)
        .SendMessage(IPM_SETADDRESS, 0, static_cast<LPARAM>(Ip(255, 255, 0, 0)));
    std::wstring shown;
    test::RunScripted(
        [&] {
            opened->GetDlgItem(IDC_BM_MODIFY).SendMessage(BM_CLICK);
            return 0;
        },
        &test::FindMessageBox,
        {[&] {
             shown = test::MessageText(test::FindMessageBox());
             m_dialog.SendMessage(WM_COMMAND, ID_LIST_MODIFY_SELECTED);
             EXPECT_EQ(m_dialog.m_batchModify.get(), opened);
             EXPECT_EQ(opened->m_hWnd, window);
         },
         [&] { ::PostMessageW(test::FindMessageBox(), WM_COMMAND, IDOK, 0); }});
    EXPECT_TRUE(shown.ends_with(L"Nothing was sent.")) << shown;
    EXPECT_EQ(m_dialog.m_batchModify.get(), opened);
    EXPECT_EQ(opened->CurrentStage(), CDlgBatchModify::Stage::Editing);

    // Once closed, it gives way to a dialog for the rows selected now.
    opened->GetDlgItem(IDC_BM_CLOSE).SendMessage(BM_CLICK);
    EXPECT_EQ(opened->m_hWnd, nullptr);
    m_dialog.SendMessage(WM_COMMAND, ID_LIST_MODIFY_SELECTED);
    ASSERT_NE(m_dialog.m_batchModify, nullptr);
    EXPECT_NE(m_dialog.m_batchModify->m_hWnd, nullptr);
}

} // namespace
