#include "AtomicFile.h"

#include <algorithm>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace base {

namespace {

// In the target's own folder, so the rename stays on one volume and cannot turn into a copy.
// Hidden by its leading dot on Linux; the random part keeps two writers apart.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target)
{
    std::random_device random;
    std::filesystem::path name = ".";
    name += target.filename();
    name += ".";
    name += std::to_string(random());
    name += ".tmp";
    return target.parent_path() / name;
}

// Makes `path` only where nothing is (a file or a link someone placed there would otherwise be
// written through), writes `bytes` and has the system put them on the disk: renamed before
// that, a power cut could leave an empty file in the target's place.
std::error_code WriteNewFile(const std::filesystem::path& path, std::string_view bytes)
{
#ifdef _WIN32
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {static_cast<int>(::GetLastError()), std::system_category()};
    const auto lastError = [] {
        return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    };
    std::error_code error;
    while (!bytes.empty() && !error) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr))
            error = lastError();
        bytes.remove_prefix(written);
    }
    if (!error && !::FlushFileBuffers(file))
        error = lastError();
    if (!::CloseHandle(file) && !error)
        error = lastError();
    return error;
#else
    const int file =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0)
        return {errno, std::generic_category()};
    std::error_code error;
    while (!bytes.empty()) {
        const ssize_t written = ::write(file, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = {written < 0 ? errno : ENOSPC, std::generic_category()};
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (!error && ::fsync(file) != 0)
        error = {errno, std::generic_category()};
    if (::close(file) != 0 && !error)
        error = {errno, std::generic_category()};
    return error;
#endif
}

} // namespace

std::error_code WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes)
{
    const std::filesystem::path temporary = TemporaryBeside(target);
    std::error_code error = WriteNewFile(temporary, bytes);
    if (!error)
        std::filesystem::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    }
    return error;
}

} // namespace base
