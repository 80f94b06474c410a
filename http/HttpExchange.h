// One POST to a web service of a device and its answer taken whole, for the clients that talk to
// services other than our devices' CGI page (the ONVIF device service). Unlike CHttpRequest it
// reads the answer by its framing (Content-Length, chunked, or the connection's close), sends a
// request of any size, bounds the body, and looks at a stop token between waits of at most
// kStopSliceMs, so a stop ends the exchange at once.
//
// The device is named by its numeric IPv4 address, port and path only: never a host name, never
// a URL from the device itself, so that whatever a device announces, a request (and the
// credentials in it) goes to the address the caller chose. Winsock must have been started by the
// application.
#pragma once

#include "http/HttpMessage.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

struct HttpTarget {
    std::string address; // dotted IPv4, nothing else
    std::uint16_t port = 80;
    std::string path = "/";
};

// A stop is seen within this long, whatever the exchange waits for.
constexpr int kStopSliceMs = 100;

// The credential check's figures (HttpRequest.h): the connection within kConnectTimeoutMs, the
// request sent within one timeout, then the head and the body each within kPhaseBudgetTimeouts
// timeouts: 4 s + 1 s + 8 s + 8 s = 21 s at most with the defaults.
struct ExchangeBudget {
    std::chrono::milliseconds connect{kConnectTimeoutMs};
    std::chrono::milliseconds send{kDefaultTimeoutMs};
    std::chrono::milliseconds phase{kPhaseBudgetTimeouts * kDefaultTimeoutMs};
};

// A service's answer is a page of XML; a megabyte is far beyond any the calls here bring back.
constexpr std::size_t kMaxExchangeBody = 1024 * 1024;

struct HttpPost {
    HttpTarget target;
    std::string contentType;
    // The value of an Authorization line; none when empty.
    std::string authorization;
    std::string body;
};

enum class ExchangeStatus {
    Answered,     // a whole answer: its head and body are in the result
    NoConnection, // nothing sent: the address is not numeric IPv4, the path not a plain absolute
                  // one, a header value holds a line break; or the connection failed or timed out
    NoAnswer,     // the request could not be sent, or no whole head came within the budget
    BadAnswer,    // a head that is not HTTP, a framing we cannot read, a body cut short, too long
                  // or badly chunked
    Stopped,      // the stop token was set before the exchange ended
};

struct ExchangeResult {
    ExchangeStatus status = ExchangeStatus::NoConnection;
    ResponseHead head;
    std::string body;
};

// The request byte for byte: request line, Host (the address, and the port unless 80),
// Content-Type, Content-Length, Authorization when given, "Connection: close", the empty line and
// the body. No Accept-Encoding: the answer must come uncompressed.
std::string ComposePost(const HttpPost& post);

// Sends `post` on a connection of its own and reads the answer: interim 1xx answers are passed
// over, the connection is closed afterwards.
ExchangeResult Exchange(const HttpPost& post, const ExchangeBudget& budget, std::stop_token stop);

// The words for a failed exchange's status, for the messages the layers above build.
const char* ExchangeStatusText(ExchangeStatus status);
