// The clocks of ONVIF devices: how a read and a set end, the words for it, what a row keeps of
// it, and the batch against a small camera on 127.0.0.1 whose clock runs two hours ahead until it
// is set, and which sets it only for the right user.
#include "devices/OnvifClock.h"

#include "LoopbackPeer.h"
#include "OnvifAnswers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using onvif::SoapOutcome;
using Result = onvif::CallResult<std::chrono::seconds>;

TEST(OnvifClock, EndsAsTheReadAndTheSetSay)
{
    const Result read{SoapOutcome::Ok, {}, 7200s};
    const struct {
        const char* what;
        Result read;
        std::optional<Result> set;
        ClockEnd end;
        std::optional<std::int64_t> offset;
    } cases[] = {
        {"read only", read, std::nullopt, ClockEnd::Read, 7200},
        {"not there",
         {SoapOutcome::NoAnswer, "no answer", {}},
         std::nullopt,
         ClockEnd::Failed,
         std::nullopt},
        {"read stopped",
         {SoapOutcome::Stopped, "stopped", {}},
         Result{},
         ClockEnd::Stopped,
         std::nullopt},
        {"set, on time", read, Result{SoapOutcome::Ok, {}, 0s}, ClockEnd::Verified, 0},
        {"set, within", read, Result{SoapOutcome::Ok, {}, -3s}, ClockEnd::Verified, -3},
        {"set, off", read, Result{SoapOutcome::Ok, {}, 4s}, ClockEnd::NotVerified, 4},
        {"set, ignored", read, Result{SoapOutcome::Ok, {}, 7200s}, ClockEnd::NotVerified, 7200},
        // What was read before the set stays the row's offset.
        {"refused", read, Result{SoapOutcome::Refused, "not authorized", {}}, ClockEnd::Refused,
         7200},
        {"fault", read, Result{SoapOutcome::Fault, "ter:InvalidArgVal", {}}, ClockEnd::Failed,
         7200},
        {"set stopped", read, Result{SoapOutcome::Stopped, "stopped", {}}, ClockEnd::Stopped, 7200},
    };
    for (const auto& c : cases) {
        const ClockOutcome outcome = ClockOutcomeOf(c.read, c.set ? &*c.set : nullptr);
        EXPECT_EQ(outcome.end, c.end) << c.what;
        EXPECT_EQ(outcome.offsetSeconds, c.offset) << c.what;
    }
}

