// What a package must pass before the client library gets it, the same for the upgrade panel and
// the command line: its name must fit the device's firmware (PackageName.h), and its path must
// fit the buffer the library takes it in.
#pragma once

#include "devices/DeviceTable.h"

#include <cstddef>
#include <string>
#include <string_view>

// The library takes the package path in a buffer of MAX_PATH bytes, its terminator included.
constexpr std::size_t kLibraryPathBuffer = 260;

enum class LibraryPackageProblem {
    None,
    WrongDevice, // "Upgrade package error!"
    PathTooLong,
};

// The message the user sees; empty for None.
const char* LibraryPackageMessage(LibraryPackageProblem problem);

// `ansiPath` is the package path as 8-bit text in the ANSI code page; `fromAnsi` is the front
// end's conversion of such text to the wide text that the name rule compares.
LibraryPackageProblem CheckLibraryPackage(std::string_view ansiPath, const DeviceRecord& device,
                                          std::wstring (*fromAnsi)(std::string_view));
