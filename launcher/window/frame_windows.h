// The Win32 pieces of the frame that only Windows sources and the Windows tests use: the window
// procedure that replaces the host's and the native border test behind it.
#pragma once

#ifdef _WIN32

#include <optional>

#include <windows.h>

namespace window {

// The frame window's procedure once takeOverFrame has installed it: size limits scaled by the
// window's DPI (WM_GETMINMAXINFO), no caption or sizing border (the client area is the whole
// window, WM_NCCALCSIZE), the resize band along the edges (WM_NCHITTEST, never HTCAPTION); every
// other message goes to the procedure that was there before.
LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The hit-test code (HTLEFT … HTBOTTOMRIGHT) for the screen point of a WM_NCHITTEST lParam when it
// lies in the resize band of `window`; nothing for the middle or when the window's rectangle
// cannot be read.
std::optional<int> borderAt(HWND window, LPARAM lParam);

}  // namespace window

#endif
