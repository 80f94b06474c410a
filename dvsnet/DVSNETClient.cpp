// The five exported calls of DVSNETClient.dll: argument checks, the table of open connections,
// and the hand-over to the portable Connection, with what only Windows has: the package read
// through the system's file calls, the callbacks in the exported types, and a close that lets
// messages sent to the closing thread's windows through. See DVSNETClient.h for the contract and
// PROTOCOL.md for the wire.
#include "dvsnet/DVSNETClient.h"

#include "base/UniqueHandle.h"
#include "dvsnet/Connection.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

using dvsnet::Connection;
using dvsnet::Status;

// The Connection's codes are the exported ones.
static_assert(static_cast<LONG>(Status::Ok) == DVSNET_OK);
static_assert(static_cast<LONG>(Status::Connect) == DVSNET_ERROR_CONNECT);
static_assert(static_cast<LONG>(Status::Login) == DVSNET_ERROR_LOGIN);
static_assert(static_cast<LONG>(Status::Protocol) == DVSNET_ERROR_PROTOCOL);
static_assert(static_cast<LONG>(Status::File) == DVSNET_ERROR_FILE);
static_assert(static_cast<LONG>(Status::Busy) == DVSNET_ERROR_BUSY);
static_assert(static_cast<LONG>(Status::Resources) == DVSNET_ERROR_RESOURCES);
static_assert(static_cast<LONG>(Status::Device) == DVSNET_ERROR_DEVICE);
static_assert(static_cast<DWORD>(dvsnet::Event::Progress) == DVSNET_MESSAGE_PROGRESS);
static_assert(static_cast<DWORD>(dvsnet::Event::Finished) == DVSNET_MESSAGE_FINISHED);
static_assert(static_cast<DWORD>(dvsnet::Event::Closed) == DVSNET_MESSAGE_CLOSED);

LONG Code(Status status)
{
    return static_cast<LONG>(status);
}

// The package file and the event that marks a worker's end.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle handle) { ::CloseHandle(handle); }
};
using KernelHandle = base::UniqueHandle<KernelHandleTraits>;

class PackageFile final : public dvsnet::PackageSource {
public:
    explicit PackageFile(KernelHandle file) : m_file(std::move(file)) {}
    std::size_t Read(std::span<std::uint8_t> into) override
    {
        DWORD read = 0;
        const auto want = static_cast<DWORD>(std::min<std::size_t>(into.size(), MAXDWORD));
        if (!::ReadFile(m_file.Get(), into.data(), want, &read, nullptr))
            return 0;
        return read;
    }

private:
    KernelHandle m_file;
};

// Waits for the event; meanwhile messages that other threads send to this thread's windows are
// handled (posted ones stay queued). False when `milliseconds` ran out first.
bool WaitLettingSentMessagesThrough(HANDLE event, DWORD milliseconds)
{
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        DWORD wait = INFINITE;
        if (milliseconds != INFINITE) {
            const ULONGLONG spent = ::GetTickCount64() - start;
            wait = spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
        }
        const DWORD woken = ::MsgWaitForMultipleObjects(1, &event, FALSE, wait, QS_SENDMESSAGE);
        if (woken == WAIT_OBJECT_0)
            return true;
        if (woken == WAIT_OBJECT_0 + 1) {
            MSG message;
            ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            continue;
        }
        if (woken == WAIT_TIMEOUT)
            return false;
        return ::WaitForSingleObject(event, milliseconds) == WAIT_OBJECT_0;
    }
}

// CloseServer's wait for the worker: the callbacks may be sending messages to windows of the
// closing thread, and the worker could not end otherwise.
class MessageLettingWorkerEnd final : public dvsnet::WorkerEnd {
public:
    MessageLettingWorkerEnd() : m_ended(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    bool Made() const { return static_cast<bool>(m_ended); }
    void Signal() override { ::SetEvent(m_ended.Get()); }
    bool Wait(std::optional<std::chrono::milliseconds> limit) override
    {
        return WaitLettingSentMessagesThrough(
            m_ended.Get(), limit ? static_cast<DWORD>(limit->count()) : INFINITE);
    }

private:
    KernelHandle m_ended;
};

void CopyText(char* field, std::size_t fieldSize, const std::string& text)
{
    const std::size_t length = std::min(text.size(), fieldSize - 1);
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, fieldSize - length);
}

// The open connections by handle. Handles count up from 1 and are not reused while the process
// lives (until the 32-bit count wraps), so a stale handle finds nothing rather than someone
// else's connection.
class ConnectionTable {
public:
    DVSNET_HANDLE Add(const std::shared_ptr<Connection>& connection)
    {
        const std::lock_guard lock(m_mutex);
        do {
            ++m_last;
        } while (m_last == 0 || m_open.contains(m_last));
        m_open.emplace(m_last, connection);
        return m_last;
    }
    std::shared_ptr<Connection> Find(DVSNET_HANDLE handle) const
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_open.find(handle);
        return found == m_open.end() ? nullptr : found->second;
    }
    std::shared_ptr<Connection> Remove(DVSNET_HANDLE handle)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_open.find(handle);
        if (found == m_open.end())
            return nullptr;
        std::shared_ptr<Connection> connection = std::move(found->second);
        m_open.erase(found);
        return connection;
    }

private:
    mutable std::mutex m_mutex;
    std::map<DVSNET_HANDLE, std::shared_ptr<Connection>> m_open;
    DVSNET_HANDLE m_last = 0;
};

// Never destroyed: at process exit the workers have been killed mid-way, and their connections
// must not be taken apart under them when the DLL is detached.
ConnectionTable& Table()
{
    static ConnectionTable* const table = new ConnectionTable;
    return *table;
}

