// The ONVIF client over Winsock and CNG under Wine: a camera on 127.0.0.1 that wants HTTP Digest
// and answers in chunks, and a silent one whose wait a stop ends at once. The non-blocking
// connect, the sliced waits and the hashes are the parts that differ from the native build.
#include "net/Socket.h"
#include "onvif/DeviceService.h"

#include "LoopbackListenerWin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Listens on 127.0.0.1 and lets `serve` answer each connection, one after the other.
class WinsockPeer {
public:
    template <typename Serve> explicit WinsockPeer(Serve serve)
    {
        m_listener = test::ListenOnLoopback(8, m_port);
        m_thread = std::thread([this, serve] {
            for (int index = 0;; ++index) {
                const SOCKET client = ::accept(m_listener, nullptr, nullptr);
                if (client == INVALID_SOCKET)
                    return;
                serve(client, index, m_stop);
                ::closesocket(client);
            }
        });
    }
    ~WinsockPeer()
    {
        m_stop = true;
        ::closesocket(m_listener);
        m_thread.join();
    }
    HttpTarget Target() const
    {
        return {"127.0.0.1", static_cast<std::uint16_t>(m_port), "/onvif/device_service"};
    }

private:
    SOCKET m_listener = INVALID_SOCKET;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The request's head and its body, by its Content-Length.
std::string ReadRequest(SOCKET client)
{
    std::string request;
    char byte = 0;
    while (request.find("\r\n\r\n") == std::string::npos && ::recv(client, &byte, 1, 0) == 1)
        request += byte;
    const auto at = request.find("Content-Length: ");
    std::size_t left = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
    std::vector<char> body(4096);
    while (left > 0) {
        const int count = ::recv(client, body.data(), static_cast<int>(body.size()), 0);
        if (count <= 0)
            break;
        request.append(body.data(), static_cast<std::size_t>(count));
        left -= std::min<std::size_t>(left, static_cast<std::size_t>(count));
    }
    return request;
}

void SendText(SOCKET client, const std::string& text)
{
    ::send(client, text.data(), static_cast<int>(text.size()), 0);
}

TEST(SoapExchangeWin, AnswersADigestChallengeAndReadsAChunkedAnswer)
{
    const net::SocketLibrary sockets;
    std::vector<std::string> requests;
    WinsockPeer camera([&](SOCKET client, int index, const std::atomic<bool>&) {
        requests.push_back(ReadRequest(client));
        if (index == 0) {
            SendText(client, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest "
                             "realm=\"cam\", qop=\"auth\", nonce=\"n0\", algorithm=SHA-256\r\n"
                             "Content-Length: 0\r\n\r\n");
            return;
        }
        const std::string envelope =
            "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>"
            "<d:GetDeviceInformationResponse xmlns:d=\"http://www.onvif.org/ver10/device/wsdl\">"
            "<d:Manufacturer>Dahua</d:Manufacturer><d:Model>IPC-HDW</d:Model>"
            "</d:GetDeviceInformationResponse></e:Body></e:Envelope>";
        const std::string half = envelope.substr(0, 100);
        const std::string rest = envelope.substr(100);
        const auto chunk = [](const std::string& data) {
            char size[16];
            std::snprintf(size, sizeof size, "%x\r\n", static_cast<unsigned>(data.size()));
            return size + data + "\r\n";
        };
        SendText(client, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(half));
        ::Sleep(50);
        SendText(client, chunk(rest) + "0\r\n\r\n");
    });
    onvif::DeviceService service(camera.Target(), onvif::Credentials{"admin", "secret"});
    const auto information = service.GetDeviceInformation({});
    ASSERT_TRUE(information.Ok()) << information.error;
    EXPECT_EQ(information.value.manufacturer, "Dahua");
    EXPECT_EQ(information.value.model, "IPC-HDW");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find("Authorization: Digest username=\"admin\""), std::string::npos);
    EXPECT_NE(requests[1].find("algorithm=SHA-256"), std::string::npos);
    EXPECT_NE(requests[1].find("<wsse:Nonce"), std::string::npos);
    EXPECT_EQ(requests[1].find("secret"), std::string::npos);
}

TEST(SoapExchangeWin, AStopEndsTheWaitForASilentCamera)
{
    const net::SocketLibrary sockets;
    WinsockPeer silent([](SOCKET client, int, const std::atomic<bool>& stop) {
        ReadRequest(client);
        while (!stop)
            ::Sleep(10);
    });
    std::stop_source stopper;
    std::thread stopLater([&] {
        std::this_thread::sleep_for(300ms);
        stopper.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const onvif::DeviceReading reading = onvif::ReadDevice(
        silent.Target(), onvif::Credentials{"admin", "secret"}, stopper.get_token());
    const auto took = std::chrono::steady_clock::now() - start;
    stopLater.join();
    EXPECT_EQ(reading.outcome, onvif::SoapOutcome::Stopped);
    EXPECT_EQ(reading.login, onvif::LoginState::NotTried);
    EXPECT_LT(took, 600ms);
}

} // namespace
