// Reading an answer's head and finding its body's end: the fields a client acts on, the framings
// a device may choose, chunked bodies split anywhere, and peers that lie about their length.
#include "http/HttpMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ResponseHead, ReadsStatusAndFieldsOfAnyCase)
{
    const auto head = ParseResponseHead("HTTP/1.1 401 Unauthorized\r\n"
                                        "www-authenticate:  Digest realm=\"a\"  \r\n"
                                        "WWW-Authenticate: Basic realm=\"a\"\n"
                                        "Content-Length: 0\r\n"
                                        "\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 401);
    EXPECT_EQ(head->Field("Content-length"), "0");
    EXPECT_EQ(head->Fields("WWW-Authenticate"),
              (std::vector<std::string_view>{"Digest realm=\"a\"", "Basic realm=\"a\""}));
    EXPECT_EQ(head->Field("Transfer-Encoding"), std::nullopt);
}

TEST(ResponseHead, RefusesWhatIsNotAnHttpHead)
{
    for (const char* text :
         {"", "\r\n", "ICY 200 OK\r\n\r\n", "HTTP/1.1 20 OK\r\n\r\n", "HTTP/1.1 2000 OK\r\n\r\n",
          "HTTP/1.1 2x0 OK\r\n\r\n", "HTTP/2.0 200 OK\r\n\r\n",
          "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", "HTTP/1.1 200 OK\r\nA: b\r\n folded\r\n\r\n",
          "HTTP/1.1 200 OK\r\n: nameless\r\n\r\n"}) {
        EXPECT_EQ(ParseResponseHead(text), std::nullopt) << text;
    }
    ASSERT_TRUE(ParseResponseHead("HTTP/1.0 200\n\n"));
    EXPECT_EQ(ParseResponseHead("HTTP/1.0 200\n\n")->status, 200);
}

TEST(BodyFraming, FollowsTheFieldsInTheirOrderOfPrecedence)
{
    using Kind = BodyFraming::Kind;
    struct Case {
        const char* head;
        std::optional<Kind> kind; // nullopt: refused
        std::uint64_t length;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 42\r\n\r\n", Kind::Length, 42},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 7\r\n\r\n", Kind::Length, 7},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 8\r\n\r\n", std::nullopt, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", std::nullopt, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1e3\r\n\r\n", std::nullopt, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", std::nullopt, 0},
        // Chunked wins over a length, as RFC 7230 says.
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: Chunked\r\n\r\n",
         Kind::Chunked, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", std::nullopt, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", std::nullopt, 0},
        {"HTTP/1.1 200 OK\r\n\r\n", Kind::UntilClose, 0},
        {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", Kind::Length, 0},
        {"HTTP/1.1 100 Continue\r\n\r\n", Kind::Length, 0},
    };
    for (const Case& c : cases) {
        const auto head = ParseResponseHead(c.head);
        ASSERT_TRUE(head) << c.head;
        const auto framing = FramingOf(*head);
        ASSERT_EQ(framing.has_value(), c.kind.has_value()) << c.head;
        if (framing) {
            EXPECT_EQ(framing->kind, *c.kind) << c.head;
            EXPECT_EQ(framing->length, c.length) << c.head;
        }
    }
}

// Chunk extensions, upper-case hex, LF-only lines and a trailer, as servers send them.
constexpr std::string_view kChunked = "5;name=value\r\nhello\r\n"
                                      "A\r\n, world!!!\r\n"
                                      "1\nx\n"
                                      "0\r\nTrailer: yes\r\n\r\n";

TEST(ChunkedDecoder, DecodesWhateverWayTheBytesArrive)
{
    for (std::size_t piece = 1; piece <= kChunked.size(); ++piece) {
        ChunkedDecoder decoder;
        std::string data;
        ChunkedDecoder::State state = ChunkedDecoder::State::NeedMore;
        std::size_t taken = 0;
        while (taken < kChunked.size()) {
            std::size_t consumed = 0;
            state = decoder.Feed(kChunked.substr(taken, piece), consumed, data);
            taken += consumed;
            // Every proper prefix of the message is incomplete, never done or broken.
            if (taken < kChunked.size()) {
                ASSERT_EQ(state, ChunkedDecoder::State::NeedMore) << piece << " " << taken;
            }
            if (state != ChunkedDecoder::State::NeedMore)
                break;
        }
        EXPECT_EQ(state, ChunkedDecoder::State::Done) << piece;
        EXPECT_EQ(taken, kChunked.size()) << piece;
        EXPECT_EQ(data, "hello, world!!!x") << piece;
    }
}

