// The batch re-address engine with fakes for the probes, the credential checks, the sends and the
// searches: what is refused before the network is asked, the probes side by side and what an
// address that cannot be probed counts as, and a device that refuses the credentials failing
// alone while the others are sent and verified.
#include "devices/BatchReaddress.h"

#include "base/DottedQuad.h"

#include "ReplyDatagram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

constexpr MacAddress Mac(std::uint8_t last)
{
    return {0x02, 0x54, 0x53, 0x06, 0x00, last};
}

// Cameras 02:54:53:06:00:01 .. 04 at 10.77.6.11 .. 14 (mask 255.255.0.0, gateway 10.77.0.254),
// and, at 10.77.6.50, a camera that is never in a batch; one at .255, one on DHCP and one that
// announces a name where its address belongs.
DeviceTable Cameras()
{
    std::vector<ReceivedReply> batch;
    for (std::uint8_t n = 1; n <= 4; ++n)
        batch.push_back(
            test::ReplyDatagram(test::CameraReply(Mac(n), "10.77.6.1" + std::to_string(n), ""), 0));
    batch.push_back(test::ReplyDatagram(test::CameraReply(Mac(0x50), "10.77.6.50", ""), 0));
    SearchReply edge = test::CameraReply(Mac(0xFF), "10.77.9.255", "");
    batch.push_back(test::ReplyDatagram(edge, 0));
    SearchReply dhcp = test::CameraReply(Mac(0xD0), "10.77.6.60", "");
    dhcp.dhcpEnabled = 1;
    batch.push_back(test::ReplyDatagram(dhcp, 0));
    batch.push_back(test::ReplyDatagram(test::CameraReply(Mac(0xA5), "NAS01", ""), 0));
    DeviceTable table;
    table.Merge(batch);
    return table;
}

constexpr std::size_t kEdge = 5;
constexpr std::size_t kDhcp = 6;
constexpr std::size_t kNamed = 7;

