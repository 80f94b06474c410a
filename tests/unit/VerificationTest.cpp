// The searches that verify a change, over scripted search rounds and a clock that moves only
// when a round is made: when a device counts as verified, and when the search gives up.
#include "devices/Verification.h"

#include "ReplyDatagram.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kVia = 0x0A4D0001; // 10.77.0.1
constexpr MacAddress kMacA{0x02, 0x54, 0x53, 0x01, 0x00, 0x0A};
constexpr MacAddress kMacB{0x02, 0x54, 0x53, 0x01, 0x00, 0x0B};

// Each round of the script is the list of replies that search finds; every round takes two
// seconds of the clock. After the script the rounds find nothing.
class ScriptedSearch {
public:
    explicit ScriptedSearch(std::vector<std::vector<SearchReply>> rounds)
        : m_rounds(std::move(rounds))
    {}

    SearchOnce Search()
    {
        return [this] {
            DeviceTable table;
            if (m_made < m_rounds.size()) {
                std::vector<ReceivedReply> batch;
                for (const SearchReply& reply : m_rounds[m_made])
                    batch.push_back(test::ReplyDatagram(reply, kVia));
                table.Merge(batch);
            }
            ++m_made;
            m_now += 2s;
            return table;
        };
    }
    VerifyClock Clock()
    {
        return [this] { return m_now; };
    }
    std::size_t Made() const { return m_made; }

private:
    std::vector<std::vector<SearchReply>> m_rounds;
    std::size_t m_made = 0;
    std::chrono::steady_clock::time_point m_now;
};

ModifySettings SentTo(const MacAddress& mac, std::uint32_t address)
{
    ModifySettings sent;
    sent.mac = mac;
    sent.ipAddress = address;
    sent.subnetMask = 0xFFFF0000;
    sent.gateway = 0x0A4D00FE;
    sent.dns = 0x0A4D00FD;
    sent.httpPort = 80;
    sent.rtspPort = 554;
    sent.mobilePort = 8000;
    return sent;
}

TEST(AwaitSettings, EachDeviceCountsOnceItAnswersWithWhatWasSentAndTheSearchStopsThen)
{
    const ModifySettings sent[] = {SentTo(kMacA, 0x0A4D0632), SentTo(kMacB, 0x0A4D0633)};
    ScriptedSearch search({
        {test::CameraReply(kMacA, "10.77.6.50", ""), test::CameraReply(kMacB, "10.77.6.11", "")},
        {test::CameraReply(kMacB, "10.77.6.51", "")}, // A, verified already, may be missing now
        {test::CameraReply(kMacA, "10.77.6.50", ""), test::CameraReply(kMacB, "10.77.6.51", "")},
    });
    EXPECT_EQ(AwaitSettings(sent, search.Search(), kModifyVerifyLimit, search.Clock()),
              (std::vector<bool>{true, true}));
    EXPECT_EQ(search.Made(), 2u);
}

TEST(AwaitSettings, TellsOfEachDeviceAsItsRoundEndsAndStopsOnRequest)
{
    const ModifySettings sent[] = {SentTo(kMacA, 0x0A4D0632), SentTo(kMacB, 0x0A4D0633)};
    ScriptedSearch search({
        {test::CameraReply(kMacB, "10.77.6.51", "")},
        {test::CameraReply(kMacB, "10.77.6.51", "")},
        {test::CameraReply(kMacA, "10.77.6.50", "")},
    });
    const SearchOnce round = search.Search();
    std::stop_source stop;
    std::vector<std::size_t> told;
    const std::vector<bool> verified = AwaitSettings(
        sent,
        [&] {
            // The stop comes during the second round: it is the last.
            if (search.Made() == 1)
                stop.request_stop();
            return round();
        },
        kModifyVerifyLimit, search.Clock(), stop.get_token(),
        [&](std::size_t device) { told.push_back(device); });
    EXPECT_EQ(verified, (std::vector<bool>{false, true}));
    EXPECT_EQ(told, std::vector<std::size_t>{1}) << "once per device";
    EXPECT_EQ(search.Made(), 2u);
}

