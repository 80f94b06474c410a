#include "dvsnet/Connection.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace dvsnet {

namespace {

using Clock = Channel::Clock;
using namespace std::chrono_literals;

// The limits of PROTOCOL.md.
constexpr int kConnectTimeoutMs = 5000;
constexpr auto kAnswerTimeout = 5s;
constexpr auto kReadyTimeout = 10s;
constexpr auto kSendTimeout = 20s;
constexpr auto kInstallSilence = 30s;
constexpr auto kKeepAliveInterval = 10s;
constexpr auto kPongTimeout = 10s;
// How often a wait looks at its interrupt flag, and so how long Stop may take when the worker is
// waiting rather than sending.
constexpr auto kWaitSlice = 50ms;
// Before Stop cuts the socket under a worker that is stuck in a send.
constexpr std::chrono::milliseconds kGracefulStop{1000};
// Larger chunks gain nothing on a LAN and hold the device's receive buffer longer.
constexpr std::uint32_t kOwnChunkLimit = 32768;

// One slice of a wait that ends at most `left` from now, in milliseconds rounded up, so that a
// wait never wakes just short of its deadline only to wait again.
int SliceMs(Clock::duration left)
{
    return static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(left, kWaitSlice))
            .count());
}

template <typename T> const T* As(const std::optional<Message>& message)
{
    return message ? std::get_if<T>(&*message) : nullptr;
}

// The connection whose worker runs on this thread, if any: Stop called from a callback must not
// wait for itself.
thread_local const Connection* t_worker = nullptr;

// The worker's end as a flag under a lock.
class PlainWorkerEnd final : public WorkerEnd {
public:
    void Signal() override
    {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }
    bool Wait(std::optional<std::chrono::milliseconds> limit) override
    {
        std::unique_lock lock(m_mutex);
        const auto ended = [this] { return m_ended; };
        if (!limit) {
            m_changed.wait(lock, ended);
            return true;
        }
        return m_changed.wait_for(lock, *limit, ended);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
};

// An std::ifstream over the package file.
class FileSource final : public PackageSource {
public:
    explicit FileSource(std::ifstream&& file) : m_file(std::move(file)) {}
    std::size_t Read(std::span<std::uint8_t> into) override
    {
        m_file.read(reinterpret_cast<char*>(into.data()),
                    static_cast<std::streamsize>(into.size()));
        return static_cast<std::size_t>(m_file.gcount());
    }

private:
    std::ifstream m_file;
};

// Reads the answer to a request of the greeting, which must be of type T; any other message,
// including a PING the device had no reason to send yet, is a protocol fault.
template <typename T> Status ReceiveAnswer(Channel& channel, T& answer)
{
    const Channel::Received received = channel.Receive(Clock::now() + kAnswerTimeout);
    switch (received.outcome) {
    case Channel::Outcome::Message:
        break;
    case Channel::Outcome::BadFrame:
        channel.Send(Close{CloseReason::BadFrame});
        return Status::Protocol;
    case Channel::Outcome::BadVersion:
        channel.Send(Close{CloseReason::Version});
        return Status::Protocol;
    case Channel::Outcome::TimedOut:
        channel.Send(Close{CloseReason::TimeLimit});
        return Status::Connect;
    case Channel::Outcome::Interrupted:
    case Channel::Outcome::Lost:
        return Status::Connect;
    }
    if (const T* wanted = As<T>(received.message)) {
        answer = *wanted;
        return Status::Ok;
    }
    if (const Close* close = As<Close>(received.message))
        return close->reason == CloseReason::Version ? Status::Protocol : Status::Connect;
    channel.Send(Close{CloseReason::Unexpected});
    return Status::Protocol;
}

// PACKAGE_BEGIN carries the size in 32 bits, and every device refuses an empty package anyway.
bool PackageSizeFits(std::uint64_t size)
{
    return size > 0 && size <= 0xFFFFFFFFu;
}

// The file name after the last backslash or slash, cut to what PACKAGE_BEGIN carries.
std::string PackageFileName(std::string_view path)
{
    const std::size_t slash = path.find_last_of("\\/");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return std::string(name.substr(0, kMaxPackageName));
}

} // namespace

