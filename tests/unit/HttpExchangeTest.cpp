// The framed exchange against peers on 127.0.0.1: the request as the device receives it, answers
// by length, in chunks or until the close, peers that send nothing or too much, and stops that
// end every wait at once.
#include "http/HttpExchange.h"

#include "LoopbackListener.h"
#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Peer;
using test::ReadRequest;
using test::SendAll;

HttpPost PostTo(std::uint16_t port, std::string body = "<x/>")
{
    HttpPost post;
    post.target = {"127.0.0.1", port, "/onvif/device_service"};
    post.contentType = "application/soap+xml; charset=utf-8";
    post.body = std::move(body);
    return post;
}

// Short phases, so that a silent peer is given up on quickly.
ExchangeBudget ShortBudget()
{
    ExchangeBudget budget;
    budget.connect = 500ms;
    budget.send = 500ms;
    budget.phase = 400ms;
    return budget;
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(HttpExchange, SendsThePostWithItsLengthAndNoCompression)
{
    std::string received;
    Peer peer([&](int fd, const std::atomic<bool>& stop) {
        received = ReadRequest(fd, stop);
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    HttpPost post = PostTo(peer.Port(), std::string(5000, 'b'));
    post.authorization = "Digest username=\"admin\"";
    const ExchangeResult result = Exchange(post, ExchangeBudget{}, {});
    peer.Finish();
    ASSERT_EQ(result.status, ExchangeStatus::Answered);
    EXPECT_EQ(received, "POST /onvif/device_service HTTP/1.1\r\n"
                        "Host: 127.0.0.1:" +
                            std::to_string(peer.Port()) +
                            "\r\n"
                            "Content-Type: application/soap+xml; charset=utf-8\r\n"
                            "Content-Length: 5000\r\n"
                            "Authorization: Digest username=\"admin\"\r\n"
                            "Connection: close\r\n"
                            "\r\n" +
                            std::string(5000, 'b'));
    EXPECT_EQ(ComposePost(post), received);
}

TEST(HttpExchange, TakesAnswersOfEveryFraming)
{
    struct Case {
        const char* name;
        std::string answer;
        bool closeAfter; // false: the peer keeps the connection open after its answer
        ExchangeStatus status;
        int httpStatus;
        std::string body;
    };
    const Case cases[] = {
        {"length, connection kept", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false,
         ExchangeStatus::Answered, 200, "hello"},
        {"chunked, connection kept",
         "HTTP/1.1 500 Internal\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false,
         ExchangeStatus::Answered, 500, "abc"},
        {"until close", "HTTP/1.0 200 OK\r\n\r\nto the end", true, ExchangeStatus::Answered, 200,
         "to the end"},
        {"length, body beyond one receive",
         "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + std::string(10000, 'x'), false,
         ExchangeStatus::Answered, 200, std::string(10000, 'x')},
        {"interim answer first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
         ExchangeStatus::Answered, 200, "ok"},
        {"closed mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort", true,
         ExchangeStatus::BadAnswer, 0, ""},
        {"too long", "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n", false,
         ExchangeStatus::BadAnswer, 0, ""},
        {"compressed", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", true,
         ExchangeStatus::BadAnswer, 0, ""},
        {"not http", "SSH-2.0-OpenSSH\r\n\r\n", true, ExchangeStatus::BadAnswer, 0, ""},
        {"closed before the head", "HTTP/1.1 200", true, ExchangeStatus::NoAnswer, 0, ""},
    };
    for (const Case& c : cases) {
        Peer peer([&](int fd, const std::atomic<bool>& stop) {
            ReadRequest(fd, stop);
            SendAll(fd, c.answer);
            if (!c.closeAfter)
                test::Readable(fd, 5s, stop);
        });
        const auto start = Clock::now();
        const ExchangeResult result = Exchange(PostTo(peer.Port()), ExchangeBudget{}, {});
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.head.status, c.httpStatus) << c.name;
        EXPECT_EQ(result.body, c.body) << c.name;
        // Each ends as its bytes say, not after the peer's silence (the budget is 8 s).
        EXPECT_LT(SecondsSince(start), 2.0) << c.name;
    }
}

TEST(HttpExchange, GivesUpOnASilentPeerWithinItsBudget)
{
    for (const char* answer : {"", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"}) {
        Peer peer([&](int fd, const std::atomic<bool>& stop) {
            ReadRequest(fd, stop);
            SendAll(fd, answer);
            test::Readable(fd, 10s, stop);
        });
        const auto start = Clock::now();
        const ExchangeResult result = Exchange(PostTo(peer.Port()), ShortBudget(), {});
        const double seconds = SecondsSince(start);
        EXPECT_EQ(result.status, *answer ? ExchangeStatus::BadAnswer : ExchangeStatus::NoAnswer);
        EXPECT_GE(seconds, 0.35);
        EXPECT_LT(seconds, 1.5);
    }
}

TEST(HttpExchange, AStopEndsEveryWaitAtOnce)
{
    // While the answer is awaited, and while the connection is being made.
    Peer silent([](int fd, const std::atomic<bool>& stop) {
        ReadRequest(fd, stop);
        test::Readable(fd, 30s, stop);
    });
    test::Listener full(0);
    const auto queued = test::FillBacklog(full);
    for (const std::uint16_t port : {silent.Port(), full.Port()}) {
        std::stop_source stopper;
        std::thread stopLater([&] {
            std::this_thread::sleep_for(300ms);
            stopper.request_stop();
        });
        const auto start = Clock::now();
        const ExchangeResult result = Exchange(PostTo(port), ExchangeBudget{}, stopper.get_token());
        const double seconds = SecondsSince(start);
        stopLater.join();
        EXPECT_EQ(result.status, ExchangeStatus::Stopped) << port;
        EXPECT_LT(seconds, 0.3 + 0.25) << port;
    }
}

TEST(HttpExchange, SendsNothingToANameOrWithLinesOfTheDevicesChoosing)
{
    test::Listener listener;
    struct Case {
        const char* name;
        const char* address;
        const char* path;
        const char* authorization;
    };
    for (const Case& c :
         {Case{"a name", "localhost", "/", ""}, Case{"a trailing dot", "127.0.0.1.", "/", ""},
          Case{"hex", "0x7f.0.0.1", "/", ""}, Case{"no address", "", "/", ""},
          Case{"a blank in the path", "127.0.0.1", "/a HTTP/1.0\r\nX: y", ""},
          Case{"a relative path", "127.0.0.1", "onvif/device_service", ""},
          Case{"a line break in a value", "127.0.0.1", "/", "Digest a\r\nX: y"}}) {
        HttpPost post = PostTo(listener.Port());
        post.target.address = c.address;
        post.target.path = c.path;
        post.authorization = c.authorization;
        EXPECT_EQ(Exchange(post, ShortBudget(), {}).status, ExchangeStatus::NoConnection) << c.name;
        EXPECT_FALSE(listener.ConnectionWaiting(0ms)) << c.name;
    }
}

} // namespace
