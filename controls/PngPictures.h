// The skinned buttons' pictures, decoded from PNG files into plain pixels. Decoding is the slow
// part of showing a button (the first one also brings up the system's image codecs), so the
// main window has its skin folder decoded on a thread of its own while it creates its controls
// (the files of one scale: the one its buttons will take); a button then takes its picture from
// there instead of decoding it on the window's thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One picture: 32-bit ARGB pixels (GDI+'s PixelFormat32bppARGB, not premultiplied), rows top
// down. Empty (0 x 0) when the file could not be read or decoded.
struct PngPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;

    bool Empty() const { return argb.empty(); }
    std::uint8_t Alpha(int x, int y) const
    {
        return static_cast<std::uint8_t>(argb[static_cast<std::size_t>(y) * width + x] >> 24);
    }
};

// GDI+ is started by the first picture that needs it, on whichever thread that is (at start-up,
// the skin prefetch's), so that neither it nor the COM libraries it loads are on the way to the
// main window's first paint. StopGdiplus ends it, if it was started, once no GDI+ object is left
// (the application does, at its end).
void StartGdiplus();
void StopGdiplus();

// Decodes one PNG file with GDI+; empty on any failure.
PngPixels DecodePng(const std::wstring& path);

// Decodes the *.png files of `folder` (ending in a backslash) at the skin scale a button shown
// at `dpi` takes first (SkinScalesByNearness), on a thread of its own. While it lives,
// LoadPngPixels of one of those files waits for the thread and takes its copy; other files are
// decoded when asked for. One at a time; it must go before GDI+ is shut down (the thread is
// joined then).
class PngPrefetch {
public:
    PngPrefetch(std::wstring folder, unsigned dpi);
    ~PngPrefetch();
    PngPrefetch(const PngPrefetch&) = delete;
    PngPrefetch& operator=(const PngPrefetch&) = delete;

    // The decoded picture of `path` when the folder held it.
    bool Find(const std::wstring& path, PngPixels& pixels);

private:
    void Decode(const std::wstring& folder, int scale);

    std::mutex m_lock;
    std::thread m_worker;
    bool m_joined = false;
    // By lower-cased full path: file names on Windows do not tell case apart.
    std::map<std::wstring, PngPixels> m_pictures;
};

// The picture of `path`: the running prefetch's copy when it has one, else decoded now.
PngPixels LoadPngPixels(const std::wstring& path);
