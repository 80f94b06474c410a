// The credential check against fake devices on 127.0.0.1: the query each kind of device is asked,
// the token it carries, how each answer counts, and the checks that must send nothing.
#include "devices/CredentialCheck.h"

#include "LoopbackListener.h"
#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

using test::Listener;
using test::Peer;
using test::ReadRequest;
using test::SendAll;

// A device as a search lists it: the check reads its address and HTTP port from the row texts.
DeviceRecord Device(const std::string& model, std::uint16_t httpPort)
{
    SearchReply reply;
    reply.model = model;
    reply.ipAddress = "127.0.0.1";
    reply.httpPort = httpPort;
    return {reply, DeviceRowTexts(reply, 1), 0};
}

// A device that records the request and answers with `answer`, then closes.
class AnsweringDevice {
public:
    explicit AnsweringDevice(std::string answer)
        : m_peer([this, answer = std::move(answer)](int fd, const std::atomic<bool>& stop) {
              m_request = ReadRequest(fd, stop);
              SendAll(fd, answer);
          })
    {}
    std::uint16_t Port() const { return m_peer.Port(); }
    // What the device received; waits for the device to finish first.
    const std::string& Request()
    {
        m_peer.Finish();
        return m_request;
    }

private:
    std::string m_request;
    Peer m_peer;
};

constexpr char kOk[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";

struct QueryCase {
    const char* model;
    const char* requestLine;
};

void PrintTo(const QueryCase& c, std::ostream* os)
{
    *os << c.model;
}

class CredentialCheckKinds : public testing::TestWithParam<QueryCase> {};

TEST_P(CredentialCheckKinds, AsksTheDevicesKindWithTheTokenOfTheCredentials)
{
    AnsweringDevice device(kOk);
    const CredentialResult result =
        CheckCredentials(Device(GetParam().model, device.Port()), "admin", "12345");
    EXPECT_EQ(result.outcome, CredentialOutcome::Accepted);
    EXPECT_EQ(result.token, "YWRtaW46MTIzNDU=");

    const std::string request = device.Request();
    EXPECT_EQ(request.substr(0, request.find("\r\n") + 2), GetParam().requestLine);
    EXPECT_NE(request.find("\r\nAuthorization: Basic YWRtaW46MTIzNDU=\r\n"), std::string::npos)
        << request;
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << request;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CredentialCheckKinds,
    testing::Values(QueryCase{"IPCAMERA", "GET /vb.htm?paratest=authority HTTP/1.1\r\n"},
                    QueryCase{"HDNVR", "GET /vb.htm?getserialnum= HTTP/1.1\r\n"},
                    QueryCase{"HDDVR16", "GET /vb.htm?getlongsesn= HTTP/1.1\r\n"},
                    // The camera marker is looked for first, then the recorders'.
                    QueryCase{"IPCAMERA-NVR", "GET /vb.htm?paratest=authority HTTP/1.1\r\n"},
                    QueryCase{"NVR-DVR", "GET /vb.htm?getserialnum= HTTP/1.1\r\n"}));

struct AnswerCase {
    const char* name;
    std::string answer;
    CredentialOutcome outcome;
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class CredentialCheckAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(CredentialCheckAnswers, CountsByTheStatusInTheHeader)
{
    AnsweringDevice device(GetParam().answer);
    const CredentialResult result =
        CheckCredentials(Device("IPCAMERA", device.Port()), "admin", "");
    EXPECT_EQ(result.outcome, GetParam().outcome);
    EXPECT_EQ(result.Accepted(), GetParam().outcome == CredentialOutcome::Accepted);
    // The token is handed back whatever the device said: the user name and the colon.
    EXPECT_EQ(result.token, "YWRtaW46");
    EXPECT_NE(device.Request().find("\r\nAuthorization: Basic YWRtaW46\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CredentialCheckAnswers,
    testing::Values(
        AnswerCase{"Ok", std::string(kOk) + "whatever the body says", CredentialOutcome::Accepted},
        AnswerCase{"OkOfHttp10", "HTTP/1.0 200 OK\r\n\r\n", CredentialOutcome::Accepted},
        AnswerCase{"Unauthorized",
                   "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"device\"\r\n\r\n",
                   CredentialOutcome::Refused},
        // Only the header counts.
        AnswerCase{"OkInTheBodyOnly", "HTTP/1.1 403 Forbidden\r\n\r\nHTTP/1.1 200 OK\r\n",
                   CredentialOutcome::Refused},
        AnswerCase{"ClosedWithoutAnswer", "", CredentialOutcome::NoAnswer}));

TEST(CredentialCheck, RefusedConnectionIsNoAnswer)
{
    std::uint16_t port = 0;
    {
        Listener closed; // its port is free again once it is gone
        port = closed.Port();
    }
    const CredentialResult result = CheckCredentials(Device("NVR", port), "admin", "12345");
    EXPECT_EQ(result.outcome, CredentialOutcome::NoAnswer);
    EXPECT_EQ(result.token, "YWRtaW46MTIzNDU=");
}

// Checks that end before any connection, and what they hand back.
struct UnsentCase {
    const char* name;
    std::string model;
    std::string user;
    CredentialOutcome outcome;
    bool tokenMade;
};

void PrintTo(const UnsentCase& c, std::ostream* os)
{
    *os << c.name;
}

class CredentialCheckUnsent : public testing::TestWithParam<UnsentCase> {};

TEST_P(CredentialCheckUnsent, ConnectsToNothing)
{
    const UnsentCase& c = GetParam();
    Listener listener;
    const CredentialResult result =
        CheckCredentials(Device(c.model, listener.Port()), c.user, "pw");
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.token.empty(), !c.tokenMade);
    EXPECT_FALSE(listener.ConnectionWaiting(0ms));
}

// 378 bytes of user name, the colon and "pw" are 381 bytes, the most a token holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialCheckUnsent,
    testing::Values(UnsentCase{"Decoder", "DECODER", "admin", CredentialOutcome::NoQuery, true},
                    UnsentCase{"NoModel", "", "admin", CredentialOutcome::NoQuery, true},
                    UnsentCase{"TooLong", "IPCAMERA", std::string(379, 'u'),
                               CredentialOutcome::TooLong, false},
                    // Too long is found before the missing query.
                    UnsentCase{"TooLongForADecoder", "DECODER", std::string(379, 'u'),
                               CredentialOutcome::TooLong, false}));

TEST(CredentialCheck, LongestCredentialsAreSent)
{
    AnsweringDevice device(kOk);
    const CredentialResult result =
        CheckCredentials(Device("IPCAMERA", device.Port()), std::string(378, 'u'), "pw");
    EXPECT_EQ(result.outcome, CredentialOutcome::Accepted);
    EXPECT_EQ(result.token.size(), 508u);
    EXPECT_NE(device.Request().find("Authorization: Basic " + result.token + "\r\n"),
              std::string::npos);
}

// Each outcome has one text of its own, so a user can tell a refused password from a device that
// cannot be asked; the refusal says what one Modify IP says.
TEST(CredentialOutcomeText, TellsTheOutcomesApart)
{
    const std::pair<CredentialOutcome, std::string> texts[] = {
        {CredentialOutcome::Accepted, ""},
        {CredentialOutcome::Refused, "Password error!"},
        {CredentialOutcome::TooLong, "The user name and password are too long."},
        {CredentialOutcome::NoQuery, "No web interface to check the user name and password with."},
        {CredentialOutcome::NoAnswer, "No answer from the device's web page."},
    };
    for (const auto& [outcome, text] : texts)
        EXPECT_EQ(CredentialOutcomeText(outcome), text);
}

} // namespace
