// A fake web server on 127.0.0.1 that plays a device connection by connection, and the request as
// such a device receives it: for the tests of the HTTP client and of the operations built on it.
#pragma once

#include "LoopbackListener.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace test {

inline std::string LoopbackUrl(std::uint16_t port, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Accepts connection after connection on a thread of its own and lets `serve` play the device on
// each; `stop` tells a serve that waits or loops to give up.
class Peer {
public:
    using Serve = std::function<void(int fd, const std::atomic<bool>& stop)>;
    explicit Peer(Serve serve) : m_serve(std::move(serve)), m_thread([this] { Run(); }) {}
    ~Peer() { Finish(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    std::uint16_t Port() const { return m_listener.Port(); }
    std::string Url(const std::string& path) const { return LoopbackUrl(Port(), path); }
    int Accepted() const { return m_accepted; }
    void Finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void Run()
    {
        while (Readable(m_listener.Fd(), std::chrono::seconds(60), m_stop)) {
            net::UniqueSocket connection(::accept(m_listener.Fd(), nullptr, nullptr));
            if (!connection)
                continue;
            ++m_accepted;
            m_serve(connection.Get(), m_stop);
        }
    }

    Listener m_listener;
    Serve m_serve;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

// The request as the device receives it: everything up to the empty line, and whatever follows
// until the client has been quiet for a while.
inline std::string ReadRequest(int fd, const std::atomic<bool>& stop)
{
    using namespace std::chrono_literals;
    std::string request;
    char buffer[4096];
    while (Readable(fd, request.find("\r\n\r\n") == std::string::npos ? 5000ms : 200ms, stop)) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(count));
    }
    return request;
}

} // namespace test