// ----- Packages -----

std::unique_ptr<PackageSource> OpenPackageFile(const std::string& path, std::uint64_t& size)
{
    size = 0;
    std::error_code error;
    // Also what refuses a folder, which a stream would open on some systems.
    const std::uintmax_t length = std::filesystem::file_size(path, error);
    if (error)
        return nullptr;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return nullptr;
    size = length;
    return std::make_unique<FileSource>(std::move(file));
}

// ----- Channel -----

bool Channel::Send(const Message& message, const std::atomic<bool>* interrupt)
{
    const std::optional<Bytes> frame = EncodeMessage(message);
    if (!frame)
        return false;
    const char* data = reinterpret_cast<const char*>(frame->data());
    std::size_t left = frame->size();
    const auto deadline = Clock::now() + kSendTimeout;
    while (left > 0) {
        const int sent = net::Send(m_socket.Get(), data, static_cast<int>(left));
        if (sent > 0) {
            data += sent;
            left -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent == 0 || !net::WouldBlock(net::LastSocketError()))
            return false;
        // The device reads slower than we send, or not at all.
        if (interrupt != nullptr && interrupt->load())
            return false;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        // Room or not, the next send says what the wait found.
        net::WaitWritable(m_socket.Get(), SliceMs(deadline - now));
    }
    return true;
}

Channel::Received Channel::Receive(Clock::time_point deadline, const std::atomic<bool>* interrupt)
{
    for (;;) {
        const FrameView frame = DecodeFrame(m_received);
        if (frame.status == FrameStatus::Error)
            return {frame.error == FrameError::Version ? Outcome::BadVersion : Outcome::BadFrame,
                    std::nullopt};
        if (frame.status == FrameStatus::Complete) {
            std::optional<Message> message = DecodeMessage(frame.type, frame.payload);
            m_received.erase(m_received.begin(),
                             m_received.begin() + static_cast<std::ptrdiff_t>(frame.consumed));
            if (!message)
                return {Outcome::BadFrame, std::nullopt};
            return {Outcome::Message, std::move(message)};
        }

        if (interrupt != nullptr && interrupt->load())
            return {Outcome::Interrupted, std::nullopt};
        const auto now = Clock::now();
        if (now >= deadline)
            return {Outcome::TimedOut, std::nullopt};
        if (!net::WaitReadable(m_socket.Get(), SliceMs(deadline - now)))
            continue;

        char buffer[16384];
        const int count = net::Receive(m_socket.Get(), buffer, static_cast<int>(sizeof buffer));
        if (count < 0 && net::WouldBlock(net::LastSocketError()))
            continue;
        if (count <= 0)
            return {Outcome::Lost, std::nullopt};
        m_received.insert(m_received.end(), buffer, buffer + count);
    }
}

void Channel::Shutdown()
{
    net::Shutdown(m_socket.Get());
}

// ----- Connection: opening -----

Status Connection::Open(const OpenRequest& request, std::unique_ptr<Connection>& opened)
{
    const net::SocketLibrary sockets;
    if (!sockets.Started())
        return Status::Resources;
    sockaddr_in address{};
    if (!net::ResolveIpv4(request.address.c_str(), request.port, address))
        return Status::Connect;
    net::UniqueSocket socket = net::CreateTcpSocket();
    if (!socket)
        return Status::Resources;

    // Non-blocking for good: a device that is off the LAN would otherwise hold the caller for
    // the system's 21 s, and a send blocked in Winsock cannot be cut short from another thread
    // (under Wine not even by shutdown), so every wait comes in short slices.
    if (!net::SetBlocking(socket.Get(), false))
        return Status::Resources;
    if (net::Connect(socket.Get(), address, kConnectTimeoutMs) != net::ConnectWait::Connected)
        return Status::Connect;
    // Package chunks go out as they are read; waiting to fill segments only slows the transfer.
    net::SetNoDelay(socket.Get());

    Channel channel(std::move(socket));
    if (!channel.Send(Hello{request.label}))
        return Status::Connect;
    Welcome welcome;
    if (const Status error = ReceiveAnswer(channel, welcome); error != Status::Ok)
        return error;

    if (!channel.Send(Login{request.user, request.password}))
        return Status::Connect;
    LoginResult login;
    if (const Status error = ReceiveAnswer(channel, login); error != Status::Ok)
        return error;
    if (!login.accepted)
        return Status::Login;

    if (!channel.Send(InfoRequest{}))
        return Status::Connect;
    Info info;
    if (const Status error = ReceiveAnswer(channel, info); error != Status::Ok)
        return error;

    opened.reset(new Connection(std::move(channel), welcome, std::move(info)));
    if (!opened->m_sockets.Started())
        return Status::Resources;
    return Status::Ok;
}

