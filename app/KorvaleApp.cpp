#include "KorvaleApp.h"

#include "KorvaleDlg.h"
#include "controls/PngPictures.h"
#include "framework/Dpi.h"

#include <winsock2.h>
#include <commctrl.h>

#include <string_view>

CKorvaleApp theApp;

CKorvaleApp::CKorvaleApp() = default;

CKorvaleApp::~CKorvaleApp()
{
    // GDI+, started by the skin's first picture, outlives the skinned buttons: they hold GDI+
    // images until the main window object is destroyed, which is before this object goes.
    StopGdiplus();
}

BOOL CKorvaleApp::InitInstance()
{
    // Only the structure's own size and the Windows 95 classes; the dialog code registers the
    // classes its templates name.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);

    CWinApp::InitInstance();

    WSADATA winsock{};
    if (::WSAStartup(MAKEWORD(2, 2), &winsock) != 0)
        return FALSE;
    if (LOBYTE(winsock.wVersion) != 2 || HIBYTE(winsock.wVersion) != 2) {
        ::WSACleanup();
        return FALSE;
    }

    // The whole rest of the command line decides, case and blanks included.
    m_softMode = std::wstring_view(m_lpCmdLine) == L"-Soft";

    {
        // The skin's pictures are decoded on a thread of their own while the window makes its
        // controls, off the way to its first paint: the scale of the system's DPI, which the
        // window has unless it opens on a monitor of another.
        const PngPrefetch skinPictures(CKorvaleDlg::GetSkinFolder(),
                                       fw::WindowDpi(::GetDesktopWindow()));
        CKorvaleDlg dialog;
        m_pMainWnd = &dialog;
        dialog.DoModal();
        // Every discovery socket is closed by now; the window object itself goes after.
        ::WSACleanup();
        m_pMainWnd = nullptr;
    }
    return FALSE;
}