TEST(AwaitSettings, GivesUpWhenTheLimitHasPassed)
{
    // B answers with the address it was to get, but on another port: not what was sent. A
    // device with another MAC at A's new address does not count for A.
    SearchReply otherPort = test::CameraReply(kMacB, "10.77.6.51", "");
    otherPort.httpPort = 8080;
    const ModifySettings sent[] = {SentTo(kMacA, 0x0A4D0632), SentTo(kMacB, 0x0A4D0633)};
    ScriptedSearch search(std::vector<std::vector<SearchReply>>(
        20, {test::CameraReply({0x02, 0, 0, 0, 0, 0x99}, "10.77.6.50", ""), otherPort}));
    EXPECT_EQ(AwaitSettings(sent, search.Search(), 15s, search.Clock()),
              (std::vector<bool>{false, false}));
    // Rounds begin at 0, 2, ... 14 s.
    EXPECT_EQ(search.Made(), 8u);
}

TEST(AwaitNewFirmware, EndsOnANewTextOrAReturnWithTheOldOne)
{
    const std::optional<std::string> absent;
    std::vector<std::optional<std::string>> lostOnce(400, "4.1.46.5");
    lostOnce[1] = absent;
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> rounds; // the device's firmware, round by round
        Reappearance outcome;
        std::string firmware;
        std::size_t rounds_made;
    };
    const std::vector<Case> cases = {
        {"new text at once", {"4.2.0.1"}, Reappearance::NewFirmware, "4.2.0.1", 1},
        {"still up with the old text, then down, then new",
         {"4.1.46.5", "4.1.46.5", absent, "4.2.0.1"},
         Reappearance::NewFirmware,
         "4.2.0.1",
         4},
        {"down, back with the old text",
         {absent, absent, "4.1.46.5"},
         Reappearance::FirmwareUnchanged,
         "4.1.46.5",
         3},
        {"up, down for two rounds, back with the old text",
         {"4.1.46.5", absent, absent, "4.1.46.5"},
         Reappearance::FirmwareUnchanged,
         "4.1.46.5",
         4},
        // One round that lost the answers before the reboot is no reboot: the limit decides.
        {"one lost round proves nothing", lostOnce, Reappearance::FirmwareUnchanged, "4.1.46.5",
         300},
        {"never down, never new: the limit decides",
         std::vector<std::optional<std::string>>(400, "4.1.46.5"), Reappearance::FirmwareUnchanged,
         "4.1.46.5", 300},
        {"answered, then gone for good", {"4.1.46.5"}, Reappearance::NotSeenAgain, "4.1.46.5", 300},
        {"never seen", {}, Reappearance::NotSeenAgain, "", 300},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<SearchReply>> rounds;
        for (const std::optional<std::string>& firmware : c.rounds) {
            // Another device answers every round, so that an empty round is not the test's end.
            rounds.push_back({test::CameraReply(kMacB, "10.77.1.11", "1.0")});
            if (firmware)
                rounds.back().push_back(test::CameraReply(kMacA, "10.77.1.10", *firmware));
        }
        ScriptedSearch search(rounds);
        const ReappearanceResult result =
            AwaitNewFirmware(kMacA, "4.1.46.5", search.Search(), kUpgradeReturnLimit,
                             search.Clock(), std::stop_token());
        EXPECT_EQ(result.outcome, c.outcome) << c.what;
        EXPECT_EQ(result.firmware, c.firmware) << c.what;
        // Ten minutes of two-second rounds.
        EXPECT_EQ(search.Made(), c.rounds_made) << c.what;
    }
}

TEST(AwaitNewFirmware, AStopEndsItBeforeTheNextRound)
{
    std::stop_source stop;
    ScriptedSearch search({{test::CameraReply(kMacA, "10.77.1.10", "4.1.46.5")}});
    const SearchOnce first = search.Search();
    const ReappearanceResult result = AwaitNewFirmware(
        kMacA, "4.1.46.5",
        [&] {
            stop.request_stop();
            return first();
        },
        kUpgradeReturnLimit, search.Clock(), stop.get_token());
    EXPECT_EQ(result.outcome, Reappearance::Stopped);
    EXPECT_EQ(search.Made(), 1u);
}

