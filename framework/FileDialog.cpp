#include "FileDialog.h"

#include "FileFilter.h"

#include <commdlg.h>

#include <algorithm>
#include <vector>

namespace fw {

namespace {

// What both dialogs are asked: the owner, the filter, and the buffer for the path, with room for
// a long one; the dialogs report a buffer too small as a failure, not a cut name.
struct FileRequest {
    FileRequest(HWND owner, std::wstring_view filter, std::wstring_view fileName)
        : filterText(FilterForOpenDialog(filter)), path(32768, L'\0')
    {
        std::copy_n(fileName.begin(), std::min(fileName.size(), path.size() - 1), path.begin());
        request.lStructSize = sizeof(request);
        request.hwndOwner = owner;
        request.lpstrFilter = filterText.c_str();
        request.nFilterIndex = 1;
        request.lpstrFile = path.data();
        request.nMaxFile = static_cast<DWORD>(path.size());
    }
    FileRequest(const FileRequest&) = delete;
    FileRequest& operator=(const FileRequest&) = delete;

    std::wstring filterText;
    std::vector<wchar_t> path;
    OPENFILENAMEW request{};
};

} // namespace

std::optional<std::wstring> ShowOpenFileDialog(HWND owner, std::wstring_view filter, DWORD flags)
{
    FileRequest file(owner, filter, L"");
    file.request.Flags = flags;
    if (!::GetOpenFileNameW(&file.request))
        return std::nullopt;
    return std::wstring(file.path.data());
}

std::optional<std::wstring> ShowSaveFileDialog(HWND owner, std::wstring_view filter,
                                               std::wstring_view fileName,
                                               std::wstring_view extension)
{
    FileRequest file(owner, filter, fileName);
    const std::wstring defaultExtension(extension);
    file.request.lpstrDefExt = defaultExtension.c_str();
    file.request.Flags =
        OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!::GetSaveFileNameW(&file.request))
        return std::nullopt;
    return std::wstring(file.path.data());
}

} // namespace fw