TEST(PlanReaddress, RefusesWhatNeedsNoNetworkAndNamesTheDevice)
{
    const DeviceTable table = Cameras();
    const std::string longPassword(400, 'p');
    struct Case {
        const char* name;
        std::vector<std::size_t> positions;
        BatchRequest request;
        std::string password;
        ReaddressRefusal refusal;
        std::size_t device;
        std::string message;
    };
    const Case cases[] = {
        {"a batch that may go",
         {0, 1},
         {.firstAddress = Ip(10, 77, 6, 101)},
         "batch",
         ReaddressRefusal::None,
         0,
         ""},
        {"an address for a device DHCP keeps",
         {0, kDhcp},
         {.dns = Ip(1, 1, 1, 1)},
         "batch",
         ReaddressRefusal::TakesDhcp,
         1,
         "02:54:53:06:00:D0 takes its addresses from DHCP"},
        {"an address another device announces",
         {0, 1},
         {.firstAddress = Ip(10, 77, 6, 49)},
         "batch",
         ReaddressRefusal::Addresses,
         0,
         "which device 02:54:53:06:00:50 already uses"},
        {"a device at .255",
         {0, kEdge},
         {.httpPort = 8081},
         "batch",
         ReaddressRefusal::SelectedDevice,
         1,
         "02:54:53:06:00:FF: Invalid IP address"},
        {"a device that announces a name",
         {0, kNamed},
         {.httpPort = 8081},
         "batch",
         ReaddressRefusal::SelectedDevice,
         1,
         "02:54:53:06:00:A5: The device announces an address that is not an IPv4 address"},
        {"a port rule",
         {0, 1},
         {.httpPort = 1024},
         "batch",
         ReaddressRefusal::DeviceRule,
         0,
         "02:54:53:06:00:01: The effective value of HTTP port is 80 or from 1025 to 65534"},
        // Too long for any device's token: refused before a single check goes out.
        {"credentials too long",
         {0, 1},
         {.httpPort = 8081},
         longPassword,
         ReaddressRefusal::CredentialsTooLong,
         0,
         "The user name and password are too long."},
        // The address rules come before the credentials' length.
        {"the address first",
         {0, 1},
         {.firstAddress = Ip(10, 77, 6, 49)},
         longPassword,
         ReaddressRefusal::Addresses,
         0,
         "already uses"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReaddressPlan plan =
            PlanReaddress(table, c.positions, c.request, "admin", c.password);
        EXPECT_EQ(plan.refusal, c.refusal);
        EXPECT_EQ(plan.Refused(), c.refusal != ReaddressRefusal::None);
        EXPECT_EQ(plan.device, c.device);
        EXPECT_NE(plan.message.find(c.message), std::string::npos) << plan.message;
        EXPECT_EQ(plan.settings.size(), plan.Refused() ? 0 : c.positions.size());
    }
}

TEST(PlanReaddress, GivesEachDeviceItsSettingsAndSaysWhatToAsk)
{
    const DeviceTable table = Cameras();
    const std::size_t positions[] = {2, 0, 1};
    // The first keeps the table's gateway, outside its new segment; the others get none.
    const BatchRequest request{.firstAddress = Ip(10, 77, 6, 101), .httpPort = 8081};
    ReaddressPlan plan = PlanReaddress(table, positions, request, "admin", "batch");
    ASSERT_FALSE(plan.Refused()) << plan.message;
    ASSERT_EQ(plan.settings.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(plan.settings[i].mac, table.At(positions[i]).reply.mac);
        EXPECT_EQ(plan.settings[i].ipAddress, Ip(10, 77, 6, 101) + i);
        EXPECT_EQ(plan.settings[i].currentAddress,
                  ParseDottedQuad(table.At(positions[i]).Text(kColumnIpAddress)));
        EXPECT_EQ(plan.settings[i].httpPort, 8081);
    }
    EXPECT_EQ(plan.otherSegment, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_TRUE(plan.gatewayCompleted.empty());

    const BatchRequest completed{.firstAddress = Ip(10, 77, 6, 101), .gateway = 0};
    plan = PlanReaddress(table, positions, completed, "admin", "batch");
    EXPECT_EQ(plan.gatewayCompleted, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_TRUE(plan.otherSegment.empty());
    EXPECT_EQ(plan.settings[2].gateway, Ip(10, 77, 6, 1));
}

// A probe that answers from a table of addresses, and only once every expected probe is under
// way, so that probes made one after another never get there.
class SideBySideProbe {
public:
    SideBySideProbe(std::size_t expected, std::map<std::uint32_t, EchoAnswer> answers)
        : m_expected(expected), m_answers(std::move(answers))
    {}
    EchoProbe Probe()
    {
        return [this](std::uint32_t address) {
            std::unique_lock hold(m_lock);
            m_probed.insert(address);
            m_changed.notify_all();
            m_allUnderWay = m_changed.wait_for(hold, 5s, [&] {
                return m_probed.size() >= m_expected;
            }) && m_allUnderWay;
            const auto answer = m_answers.find(address);
            return answer == m_answers.end() ? EchoAnswer::Silent : answer->second;
        };
    }
    std::set<std::uint32_t> Probed()
    {
        const std::lock_guard hold(m_lock);
        return m_probed;
    }
    bool AllUnderWay() const { return m_allUnderWay; }

private:
    std::size_t m_expected;
    std::map<std::uint32_t, EchoAnswer> m_answers;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<std::uint32_t> m_probed;
    bool m_allUnderWay = true;
};

TEST(ProbeAddresses, ProbesSideBySideAndNeverCallsAnUnprobedAddressFree)
{
    const DeviceTable table = Cameras();
    const std::size_t positions[] = {0, 1, 2};
    using enum EchoAnswer;
    struct Case {
        const char* name;
        std::uint32_t first;
        std::map<std::uint32_t, EchoAnswer> answers;
        std::set<std::uint32_t> probed;
        BatchProblem problem;
        std::vector<std::uint32_t> unprobed;
        std::string message;
    };
    const Case cases[] = {
        {"all silent",
         Ip(10, 77, 6, 101),
         {},
         {Ip(10, 77, 6, 101), Ip(10, 77, 6, 102), Ip(10, 77, 6, 103)},
         BatchProblem::None,
         {},
         ""},
        {"one answers",
         Ip(10, 77, 6, 101),
         {{Ip(10, 77, 6, 102), Answered}},
         {Ip(10, 77, 6, 101), Ip(10, 77, 6, 102), Ip(10, 77, 6, 103)},
         BatchProblem::InUse,
         {},
         "Device 02:54:53:06:00:02 would get 10.77.6.102, which is already in use: a host "
         "answers a ping there."},
        {"two cannot be probed",
         Ip(10, 77, 6, 101),
         {{Ip(10, 77, 6, 101), CannotProbe}, {Ip(10, 77, 6, 103), CannotProbe}},
         {Ip(10, 77, 6, 101), Ip(10, 77, 6, 102), Ip(10, 77, 6, 103)},
         BatchProblem::None,
         {Ip(10, 77, 6, 101), Ip(10, 77, 6, 103)},
         ""},
        // Each device keeps its own address, which would answer its own ping.
        {"the devices' own addresses",
         Ip(10, 77, 6, 11),
         {{Ip(10, 77, 6, 11), Answered}, {Ip(10, 77, 6, 12), Answered}},
         {},
         BatchProblem::None,
         {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReaddressPlan plan =
            PlanReaddress(table, positions, {.firstAddress = c.first}, "admin", "batch");
        SideBySideProbe probe(c.probed.size(), c.answers);
        const ProbedAddresses probed = ProbeAddresses(table, positions, plan, probe.Probe());
        EXPECT_EQ(probe.Probed(), c.probed);
        EXPECT_TRUE(probe.AllUnderWay());
        EXPECT_EQ(probed.addresses.problem, c.problem);
        EXPECT_NE(probed.addresses.message.find(c.message), std::string::npos)
            << probed.addresses.message;
        EXPECT_EQ(probed.unprobed, c.unprobed);
        for (const BatchAddress& entry : probed.addresses.addresses)
            EXPECT_EQ(entry.unprobed,
                      std::count(c.unprobed.begin(), c.unprobed.end(), entry.address) == 1);
    }

    // Without new addresses there is nothing to probe.
    const ReaddressPlan ports = PlanReaddress(table, positions, {.httpPort = 8081}, "a", "b");
    const ProbedAddresses probed =
        ProbeAddresses(table, positions, ports, [](std::uint32_t) -> EchoAnswer { throw 0; });
    EXPECT_FALSE(probed.addresses.Refused());
    EXPECT_TRUE(probed.unprobed.empty());
}

TEST(UnprobedMessage, NamesTheAddresses)
{
    const std::uint32_t one[] = {Ip(10, 77, 6, 101)};
    const std::uint32_t two[] = {Ip(10, 77, 6, 101), Ip(10, 77, 6, 103)};
    EXPECT_EQ(UnprobedMessage(one), "No ping could be sent to 10.77.6.101, so whether another "
                                    "host already uses it is not known.");
    EXPECT_EQ(UnprobedMessage(two), "No ping could be sent to 10.77.6.101, 10.77.6.103, so "
                                    "whether another host already uses them is not known.");
}

OnvifSighting OnvifAt(const std::string& endpoint, std::uint32_t address)
{
    OnvifSighting sighting;
    sighting.endpoint = endpoint;
    sighting.address = address;
    return sighting;
}

// What a login to an ONVIF camera with these settings reads.
OnvifReading OnvifReadingOf(const ModifySettings& settings)
{
    OnvifReading reading;
    reading.login = OnvifLogin::Accepted;
    reading.mac = settings.mac;
    reading.interfaceToken = "eth0";
    reading.address = settings.ipAddress;
    reading.prefixLength = std::popcount(settings.subnetMask);
    reading.dhcp = settings.dhcpEnabled == 1;
    reading.gateway = settings.gateway;
    reading.dns = settings.dns;
    reading.httpPort = static_cast<std::uint16_t>(settings.httpPort);
    reading.rtspPort = static_cast<std::uint16_t>(settings.rtspPort);
    return reading;
}

// What the last step's fakes saw, and what they answer.
struct FakeNetwork {
    std::mutex lock;
    std::map<MacAddress, CredentialOutcome> credentials;
    std::set<MacAddress> unsendable;
    std::set<MacAddress> neverBack;
    std::vector<MacAddress> checked;
    std::vector<ModifySettings> sent;
    // ONVIF devices: what each EndpointReference was sent, and the calls that fail.
    std::map<std::string, ModifySettings> sentOnvif;
    std::map<std::string, std::string> onvifErrors;
    int searches = 0;

    ReaddressSteps Steps(bool verify)
    {
        ReaddressSteps steps;
        steps.checkCredentials = [this](const DeviceRecord& device, const std::string& user,
                                        const std::string& password) {
            const std::lock_guard hold(lock);
            EXPECT_EQ(user, "admin");
            EXPECT_EQ(password, "batch");
            checked.push_back(device.reply.mac);
            const auto found = credentials.find(device.reply.mac);
            return found == credentials.end() ? CredentialOutcome::Accepted : found->second;
        };
        steps.send = [this](const ModifySettings& settings) {
            const std::lock_guard hold(lock);
            if (unsendable.contains(settings.mac))
                return false;
            sent.push_back(settings);
            return true;
        };
        steps.sendOnvif = [this](const OnvifPart& device, const ModifySettings& settings,
                                 std::stop_token) {
            const std::lock_guard hold(lock);
            EXPECT_EQ(device.reading.interfaceToken, "eth0");
            const std::string& endpoint = device.sighting.endpoint;
            if (onvifErrors.contains(endpoint))
                return onvifErrors[endpoint];
            sentOnvif[endpoint] = settings;
            return std::string();
        };
        // A login reads what the device was sent.
        steps.readOnvif = [this](DeviceTable& table, std::span<const std::string> endpoints,
                                 std::stop_token) {
            const std::lock_guard hold(lock);
            for (const std::string& endpoint : endpoints)
                table.ApplyOnvifReading(endpoint, OnvifReadingOf(sentOnvif.at(endpoint)));
        };
        if (verify)
            steps.search = [this](std::stop_token) {
                const std::lock_guard hold(lock);
                ++searches;
                m_now += 2s;
                std::vector<ReceivedReply> batch;
                for (const ModifySettings& settings : sent) {
                    if (neverBack.contains(settings.mac))
                        continue;
                    SearchReply reply =
                        test::CameraReply(settings.mac, DottedText(settings.ipAddress), "");
                    reply.gateway = DottedText(settings.gateway);
                    reply.httpPort = settings.httpPort;
                    batch.push_back(test::ReplyDatagram(reply, 0));
                }
                DeviceTable table;
                table.Merge(batch);
                std::vector<OnvifSighting> found;
                for (const auto& [endpoint, settings] : sentOnvif)
                    found.push_back(OnvifAt(endpoint, settings.ipAddress));
                table.MergeOnvif(found);
                return table;
            };
        steps.now = [this] { return m_now; };
        steps.verifyLimit = 6s;
        return steps;
    }

private:
    std::chrono::steady_clock::time_point m_now;
};

class RecordingObserver final : public BatchReaddressObserver {
public:
    void OnSent(const std::vector<DeviceReaddressOutcome>& devices) override
    {
        ++sentReports;
        atSent = devices;
    }
    void OnVerified(std::size_t device) override { verified.push_back(device); }

    int sentReports = 0;
    std::vector<DeviceReaddressOutcome> atSent;
    std::vector<std::size_t> verified;
};

std::vector<ReaddressEnd> Ends(const std::vector<DeviceReaddressOutcome>& outcomes)
{
    std::vector<ReaddressEnd> ends;
    for (const DeviceReaddressOutcome& outcome : outcomes)
        ends.push_back(outcome.end);
    return ends;
}

TEST(CheckAndSendReaddress, ADeviceThatFailsTheCheckFailsAloneAndTheOthersAreVerified)
{
    using enum ReaddressEnd;
    const DeviceTable table = Cameras();
    const std::size_t positions[] = {0, 1, 2, 3};
    const ReaddressPlan plan = PlanReaddress(
        table, positions, {.firstAddress = Ip(10, 77, 6, 101), .gateway = 0}, "admin", "batch");
    FakeNetwork network;
    network.credentials = {{Mac(2), CredentialOutcome::Refused},
                           {Mac(4), CredentialOutcome::NoAnswer}};
    network.neverBack = {Mac(3)};
    RecordingObserver observer;
    const ReaddressSteps steps = network.Steps(true);
    const std::vector<CredentialOutcome> credentials =
        CheckBatchCredentials(table, positions, "admin", "batch", steps);
    const std::vector<DeviceReaddressOutcome> outcomes =
        SendReaddress(plan, credentials, steps, observer, {});

    EXPECT_EQ(Ends(outcomes),
              (std::vector{Verified, CredentialsFailed, NotVerified, CredentialsFailed}));
    EXPECT_EQ(outcomes[1].credentials, CredentialOutcome::Refused);
    EXPECT_EQ(outcomes[3].credentials, CredentialOutcome::NoAnswer);
    // Each device was checked once, and only those that passed were sent to.
    EXPECT_EQ(std::set(network.checked.begin(), network.checked.end()),
              (std::set{Mac(1), Mac(2), Mac(3), Mac(4)}));
    ASSERT_EQ(network.sent.size(), 2u);
    EXPECT_EQ(network.sent[0].mac, Mac(1));
    EXPECT_EQ(network.sent[0].ipAddress, Ip(10, 77, 6, 101));
    EXPECT_EQ(network.sent[1].mac, Mac(3));
    EXPECT_EQ(network.sent[1].ipAddress, Ip(10, 77, 6, 103));
    // One report once everything is out; the verification reports by device.
    EXPECT_EQ(observer.sentReports, 1);
    EXPECT_EQ(Ends(observer.atSent),
              (std::vector{Sent, CredentialsFailed, Sent, CredentialsFailed}));
    EXPECT_EQ(observer.verified, (std::vector<std::size_t>{0}));
    // The limit of 6 s is three rounds of 2 s.
    EXPECT_EQ(network.searches, 3);
}

// Beside our cameras, ONVIF cameras at 10.77.6.21 .. 24, after their logins: "a" and "c"
// accepted, "b" refused, "d" never logged in. `added` gets their positions.
DeviceTable WithOnvifCameras(std::vector<std::size_t>& added)
{
    DeviceTable table = Cameras();
    std::vector<OnvifSighting> found;
    for (const char* name : {"a", "b", "c", "d"})
        found.push_back(OnvifAt(std::string("urn:uuid:") + name,
                                Ip(10, 77, 6, 21 + static_cast<std::uint32_t>(found.size()))));
    added = table.MergeOnvif(found);
    for (const std::uint8_t n : {0x21, 0x23}) {
        ModifySettings settings;
        settings.mac = Mac(n);
        settings.ipAddress = Ip(10, 77, 6, n - 0x0C);
        settings.subnetMask = Ip(255, 255, 0, 0);
        settings.gateway = Ip(10, 77, 0, 254);
        settings.httpPort = 80;
        settings.rtspPort = 554;
        table.ApplyOnvifReading(n == 0x21 ? "urn:uuid:a" : "urn:uuid:c", OnvifReadingOf(settings));
    }
    OnvifReading refused;
    refused.login = OnvifLogin::Refused;
    table.ApplyOnvifReading("urn:uuid:b", refused);
    return table;
}

TEST(CheckAndSendReaddress, AnOnvifDeviceGoesThroughTheSameStepsWithItsLoginAsItsCheck)
{
    using enum ReaddressEnd;
    std::vector<std::size_t> onvif;
    const DeviceTable table = WithOnvifCameras(onvif);
    ASSERT_EQ(onvif.size(), 4u);
    ASSERT_TRUE(table.At(onvif[0]).OnvifOnly());
    const std::size_t positions[] = {0, onvif[0], onvif[1], onvif[2], onvif[3]};
    // The refused and the unread cameras show no DHCP state: that refuses nothing, their logins
    // end them.
    const ReaddressPlan plan = PlanReaddress(
        table, positions, {.firstAddress = Ip(10, 77, 6, 101), .gateway = Ip(10, 77, 0, 1)},
        "admin", "batch");
    ASSERT_FALSE(plan.Refused()) << plan.message;

    FakeNetwork network;
    network.onvifErrors["urn:uuid:c"] = "SetNetworkInterfaces: ter:InvalidIPv4Address";
    ReaddressSteps steps = network.Steps(true);
    // Our devices get the fake's check, the ONVIF ones their login's outcome.
    steps.checkCredentials =
        [ours = steps.checkCredentials, real = ReaddressSteps().checkCredentials](
            const DeviceRecord& device, const std::string& user, const std::string& password) {
            return (device.OnvifOnly() ? real : ours)(device, user, password);
        };
    RecordingObserver observer;
    const std::vector<CredentialOutcome> credentials =
        CheckBatchCredentials(table, positions, "admin", "batch", steps);
    EXPECT_EQ(credentials, (std::vector{CredentialOutcome::Accepted, CredentialOutcome::Accepted,
                                        CredentialOutcome::Refused, CredentialOutcome::Accepted,
                                        CredentialOutcome::NoAnswer}));
    const std::vector<DeviceReaddressOutcome> outcomes =
        SendReaddress(plan, credentials, steps, observer, {});

    EXPECT_EQ(Ends(outcomes),
              (std::vector{Verified, Verified, CredentialsFailed, Failed, CredentialsFailed}));
    EXPECT_EQ(ReaddressOutcomeText(outcomes[3], 6s),
              "not changed: SetNetworkInterfaces: ter:InvalidIPv4Address");
    EXPECT_EQ(ReaddressOutcomeText(outcomes[2], 6s), "Password error!");
    // Our request went out as ours do, the ONVIF camera's through its calls, with its settings.
    ASSERT_EQ(network.sent.size(), 1u);
    EXPECT_EQ(network.sent[0].mac, Mac(1));
    ASSERT_EQ(network.sentOnvif.size(), 1u);
    const ModifySettings& a = network.sentOnvif.at("urn:uuid:a");
    EXPECT_EQ(a.mac, Mac(0x21));
    EXPECT_EQ(a.ipAddress, Ip(10, 77, 6, 102));
    EXPECT_EQ(a.subnetMask, Ip(255, 255, 0, 0));
    EXPECT_EQ(a.gateway, Ip(10, 77, 0, 1));
    EXPECT_EQ(a.httpPort, 80);
    EXPECT_EQ(a.rtspPort, 554);
    EXPECT_EQ(observer.verified.size(), 2u);
}

TEST(SendReaddress, SaysWhatWentOutWhenNothingIsVerified)
{
    using enum ReaddressEnd;
    const DeviceTable table = Cameras();
    const std::size_t positions[] = {0, 1};
    const ReaddressPlan plan =
        PlanReaddress(table, positions, {.httpPort = 8081}, "admin", "batch");
    struct Case {
        const char* name;
        bool verify;
        std::set<MacAddress> unsendable;
        bool stopped;
        std::vector<ReaddressEnd> ends;
        std::size_t sent;
    };
    const Case cases[] = {
        {"not verified", false, {}, false, {Sent, Sent}, 2},
        // The engine had no endpoint to send the first from.
        {"one could not be sent", true, {Mac(1)}, false, {NotSent, Verified}, 1},
        {"stopped before the sends", true, {}, true, {Stopped, Stopped}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNetwork network;
        network.unsendable = c.unsendable;
        RecordingObserver observer;
        std::stop_source stop;
        if (c.stopped)
            stop.request_stop();
        const std::vector<CredentialOutcome> accepted(2, CredentialOutcome::Accepted);
        const std::vector<DeviceReaddressOutcome> outcomes =
            SendReaddress(plan, accepted, network.Steps(c.verify), observer, stop.get_token());
        EXPECT_EQ(Ends(outcomes), c.ends);
        EXPECT_EQ(network.sent.size(), c.sent);
        EXPECT_EQ(network.searches > 0, c.verify && !c.stopped);
    }
}

} // namespace

TEST(ReaddressOutcomeText, SaysHowEachDeviceEndedWithTheLimitAsItWasGiven)
{
    const struct {
        DeviceReaddressOutcome outcome;
        std::chrono::milliseconds limit;
        bool waiting;
        std::string text;
    } cases[] = {
        {{ReaddressEnd::Verified}, 15s, false, "verified"},
        {{ReaddressEnd::NotVerified}, 15s, false, "not seen with the new settings within 15 s"},
        {{ReaddressEnd::NotVerified}, 600ms, false, "not seen with the new settings within 600 ms"},
        {{ReaddressEnd::NotVerified},
         120s,
         false,
         "not seen with the new settings within 2 minutes"},
        {{ReaddressEnd::Sent}, 15s, true, "sent, waiting for the device"},
        {{ReaddressEnd::Sent}, 15s, false, "sent"},
        {{ReaddressEnd::NotSent}, 15s, false, "not sent: no local address to send from"},
        {{ReaddressEnd::CredentialsFailed, CredentialOutcome::Refused},
         15s,
         false,
         "Password error!"},
        {{ReaddressEnd::Stopped}, 15s, false, "stopped: nothing was sent"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReaddressOutcomeText(c.outcome, c.limit, c.waiting), c.text);
}
