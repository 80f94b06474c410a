// A device's web interface on loopback for the credential checks of the window tests.
#pragma once

#include "LoopbackListenerWin.h"

#include <winsock2.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

// Accepts connections on 127.0.0.1 and answers 200 to one Basic token (by default that of
// "admin:secret"), 401 otherwise; while held, it takes requests but keeps its answers back.
class FakeWebDevice {
public:
    explicit FakeWebDevice(std::string acceptedToken = "YWRtaW46c2VjcmV0")
        : m_accepted("Authorization: Basic " + std::move(acceptedToken) + "\r\n")
    {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        m_listener = ListenOnLoopback(8, m_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeWebDevice()
    {
        m_stop = true;
        ::closesocket(m_listener);
        m_thread.join();
        ::WSACleanup();
    }

    int Port() const { return m_port; }
    void Hold(bool hold) { m_hold = hold; }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void Serve()
    {
        while (!m_stop) {
            SOCKET client = ::accept(m_listener, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                return;
            std::string request;
            char byte;
            while (request.find("\r\n\r\n") == std::string::npos &&
                   ::recv(client, &byte, 1, 0) == 1)
                request += byte;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
            }
            while (m_hold && !m_stop)
                ::Sleep(10);
            const bool accepted = request.find(m_accepted) != std::string::npos;
            const std::string answer = accepted ? "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n"
                                                : "HTTP/1.1 401 Unauthorized\r\n\r\n";
            ::send(client, answer.data(), static_cast<int>(answer.size()), 0);
            ::closesocket(client);
        }
    }

    std::string m_accepted;
    SOCKET m_listener;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hold{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

} // namespace test
