// The TCP package upload: the firmware file goes to the device's HTTP port after the text command
// "CMD:UPGRADE MCTP/1.0 CS", and the routine then follows the device until the upgrade is over,
// either by watching it reboot with ICMP probes (UploadAndWatch) or by polling its progress page
// (UploadAndPoll). Both run on the panel's upload worker thread and take a copy of the job; the
// panel provides the platform pieces through UpgradeSession.
//
// On the wire, in order (C = this side, D = device):
//   C->D  "CMD:UPGRADE MCTP/1.0 CS\n@<size>@\nEND\n", no terminating zero, one send;
//   D->C  an acknowledgement, whatever the first read returns (not interpreted);
//   C->D  UploadAndPoll only: the size as 4 bytes, least significant first;
//   C->D  the package bytes in file order (TCP makes one stream of them, whatever the sends);
//   D->C  the final answer, one read: "...@<code>@..." for UploadAndWatch, ignored by
//         UploadAndPoll.
// <size> and the 4-byte field are 32 bits wide on the devices: a package of 4 GiB or more cannot
// be announced and is refused before anything is sent, as the library refuses it.
#pragma once

#include "net/Socket.h"
#include "upgrade/UpgradeSession.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// ----- Result codes (the panel's m_nResult) -----

constexpr std::int32_t kUploadOk = 0;
constexpr std::int32_t kUploadFileUnreadable = 102;
constexpr std::int32_t kUploadFileEmpty = 103;
// The package is 4 GiB or larger: its size does not fit the devices' 32-bit field.
constexpr std::int32_t kUploadPackageTooLarge = 104;
// The address is not a numeric IPv4 address, or the port is outside 0 to 65535. The address a
// device announces is never handed to a name resolver.
constexpr std::int32_t kUploadUnresolved = 201;
constexpr std::int32_t kUploadNoSocket = 202;
constexpr std::int32_t kUploadNotConnected = 203;
constexpr std::int32_t kUploadNoAcknowledgement = 204;
// A block of the package, or UploadAndPoll's size field before it, did not go out whole.
constexpr std::int32_t kUploadPieceNotSent = 205;
// The command did not go out whole.
constexpr std::int32_t kUploadCommandNotSent = 206;
// UploadAndWatch: no final answer or no "@"-framed code in it. UploadAndPoll: the poll refused
// the credential.
constexpr std::int32_t kUploadNoResult = 400;
// UploadAndPoll: the device's progress figure stood still for the job's progress limit (only
// where the job sets one).
constexpr std::int32_t kUploadNoProgress = 401;
// The panel was closed during the reboot watch or the progress poll. Not a failure: the worker
// stores it and shows no message, since the user asked for the end and the window is going away.
// Device codes are read from digits only and cannot be negative, so it never collides with one.
constexpr std::int32_t kUploadStopped = -1;
// Any other value: the nonzero code the device sent in its final answer (UploadAndWatch).

// True for the codes after which the worker shows "Upload file failed!".
constexpr bool IsUploadFailure(std::int32_t result)
{
    return result != kUploadOk && result != kUploadStopped;
}

// The package goes out in sends of this size, and the bar moves after each. Large sends cost
// one system call (under Wine one server round trip) per 64 KiB instead of one per few
// kilobytes; the bytes on the wire are the same.
constexpr std::size_t kUploadBlockSize = 64 * 1024;

// ----- The connection -----

// How long the connection may take to be established, and the send and receive time-outs set on
// the socket. The defaults are the devices' 20 s; the tests shorten them.
struct TcpTimeouts {
    std::int32_t connectMs = 20'000;
    std::int32_t sendMs = 20'000;
    std::int32_t receiveMs = 20'000;
};

// One read of the device's acknowledgement or final answer takes at most this many bytes.
constexpr int kAnswerCapacity = 1024;
using AnswerBuffer = std::array<char, kAnswerCapacity>;

