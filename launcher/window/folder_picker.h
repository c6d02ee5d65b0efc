// The system's folder picker, over the launcher's window: GTK's file chooser in folder mode on
// Linux, the common item dialog (IFileOpenDialog with FOS_PICKFOLDERS) on Windows.
#pragma once

#include <optional>
#include <string>

namespace window {

// Shows the picker modal to `window` (a GtkWindow* or an HWND; null for none), starting in `start`
// when that is a folder, and waits for the player. The chosen folder's absolute path (UTF-8), or
// none when the player cancelled or the picker could not be shown. On the window thread.
std::optional<std::string> pickFolder(void* window, const std::string& title, const std::string& start);

}  // namespace window
