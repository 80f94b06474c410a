#include "DvsnetLibraryClient.h"

#include "PackageName.h"
#include "upgrade/AbandonableCall.h"

#include <array>
#include <optional>

namespace {

// The library takes address, user name and password in fields of 40 bytes (39 and the
// terminator), the package path in a buffer of MAX_PATH bytes.
constexpr std::size_t kTextField = 40;
constexpr std::size_t kPathBuffer = MAX_PATH;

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
        (*static_cast<LibraryClient::ProgressHandler*>(user))(
            {progress->percent, progress->finished != 0, progress->result});
    } catch (...) {
    }
    return 0;
}

} // namespace

bool DvsnetLibraryClient::Open(const std::string& address, const std::string& user,
                               const std::string& password, std::stop_token stop)
{
    Close();
    std::array<char, kTextField> addressField{};
    std::array<char, kTextField> userField{};
    std::array<char, kTextField> passwordField{};
    CopyAnsiField(address, addressField);
    CopyAnsiField(user, userField);
    CopyAnsiField(password, passwordField);
    // DVSNET_OpenServer blocks until the device has answered or the library has given up,
    // seconds later, and nothing interrupts it. Its result is not looked at: a failed open leaves
    // the handle 0, and the registration that follows refuses that.
    const std::optional<DVSNET_HANDLE> server = CallUnlessStopped(
        [addressField, userField, passwordField, port = m_port] {
            DVSNET_HANDLE opened = 0;
            DVSNET_OpenServer("", addressField.data(), port, userField.data(), passwordField.data(),
                              &opened, 0, 0);
            return opened;
        },
        [](DVSNET_HANDLE late) {
            if (late != 0)
                DVSNET_CloseServer(late);
        },
        std::move(stop));
    if (!server)
        return false;
    m_server = *server;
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