TEST(ChunkedDecoder, StopsAtTheEndOfTheMessage)
{
    ChunkedDecoder decoder;
    std::string data;
    std::size_t consumed = 0;
    EXPECT_EQ(decoder.Feed("2\r\nok\r\n0\r\n\r\nHTTP/1.1 200 OK", consumed, data),
              ChunkedDecoder::State::Done);
    EXPECT_EQ(consumed, 12u);
    EXPECT_EQ(data, "ok");
}

TEST(ChunkedDecoder, RefusesBrokenCoding)
{
    for (const char* text : {"\r\n", "x\r\n", "5\r\nhelloX\r\n", "5\r\r\nhello\r\n",
                             "1234567890abcdef0\r\n", "5\rx", "2\r\nok\r\r"}) {
        ChunkedDecoder decoder;
        std::string data;
        std::size_t consumed = 0;
        EXPECT_EQ(decoder.Feed(text, consumed, data), ChunkedDecoder::State::Malformed) << text;
    }
}

TEST(ReadFramedBody, EndsWhereTheFramingSays)
{
    using Kind = BodyFraming::Kind;
    struct Case {
        BodyFraming framing;
        std::string_view stream;
        MemorySource::End end;
        std::size_t max;
        BodyRead read;
        std::string_view body;
    };
    const Case cases[] = {
        {{Kind::Length, 5},
         "helloEXTRA",
         MemorySource::End::Close,
         100,
         BodyRead::Complete,
         "hello"},
        {{Kind::Length, 5}, "hel", MemorySource::End::Close, 100, BodyRead::Cut, ""},
        {{Kind::Length, 0}, "ignored", MemorySource::End::Close, 100, BodyRead::Complete, ""},
        {{Kind::Length, 101}, "", MemorySource::End::Close, 100, BodyRead::TooLarge, ""},
        {{Kind::UntilClose, 0},
         "all of it",
         MemorySource::End::Close,
         100,
         BodyRead::Complete,
         "all of it"},
        {{Kind::UntilClose, 0}, "reset", MemorySource::End::Error, 100, BodyRead::Cut, ""},
        {{Kind::UntilClose, 0}, "0123456789", MemorySource::End::Close, 9, BodyRead::TooLarge, ""},
        {{Kind::Chunked, 0},
         kChunked,
         MemorySource::End::Error,
         100,
         BodyRead::Complete,
         "hello, world!!!x"},
        {{Kind::Chunked, 0}, "5\r\nhello\r\n", MemorySource::End::Close, 100, BodyRead::Cut, ""},
        {{Kind::Chunked, 0},
         "5\r\nhello\r\n0\r\n\r\n",
         MemorySource::End::Close,
         4,
         BodyRead::TooLarge,
         ""},
        {{Kind::Chunked, 0},
         "5\r\nhello!\r\n",
         MemorySource::End::Close,
         100,
         BodyRead::Malformed,
         ""},
    };
    for (const Case& c : cases) {
        MemorySource source(c.stream, 3, c.end);
        std::string body;
        EXPECT_EQ(ReadFramedBody(source, c.framing, c.max, body), c.read) << c.stream;
        if (c.read == BodyRead::Complete) {
            EXPECT_EQ(body, c.body) << c.stream;
        }
        EXPECT_LE(body.size(), c.max + kBodyChunkSize) << c.stream;
    }
    // A length body takes nothing after its end from the connection.
    MemorySource source("helloEXTRA");
    std::string body;
    ReadFramedBody(source, {Kind::Length, 5}, 100, body);
    EXPECT_EQ(source.Consumed(), 5u);
}

} // namespace
