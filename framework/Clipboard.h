// Text onto the system clipboard.
#pragma once

#include <windows.h>

#include <string_view>

namespace fw {

// Replaces the clipboard's contents with `text` as CF_UNICODETEXT; `owner` is the window that
// puts it there. False when the clipboard could not be opened (another program holds it) or
// took no data.
bool SetClipboardText(HWND owner, std::wstring_view text);

} // namespace fw