TEST(OnvifClock, SaysVerifiedOnlyWhenTheClockReadBackIsRight)
{
    const struct {
        ClockOutcome outcome;
        const char* text;
    } cases[] = {
        {{ClockEnd::Read, 7200, {}}, "offset +7200 s"},
        {{ClockEnd::Read, -5, {}}, "offset -5 s"},
        {{ClockEnd::Verified, 0, {}}, "set, verified: offset 0 s"},
        {{ClockEnd::NotVerified, 40, {}},
         "set, but not verified: the clock read back is +40 s off"},
        {{ClockEnd::Refused, 7200, "Sender not Authorized"},
         "not set: the device refused the user name and password (Sender not Authorized)"},
        {{ClockEnd::Failed, std::nullopt, "no answer within 5 s"}, "failed: no answer within 5 s"},
        {{ClockEnd::Failed, std::nullopt, {}}, "failed: no usable answer"},
        {{}, "stopped"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClockOutcomeText(c.outcome), c.text);
}

TEST(OnvifClock, TheRowKeepsTheOffsetReadAndARefusal)
{
    OnvifReading before;
    before.login = OnvifLogin::Accepted;
    before.clockOffsetSeconds = 7200;
    before.model = "DS-2CD2143";

    const OnvifReading set = WithClock(before, {ClockEnd::Verified, 1, {}});
    EXPECT_EQ(set.clockOffsetSeconds, 1);
    EXPECT_EQ(set.login, OnvifLogin::Accepted);
    EXPECT_EQ(set.model, "DS-2CD2143");

    const OnvifReading refused = WithClock(before, {ClockEnd::Refused, 7200, "not authorized"});
    EXPECT_EQ(refused.login, OnvifLogin::Refused);
    EXPECT_EQ(refused.error, "not authorized");
    EXPECT_EQ(refused.clockOffsetSeconds, 7200);

    // Nothing read: the offset the row had stays.
    EXPECT_EQ(WithClock(before, {ClockEnd::Failed, std::nullopt, "gone"}).clockOffsetSeconds, 7200);
}

// A camera with a clock two hours ahead, which sets it to what it is sent when the token names
// its user. The token's digest is the device service's to make right and is checked there.
class SkewedCamera {
public:
    SkewedCamera() : m_peer([this](int fd, const std::atomic<bool>& stop) { Serve(fd, stop); }) {}
    ~SkewedCamera() { m_peer.Finish(); }

    OnvifSighting Sighting(const std::string& endpoint) const
    {
        OnvifSighting sighting;
        sighting.endpoint = endpoint;
        sighting.address = 0x7f000001;
        sighting.port = m_peer.Port();
        return sighting;
    }
    std::vector<std::string> Requests()
    {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void Serve(int fd, const std::atomic<bool>& stop)
    {
        const std::string request = test::ReadRequest(fd, stop);
        const auto action = request.find("action=\"");
        const auto end = request.find('"', action + 8);
        const std::string call =
            request.substr(request.rfind('/', end) + 1, end - request.rfind('/', end) - 1);
        {
            const std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        if (call == "SetSystemDateAndTime") {
            if (request.find("<wsse:Username>admin</wsse:Username>") == std::string::npos)
                return Answer(fd, 400,
                              "<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>"
                              "ter:NotAuthorized</s:Value></s:Subcode></s:Code><s:Reason><s:Text>"
                              "Sender not Authorized</s:Text></s:Reason></s:Fault>");
            m_skew = 0s;
            return Answer(fd, 200, "<tds:SetSystemDateAndTimeResponse/>");
        }
        Answer(fd, 200, test::SystemDateAndTimeAnswer(m_skew.load()));
    }

    static void Answer(int fd, int status, const std::string& content)
    {
        const std::string envelope = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
                                     "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                                     "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
                                     "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                                     "xmlns:ter=\"http://www.onvif.org/ver10/error\"><s:Body>" +
                                     content + "</s:Body></s:Envelope>";
        test::SendAll(fd, "HTTP/1.1 " + std::to_string(status) +
                              (status == 200 ? " OK" : " Bad Request") +
                              "\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                              "Content-Length: " +
                              std::to_string(envelope.size()) + "\r\n\r\n" + envelope);
    }

    std::atomic<std::chrono::seconds> m_skew{2h};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    test::Peer m_peer;
};

std::map<std::string, ClockOutcome> RunBatch(std::vector<OnvifSighting> devices,
                                             std::optional<onvif::Credentials> credentials,
                                             bool stopFirst = false)
{
    std::mutex lock;
    std::map<std::string, ClockOutcome> outcomes;
    OnvifClockBatch batch(
        std::move(devices), std::move(credentials),
        [&](const OnvifSighting& device, const ClockOutcome& outcome) {
            const std::lock_guard guard(lock);
            outcomes[device.endpoint] = outcome;
        },
        stopFirst ? 1 : kOnvifReadsAtOnce, ExchangeBudget{500ms, 500ms, 1500ms});
    if (stopFirst)
        batch.Stop();
    batch.Wait();
    return outcomes;
}

TEST(OnvifClockBatch, ReadsWithoutCredentialsAndSetsOnlyWithThem)
{
    SkewedCamera camera;
    const auto read = RunBatch({camera.Sighting("urn:uuid:a")}, std::nullopt);
    ASSERT_EQ(read.at("urn:uuid:a").end, ClockEnd::Read);
    EXPECT_NEAR(double(*read.at("urn:uuid:a").offsetSeconds), 7200.0, 2.0);
    ASSERT_EQ(camera.Requests().size(), 1u);
    EXPECT_EQ(camera.Requests()[0].find("UsernameToken"), std::string::npos);

    const auto refused =
        RunBatch({camera.Sighting("urn:uuid:a")}, onvif::Credentials{"guest", "secret"});
    EXPECT_EQ(refused.at("urn:uuid:a").end, ClockEnd::Refused);
    EXPECT_NEAR(double(*refused.at("urn:uuid:a").offsetSeconds), 7200.0, 2.0);

    const auto set =
        RunBatch({camera.Sighting("urn:uuid:a")}, onvif::Credentials{"admin", "secret"});
    ASSERT_EQ(set.at("urn:uuid:a").end, ClockEnd::Verified) << set.at("urn:uuid:a").error;
    EXPECT_LE(std::abs(*set.at("urn:uuid:a").offsetSeconds), 1);
}

TEST(OnvifClockBatch, EveryDeviceEndsSilentOrStopped)
{
    SkewedCamera camera;
    OnvifSighting gone = camera.Sighting("urn:uuid:gone");
    {
        // A port just given back: nothing listens there.
        test::Listener closed;
        gone.port = closed.Port();
    }
    const auto outcomes = RunBatch({camera.Sighting("urn:uuid:a"), gone}, std::nullopt);
    EXPECT_EQ(outcomes.at("urn:uuid:a").end, ClockEnd::Read);
    EXPECT_EQ(outcomes.at("urn:uuid:gone").end, ClockEnd::Failed);
    EXPECT_FALSE(outcomes.at("urn:uuid:gone").error.empty());

    const auto stopped = RunBatch({camera.Sighting("urn:uuid:a"), camera.Sighting("urn:uuid:b")},
                                  onvif::Credentials{"admin", "secret"}, true);
    ASSERT_EQ(stopped.size(), 2u);
    for (const auto& [endpoint, outcome] : stopped)
        EXPECT_EQ(outcome.end, ClockEnd::Stopped) << endpoint;
}

} // namespace
