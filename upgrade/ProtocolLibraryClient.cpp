#include "ProtocolLibraryClient.h"

#include "dvsnet/Connection.h"
#include "upgrade/AbandonableCall.h"

#include <optional>
#include <string_view>

namespace {

using dvsnet::Connection;

// The library's text fields hold 39 bytes; the client over the DLL cuts longer texts to them, and
// so does this one.
std::string Field(std::string_view text)
{
    return std::string(text.substr(0, dvsnet::kMaxCredential));
}

} // namespace

struct ProtocolLibraryClient::State {
    // The open connection, with its worker running; empty before Open and after Close.
    std::shared_ptr<Connection> connection;
};

ProtocolLibraryClient::ProtocolLibraryClient(std::uint16_t port)
    : m_port(port), m_state(std::make_shared<State>())
{}

ProtocolLibraryClient::~ProtocolLibraryClient()
{
    Close();
}

bool ProtocolLibraryClient::Open(const std::string& address, const std::string& user,
                                 const std::string& password, std::stop_token stop)
{
    Close();
    dvsnet::OpenRequest request;
    request.address = Field(address);
    request.port = m_port;
    request.user = Field(user);
    request.password = Field(password);
    // The open waits seconds for a silent device, as the DLL's does; a stop leaves it behind, and
    // a connection it makes late is closed again, with a goodbye to the device.
    std::optional<std::shared_ptr<Connection>> opened = CallUnlessStopped(
        [request]() -> std::shared_ptr<Connection> {
            std::unique_ptr<Connection> connection;
            if (Connection::Open(request, connection) != dvsnet::Status::Ok)
                return nullptr;
            std::shared_ptr<Connection> running(std::move(connection));
            return Connection::Start(running) ? running : nullptr;
        },
        [](const std::shared_ptr<Connection>& late) {
            if (late)
                late->Stop();
        },
        std::move(stop));
    if (!opened || !*opened)
        return false;
    m_state->connection = std::move(*opened);
    return true;
}

bool ProtocolLibraryClient::Update(const std::string& packagePath, ProgressHandler progress)
{
    if (!m_state->connection)
        return false;
    std::uint64_t size = 0;
    std::unique_ptr<dvsnet::PackageSource> package = dvsnet::OpenPackageFile(packagePath, size);
    const dvsnet::Status status = m_state->connection->BeginTransfer(
        std::move(package), size, packagePath,
        [progress = std::move(progress)](const dvsnet::TransferReport& report) {
            progress({report.percent, report.finished, static_cast<std::int32_t>(report.result)});
        });
    return status == dvsnet::Status::Ok;
}

void ProtocolLibraryClient::Close()
{
    if (!m_state->connection)
        return;
    m_state->connection->Stop();
    m_state->connection.reset();
}
