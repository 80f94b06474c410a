// Writing a whole file so that a reader (or a crash) never sees half of it: the bytes go to a
// temporary file made new beside the target and flushed to the disk, and only then is it renamed
// over the target. Used for what the user exports from the window.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace base {

// Replaces the file at `target` with `bytes`, or leaves the folder as it was: on any failure
// (a missing or read-only folder, a full disk, a target that is a folder) the temporary file is
// removed and the target, if there was one, is untouched. Returns the first error, or none.
std::error_code WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes);

} // namespace base
