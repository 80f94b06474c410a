// The whole-file write: a new file, a replaced one, and the failures that must leave the folder
// as it was.
#include "base/AtomicFile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class AtomicFile : public testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() /
                   ("tessarin-atomic-file-" + std::to_string(std::random_device()()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        return names;
    }
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_folder;
};

TEST_F(AtomicFile, WritesANewFileAndReplacesAnOldOneWithNothingLeftBeside)
{
    const fs::path target = m_folder / "devices.csv";
    const std::string first("a,b\r\n\0binary\xFF", 14);
    EXPECT_FALSE(base::WriteFileAtomically(target, first));
    EXPECT_EQ(Read(target), first);

    EXPECT_FALSE(base::WriteFileAtomically(target, "short"));
    EXPECT_EQ(Read(target), "short");
    EXPECT_EQ(Names(), std::vector<std::string>{"devices.csv"});

    EXPECT_FALSE(base::WriteFileAtomically(target, ""));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(AtomicFile, FailuresLeaveNoFileBehind)
{
    // A folder that is not there: not even the temporary file can be made.
    const std::error_code missing =
        base::WriteFileAtomically(m_folder / "gone" / "devices.csv", "data");
    EXPECT_TRUE(missing);
    EXPECT_FALSE(fs::exists(m_folder / "gone"));

    // A target that is a folder: the temporary file is written, the rename fails, and the
    // temporary file goes again.
    fs::create_directory(m_folder / "devices.csv");
    EXPECT_TRUE(base::WriteFileAtomically(m_folder / "devices.csv", "data"));
    EXPECT_EQ(Names(), std::vector<std::string>{"devices.csv"});
    EXPECT_TRUE(fs::is_directory(m_folder / "devices.csv"));
}

TEST_F(AtomicFile, AWriteThatFailsHalfWayLeavesTheOldFileAsItWas)
{
    // A file size limit makes the system refuse the bytes past it, as a full disk would.
    const fs::path target = m_folder / "devices.csv";
    {
        std::ofstream(target) << "the old list";
    }
    const std::string large(1 << 20, 'x');
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::error_code error = base::WriteFileAtomically(target, large);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(error);
    EXPECT_EQ(Read(target), "the old list");
    EXPECT_EQ(Names(), std::vector<std::string>{"devices.csv"});
}

} // namespace
