// The library mechanism without DVSNETClient.dll: the library protocol's connection (dvsnet/),
// portable, driven directly. The Linux command line upgrades library devices through it; on
// Windows the program and the console tool go through the DLL (DvsnetLibraryClient.h).
#pragma once

#include "upgrade/LibraryClient.h"

#include <cstdint>
#include <memory>

class ProtocolLibraryClient final : public LibraryClient {
public:
    static constexpr std::uint16_t kLibraryPort = 4000;

    // `port` is the devices' library port; the tests give their own listener's.
    explicit ProtocolLibraryClient(std::uint16_t port = kLibraryPort);
    ~ProtocolLibraryClient() override;
    ProtocolLibraryClient(const ProtocolLibraryClient&) = delete;
    ProtocolLibraryClient& operator=(const ProtocolLibraryClient&) = delete;

    bool Open(const std::string& address, const std::string& user, const std::string& password,
              std::stop_token stop) override;
    bool Update(const std::string& packagePath, ProgressHandler progress) override;
    // Ends a transfer that still runs and closes the connection; no report comes after it.
    void Close();

private:
    struct State;
    std::uint16_t m_port;
    std::shared_ptr<State> m_state;
};
