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
    // Progress of a transfer: the percentage, and whether it is the last report.
    using ProgressHandler = std::function<void(std::int32_t percent, bool finished)>;

    virtual ~LibraryClient() = default;
    // Opens the device's library port (4000) with the credentials. False when the device cannot
    // be reached or refuses the login, and soon after `stop` is requested.
    virtual bool Open(const std::string& address, const std::string& user,
                      const std::string& password, std::stop_token stop) = 0;
    // Hands the package (8-bit path) to the open connection; false when it refuses at once.
    // Progress follows on the library's own thread.
    virtual bool Update(const std::string& packagePath, ProgressHandler progress) = 0;
};
