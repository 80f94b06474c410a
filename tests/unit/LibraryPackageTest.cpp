// The checks a package passes before the library gets it: the name against the device's
// firmware, then the path against the library's buffer.
#include "devices/LibraryPackage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The tests' 8-bit text is ASCII, which every code page widens alike.
std::wstring Widen(std::string_view text)
{
    return std::wstring(text.begin(), text.end());
}

DeviceRecord Recorder(const std::string& firmware)
{
    SearchReply reply;
    reply.model = "DVR";
    reply.firmwareVersion = firmware;
    return {reply, DeviceRowTexts(reply, 1), 0};
}

TEST(LibraryPackage, NameFirstThenPathLength)
{
    const std::string folder = "C:\\packages\\";
    const std::string name = "HX_4.1_build7.package";
    // The longest path that still leaves room for the terminator, and one byte more.
    const std::string longest =
        folder + std::string(259 - folder.size() - name.size(), 'd') + "\\" + name;
    const struct {
        std::string path;
        std::string firmware;
        LibraryPackageProblem problem;
    } cases[] = {
        {folder + name, "4.1.46.5+HX200", LibraryPackageProblem::None},
        {"/home/me/" + name, "4.1.46.5+HX200", LibraryPackageProblem::None},
        {folder + name, "4.2.0.1+HX200", LibraryPackageProblem::WrongDevice},
        {folder + name, "4.1.46.5+HY200", LibraryPackageProblem::WrongDevice},
        {longest.substr(1), "4.1.46.5+HX200", LibraryPackageProblem::None},
        {longest, "4.1.46.5+HX200", LibraryPackageProblem::PathTooLong},
        // A long path to the wrong package is told about the package.
        {longest, "4.2.0.1+HX200", LibraryPackageProblem::WrongDevice},
    };
    ASSERT_EQ(longest.size(), kLibraryPathBuffer);
    for (const auto& c : cases)
        EXPECT_EQ(CheckLibraryPackage(c.path, Recorder(c.firmware), Widen), c.problem)
            << c.path << " for " << c.firmware;
}

TEST(LibraryPackage, MessagesAreThePanelsTexts)
{
    EXPECT_STREQ(LibraryPackageMessage(LibraryPackageProblem::None), "");
    EXPECT_STREQ(LibraryPackageMessage(LibraryPackageProblem::WrongDevice),
                 "Upgrade package error!");
    EXPECT_NE(std::string(LibraryPackageMessage(LibraryPackageProblem::PathTooLong)).find("long"),
              std::string::npos);
}

} // namespace
