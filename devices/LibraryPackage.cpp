#include "LibraryPackage.h"

#include "upgrade/PackageName.h"

const char* LibraryPackageMessage(LibraryPackageProblem problem)
{
    switch (problem) {
    case LibraryPackageProblem::None:
        return "";
    case LibraryPackageProblem::WrongDevice:
        return "Upgrade package error!";
    case LibraryPackageProblem::PathTooLong:
        return "The package path is too long. Move the package to a shorter path.";
    }
    return "";
}

LibraryPackageProblem CheckLibraryPackage(std::string_view ansiPath, const DeviceRecord& device,
                                          std::wstring (*fromAnsi)(std::string_view))
{
    if (!PackageNameMatches(fromAnsi(ExtractPackageTitle(ansiPath)),
                            fromAnsi(device.Text(kColumnFirmware))))
        return LibraryPackageProblem::WrongDevice;
    if (ansiPath.size() >= kLibraryPathBuffer)
        return LibraryPackageProblem::PathTooLong;
    return LibraryPackageProblem::None;
}
