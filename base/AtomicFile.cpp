#include "AtomicFile.h"

#include <cerrno>
#include <fstream>
#include <random>
#include <string>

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

// The streams report a failure but not its cause; the C runtime's errno usually has it.
std::error_code LastError(std::errc fallback)
{
    if (errno != 0)
        return {errno, std::generic_category()};
    return std::make_error_code(fallback);
}

} // namespace

std::error_code WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes)
{
    const std::filesystem::path temporary = TemporaryBeside(target);
    std::error_code error;
    {
        errno = 0;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return LastError(std::errc::permission_denied);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing writes what the stream still holds; a full disk may only show here.
        out.close();
        if (!out)
            error = LastError(std::errc::io_error);
    }
    if (!error)
        std::filesystem::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    }
    return error;
}

} // namespace base
