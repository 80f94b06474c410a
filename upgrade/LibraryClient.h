// The client library's side of the library mechanism, as the upgrade runner sees it: open the
// device's library port, hand over the package, hear its progress. DVSNETClient.dll implements
// it in the program (DvsnetLibraryClient.h); the tests put a scripted stand-in in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

class LibraryClient {
public:
    // One report of a transfer.
    struct Progress {
        std::int32_t percent = 0;
        // The last report of the transfer, well or not.
        bool finished = false;
        // 0 when the transfer went well so far; otherwise the library's status for why it
        // ended (DVSNET_OK is 0).
        std::int32_t status = 0;
    };
    using ProgressHandler = std::function<void(const Progress& progress)>;

    virtual ~LibraryClient() = default;
    // Opens the device's library port (4000) with the credentials. False when the device cannot
    // be reached or refuses the login, and soon after `stop` is requested.
    virtual bool Open(const std::string& address, const std::string& user,
                      const std::string& password, std::stop_token stop) = 0;
    // Hands the package (8-bit path) to the open connection; false when it refuses at once.
    // Progress follows on the library's own thread.
    virtual bool Update(const std::string& packagePath, ProgressHandler progress) = 0;
};
