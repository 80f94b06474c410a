// What a client needs to take one HTTP/1.1 answer whole from a connection: the status and fields
// of its head, and where its body ends (Content-Length, chunked coding or the connection's close).
// Plain functions over bytes and a ByteSource, so that tests and the fuzzer feed them directly.
#pragma once

#include "http/HttpWire.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ResponseHead {
    int status = 0;
    // Every field line in order: the name as sent, the value without surrounding blanks.
    std::vector<std::pair<std::string, std::string>> fields;

    // The value of the first field of that name (names compare without regard to case).
    std::optional<std::string_view> Field(std::string_view name) const;
    // The values of every field of that name, in order.
    std::vector<std::string_view> Fields(std::string_view name) const;
};

// Reads a head as ReadHeader keeps it: the status line "HTTP/1.x NNN reason", then field lines,
// each ending in LF or CR LF, up to the empty line. Nothing when the status line is not one, or a
// field line has no colon or starts with a blank (folded lines went out of use with RFC 7230).
std::optional<ResponseHead> ParseResponseHead(std::string_view header);

struct BodyFraming {
    enum class Kind { Length, Chunked, UntilClose };
    Kind kind = Kind::UntilClose;
    std::uint64_t length = 0; // for Kind::Length
};

// Where the body of an answer to a POST ends. Nothing for a framing this client cannot read
// safely: a Content-Length that is not a number or is sent twice with different values, or a
// transfer coding other than chunked (we ask for no compression, so none should come).
std::optional<BodyFraming> FramingOf(const ResponseHead& head);

// Decodes the chunked transfer coding as its bytes arrive, in pieces of any size.
class ChunkedDecoder {
public:
    enum class State { NeedMore, Done, Malformed };

    // Takes bytes from the front of `input` up to the end of the message at most, appending the
    // chunks' data to `data`; `consumed` says how many were taken. Once Done or Malformed it
    // takes nothing more.
    State Feed(std::string_view input, std::size_t& consumed, std::string& data);

private:
    enum class Step { Size, Extension, Data, DataEnd, Trailer };
    State Fail();

    Step m_step = Step::Size;
    State m_state = State::NeedMore;
    std::uint64_t m_left = 0; // the size being read, then the bytes of the chunk still to come
    std::size_t m_count = 0;  // digits of the size, bytes of an extension or a trailer line
    bool m_sawCr = false;
};

enum class BodyRead {
    Complete,
    Cut,       // the peer ended, failed or fell silent before the framing said the body ended
    TooLarge,  // the body would be longer than allowed; the rest is not read
    Malformed, // broken chunked coding
};

// Reads the body `framing` describes from `source` into `body`, keeping at most `maxBody` bytes.
// A length body takes nothing past its end from the source; bytes after a chunked body's end are
// dropped (the client asks the peer to close after its answer).
BodyRead ReadFramedBody(ByteSource& source, const BodyFraming& framing, std::size_t maxBody,
                        std::string& body);
