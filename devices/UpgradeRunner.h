// One firmware upgrade of one device, from a snapshot of everything it needs to its end, with no
// window: the mechanism chosen by the device's type (the TCP upload with the reboot watch or the
// progress poll, or the client library), progress reported through an observer, and a stop token
// that ends it within the close budget. The upgrade panel runs one on its worker thread; the
// command line runs several side by side.
#pragma once

#include "upgrade/LibraryClient.h"
#include "upgrade/UpgradeSession.h"

#include <cstdint>
#include <stop_token>
#include <string>

// The snapshot: taken on the front end's thread when the upgrade starts, so that a click on
// another row or an edit of the form meanwhile changes nothing under the runner's feet.
struct UpgradeTask {
    // Package path, the device's address and port texts, type text, user name and password.
    UpgradeJob job;
    UpgradeMechanism mechanism = UpgradeMechanism::Watch;
    // The library takes the package path as 8-bit text in the system's ANSI code page, which
    // only the front end can convert to; the TCP upload opens `job.packagePath` itself.
    std::string libraryPackagePath;
};

// Where the runner reports. Called on the runner's thread (or, for the library's progress, on
// the library's own thread): an implementation posts to its UI, never touches it directly.
class UpgradeObserver {
public:
    virtual ~UpgradeObserver() = default;
    // The bar's percentage (the active look); called only when the value changes.
    virtual void OnProgress(std::int32_t percent) = 0;
    // The library ended its transfer: the bar goes back to its idle look.
    virtual void OnIdle() {}
    // One line for the debugger output, line end included.
    virtual void OnTrace(const std::string& line) { (void)line; }
};

// The reachability probes of the reboot watch (each about a second at most).
class ReachabilityProbes {
public:
    virtual ~ReachabilityProbes() = default;
    virtual bool PingIcmp(const std::string& target) = 0;
    virtual bool PingRaw(const std::string& target) = 0;
};

enum class UpgradeEnd {
    // TCP: the upload routine's code is kUploadOk. Library: the last report came, without a
    // failure status.
    Done,
    // TCP: a failure code of the upload routine ("Upload file failed!").
    UploadFailed,
    // Library: the connection or login failed ("密码错误").
    LibraryNotConnected,
    // Library: the library refused the package ("Upgrade failed!").
    LibraryRefused,
    // Library: the transfer ended with the library's failure status (`code`). The panel, which
    // never looked at the status, shows no message.
    LibraryFailed,
    // The device's progress did not change within the task's progress limit (the poll or the
    // library; only where a limit is set).
    NoProgress,
    // The stop token ended it; no message.
    Stopped,
};

struct UpgradeResult {
    UpgradeEnd end = UpgradeEnd::Stopped;
    // TCP: the upload routine's result code (PackageUpload.h). Library: its status for
    // LibraryFailed, else 0.
    std::int32_t code = 0;
};

// Runs the task to its end on the calling thread. `library` is used (and required) only for the
// library mechanism; it is left open for its owner to close.
UpgradeResult RunUpgrade(const UpgradeTask& task, UpgradeObserver& observer,
                         ReachabilityProbes& probes, LibraryClient* library,
                         std::stop_token stop);
