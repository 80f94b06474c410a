// Modify IP through the real window: the order of its checks, each message, the credential
// request a device receives, and the gateway completion. A small HTTP peer on loopback plays
// the device's web interface.
#include "app/KorvaleDlg.h"
#include "framework/Text.h"
#include "resource.h"
#include "FakeWebDevice.h"
#include "MainWindowFixture.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <string>
#include <vector>

namespace {

struct Form {
    const wchar_t* model = L"IPCAMERA";
    DWORD oldIp = 0x0A4D010A;
    DWORD newIp = 0x0A4D010B;
    DWORD gateway = 0x0A4D0101;
    const wchar_t* http = L"80";
    const wchar_t* rtsp = L"554";
    const wchar_t* mobile = L"8000";
    const wchar_t* password = L"secret";
};

class ModifyIp : public test::MainWindowFixture {
protected:
    void Fill(const Form& form)
    {
        // The selected device as a row click leaves it: its record, and the form.
        DeviceRecord device;
        device.reply.model = fw::ToAnsi(form.model);
        device.reply.mac = {0x02, 0x54, 0x53, 0x01, 0x00, 0x0A};
        device.texts[kColumnModel] = device.reply.model;
        device.texts[kColumnIpAddress] = "127.0.0.1";
        device.texts[kColumnHttpPort] = std::to_string(m_device.Port());
        device.texts[kColumnMac] = "02:54:53:01:00:0A";
        m_dialog.m_selectedDevice = device;
        m_dialog.m_oldIp = form.oldIp;
        m_dialog.m_newIp = form.newIp;
        m_dialog.m_gateway = form.gateway;
        m_dialog.m_httpPort = form.http;
        m_dialog.m_rtspPort = form.rtsp;
        m_dialog.m_mobilePort = form.mobile;
        m_dialog.m_password = form.password;
        m_dialog.UpdateData(FALSE);
    }

    // Presses Modify IP and lets the window work until the credential check has answered;
    // returns the text of the message box it shows (answered with `answer`), or an empty text
    // when it shows none.
    std::wstring Press(int answer = IDOK)
    {
        return test::MessageShownBy(
            [&] {
                m_dialog.SendMessage(
                    WM_COMMAND, MAKEWPARAM(IDC_MODIFY_IP, BN_CLICKED),
                    reinterpret_cast<LPARAM>(m_dialog.GetDlgItem(IDC_MODIFY_IP).m_hWnd));
                test::PumpUntil(m_dialog.m_hWnd, [&] { return !m_dialog.ModifyIpBusy(); });
            },
            answer);
    }

    test::FakeWebDevice m_device;
};

TEST_F(ModifyIp, BeforeAnyRowIsClickedNothingIsAsked)
{
    Fill(Form{.oldIp = 0});
    EXPECT_EQ(Press(), L"Invalid IP address");
    EXPECT_TRUE(m_device.Requests().empty());
}

TEST_F(ModifyIp, CredentialRequestIsExactlyTheCamerasQuery)
{
    Fill(Form{.http = L"8080", .rtsp = L"8080"});
    EXPECT_EQ(Press(), L"The port is repeated!");
    const std::vector<std::string> requests = m_device.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "GET /vb.htm?paratest=authority HTTP/1.1\r\n"
                           "Accept: */*\r\n"
                           "Accept-Language: en-us\r\n"
                           "Accept-Encoding: gzip, default\r\n"
                           "User-Agent: http client\r\n"
                           "Authorization: Basic YWRtaW46c2VjcmV0\r\n"
                           "Host: 127.0.0.1\r\n"
                           "\r\n");
    EXPECT_EQ(m_dialog.m_authToken, "YWRtaW46c2VjcmV0");
}

