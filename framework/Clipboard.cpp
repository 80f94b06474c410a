#include "Clipboard.h"

#include <cstring>

namespace fw {

namespace {

// Open while it lives; another program may hold the clipboard for a moment, so opening is tried
// a few times.
class OpenClipboardScope {
public:
    explicit OpenClipboardScope(HWND owner)
    {
        for (int attempt = 0; attempt < 5 && !m_open; ++attempt) {
            m_open = ::OpenClipboard(owner) != FALSE;
            if (!m_open)
                ::Sleep(20);
        }
    }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
    ~OpenClipboardScope()
    {
        if (m_open)
            ::CloseClipboard();
    }
    bool IsOpen() const { return m_open; }

private:
    bool m_open = false;
};

} // namespace

bool SetClipboardText(HWND owner, std::wstring_view text)
{
    OpenClipboardScope clipboard(owner);
    if (!clipboard.IsOpen() || !::EmptyClipboard())
        return false;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr)
        return false;
    auto* target = static_cast<wchar_t*>(::GlobalLock(memory));
    if (target == nullptr) {
        ::GlobalFree(memory);
        return false;
    }
    std::memcpy(target, text.data(), text.size() * sizeof(wchar_t));
    target[text.size()] = L'\0';
    ::GlobalUnlock(memory);
    // Once the clipboard takes the memory it is the clipboard's; only a refusal leaves it ours.
    if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
        ::GlobalFree(memory);
        return false;
    }
    return true;
}

} // namespace fw
