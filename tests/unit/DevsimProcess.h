// The device simulator as a child process of a test: devsim on 127.0.0.1, its discovery port
// picked by the system, its request log read back. devsim shares no code with the tool, so a
// mistake on the tool's side shows here even when the tool's own tests agree with it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test {

// devsim on 127.0.0.1 at a port the system picks, playing the devices of `config` (devsim's
// config file), stopped with the object.
class Devsim {
public:
    // How long devsim may take to say it is ready, or to log what a test waits for.
    static constexpr std::chrono::milliseconds kPatience{10'000};

    explicit Devsim(const std::string& config)
    {
        char pattern[] = "/tmp/tessarin-engine-devsim-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("no temporary folder");
        m_folder = pattern;
        std::ofstream(m_folder / "devices.conf") << config;

        int output[2];
        if (::pipe(output) != 0)
            throw std::runtime_error("no pipe");
        const std::string configPath = (m_folder / "devices.conf").string();
        const std::string log = LogPath().string();
        const char* arguments[] = {TESSARIN_DEVSIM_PROGRAM,
                                   "--config",
                                   configPath.c_str(),
                                   "--log",
                                   log.c_str(),
                                   "--bind",
                                   "127.0.0.1",
                                   "--port",
                                   "0",
                                   nullptr};
        m_pid = ::fork();
        if (m_pid == 0) {
            // A test that crashes leaves no devsim behind: the child goes with this process.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(output[1], STDOUT_FILENO);
            ::close(output[0]);
            ::close(output[1]);
            ::execv(TESSARIN_DEVSIM_PROGRAM, const_cast<char* const*>(arguments));
            ::_exit(127);
        }
        ::close(output[1]);
        if (m_pid < 0) {
            ::close(output[0]);
            throw std::runtime_error("devsim did not start");
        }
        const bool ready = ReadyLine(output[0]);
        ::close(output[0]);
        if (!ready)
            throw std::runtime_error("devsim did not say it was ready");
        m_port = ReadPort();
    }
    ~Devsim()
    {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    Devsim(const Devsim&) = delete;
    Devsim& operator=(const Devsim&) = delete;

    std::uint16_t Port() const { return m_port; }
    std::string Log() const
    {
        std::ifstream file(LogPath());
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    // The log lines of one event.
    std::vector<std::string> Events(const std::string& event) const
    {
        std::vector<std::string> lines;
        std::istringstream log(Log());
        for (std::string line; std::getline(log, line);)
            if (line.starts_with("{\"event\":\"" + event + "\""))
                lines.push_back(line);
        return lines;
    }

    // Waits until the log holds `count` lines of the event (devsim logs some only once the peer
    // has gone), for a few seconds at most; the lines found by then.
    std::vector<std::string> AwaitEvents(const std::string& event, std::size_t count = 1) const
    {
        using namespace std::chrono_literals;
        const auto giveUp = std::chrono::steady_clock::now() + kPatience;
        std::vector<std::string> lines = Events(event);
        while (lines.size() < count && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(20ms);
            lines = Events(event);
        }
        return lines;
    }

private:
    std::filesystem::path LogPath() const { return m_folder / "requests.log"; }

    static bool ReadyLine(int fd)
    {
        std::string text;
        while (text.find("devsim ready\n") == std::string::npos) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(kPatience.count())) <= 0)
                return false;
            char chunk[256];
            const ssize_t count = ::read(fd, chunk, sizeof chunk);
            if (count <= 0)
                return false;
            text.append(chunk, static_cast<std::size_t>(count));
        }
        return true;
    }

    // From the ready line, {"event":"ready","bind":"127.0.0.1:PORT",...}.
    std::uint16_t ReadPort() const
    {
        const std::vector<std::string> ready = Events("ready");
        const std::string key = "\"bind\":\"127.0.0.1:";
        const auto at = ready.empty() ? std::string::npos : ready[0].find(key);
        if (at == std::string::npos)
            throw std::runtime_error("no port in devsim's ready line");
        return static_cast<std::uint16_t>(std::stoi(ready[0].substr(at + key.size())));
    }

    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

} // namespace test
