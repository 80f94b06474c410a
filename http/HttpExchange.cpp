#include "HttpExchange.h"

#include "net/Socket.h"

#include <algorithm>
#include <array>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Interim answers (100 Continue and the like) before the real one; a peer sending more is
// playing games.
constexpr int kMaxInterimAnswers = 4;

// The time left until `deadline`, cut into a slice so that the stop token is seen in time.
int SliceMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kStopSliceMs));
}

// A socket that stays non-blocking: every receive waits in slices until data, the peer's end, the
// deadline or a stop, whichever comes first.
class StoppableSource : public ByteSource {
public:
    StoppableSource(net::SocketHandle socket, const std::stop_token& stop)
        : m_socket(socket), m_stop(stop)
    {}
    void SetDeadline(Clock::time_point deadline) { m_deadline = deadline; }
    bool Stopped() const { return m_stopped; }

    int Receive(char* buffer, int capacity) override
    {
        for (;;) {
            if (m_stop.stop_requested()) {
                m_stopped = true;
                return -1;
            }
            if (Clock::now() >= m_deadline)
                return -1;
            if (m_begin < m_end)
                return HandOut(buffer, capacity);
            if (!net::WaitReadable(m_socket, SliceMs(m_deadline)))
                continue;
            const int count =
                net::Receive(m_socket, m_pending.data(), static_cast<int>(m_pending.size()));
            if (count > 0) {
                m_begin = 0;
                m_end = count;
                return HandOut(buffer, capacity);
            }
            if (count == 0 || !net::WouldBlock(net::LastSocketError()))
                return count;
        }
    }

private:
    // The header is read a byte at a time; what one receive brought is handed out from here
    // rather than with a system call per byte.
    int HandOut(char* buffer, int capacity)
    {
        const int count = std::min(capacity, m_end - m_begin);
        std::copy_n(m_pending.data() + m_begin, count, buffer);
        m_begin += count;
        return count;
    }

    std::array<char, 4096> m_pending{};
    int m_begin = 0;
    int m_end = 0;
    net::SocketHandle m_socket;
    const std::stop_token& m_stop;
    Clock::time_point m_deadline{};
    bool m_stopped = false;
};

ExchangeStatus Connect(net::SocketHandle socket, const sockaddr_in& address, milliseconds budget,
                       const std::stop_token& stop)
{
    const auto deadline = Clock::now() + budget;
    net::ConnectWait wait = net::Connect(socket, address, SliceMs(deadline));
    while (wait == net::ConnectWait::TimedOut) {
        if (stop.stop_requested())
            return ExchangeStatus::Stopped;
        if (Clock::now() >= deadline)
            return ExchangeStatus::NoConnection;
        wait = net::WaitForConnect(socket, SliceMs(deadline));
    }
    return wait == net::ConnectWait::Connected ? ExchangeStatus::Answered
                                               : ExchangeStatus::NoConnection;
}

ExchangeStatus SendAll(net::SocketHandle socket, std::string_view bytes, milliseconds budget,
                       const std::stop_token& stop)
{
    const auto deadline = Clock::now() + budget;
    while (!bytes.empty()) {
        if (stop.stop_requested())
            return ExchangeStatus::Stopped;
        if (Clock::now() >= deadline)
            return ExchangeStatus::NoAnswer;
        if (!net::WaitWritable(socket, SliceMs(deadline)))
            continue;
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 64 * 1024));
        const int count = net::Send(socket, bytes.data(), chunk);
        if (count < 0 && net::WouldBlock(net::LastSocketError()))
            continue;
        if (count <= 0)
            return ExchangeStatus::NoAnswer;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return ExchangeStatus::Answered;
}

// The path comes from what a device announced: a blank or a line break in it would write lines
// of the device's choosing into our request.
bool PlainPath(std::string_view path)
{
    return !path.empty() && path.front() == '/' &&
           std::all_of(path.begin(), path.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// A header value with a line break would start a line of its own.
bool OneLine(std::string_view value)
{
    return value.find_first_of("\r\n") == std::string_view::npos;
}

} // namespace

std::string ComposePost(const HttpPost& post)
{
    const HttpTarget& target = post.target;
    // Appended piece by piece: GCC 12 takes "literal" + string for an overlapping copy.
    std::string request = "POST ";
    request.append(target.path.empty() ? std::string_view("/") : std::string_view(target.path));
    request.append(" HTTP/1.1\r\nHost: ").append(target.address);
    if (target.port != 80)
        request.append(":").append(std::to_string(target.port));
    request.append("\r\nContent-Type: ").append(post.contentType);
    request.append("\r\nContent-Length: ").append(std::to_string(post.body.size()));
    if (!post.authorization.empty())
        request.append("\r\nAuthorization: ").append(post.authorization);
    request.append("\r\nConnection: close\r\n\r\n");
    request.append(post.body);
    return request;
}

ExchangeResult Exchange(const HttpPost& post, const ExchangeBudget& budget, std::stop_token stop)
{
    ExchangeResult result;
    sockaddr_in address{};
    if (!net::ResolveIpv4(post.target.address.c_str(), post.target.port, address) ||
        !PlainPath(post.target.path) || !OneLine(post.contentType) || !OneLine(post.authorization))
        return result;
    const net::UniqueSocket socket = net::CreateTcpSocket();
    if (!socket || !net::SetBlocking(socket.Get(), false))
        return result;

    result.status = Connect(socket.Get(), address, budget.connect, stop);
    if (result.status != ExchangeStatus::Answered)
        return result;
    net::SetNoDelay(socket.Get());
    result.status = SendAll(socket.Get(), ComposePost(post), budget.send, stop);
    if (result.status != ExchangeStatus::Answered)
        return result;

    StoppableSource source(socket.Get(), stop);
    const auto stopped = [&](ExchangeStatus otherwise) {
        return source.Stopped() ? ExchangeStatus::Stopped : otherwise;
    };
    std::optional<ResponseHead> head;
    for (int interim = 0; interim <= kMaxInterimAnswers; ++interim) {
        source.SetDeadline(Clock::now() + budget.phase);
        ReceiveBuffer header(kMaxHeaderBufferSize);
        const HeaderEnd end = ReadHeader(source, header, budget.phase);
        if (end != HeaderEnd::EmptyLine) {
            result.status = stopped(end == HeaderEnd::Full ? ExchangeStatus::BadAnswer
                                                           : ExchangeStatus::NoAnswer);
            return result;
        }
        head = ParseResponseHead(header.View());
        if (!head || head->status < 100 || head->status >= 200)
            break;
    }
    const std::optional<BodyFraming> framing = head ? FramingOf(*head) : std::nullopt;
    if (!head || head->status < 200 || !framing) {
        result.status = ExchangeStatus::BadAnswer;
        return result;
    }
    source.SetDeadline(Clock::now() + budget.phase);
    const BodyRead read = ReadFramedBody(source, *framing, kMaxExchangeBody, result.body);
    if (read != BodyRead::Complete) {
        result.status = stopped(ExchangeStatus::BadAnswer);
        result.body.clear();
        return result;
    }
    result.status = ExchangeStatus::Answered;
    result.head = std::move(*head);
    return result;
}

const char* ExchangeStatusText(ExchangeStatus status)
{
    switch (status) {
    case ExchangeStatus::Answered:
        return "";
    case ExchangeStatus::NoConnection:
        return "no connection to the device";
    case ExchangeStatus::NoAnswer:
        return "no answer from the device";
    case ExchangeStatus::BadAnswer:
        return "the device's answer could not be read";
    case ExchangeStatus::Stopped:
        return "stopped";
    }
    return "";
}
