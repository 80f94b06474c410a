// A firmware package on disk and a device on 127.0.0.1 that takes it over the TCP upload: the
// command, the acknowledgement, the package, the final answer, and the progress pages that
// follow on new connections. What the device received is read back after Finish.
#pragma once

#include "LoopbackListener.h"
#include "net/Socket.h"
#include "upgrade/UpgradeSession.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace test {

using namespace std::chrono_literals;

// Package contents; byte i is the same in every run and no run of 1280 bytes repeats another.
inline std::string PackageBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) % 256);
    return bytes;
}

// A package file in the temporary folder, removed with the object.
class TempPackage {
public:
    explicit TempPackage(const std::string& bytes)
    {
        static std::atomic<int> counter{0};
        m_path = std::filesystem::temp_directory_path() /
                 ("tessarin-package-" + std::to_string(::getpid()) + "-" +
                  std::to_string(counter++) + ".package");
        std::ofstream(m_path, std::ios::binary) << bytes;
    }
    ~TempPackage()
    {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    TempPackage(const TempPackage&) = delete;
    TempPackage& operator=(const TempPackage&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// How a fake device behaves on the upgrade connection.
struct DeviceScript {
    enum class Acknowledgement { Send, Silent, Close };
    Acknowledgement acknowledgement = Acknowledgement::Send;
    // The poll routine's 4-byte size field comes before the package.
    bool sizeField = false;
    // After the acknowledgement the device reads nothing more, as if it had hung.
    bool stopReading = false;
    // The final answer, sent in these parts 300 ms apart; none: the device closes its side.
    std::vector<std::string> finalAnswer;
    // The answers to the progress requests that follow on new connections, in order; the last
    // one repeats.
    std::vector<std::string> pages;
    int receiveBuffer = 0;
};

// Plays one device: the first connection is the upgrade, every later one a progress request.
// What it received is read after Finish.
class FakeDevice {
public:
    explicit FakeDevice(DeviceScript script)
        : m_listener(8, script.receiveBuffer), m_script(std::move(script)),
          m_thread([this] { Run(); })
    {}
    ~FakeDevice() { Finish(); }
    std::uint16_t Port() const { return m_listener.Port(); }
    void Finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Everything up to and including the command's END line.
    std::string command;
    // Everything after the acknowledgement until the device answered.
    std::string afterAcknowledgement;
    // The progress requests, each up to its empty line.
    std::vector<std::string> requests;
    int connections = 0;

private:
    void Run()
    {
        while (Readable(m_listener.Fd(), 10s, m_stop)) {
            net::UniqueSocket connection(::accept(m_listener.Fd(), nullptr, nullptr));
            if (!connection)
                continue;
            if (connections++ == 0) {
                ServeUpgrade(connection.Get());
                // Kept open: the routine closes the upgrade connection when it returns.
                m_upgrade = std::move(connection);
            } else {
                ServePage(connection.Get());
            }
        }
    }

    void ServeUpgrade(int fd)
    {
        char buffer[65536];
        while (command.find("END\n") == std::string::npos && Readable(fd, 5s, m_stop)) {
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                return;
            command.append(buffer, static_cast<std::size_t>(count));
        }
        switch (m_script.acknowledgement) {
        case DeviceScript::Acknowledgement::Silent:
            while (Readable(fd, 10s, m_stop) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            return;
        case DeviceScript::Acknowledgement::Close:
            ::shutdown(fd, SHUT_RDWR);
            return;
        case DeviceScript::Acknowledgement::Send:
            SendAll(fd, "OK\r\n");
            break;
        }
        if (m_script.stopReading) {
            while (!m_stop)
                std::this_thread::sleep_for(20ms);
            return;
        }
        // The device's own reading of the announced size, independent of the tool's writer.
        const std::size_t open = command.find('@');
        const std::size_t expected =
            (m_script.sizeField ? 4 : 0) +
            std::stoull(command.substr(open + 1, command.find('@', open + 1)));
        // Until the whole package is in, or the sender has gone quiet (a panel that stopped).
        while (afterAcknowledgement.size() < expected && Readable(fd, 300ms, m_stop)) {
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            afterAcknowledgement.append(buffer, static_cast<std::size_t>(count));
        }
        for (std::size_t i = 0; i < m_script.finalAnswer.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(300ms);
            SendAll(fd, m_script.finalAnswer[i]);
        }
        if (m_script.finalAnswer.empty())
            ::shutdown(fd, SHUT_WR);
    }

    void ServePage(int fd)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && Readable(fd, 5s, m_stop)) {
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(count));
        }
        const std::size_t index = std::min(requests.size(), m_script.pages.size() - 1);
        requests.push_back(request);
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + m_script.pages[index]);
    }

    Listener m_listener;
    DeviceScript m_script;
    net::UniqueSocket m_upgrade;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

inline DeviceScript Answering(std::string finalAnswer)
{
    DeviceScript script;
    script.finalAnswer = {std::move(finalAnswer)};
    return script;
}

inline UpgradeJob JobFor(const std::filesystem::path& package, std::uint16_t port,
                         std::string type = "0")
{
    UpgradeJob job;
    job.packagePath = package;
    job.deviceIpText = "127.0.0.1";
    job.deviceHttpPort = std::to_string(port);
    job.deviceType = std::move(type);
    job.userName = "admin";
    job.password = "secret";
    return job;
}

} // namespace test
