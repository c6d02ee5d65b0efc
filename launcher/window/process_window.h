// Other processes' windows, for the game supervision: finding the main window of a process and
// bringing a window to the front.
#pragma once

#include <cstdint>
#include <optional>

namespace window {

// A window of any process on the display: an X11 window id (a HWND on Windows). 0 is no window.
using WindowId = std::uintptr_t;

// The main window of process `pid`: the first top-level window, top of the stacking order first,
// that is viewable, belongs to the process and is owned by no other window (no WM_TRANSIENT_FOR).
// Under a window manager the clients inside its frames count as top-level. Nothing when there is no
// such window or no X11 display (a Wayland session). On Windows: the first window in EnumWindows'
// order that belongs to the process, is visible and has no owner (GW_OWNER). Safe on any thread:
// on X11 it uses a connection of its own, and concurrent searches wait for each other.
std::optional<WindowId> processWindow(std::int64_t pid) noexcept;

// The window of process `pid` to bring back for the player: its main window as processWindow finds
// it, or else one that the window manager keeps minimised (WM_STATE IconicState, unmapped), owned
// by no other window; focusWindow restores it. A window its process hid itself (withdrawn) does
// not count. On Windows the same as processWindow (a minimised window is still visible there).
std::optional<WindowId> launcherWindow(std::int64_t pid) noexcept;

// Asks the window manager to activate `window` (restoring it when minimised); without a window
// manager that supports this, maps and raises it. Nothing for 0; results are not checked. Safe on
// any thread.
void focusWindow(WindowId window) noexcept;

}  // namespace window
