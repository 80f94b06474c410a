// The upgrade panel's worker and the window's close: whatever the worker waits for (a device
// that never acknowledges the package, a library port that never greets), closing the window
// ends it through its stop token, never by force.
#include "app/KorvaleDlg.h"
#include "resource.h"
#include "MainWindowFixture.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Listens on 127.0.0.1:`port` (0: any). Credential queries get "200 OK"; every other connection
// is taken in and never answered, as a device that has hung would.
class SilentDevice {
public:
    explicit SilentDevice(std::uint16_t port = 0)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const BOOL reuse = TRUE;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                     sizeof reuse);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_listener, 8);
        m_thread = std::thread([this] { Serve(); });
    }
    ~SilentDevice()
    {
        ::closesocket(m_listener);
        m_thread.join();
        for (SOCKET held : m_held)
            ::closesocket(held);
    }

    std::uint16_t Port() const { return m_port; }
    // Connections taken in and left unanswered.
    int Held() const { return m_heldCount; }

private:
    void Serve()
    {
        for (;;) {
            SOCKET client = ::accept(m_listener, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                return;
            char start[4] = {};
            const DWORD waitMs = 300;
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs),
                         sizeof waitMs);
            if (::recv(client, start, 3, MSG_PEEK) == 3 && std::string(start, 3) == "GET") {
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                ::send(client, answer.data(), static_cast<int>(answer.size()), 0);
                ::closesocket(client);
                continue;
            }
            m_held.push_back(client);
            ++m_heldCount;
        }
    }

    SOCKET m_listener;
    std::uint16_t m_port = 0;
    std::vector<SOCKET> m_held;
    std::atomic<int> m_heldCount{0};
    std::thread m_thread;
};

class UpgradePanel : public test::MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        m_package = std::string(std::getenv("TEMP") ? std::getenv("TEMP") : ".") +
                    "\\V7_2.1_panel.package";
        std::ofstream(m_package, std::ios::binary) << std::string(4096, 'P');
    }
    void TearDown() override
    {
        MainWindowFixture::TearDown();
        std::remove(m_package.c_str());
    }

    // Selects a device of `type` at 127.0.0.1:`httpPort` and presses Upgrade with the package.
    void StartUpgrade(const char* type, std::uint16_t httpPort)
    {
        DeviceRecord device;
        device.reply.model = "IPCAMERA";
        device.texts[kColumnModel] = "IPCAMERA";
        device.texts[kColumnIpAddress] = "127.0.0.1";
        device.texts[kColumnHttpPort] = std::to_string(httpPort);
        device.texts[kColumnType] = type;
        device.texts[kColumnFirmware] = "2.1.0+V7";
        CDlgUpgrade& panel = m_dialog.m_upgradePanel;
        panel.SetSelectedDevice(device);
        panel.GetDlgItem(IDC_UPG_FILE_PATH)
            .SetWindowText(std::wstring(m_package.begin(), m_package.end()));
        panel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_UPG_UPGRADE, BN_CLICKED),
                          reinterpret_cast<LPARAM>(panel.GetDlgItem(IDC_UPG_UPGRADE).m_hWnd));
        ASSERT_TRUE(test::PumpUntil(m_dialog.m_hWnd, [&] { return !panel.CheckingCredentials(); }));
        ASSERT_TRUE(panel.UpgradeRunning());
    }

    // Closes the window while the worker waits, and says whether it ended by itself.
    void CloseAndExpectTheWorkerToEndByItself()
    {
        m_dialog.DestroyWindow();
        EXPECT_FALSE(m_dialog.m_upgradePanel.UpgradeRunning());
    }

    net::SocketLibrary m_sockets;
    std::string m_package;
};

TEST_F(UpgradePanel, ClosingWhileTheDeviceNeverAcknowledgesEndsTheWorkerByItself)
{
    SilentDevice device;
    StartUpgrade("3", device.Port());
    ASSERT_TRUE(test::PumpUntil(m_dialog.m_hWnd, [&] { return device.Held() == 1; }))
        << "the upload connected and sent its command";
    CloseAndExpectTheWorkerToEndByItself();
}

TEST_F(UpgradePanel, ClosingWhileTheLibraryPortNeverGreetsEndsTheWorkerByItself)
{
    SilentDevice web;
    SilentDevice library(4000);
    ASSERT_EQ(library.Port(), 4000);
    StartUpgrade("150", web.Port());
    ASSERT_TRUE(test::PumpUntil(m_dialog.m_hWnd, [&] { return library.Held() == 1; }))
        << "the library's open is under way";
    CloseAndExpectTheWorkerToEndByItself();
}

} // namespace
