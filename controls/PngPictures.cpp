#include "PngPictures.h"

#include "SkinScale.h"

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cwctype>
#include <memory>
#include <utility>

namespace {

std::once_flag g_gdiplusOnce;
ULONG_PTR g_gdiplusToken = 0;

// The prefetch that LoadPngPixels asks, if one is running.
std::mutex g_currentLock;
PngPrefetch* g_current = nullptr;

std::wstring PathKey(std::wstring path)
{
    for (wchar_t& c : path)
        c = static_cast<wchar_t>(std::towlower(c));
    return path;
}

} // namespace

void StartGdiplus()
{
    std::call_once(g_gdiplusOnce, [] {
        const Gdiplus::GdiplusStartupInput input;
        if (Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr) != Gdiplus::Ok)
            g_gdiplusToken = 0;
    });
}

void StopGdiplus()
{
    if (g_gdiplusToken != 0) {
        Gdiplus::GdiplusShutdown(g_gdiplusToken);
        g_gdiplusToken = 0;
    }
}

PngPixels DecodePng(const std::wstring& path)
{
    StartGdiplus();
    PngPixels pixels;
    const std::unique_ptr<Gdiplus::Bitmap> image(Gdiplus::Bitmap::FromFile(path.c_str()));
    if (!image || image->GetLastStatus() != Gdiplus::Ok)
        return pixels;
    const int width = static_cast<int>(image->GetWidth());
    const int height = static_cast<int>(image->GetHeight());
    Gdiplus::BitmapData data{};
    Gdiplus::Rect whole(0, 0, width, height);
    if (width <= 0 || height <= 0 ||
        image->LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) !=
            Gdiplus::Ok)
        return pixels;
    pixels.argb.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(data.Scan0) +
                                                   static_cast<std::ptrdiff_t>(y) * data.Stride);
        std::copy(row, row + width, pixels.argb.begin() + static_cast<std::ptrdiff_t>(y) * width);
    }
    image->UnlockBits(&data);
    pixels.width = width;
    pixels.height = height;
    return pixels;
}

PngPrefetch::PngPrefetch(std::wstring folder, unsigned dpi)
{
    const int scale = SkinScalesByNearness(dpi).front();
    m_worker = std::thread([this, folder = std::move(folder), scale] { Decode(folder, scale); });
    const std::lock_guard lock(g_currentLock);
    g_current = this;
}

PngPrefetch::~PngPrefetch()
{
    {
        const std::lock_guard lock(g_currentLock);
        if (g_current == this)
            g_current = nullptr;
    }
    const std::lock_guard lock(m_lock);
    if (!m_joined)
        m_worker.join();
}

void PngPrefetch::Decode(const std::wstring& folder, int scale)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((folder + L"*.png").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    std::map<std::wstring, PngPixels> pictures;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            SkinFileScale(found.cFileName) != scale)
            continue;
        const std::wstring path = folder + found.cFileName;
        // A file this thread could not decode is left to the button, which then fails or
        // succeeds on its own thread exactly as without the prefetch.
        PngPixels pixels = DecodePng(path);
        if (!pixels.Empty())
            pictures.emplace(PathKey(path), std::move(pixels));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    // Read only after the join, which orders these writes before every read.
    m_pictures = std::move(pictures);
}

bool PngPrefetch::Find(const std::wstring& path, PngPixels& pixels)
{
    const std::lock_guard lock(m_lock);
    if (!m_joined) {
        m_worker.join();
        m_joined = true;
    }
    const auto picture = m_pictures.find(PathKey(path));
    if (picture == m_pictures.end())
        return false;
    pixels = picture->second;
    return true;
}

PngPixels LoadPngPixels(const std::wstring& path)
{
    PngPixels pixels;
    {
        const std::lock_guard lock(g_currentLock);
        if (g_current != nullptr && g_current->Find(path, pixels))
            return pixels;
    }
    return DecodePng(path);
}
