#include "HttpMessage.h"

#include "base/HexText.h"

#include <algorithm>
#include <cctype>

namespace {

bool SameName(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The lines of a head without their CR LF or LF, the empty line and anything after it left out.
std::vector<std::string_view> HeadLines(std::string_view header)
{
    std::vector<std::string_view> lines;
    while (!header.empty()) {
        const auto end = header.find('\n');
        std::string_view line = header.substr(0, end);
        header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;
        lines.push_back(line);
    }
    return lines;
}

bool AllDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// A chunk size of more hex digits cannot be meant; 15 digits also keep the value within 64 bits.
constexpr std::size_t kMaxSizeDigits = 15;
// Chunk extensions and trailer lines are skipped; a peer that sends endless ones is cut off.
constexpr std::size_t kMaxSkippedBytes = 8 * 1024;

} // namespace

std::optional<std::string_view> ResponseHead::Field(std::string_view name) const
{
    for (const auto& [fieldName, value] : fields) {
        if (SameName(fieldName, name))
            return value;
    }
    return std::nullopt;
}

std::vector<std::string_view> ResponseHead::Fields(std::string_view name) const
{
    std::vector<std::string_view> values;
    for (const auto& [fieldName, value] : fields) {
        if (SameName(fieldName, name))
            values.emplace_back(value);
    }
    return values;
}

std::optional<ResponseHead> ParseResponseHead(std::string_view header)
{
    const std::vector<std::string_view> lines = HeadLines(header);
    if (lines.empty())
        return std::nullopt;
    // "HTTP/1.1 200 OK": the version, exactly three digits, then a blank or the line's end.
    const std::string_view statusLine = lines.front();
    if (statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1." || statusLine[8] != ' ' ||
        !AllDigits(statusLine.substr(9, 3)) || (statusLine.size() > 12 && statusLine[12] != ' '))
        return std::nullopt;
    ResponseHead head;
    head.status =
        (statusLine[9] - '0') * 100 + (statusLine[10] - '0') * 10 + (statusLine[11] - '0');
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t')
            return std::nullopt;
        head.fields.emplace_back(std::string(Trim(line.substr(0, colon))),
                                 std::string(Trim(line.substr(colon + 1))));
    }
    return head;
}

std::optional<BodyFraming> FramingOf(const ResponseHead& head)
{
    BodyFraming framing;
    // No body whatever the fields say.
    if ((head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304) {
        framing.kind = BodyFraming::Kind::Length;
        return framing;
    }
    const std::vector<std::string_view> codings = head.Fields("Transfer-Encoding");
    if (!codings.empty()) {
        // Only "chunked" alone: a compressed body would need a decoder, and a chunked coding
        // that is not the last one leaves the body's end to the connection's close.
        if (codings.size() != 1 || !SameName(codings.front(), "chunked"))
            return std::nullopt;
        framing.kind = BodyFraming::Kind::Chunked;
        return framing;
    }
    const std::vector<std::string_view> lengths = head.Fields("Content-Length");
    if (lengths.empty())
        return framing;
    for (const std::string_view length : lengths) {
        if (!AllDigits(length) || length.size() > 18 || length != lengths.front())
            return std::nullopt;
    }
    framing.kind = BodyFraming::Kind::Length;
    framing.length = std::stoull(std::string(lengths.front()));
    return framing;
}

ChunkedDecoder::State ChunkedDecoder::Fail()
{
    m_state = State::Malformed;
    return m_state;
}

ChunkedDecoder::State ChunkedDecoder::Feed(std::string_view input, std::size_t& consumed,
                                           std::string& data)
{
    consumed = 0;
    while (m_state == State::NeedMore && consumed < input.size()) {
        if (m_step == Step::Data) {
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(m_left, input.size() - consumed));
            data.append(input.substr(consumed, take));
            consumed += take;
            m_left -= take;
            if (m_left == 0)
                m_step = Step::DataEnd;
            continue;
        }
        const char c = input[consumed++];
        switch (m_step) {
        case Step::Size: {
            const int digit = HexDigit(c);
            if (digit >= 0 && !m_sawCr) {
                if (++m_count > kMaxSizeDigits)
                    return Fail();
                m_left = m_left * 16 + static_cast<std::uint64_t>(digit);
            } else if (m_count == 0) {
                return Fail();
            } else if ((c == ';' || c == ' ' || c == '\t') && !m_sawCr) {
                m_step = Step::Extension;
                m_count = 0;
            } else if (c == '\r' && !m_sawCr) {
                m_sawCr = true;
            } else if (c == '\n') {
                m_sawCr = false;
                m_count = 0;
                m_step = m_left == 0 ? Step::Trailer : Step::Data;
            } else {
                return Fail();
            }
            break;
        }
        case Step::Extension:
            if (++m_count > kMaxSkippedBytes)
                return Fail();
            if (c == '\n') {
                m_count = 0;
                m_step = m_left == 0 ? Step::Trailer : Step::Data;
            }
            break;
        case Step::DataEnd:
            if (c == '\r' && !m_sawCr) {
                m_sawCr = true;
            } else if (c == '\n') {
                m_sawCr = false;
                m_step = Step::Size;
                m_left = 0;
                m_count = 0;
            } else {
                return Fail();
            }
            break;
        case Step::Trailer:
            // Trailer lines are not used; the empty line after them ends the message.
            if (c == '\n') {
                if (m_count == 0)
                    m_state = State::Done;
                m_count = 0;
            } else if (c != '\r') {
                ++m_count;
            }
            if (m_count > kMaxSkippedBytes)
                return Fail();
            break;
        case Step::Data:
            break;
        }
    }
    return m_state;
}

BodyRead ReadFramedBody(ByteSource& source, const BodyFraming& framing, std::size_t maxBody,
                        std::string& body)
{
    using Kind = BodyFraming::Kind;
    if (framing.kind == Kind::Length && framing.length > maxBody)
        return BodyRead::TooLarge;
    ChunkedDecoder decoder;
    char chunk[kBodyChunkSize];
    for (;;) {
        int wanted = kBodyChunkSize;
        if (framing.kind == Kind::Length) {
            const std::uint64_t left = framing.length - body.size();
            if (left == 0)
                return BodyRead::Complete;
            wanted = static_cast<int>(std::min<std::uint64_t>(left, kBodyChunkSize));
        }
        const int count = source.Receive(chunk, wanted);
        if (count <= 0)
            return count == 0 && framing.kind == Kind::UntilClose ? BodyRead::Complete
                                                                  : BodyRead::Cut;
        const std::string_view received(chunk, static_cast<std::size_t>(std::min(count, wanted)));
        if (framing.kind == Kind::Chunked) {
            std::size_t consumed = 0;
            const ChunkedDecoder::State state = decoder.Feed(received, consumed, body);
            if (state == ChunkedDecoder::State::Malformed)
                return BodyRead::Malformed;
            if (body.size() > maxBody)
                return BodyRead::TooLarge;
            if (state == ChunkedDecoder::State::Done)
                return BodyRead::Complete;
        } else {
            if (body.size() + received.size() > maxBody)
                return BodyRead::TooLarge;
            body.append(received);
        }
    }
}
