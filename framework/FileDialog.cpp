#include "FileDialog.h"

#include "FileFilter.h"

#include <commdlg.h>

#include <algorithm>
#include <vector>

namespace fw {

namespace {

// Runs the open or the save dialog with `fileName` filled in.
template <typename Show>
std::optional<std::wstring> RunFileDialog(Show show, HWND owner, std::wstring_view filter,
                                          std::wstring_view fileName,
                                          const wchar_t* defaultExtension, DWORD flags)
{
    const std::wstring filterText = FilterForOpenDialog(filter);
    // Room for a long path; the dialog reports a buffer too small as a failure, not a cut name.
    std::vector<wchar_t> path(32768, L'\0');
    std::copy_n(fileName.begin(), std::min(fileName.size(), path.size() - 1), path.begin());
    OPENFILENAMEW request{};
    request.lStructSize = sizeof(request);
    request.hwndOwner = owner;
    request.lpstrFilter = filterText.c_str();
    request.nFilterIndex = 1;
    request.lpstrFile = path.data();
    request.nMaxFile = static_cast<DWORD>(path.size());
    request.lpstrDefExt = defaultExtension;
    request.Flags = flags;
    if (!show(&request))
        return std::nullopt;
    return std::wstring(path.data());
}

} // namespace

std::optional<std::wstring> ShowOpenFileDialog(HWND owner, std::wstring_view filter, DWORD flags)
{
    return RunFileDialog(::GetOpenFileNameW, owner, filter, {}, nullptr, flags);
}

std::optional<std::wstring> ShowSaveFileDialog(HWND owner, std::wstring_view filter,
                                               std::wstring_view fileName,
                                               const wchar_t* defaultExtension)
{
    return RunFileDialog(::GetSaveFileNameW, owner, filter, fileName, defaultExtension,
                         OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                             OFN_PATHMUSTEXIST | OFN_EXPLORER);
}

} // namespace fw