Connection::Connection(Channel&& channel, const Welcome& welcome, Info info)
    : m_channel(std::move(channel)), m_chunkLimit(std::min(welcome.maxChunk, kOwnChunkLimit)),
      m_info(std::move(info)), m_lastSent(Clock::now())
{}

Connection::~Connection()
{
    // A worker still running has let go of the connection and is about to end, or it is this
    // very thread, letting go last, which cannot wait for itself.
    if (!m_worker.joinable())
        return;
    if (m_worker.get_id() == std::this_thread::get_id())
        m_worker.detach();
    else
        m_worker.join();
}

bool Connection::Start(const std::shared_ptr<Connection>& self, std::unique_ptr<WorkerEnd> end)
{
    self->m_workerEnd = end ? std::move(end) : std::make_unique<PlainWorkerEnd>();
    try {
        self->m_worker = std::thread([keepAlive = self] { keepAlive->WorkerMain(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Connection::WorkerMain()
{
    t_worker = this;
    // An exception leaving a thread ends the whole process; here it can only be an allocation
    // that failed, and it only ends the connection.
    try {
        Run();
    } catch (...) {
        m_lost.store(true);
    }
    m_workerEnd->Signal();
}

// ----- Connection: calls from the caller's threads -----

void Connection::SetEventHandler(EventHandler handler)
{
    const std::lock_guard lock(m_mutex);
    m_eventHandler = std::move(handler);
}

bool Connection::TransferRunning() const
{
    const std::lock_guard lock(m_mutex);
    return m_transferRunning;
}

Status Connection::BeginTransfer(std::unique_ptr<PackageSource> package, std::uint64_t size,
                                 std::string_view path, ReportHandler report)
{
    if (!package || !PackageSizeFits(size))
        return Status::File;
    auto request = std::make_unique<TransferRequest>(
        TransferRequest{std::move(package), static_cast<std::uint32_t>(size), PackageFileName(path),
                        std::move(report)});
    const std::lock_guard lock(m_mutex);
    if (m_transferRunning)
        return Status::Busy;
    if (m_ended || m_lost.load() || m_stop.load())
        return Status::Connect;
    m_pending = std::move(request);
    m_transferRunning = true;
    return Status::Ok;
}

void Connection::Stop()
{
    m_stop.store(true);
    if (!m_worker.joinable() || t_worker == this)
        return;
    if (!m_workerEnd->Wait(kGracefulStop)) {
        m_channel.Shutdown();
        m_workerEnd->Wait(std::nullopt);
    }
    m_worker.join();
}

// ----- Connection: the worker -----

bool Connection::SendFrame(const Message& message)
{
    if (!m_channel.Send(message, &m_stop))
        return false;
    m_lastSent = Clock::now();
    return true;
}

void Connection::CloseWith(CloseReason reason)
{
    m_channel.Send(Close{reason});
    m_lost.store(true);
}

bool Connection::HandleAside(const Message& message)
{
    if (std::holds_alternative<Ping>(message))
        return SendFrame(Pong{});
    if (!std::holds_alternative<Close>(message))
        CloseWith(CloseReason::Unexpected);
    return false;
}

void Connection::Run()
{
    std::optional<Clock::time_point> pongDue;
    while (!m_stop.load() && !m_lost.load()) {
        std::unique_ptr<TransferRequest> request;
        {
            const std::lock_guard lock(m_mutex);
            request = std::move(m_pending);
        }
        if (request) {
            pongDue.reset();
            if (RunTransfer(*request) != TransferEnd::Finished)
                break;
            continue;
        }

        // Idle: keep the connection alive and notice when the device goes.
        const auto now = Clock::now();
        if (pongDue && now >= *pongDue) {
            CloseWith(CloseReason::TimeLimit);
            break;
        }
        if (!pongDue && now - m_lastSent >= kKeepAliveInterval) {
            if (!SendFrame(Ping{})) {
                m_lost.store(true);
                break;
            }
            pongDue = Clock::now() + kPongTimeout;
        }
        const Channel::Received received = m_channel.Receive(now + kWaitSlice, &m_stop);
        switch (received.outcome) {
        case Channel::Outcome::Message:
            if (std::holds_alternative<Pong>(*received.message))
                pongDue.reset();
            else if (!HandleAside(*received.message))
                m_lost.store(true);
            break;
        case Channel::Outcome::TimedOut:
        case Channel::Outcome::Interrupted:
            break;
        case Channel::Outcome::Lost:
            m_lost.store(true);
            break;
        case Channel::Outcome::BadFrame:
            CloseWith(CloseReason::BadFrame);
            break;
        case Channel::Outcome::BadVersion:
            CloseWith(CloseReason::Version);
            break;
        }
    }

    if (m_stop.load()) {
        if (!m_lost.load())
            m_channel.Send(Close{CloseReason::Done});
        return;
    }
    // A package handed over while the connection was going: it still gets its last report.
    std::unique_ptr<TransferRequest> orphan;
    {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
        orphan = std::move(m_pending);
    }
    if (orphan)
        FinishTransfer(*orphan, Status::Connect, std::nullopt);
    NotifyEvent(Event::Closed, 0, 0);
}

Connection::TransferEnd Connection::RunTransfer(TransferRequest& request)
{
    m_lastPercent = 0;
    m_bytesSent = 0;
    const auto finish = [&](Status result, std::optional<std::int32_t> deviceCode = std::nullopt) {
        FinishTransfer(request, result, deviceCode);
        return m_lost.load() ? TransferEnd::Lost : TransferEnd::Finished;
    };
    // What ends a wait other than the message waited for.
    const auto waitFailed = [&](const Channel::Received& received) {
        switch (received.outcome) {
        case Channel::Outcome::Interrupted:
            return TransferEnd::Stopped;
        case Channel::Outcome::TimedOut:
            CloseWith(CloseReason::TimeLimit);
            return finish(Status::Connect);
        case Channel::Outcome::BadFrame:
            CloseWith(CloseReason::BadFrame);
            return finish(Status::Protocol);
        case Channel::Outcome::BadVersion:
            CloseWith(CloseReason::Version);
            return finish(Status::Protocol);
        case Channel::Outcome::Lost:
        case Channel::Outcome::Message:
            break;
        }
        m_lost.store(true);
        return finish(Status::Connect);
    };
    // After HandleAside refused a message: a CLOSE or a failed PONG loses the connection, any
    // other message is a fault of the device's.
    const auto asideFailed = [&](const Message& message) {
        const bool deviceFault =
            !std::holds_alternative<Close>(message) && !std::holds_alternative<Ping>(message);
        m_lost.store(true);
        return finish(deviceFault ? Status::Protocol : Status::Connect);
    };

    if (!SendFrame(PackageBegin{request.size, request.name})) {
        m_lost.store(true);
        return finish(Status::Connect);
    }
    const auto readyDue = Clock::now() + kReadyTimeout;
    for (bool ready = false; !ready;) {
        const Channel::Received received = m_channel.Receive(readyDue, &m_stop);
        if (received.outcome != Channel::Outcome::Message)
            return waitFailed(received);
        if (std::holds_alternative<PackageReady>(*received.message))
            ready = true;
        else if (const Result* refused = As<Result>(received.message))
            return finish(Status::Device, refused->code);
        else if (!std::holds_alternative<Pong>(*received.message) &&
                 !HandleAside(*received.message))
            return asideFailed(*received.message);
    }

    ReportProgress(request, 0, false, Status::Ok);
    Crc32 crc;
    Bytes chunk(m_chunkLimit);
    while (m_bytesSent < request.size) {
        if (m_stop.load())
            return TransferEnd::Stopped;
        const std::uint32_t want = std::min(m_chunkLimit, request.size - m_bytesSent);
        const std::size_t read = request.package->Read(std::span(chunk.data(), want));
        if (read == 0) {
            // The device is told where the package ended, which keeps the stream in step: it
            // answers with a size mismatch, and the connection stays usable.
            if (!SendFrame(PackageEnd{crc.Value()})) {
                m_lost.store(true);
                return finish(Status::Connect);
            }
            const Channel::Received received = m_channel.Receive(Clock::now() + kReadyTimeout);
            if (!As<Result>(received.message))
                CloseWith(received.outcome == Channel::Outcome::TimedOut ? CloseReason::TimeLimit
                                                                         : CloseReason::Unexpected);
            return finish(Status::File);
        }
        const std::span<const std::uint8_t> bytes(chunk.data(), read);
        if (!SendFrame(PackageData{Bytes(bytes.begin(), bytes.end())})) {
            m_lost.store(true);
            return m_stop.load() ? TransferEnd::Stopped : finish(Status::Connect);
        }
        crc.Update(bytes);
        m_bytesSent += static_cast<std::uint32_t>(read);
        const std::int32_t percent = TransferPercent(m_bytesSent, request.size);
        if (percent != m_lastPercent)
            ReportProgress(request, percent, false, Status::Ok);
    }
    if (!SendFrame(PackageEnd{crc.Value()})) {
        m_lost.store(true);
        return finish(Status::Connect);
    }

    // The device installs: it reports at least every 10 s; we ping when we have been quiet.
    auto silentUntil = Clock::now() + kInstallSilence;
    for (;;) {
        const auto pingAt = m_lastSent + kKeepAliveInterval;
        const Channel::Received received =
            m_channel.Receive(std::min(silentUntil, pingAt), &m_stop);
        if (received.outcome == Channel::Outcome::TimedOut && Clock::now() < silentUntil) {
            if (!SendFrame(Ping{})) {
                m_lost.store(true);
                return finish(Status::Connect);
            }
            continue;
        }
        if (received.outcome != Channel::Outcome::Message)
            return waitFailed(received);
        silentUntil = Clock::now() + kInstallSilence;
        if (const Progress* progress = As<Progress>(received.message)) {
            const std::int32_t percent = InstallPercent(progress->percent);
            if (percent > m_lastPercent)
                ReportProgress(request, percent, false, Status::Ok);
        } else if (const Result* result = As<Result>(received.message)) {
            return finish(result->code == kResultInstalled ? Status::Ok : Status::Device,
                          result->code);
        } else if (!std::holds_alternative<Pong>(*received.message) &&
                   !HandleAside(*received.message)) {
            return asideFailed(*received.message);
        }
    }
}

void Connection::ReportProgress(TransferRequest& request, std::int32_t percent, bool finished,
                                Status result)
{
    if (finished) {
        // A new transfer may be asked for from the last report on.
        const std::lock_guard lock(m_mutex);
        m_transferRunning = false;
    }
    m_lastPercent = percent;
    if (m_stop.load())
        return;
    if (request.report)
        request.report({m_bytesSent, percent, finished, result});
    if (!finished)
        NotifyEvent(Event::Progress, static_cast<std::uint32_t>(percent), 0);
}

void Connection::FinishTransfer(TransferRequest& request, Status result,
                                std::optional<std::int32_t> deviceCode)
{
    ReportProgress(request, result == Status::Ok ? 100 : m_lastPercent, true, result);
    NotifyEvent(Event::Finished, static_cast<std::uint32_t>(result),
                static_cast<std::uint32_t>(deviceCode.value_or(0)));
}

void Connection::NotifyEvent(Event event, std::uint32_t value1, std::uint32_t value2)
{
    if (m_stop.load())
        return;
    EventHandler handler;
    {
        const std::lock_guard lock(m_mutex);
        handler = m_eventHandler;
    }
    if (handler)
        handler(event, value1, value2);
}

} // namespace dvsnet