TEST_F(ModifyIp, EachCheckSaysWhatIsWrongInItsOrder)
{
    const struct {
        const char* name;
        Form form;
        const wchar_t* message;
    } cases[] = {
        {"wrong password before port problems", Form{.http = L"1024", .password = L"wrong"},
         L"Password error!"},
        {"HTTP out of range", Form{.http = L"1024"},
         L"The effective value of HTTP port is 80 or from 1025 to 65534"},
        {"empty HTTP field", Form{.http = L""},
         L"The effective value of HTTP port is 80 or from 1025 to 65534"},
        {"RTSP out of range", Form{.rtsp = L"1000"},
         L"the effective value of RTSP port is 554 or from 1025 to 65534"},
        {"reserved port", Form{.mobile = L"4000"}, L"The port is repeated!"},
        {"new address ends in 255", Form{.newIp = 0x0A4D01FF}, L"Invalid IP address"},
        {"a recorder's credentials are asked with its own query",
         Form{.model = L"NVR", .password = L"wrong"}, L"Password error!"},
        {"a decoder has no query: refused without a request", Form{.model = L"DECODER"},
         L"Password error!"},
        {"a DVR's RTSP port is free", Form{.model = L"DVR", .rtsp = L"1000"}, L""},
        {"all good", Form{}, L""},
    };
    for (const auto& c : cases) {
        Fill(c.form);
        EXPECT_EQ(Press(), c.message) << c.name;
    }
    const std::vector<std::string> requests = m_device.Requests();
    ASSERT_EQ(requests.size(), 9u) << "every case but the decoder asks the device once";
    EXPECT_EQ(requests[6].rfind("GET /vb.htm?getserialnum= HTTP/1.1\r\n", 0), 0u) << requests[6];
    EXPECT_EQ(requests[7].rfind("GET /vb.htm?getlongsesn= HTTP/1.1\r\n", 0), 0u) << requests[7];
}

TEST_F(ModifyIp, TheWindowGoesOnWhileTheDeviceTakesItsTime)
{
    Fill(Form{});
    m_device.Hold(true);
    const HWND button = m_dialog.GetDlgItem(IDC_MODIFY_IP).m_hWnd;
    auto click = [&] {
        m_dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MODIFY_IP, BN_CLICKED),
                             reinterpret_cast<LPARAM>(button));
    };
    // The press returns at once, the device has the request and has not answered.
    click();
    ASSERT_TRUE(test::PumpUntil(m_dialog.m_hWnd, [&] { return m_device.Requests().size() == 1; }));
    EXPECT_TRUE(m_dialog.ModifyIpBusy());

    // Meanwhile the window paints, the button does nothing more, and every part of the window
    // shows the wait cursor.
    m_dialog.Invalidate(TRUE);
    EXPECT_TRUE(::GetUpdateRect(m_dialog.m_hWnd, nullptr, FALSE));
    test::PumpMessages(m_dialog.m_hWnd);
    EXPECT_FALSE(::GetUpdateRect(m_dialog.m_hWnd, nullptr, FALSE)) << "the window repainted";
    click();
    EXPECT_EQ(::SendMessageW(button, WM_SETCURSOR, reinterpret_cast<WPARAM>(button),
                             MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
              TRUE);
    EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_WAIT));

    // The answer comes: the check ends, with no message for good settings, and the second press
    // never reached the device.
    m_device.Hold(false);
    ASSERT_TRUE(test::PumpUntil(m_dialog.m_hWnd, [&] { return !m_dialog.ModifyIpBusy(); }));
    EXPECT_EQ(test::FindMessageBox(), nullptr);
    EXPECT_EQ(m_device.Requests().size(), 1u);
    ::SendMessageW(button, WM_SETCURSOR, reinterpret_cast<WPARAM>(button),
                   MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_NE(::GetCursor(), ::LoadCursorW(nullptr, IDC_WAIT)) << "the wait cursor goes with the check";
}

TEST_F(ModifyIp, EmptyGatewayIsFilledInWithoutAQuestion)
{
    Fill(Form{.newIp = 0x0A010203, .gateway = 0});
    EXPECT_EQ(Press(), L"");
    DWORD shown = 0;
    m_dialog.GetDlgItem(IDC_GATEWAY)
        .SendMessage(IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&shown));
    EXPECT_EQ(shown, 0x0A010201u);
}

TEST_F(ModifyIp, GatewayInAnotherSegmentIsQuestionedWhateverTheMask)
{
    Fill(Form{.newIp = 0x0A010203, .gateway = 0x0A010301});
    m_dialog.GetDlgItem(IDC_NETMASK).SendMessage(IPM_SETADDRESS, 0, MAKEIPADDRESS(255, 255, 0, 0));
    EXPECT_EQ(Press(IDCANCEL),
              L"IP address and gate way are not in the same network segment! are you sure modify?");
    DWORD shown = 0;
    m_dialog.GetDlgItem(IDC_GATEWAY)
        .SendMessage(IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&shown));
    EXPECT_EQ(shown, 0x0A010301u) << "the user's gateway stays";
}

} // namespace
