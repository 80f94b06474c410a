#include "DvsnetLibraryClient.h"

#include "PackageName.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The library takes address, user name and password in fields of 40 bytes (39 and the
// terminator), the package path in a buffer of MAX_PATH bytes.
constexpr std::size_t kTextField = 40;
constexpr std::size_t kPathBuffer = MAX_PATH;

// One DVSNET_OpenServer. It blocks until the device has answered or the library has given up,
// seconds later, and nothing interrupts it; so it runs on a thread of its own, which shares this
// with the client. A client that stops waiting marks it abandoned and forgets it: the thread,
// when the open returns, then closes whatever connection it got and touches nothing else.
struct PendingOpen {
    std::array<char, kTextField> address{};
    std::array<char, kTextField> user{};
    std::array<char, kTextField> password{};
    WORD port = 0;

    std::mutex mutex;
    std::condition_variable_any completed;
    bool done = false;
    bool abandoned = false;
    DVSNET_HANDLE server = 0;
};

void RunOpen(const std::shared_ptr<PendingOpen>& open)
{
    // Its result is not looked at: a failed open leaves the handle 0, and the registration that
    // follows refuses that.
    DVSNET_HANDLE server = 0;
    DVSNET_OpenServer("", open->address.data(), open->port, open->user.data(),
                      open->password.data(), &server, 0, 0);
    {
        const std::lock_guard lock(open->mutex);
        if (!open->abandoned) {
            open->server = server;
            open->done = true;
            open->completed.notify_all();
            return;
        }
    }
    if (server != 0)
        DVSNET_CloseServer(server);
}

void CALLBACK OnServerMessage(DVSNET_HANDLE server, DWORD, DWORD, DWORD, DWORD, void*)
{
    DVSNET_SERVER_INFO info{};
    info.size = sizeof(info);
    DVSNET_GetServerInfo(server, &info);
}

LONG CALLBACK OnUpdateProgress(DWORD, const DVSNET_PROGRESS* progress, void* user)
{
    if (progress == nullptr || user == nullptr)
        return 0;
    // This returns into the library's C code: no exception goes back through it. A report lost
    // to one is the worst that can come of it.
    try {
        (*static_cast<LibraryClient::ProgressHandler*>(user))(progress->percent,
                                                              progress->finished != 0);
    } catch (...) {
    }
    return 0;
}

} // namespace

bool DvsnetLibraryClient::Open(const std::string& address, const std::string& user,
                               const std::string& password, std::stop_token stop)
{
    Close();
    const auto pending = std::make_shared<PendingOpen>();
    CopyAnsiField(address, pending->address);
    CopyAnsiField(user, pending->user);
    CopyAnsiField(password, pending->password);
    pending->port = m_port;
    try {
        std::thread([pending] { RunOpen(pending); }).detach();
    } catch (const std::system_error&) {
        // No thread to open the connection on: the device cannot be reached from here.
        return false;
    }

    std::unique_lock lock(pending->mutex);
    if (!pending->completed.wait(lock, stop, [&pending] { return pending->done; })) {
        pending->abandoned = true;
        return false;
    }
    m_server = pending->server;
    lock.unlock();
    if (DVSNET_RegServerMsgCallback(m_server, &OnServerMessage, this) == 0)
        return true;
    Close();
    return false;
}

bool DvsnetLibraryClient::Update(const std::string& packagePath, ProgressHandler progress)
{
    std::array<char, kPathBuffer> path{};
    CopyAnsiField(packagePath, path);
    ProgressHandler& handler = m_transfers.emplace_back(std::move(progress));
    if (DVSNET_UpdateServer(m_server, path.data(), &OnUpdateProgress, &handler) == 0)
        return true;
    m_transfers.pop_back();
    return false;
}

void DvsnetLibraryClient::Close()
{
    if (m_server != 0) {
        DVSNET_CloseServer(m_server);
        m_server = 0;
    }
    // No callback of the closed connection comes any more.
    m_transfers.clear();
}
