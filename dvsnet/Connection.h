// One open connection to a device's library port: the greeting and login done by Open on the
// caller's thread, then a worker thread of its own that keeps the connection alive, runs package
// transfers and calls the caller back. Portable: DVSNETClient.dll wraps it in its exported calls
// and callback types, the upgrade layer drives it directly where there is no DLL.
#pragma once

#include "dvsnet/Protocol.h"
#include "net/Socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace dvsnet {

// How a call or a transfer ended. The values are those of DVSNETClient.h's DVSNET_ codes, which
// the DLL hands on.
enum class Status : std::int32_t {
    Ok = 0,
    Connect = 3,   // the device could not be reached, stopped answering, or the time ran out
    Login = 4,     // the device refused the user name or password
    Protocol = 5,  // the device answered something we do not know
    File = 6,      // the package could not be read to its end
    Busy = 7,      // a transfer already runs on the connection
    Resources = 8, // no socket or memory for the call
    Device = 9,    // the device refused the package or failed to install it
};

// What the connection tells its owner besides a transfer's reports. The values are those of
// DVSNETClient.h's DVSNET_MESSAGE_ codes.
enum class Event : std::uint32_t {
    Progress = 1, // value1: percent
    Finished = 2, // value1: the Status; value2: the device's RESULT code, if any
    Closed = 3,   // the device ended the connection or stopped answering while idle
};
using EventHandler = std::function<void(Event event, std::uint32_t value1, std::uint32_t value2)>;

// One report of a transfer; PROTOCOL.md says how the percentage moves.
struct TransferReport {
    std::uint32_t bytesSent = 0;
    std::int32_t percent = 0;
    // The last report of the transfer, well or not.
    bool finished = false;
    Status result = Status::Ok;
};
using ReportHandler = std::function<void(const TransferReport& report)>;

// The bytes of a package, read in order on the worker's thread.
class PackageSource {
public:
    virtual ~PackageSource() = default;
    // Fills the start of `into`; the count read, 0 at the end of the package or on an error.
    virtual std::size_t Read(std::span<std::uint8_t> into) = 0;
};

// A package file through the C++ library, for callers that need nothing of the system's own file
// calls. Empty when the file cannot be opened or its size read; `size` is then 0.
std::unique_ptr<PackageSource> OpenPackageFile(const std::string& path, std::uint64_t& size);

// The socket and the bytes received but not yet taken as frames. Receive is for one thread at a
// time; Shutdown may come from any thread.
class Channel {
public:
    enum class Outcome {
        Message,
        TimedOut,
        Interrupted, // the interrupt flag was seen set
        Lost,        // closed by the peer, reset, or a send or receive failed
        BadFrame,    // a header that is not ours, or a payload its type does not allow
        BadVersion,
    };
    struct Received {
        Outcome outcome = Outcome::TimedOut;
        std::optional<Message> message;
    };
    using Clock = std::chrono::steady_clock;

    explicit Channel(net::UniqueSocket socket) : m_socket(std::move(socket)) {}

    // Sends the whole frame; false when the connection is gone, the device has taken nothing
    // for 20 s, or `interrupt` (may be null) was seen set while waiting for it to take more.
    bool Send(const Message& message, const std::atomic<bool>* interrupt = nullptr);
    // The next message, waiting until `deadline` at most. The wait is cut into short slices, so
    // that `interrupt` (may be null) is looked at several times a second.
    Received Receive(Clock::time_point deadline, const std::atomic<bool>* interrupt = nullptr);
    // Ends the socket's blocked and future calls at once.
    void Shutdown();

private:
    net::UniqueSocket m_socket;
    Bytes m_received;
};

struct OpenRequest {
    std::string label;
    std::string address;
    std::uint16_t port = kDefaultPort;
    std::string user;
    std::string password;
};

// How Stop waits for the worker to end. The worker signals it as its last act, after its last
// callback. The DLL's own lets messages sent to the waiting thread's windows through meanwhile.
class WorkerEnd {
public:
    virtual ~WorkerEnd() = default;
    virtual void Signal() = 0;
    // True once signalled; false when `limit` ran out first. Without a limit it waits for good.
    virtual bool Wait(std::optional<std::chrono::milliseconds> limit) = 0;
};

class Connection {
public:
    // Connects, greets, logs in and reads the device's description. The worker is not running
    // yet.
    static Status Open(const OpenRequest& request, std::unique_ptr<Connection>& opened);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Starts the worker thread; `self` keeps the connection alive until the worker ends. `end`
    // is how Stop waits for it; without one, a plain wait on the worker.
    static bool Start(const std::shared_ptr<Connection>& self,
                      std::unique_ptr<WorkerEnd> end = nullptr);

    // Sets (or with an empty handler removes) the handler of the connection's events.
    void SetEventHandler(EventHandler handler);
    bool TransferRunning() const;
    bool Lost() const { return m_lost.load(); }
    // Hands the package at `path`, its source open and `size` bytes long, to the worker, which
    // reports to `report` until the last report. Ok when the worker has taken it; File for an
    // empty package or one too large for PACKAGE_BEGIN's 32 bits; Busy or Connect when the
    // connection cannot take it.
    Status BeginTransfer(std::unique_ptr<PackageSource> package, std::uint64_t size,
                         std::string_view path, ReportHandler report);
    // What the device said about itself at login.
    const Info& DeviceInfo() const { return m_info; }

    // No callback runs once this returns. Ends a transfer that still runs, says goodbye to the
    // device and waits for the worker. Called from a callback, on the worker itself, it only
    // asks the worker to end.
    void Stop();

private:
    enum class TransferEnd { Finished, Lost, Stopped };

    // A package handed over for sending.
    struct TransferRequest {
        std::unique_ptr<PackageSource> package;
        std::uint32_t size = 0;
        std::string name; // without its folder, at most kMaxPackageName bytes
        ReportHandler report;
    };

    Connection(Channel&& channel, const Welcome& welcome, Info info);

    void WorkerMain();
    void Run();
    TransferEnd RunTransfer(TransferRequest& request);
    // Answers a PING; false for anything else (a CLOSE, or a message that is not the device's
    // to send at this point), which ends the connection.
    bool HandleAside(const Message& message);
    bool SendFrame(const Message& message);
    void CloseWith(CloseReason reason);

    // The callbacks: never with a lock held, never after Stop.
    void ReportProgress(TransferRequest& request, std::int32_t percent, bool finished,
                        Status result);
    // The last report, then Event::Finished with the device's RESULT code if any.
    void FinishTransfer(TransferRequest& request, Status result,
                        std::optional<std::int32_t> deviceCode);
    void NotifyEvent(Event event, std::uint32_t value1, std::uint32_t value2);

    net::SocketLibrary m_sockets; // first in, last out: the socket goes before the library
    Channel m_channel;
    const std::uint32_t m_chunkLimit;
    const Info m_info;

    mutable std::mutex m_mutex; // guards the members below it up to the atomics
    EventHandler m_eventHandler;
    std::unique_ptr<TransferRequest> m_pending;
    bool m_transferRunning = false;
    bool m_ended = false; // the worker has left for good

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_lost{false};
    std::unique_ptr<WorkerEnd> m_workerEnd;
    std::thread m_worker;
    Channel::Clock::time_point m_lastSent;
    std::int32_t m_lastPercent = 0;
    std::uint32_t m_bytesSent = 0;
};

} // namespace dvsnet
