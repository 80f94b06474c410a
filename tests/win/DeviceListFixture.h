// The main window with rows in its device list: replies made as a device sends them, handed to
// the window as the receiver does, and clicks on the rows as the list reports them.
#pragma once

#include "MainWindowFixture.h"
#include "WindowTestSupport.h"
#include "discovery/DiscoveryEngine.h"
#include "resource.h"

#include <commctrl.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace test {

struct FakeDevice {
    const char* model;
    const char* ip;
    std::uint8_t macLast;
    std::uint8_t dhcp;
    const char* firmware = "4.1.46.5";
    std::uint16_t httpPort = 80;
    // 8-bit text in the ANSI code page, as the device sends it.
    const char* name = "Camera";
};

inline ReceivedReply MakeReply(const FakeDevice& device)
{
    ReceivedReply received;
    received.via = INADDR_LOOPBACK;
    auto* reply = &received.datagram;
    auto put = [&](std::size_t offset, const char* text) {
        std::memcpy(reply->data() + offset, text, std::strlen(text));
    };
    put(0, "searching..");
    (*reply)[12] = 1;
    put(13, device.model);
    const std::uint8_t mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, device.macLast};
    std::memcpy(reply->data() + 23, mac, 6);
    put(30, device.ip);
    put(46, "255.255.0.0");
    put(62, "10.77.0.1");
    put(78, "10.77.0.53");
    put(94, device.name);
    put(158, device.firmware);
    (*reply)[224] = 0x2C; // type 300, little-endian
    (*reply)[225] = 0x01;
    (*reply)[230] = static_cast<std::uint8_t>(device.httpPort >> 8);
    (*reply)[231] = static_cast<std::uint8_t>(device.httpPort);
    (*reply)[234] = 0x02;
    (*reply)[235] = 0x2A; // RTSP 554
    (*reply)[238] = 0x1F;
    (*reply)[239] = 0x40; // mobile 8000
    (*reply)[248] = device.dhcp;
    (*reply)[249] = 4;
    return received;
}

class DeviceListFixture : public MainWindowFixture {
protected:
    // The replies as the receiver hands them over: one batch, the one road to the window.
    void Deliver(std::initializer_list<FakeDevice> devices)
    {
        std::vector<ReceivedReply> batch;
        for (const FakeDevice& device : devices)
            batch.push_back(MakeReply(device));
        m_dialog.m_uiTasks->Post([this, batch] { m_dialog.OnSearchBatch(batch); });
        PumpMessages(m_dialog.m_hWnd);
    }

    int Rows() const { return m_dialog.m_deviceList.GetItemCount(); }
    std::wstring Cell(int row, int column) const
    {
        return m_dialog.m_deviceList.GetItemText(row, column);
    }

    // The pointer on the row's centre (below the rows for -1); returns that point in the list's
    // client coordinates.
    POINT PointAtRow(int row)
    {
        RECT rect{LVIR_BOUNDS, 0, 0, 0};
        m_dialog.m_deviceList.SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(row),
                                          reinterpret_cast<LPARAM>(&rect));
        // Within the list's visible width: a row of every column is wider than the list.
        POINT centre{
            std::min((rect.left + rect.right) / 2, m_dialog.m_deviceList.GetClientRect().right / 2),
            (rect.top + rect.bottom) / 2};
        if (row < 0)
            centre = POINT{20, m_dialog.m_deviceList.GetClientRect().bottom - 5};
        POINT screen = centre;
        ::ClientToScreen(m_dialog.m_deviceList.m_hWnd, &screen);
        ::SetCursorPos(screen.x, screen.y);
        return centre;
    }

    // A click as the list reports it: the pointer on the row's centre, then NM_CLICK.
    void ClickRow(int row, UINT code = NM_CLICK)
    {
        PointAtRow(row);
        NMITEMACTIVATE notify{};
        notify.hdr.hwndFrom = m_dialog.m_deviceList.m_hWnd;
        notify.hdr.idFrom = IDC_DEVICE_LIST;
        notify.hdr.code = code;
        notify.iItem = row;
        m_dialog.SendMessage(WM_NOTIFY, IDC_DEVICE_LIST, reinterpret_cast<LPARAM>(&notify));
    }

    // Whether the sandbox's browser was handed `url` (Wine adds the empty path's slash) within
    // about ten seconds; Wine starts the browser program, which takes a moment.
    static bool BrowserOpened(const std::string& url)
    {
        const char* log = std::getenv("TESSARIN_BROWSER_LOG");
        EXPECT_NE(log, nullptr) << "runs inside the sandbox";
        for (int i = 0; log != nullptr && i < 100; ++i) {
            std::ifstream file(log);
            for (std::string line; std::getline(file, line);)
                if (line == url || line == url + "/")
                    return true;
            ::Sleep(100);
        }
        return false;
    }
};

} // namespace test
