// The Linux probes on loopback. Each case runs in a child process inside a network namespace of
// its own with only loopback up, so that what the probes send stays there, and so that the
// namespace's own settings can be changed: whether the system answers echoes at all, and whether
// an unprivileged process may open an ICMP datagram socket.
#include "net/Ping.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// What the child reports.
struct Outcome {
    bool isolated = false; // the namespace could be made
    EchoAnswer icmp = EchoAnswer::CannotProbe;
    bool raw = false;
    int rawError = 0;
    std::uint32_t replyAddress = 0;
};

struct Setting {
    // The namespace ignores every echo request.
    bool echoIgnored = false;
    // The probes run as nobody, allowed ICMP datagram sockets but no raw ones.
    bool unprivileged = false;
    // ... and not even datagram ones.
    bool noDatagramSockets = false;
};

constexpr uid_t kNobody = 65534;

bool WriteSetting(const char* path, const char* value)
{
    std::ofstream file(path);
    return static_cast<bool>(file << value << std::flush);
}

bool LoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// In the child: a namespace of its own, then the setting; false when either is refused.
bool Isolate(const Setting& setting)
{
    if (::unshare(CLONE_NEWNET) != 0 || !LoopbackUp())
        return false;
    if (setting.echoIgnored && !WriteSetting("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"))
        return false;
    if (setting.unprivileged)
        return WriteSetting("/proc/sys/net/ipv4/ping_group_range",
                            setting.noDatagramSockets ? "1 0" : "0 65534") &&
               ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
    return true;
}

Outcome Probe(const std::string& address, const Setting& setting)
{
    int report[2];
    if (::pipe(report) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        Outcome outcome;
        outcome.isolated = Isolate(setting);
        if (outcome.isolated) {
            outcome.icmp = PingIcmp(address);
            PingResult result;
            errno = 0;
            outcome.raw = PingRaw(result, address, PingCounterFrequency());
            outcome.rawError = errno;
            outcome.replyAddress = result.replyAddress;
        }
        const bool written = ::write(report[1], &outcome, sizeof outcome) == sizeof outcome;
        ::_exit(written ? 0 : 1);
    }
    ::close(report[1]);
    Outcome outcome;
    if (child < 0 || ::read(report[0], &outcome, sizeof outcome) != sizeof outcome)
        outcome = {};
    ::close(report[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return outcome;
}

TEST(Ping, ProbesInANamespaceOfTheirOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a network namespace of its own and raw sockets want root";
    using enum EchoAnswer;
    const struct {
        const char* name;
        std::string address;
        Setting setting;
        EchoAnswer icmp;
        bool raw;
        // When raw is false.
        int rawError;
    } cases[] = {
        // As root, under the system's default group range, PingIcmp goes through a raw socket; on
        // loopback its own request arrives there before the reply.
        {"answering", "127.0.0.1", {}, Answered, true, 0},
        {"another loopback address", "127.0.0.2", {}, Answered, true, 0},
        {"a host name, never looked up", "localhost", {}, CannotProbe, false, -1},
        {"silent", "127.0.0.1", {.echoIgnored = true}, Silent, false, ETIMEDOUT},
        // Without rights the datagram socket carries both probes.
        {"unprivileged", "127.0.0.1", {.unprivileged = true}, Answered, true, 0},
        {"unprivileged and silent",
         "127.0.0.1",
         {.echoIgnored = true, .unprivileged = true},
         Silent,
         false,
         ETIMEDOUT},
        // Without even that, both fail at once, and the echo probe says it could not ask: an
        // address it cannot probe is not free.
        {"no ICMP socket at all",
         "127.0.0.1",
         {.unprivileged = true, .noDatagramSockets = true},
         CannotProbe,
         false,
         EACCES},
        {"an empty text", "", {}, CannotProbe, false, -1},
        // Only loopback is up: the network says at once that nothing is there.
        {"no route", "10.77.0.1", {}, Silent, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Probe(c.address, c.setting);
        ASSERT_TRUE(outcome.isolated) << "no network namespace for the probes";
        EXPECT_EQ(outcome.icmp, c.icmp);
        EXPECT_EQ(outcome.raw, c.raw);
        if (c.raw) {
            in_addr expected{};
            ::inet_pton(AF_INET, c.address.c_str(), &expected);
            EXPECT_EQ(outcome.replyAddress, expected.s_addr);
        } else if (c.rawError >= 0) {
            EXPECT_EQ(outcome.rawError, c.rawError) << std::strerror(outcome.rawError);
        }
    }
}

} // namespace