// Once the panel is closing, a wait for the connection or an answer goes on at most this much
// longer: a device that answers at once is still heard, a silent one no longer holds the closing
// window (which waits 2 s for the worker before it ends it by force).
constexpr int kClosingGraceMs = 1'000;

// A blocking stream socket with time-outs, as the upload uses it. Owns the socket.
class TcpClient {
public:
    // `keepRunning`, when given, is asked while the client waits for the connection or for an
    // answer; once it says false the wait ends within kClosingGraceMs.
    explicit TcpClient(const TcpTimeouts& timeouts = {}, std::function<bool()> keepRunning = {})
        : m_timeouts(timeouts), m_keepRunning(std::move(keepRunning))
    {}

    // Creates a TCP socket of `family` and sets its send and receive time-outs. On any failure
    // the socket is closed and false returned.
    bool Create(int family);
    // Connects in non-blocking mode and waits at most the connect time-out for the connection to
    // be established. A refusal ends the wait as soon as it arrives, and so does a closing panel
    // (after the grace). The socket stays non-blocking: no send or receive ever blocks in the
    // system, where a closing panel could not reach it. On failure the socket stays open for
    // the caller to close.
    bool ConnectWithTimeout(const sockaddr* address, int length);
    // Sends all `length` bytes, waiting at most the send time-out for the device to take them,
    // and a closing panel's grace; the count or -1 (a send that runs out of time counts as
    // failed).
    int Send(const char* data, int length);
    // One receive of at most kAnswerCapacity bytes; `count` is its result (0 when the device
    // closed, -1 on an error, the receive time-out or a closing panel's grace). True when `count`
    // is 0 or more. One call waits at most the receive time-out, however slowly the device
    // trickles.
    bool Receive(AnswerBuffer& buffer, int& count);
    void Close() { m_socket.Reset(); }

    const TcpTimeouts& Timeouts() const { return m_timeouts; }

private:
    TcpTimeouts m_timeouts;
    std::function<bool()> m_keepRunning;
    net::UniqueSocket m_socket;
};

// ----- Pure pieces of the exchange -----

// Message 1 for a package of `packageSize` bytes (the low 32 bits go into the text).
std::string UpgradeCommand(std::uint64_t packageSize);
// Message 3: the low 32 bits of `packageSize`, least significant byte first.
std::array<std::uint8_t, 4> PackageSizeField(std::uint64_t packageSize);
// The bar during the transfer, 0 to 50: floor(floor(sent * 100 / size) / 2). `size` is not 0.
std::int32_t TransferPercent(std::uint64_t sent, std::uint64_t size);
// The device's result code in a final answer: the digits right after the first "@" (none give 0,
// values beyond the 32-bit range stop at its top), provided a second "@" follows; nothing when
// either "@" is missing. The answer is text: it ends at its first NUL byte.
std::optional<std::int32_t> ResultCodeFromAnswer(std::string_view answer);

// ----- The routines -----

// Uploads the package, reads the device's result code and, on 0, watches the device reboot with
// the session's ICMP probes; the bar goes 0 to 50 during the transfer and on to 98 during the
// watch, then 100. The watch ends when the device has changed state or, where the job sets a
// reboot limit, when that has passed (the device took the package; whether it came back is for
// a search to say). Returns kUploadOk, the device's code, one of the failure codes above, or
// kUploadStopped when KeepRunning turned false during the watch.
std::int32_t UploadAndWatch(const UpgradeJob& job, UpgradeSession& session,
                            const TcpTimeouts& timeouts = {});

// Uploads the package with the 4-byte size field, reads the final answer without looking at it,
// then polls the device's progress page (ProgressPolling.h) until it reports 100. Returns
// kUploadOk, a failure code, kUploadNoResult when the poll refused the credential,
// kUploadNoProgress when the figure stood still for the job's progress limit, or kUploadStopped
// when KeepRunning turned false during the poll.
std::int32_t UploadAndPoll(const UpgradeJob& job, UpgradeSession& session,
                           const TcpTimeouts& timeouts = {});
