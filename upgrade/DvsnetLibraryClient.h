// The library mechanism's client over DVSNETClient.dll: one connection to a device's library port
// at a time, owned here and closed here. The open, which the library cannot cut short, waits on a
// thread of its own, so that a closing window never waits for an unanswering device. Windows only.
#pragma once

#include "dvsnet/DVSNETClient.h"
#include "upgrade/LibraryClient.h"

#include <list>

class DvsnetLibraryClient final : public LibraryClient {
public:
    static constexpr WORD kLibraryPort = 4000;

    // `port` is the devices' library port; the tests give their own listener's.
    explicit DvsnetLibraryClient(WORD port = kLibraryPort) : m_port(port) {}
    ~DvsnetLibraryClient() override { Close(); }
    DvsnetLibraryClient(const DvsnetLibraryClient&) = delete;
    DvsnetLibraryClient& operator=(const DvsnetLibraryClient&) = delete;

    // Closes the previous connection, then opens and logs in. The connection counts as made when
    // the message callback can be registered on the handle the open left: a failed open leaves
    // none. Returns false at once when `stop` is requested; the open, still under way, then
    // closes its own connection when it completes.
    bool Open(const std::string& address, const std::string& user, const std::string& password,
              std::stop_token stop) override;
    // Starts the transfer of the package at `packagePath`, which is shorter than MAX_PATH.
    bool Update(const std::string& packagePath, ProgressHandler progress) override;
    // Ends a transfer that still runs and closes the connection; no report of it comes after.
    void Close();

private:
    WORD m_port;
    DVSNET_HANDLE m_server = 0;
    // The progress handlers of this connection's transfers. The library hands each to the
    // progress callback until the connection is closed, so none moves or goes before that.
    std::list<ProgressHandler> m_transfers;
};
