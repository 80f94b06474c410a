// The display scale a window is drawn at. The program is per-monitor aware: each window sizes its
// fonts, pictures and list columns for the DPI of the monitor it is on, and follows
// WM_DPICHANGED when it moves to a monitor of another scale. Sizes are written at 96 DPI (100 %)
// and scaled here.
#pragma once

#include <windows.h>

namespace fw {

// The scale that sizes written for 100 % are meant for.
constexpr UINT kDefaultDpi = 96;
// WM_DPICHANGED_AFTERPARENT: a child window's news of its parent's new scale. The headers define
// it only for builds that target Windows 10; the program runs on older systems too, which never
// send it.
constexpr UINT kWmDpiChangedAfterParent = 0x02E3;

// The DPI of the monitor the window is on; the system's when the system cannot tell per window,
// 96 when unknown.
UINT WindowDpi(HWND window);

// `value96` (a size at 96 DPI) at `dpi`, rounded to the nearest pixel.
int ScaleForDpi(int value96, UINT dpi);
// The other way: a size in pixels at `dpi` as it would be at 96 DPI.
int UnscaleForDpi(int pixels, UINT dpi);

// GetSystemMetricsForDpi where the system has it, else the metric at the system's DPI.
int SystemMetricForDpi(int index, UINT dpi);

// A window's move to a monitor of another scale, for a window that lays itself out: its own
// children are placed again at the new scale and the window takes the rectangle the system
// suggests. A dialog calls TakeOverDpiChanges when it is created, so that nothing is scaled twice.
void FollowDpiChange(HWND window, UINT oldDpi, UINT newDpi, const RECT& suggested);
// The window to the rectangle WM_DPICHANGED suggests (for a window that places its children
// itself).
void MoveToSuggested(HWND window, const RECT& suggested);
// Keeps the dialog manager from rescaling the dialog's controls and fonts on a DPI change (the
// windows set fonts of their own, which it would replace with the template's); a no-op where the
// system has no such rescaling.
void TakeOverDpiChanges(HWND dialog);
// Moves and sizes the direct children of `parent` from `oldDpi` to `newDpi`.
void ScaleChildWindows(HWND parent, UINT oldDpi, UINT newDpi);

} // namespace fw