TEST(AwaitNewFirmware, SaysAfterEachRoundWhatTheDeviceShowsAndHowLongIsLeft)
{
    const std::optional<std::string> absent;
    ScriptedSearch search({{test::CameraReply(kMacA, "10.77.1.10", "4.1.46.5")},
                           {},
                           {test::CameraReply(kMacA, "10.77.1.10", "4.1.47.0")}});
    std::vector<std::string> heard;
    const ReappearanceResult result =
        AwaitNewFirmware(kMacA, "4.1.46.5", search.Search(), 60s, search.Clock(), std::stop_token(),
                         [&](const ReturnStatus& status) {
                             heard.push_back((status.state == ReturnStatus::State::Away
                                                  ? "away "
                                                  : "old " + status.firmware + " ") +
                                             std::to_string(status.left.count()));
                         });
    EXPECT_EQ(result.outcome, Reappearance::NewFirmware);
    // Two-second rounds; the round that concludes says nothing.
    EXPECT_EQ(heard, (std::vector<std::string>{"old 4.1.46.5 58000", "away 56000"}));
}

// One round at a time, handed to everyone who asked while it ran.
class GatedRounds {
public:
    StoppableSearch Search()
    {
        return [this](std::stop_token stop) {
            std::unique_lock guard(m_lock);
            ++m_made;
            m_changed.notify_all();
            DeviceTable table;
            if (!m_changed.wait(guard, stop, [this] { return m_open; }))
                return table;
            const ReceivedReply replies[] = {
                test::ReplyDatagram(test::CameraReply(kMacA, "10.77.1.10", "4.1.47.0"), kVia)};
            table.Merge(replies);
            return table;
        };
    }
    void AwaitMade(int count)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_made >= count; });
    }
    void Open()
    {
        const std::lock_guard guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    int Made()
    {
        const std::lock_guard guard(m_lock);
        return m_made;
    }

private:
    std::mutex m_lock;
    std::condition_variable_any m_changed;
    int m_made = 0;
    bool m_open = false;
};

TEST(SharedSearchRounds, EveryoneWhoAsksDuringARoundGetsItsTable)
{
    GatedRounds rounds;
    const StoppableSearch shared = SharedSearchRounds(rounds.Search());
    std::vector<std::size_t> found(4, 0);
    {
        std::vector<std::jthread> devices;
        for (std::size_t i = 0; i < found.size(); ++i)
            devices.emplace_back([&, i] { found[i] = shared({}).Size(); });
        rounds.AwaitMade(1);
        // Give the others time to ask; they wait for the round under way.
        std::this_thread::sleep_for(50ms);
        rounds.Open();
    }
    EXPECT_EQ(found, (std::vector<std::size_t>{1, 1, 1, 1}));
    // One round for all four, unless a device asked only after it had ended.
    EXPECT_LE(rounds.Made(), 2);
}

TEST(SharedSearchRounds, ARoundCutShortByItsCallersStopIsNotHandedOn)
{
    GatedRounds rounds;
    const StoppableSearch shared = SharedSearchRounds(rounds.Search());
    std::stop_source leaderStop;
    std::size_t leaderFound = 99;
    std::size_t otherFound = 0;
    {
        std::jthread leader([&] { leaderFound = shared(leaderStop.get_token()).Size(); });
        rounds.AwaitMade(1);
        std::jthread other([&] { otherFound = shared({}).Size(); });
        std::this_thread::sleep_for(50ms);
        leaderStop.request_stop();
        // The other device makes a round of its own, which finds the device.
        rounds.AwaitMade(2);
        rounds.Open();
    }
    EXPECT_EQ(leaderFound, 0u);
    EXPECT_EQ(otherFound, 1u);
}

} // namespace