// A zero-terminated text of at most `maxLength` bytes.
bool FitsText(const char* text, std::size_t maxLength)
{
    return text != nullptr && ::strnlen(text, maxLength + 1) <= maxLength;
}

template <typename Call> LONG Guarded(Call call)
{
    // No exception may cross into the caller, which need not be C++ at all.
    // What can throw here is an allocation.
    try {
        return call();
    } catch (...) {
        return DVSNET_ERROR_RESOURCES;
    }
}

} // namespace

extern "C" {

DVSNET_API LONG WINAPI DVSNET_OpenServer(const char* name, const char* address, WORD port,
                                         const char* user, const char* password,
                                         DVSNET_HANDLE* server, LONG reserved1, LONG reserved2)
{
    return Guarded([&]() -> LONG {
        if (server == nullptr || reserved1 != 0 || reserved2 != 0 || port == 0 ||
            !FitsText(address, dvsnet::kMaxCredential) || address[0] == '\0' ||
            !FitsText(user, dvsnet::kMaxCredential) ||
            !FitsText(password, dvsnet::kMaxCredential) ||
            (name != nullptr && !FitsText(name, dvsnet::kMaxLabel)))
            return DVSNET_ERROR_ARGUMENT;

        dvsnet::OpenRequest request;
        request.label = name != nullptr ? name : "";
        request.address = address;
        request.port = port;
        request.user = user;
        request.password = password;
        std::unique_ptr<Connection> opened;
        if (const Status error = Connection::Open(request, opened); error != Status::Ok)
            return Code(error);
        auto workerEnd = std::make_unique<MessageLettingWorkerEnd>();
        if (!workerEnd->Made())
            return DVSNET_ERROR_RESOURCES;

        const std::shared_ptr<Connection> connection(std::move(opened));
        const DVSNET_HANDLE handle = Table().Add(connection);
        if (!Connection::Start(connection, std::move(workerEnd))) {
            Table().Remove(handle);
            return DVSNET_ERROR_RESOURCES;
        }
        *server = handle;
        return DVSNET_OK;
    });
}

DVSNET_API LONG WINAPI DVSNET_RegServerMsgCallback(DVSNET_HANDLE server,
                                                   DVSNET_MESSAGE_CALLBACK callback, void* user)
{
    return Guarded([&]() -> LONG {
        const std::shared_ptr<Connection> connection = Table().Find(server);
        if (!connection)
            return DVSNET_ERROR_HANDLE;
        dvsnet::EventHandler handler;
        if (callback != nullptr)
            handler = [server, callback, user](dvsnet::Event event, std::uint32_t value1,
                                               std::uint32_t value2) {
                callback(server, static_cast<DWORD>(event), value1, value2, 0, user);
            };
        connection->SetEventHandler(std::move(handler));
        return DVSNET_OK;
    });
}

DVSNET_API LONG WINAPI DVSNET_UpdateServer(DVSNET_HANDLE server, const char* path,
                                           DVSNET_PROGRESS_CALLBACK callback, void* user)
{
    return Guarded([&]() -> LONG {
        if (callback == nullptr || !FitsText(path, MAX_PATH - 1) || path[0] == '\0')
            return DVSNET_ERROR_ARGUMENT;
        const std::shared_ptr<Connection> connection = Table().Find(server);
        if (!connection)
            return DVSNET_ERROR_HANDLE;
        // Answered before the file is touched; BeginTransfer decides for good.
        if (connection->TransferRunning())
            return DVSNET_ERROR_BUSY;
        if (connection->Lost())
            return DVSNET_ERROR_CONNECT;

        KernelHandle file(::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        // CreateFileA reports failure with INVALID_HANDLE_VALUE, which the owner does not know.
        if (file.Get() == INVALID_HANDLE_VALUE) {
            file.Release();
            return DVSNET_ERROR_FILE;
        }
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0)
            return DVSNET_ERROR_FILE;
        auto report = [server, callback, user](const dvsnet::TransferReport& progress) {
            DVSNET_PROGRESS record{};
            record.size = sizeof record;
            record.server = server;
            record.bytesSent = progress.bytesSent;
            record.percent = progress.percent;
            record.finished = progress.finished ? 1 : 0;
            record.result = Code(progress.result);
            callback(0, &record, user);
        };
        return Code(connection->BeginTransfer(std::make_unique<PackageFile>(std::move(file)),
                                              static_cast<std::uint64_t>(size.QuadPart), path,
                                              std::move(report)));
    });
}

DVSNET_API LONG WINAPI DVSNET_GetServerInfo(DVSNET_HANDLE server, DVSNET_SERVER_INFO* info)
{
    return Guarded([&]() -> LONG {
        if (info == nullptr || info->size != sizeof(DVSNET_SERVER_INFO))
            return DVSNET_ERROR_ARGUMENT;
        const std::shared_ptr<Connection> connection = Table().Find(server);
        if (!connection)
            return DVSNET_ERROR_HANDLE;
        const dvsnet::Info& device = connection->DeviceInfo();
        *info = DVSNET_SERVER_INFO{};
        info->size = sizeof(DVSNET_SERVER_INFO);
        CopyText(info->model, sizeof info->model, device.model);
        CopyText(info->name, sizeof info->name, device.name);
        CopyText(info->firmware, sizeof info->firmware, device.firmware);
        info->channels = device.channels;
        info->deviceType = static_cast<DWORD>(device.deviceType);
        return DVSNET_OK;
    });
}

DVSNET_API LONG WINAPI DVSNET_CloseServer(DVSNET_HANDLE server)
{
    return Guarded([&]() -> LONG {
        const std::shared_ptr<Connection> connection = Table().Remove(server);
        if (!connection)
            return DVSNET_ERROR_HANDLE;
        connection->Stop();
        return DVSNET_OK;
    });
}

} // extern "C"
