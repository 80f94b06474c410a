// The system's file-open and file-save dialogs.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace fw {

// Lets the user choose one existing file. `filter` is in the "Name|pattern|...||" form;
// `flags` are OFN_ flags. Returns the full path, or nothing when the user cancels.
std::optional<std::wstring> ShowOpenFileDialog(HWND owner, std::wstring_view filter, DWORD flags);
// Lets the user name a file to write, starting from `fileName`; a name typed without an
// extension gets `extension` (no dot). Asks before an existing file is replaced. Returns the
// full path, or nothing when the user cancels.
std::optional<std::wstring> ShowSaveFileDialog(HWND owner, std::wstring_view filter,
                                               std::wstring_view fileName,
                                               std::wstring_view extension);

} // namespace fw
