// Other processes' windows on Win32: the top-level windows in the order Windows enumerates them,
// and foreground activation.
#include "launcher/window/process_window.h"

#include <mutex>

#include <windows.h>

namespace window {

namespace {

// The search of the one processWindow call in progress; the enumeration callback reads the
// process and writes the result here.
std::mutex searchMu;
DWORD searchedProcess = 0;
HWND foundWindow = nullptr;

BOOL CALLBACK considerWindow(HWND window, LPARAM) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != searchedProcess || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr)
        return TRUE;
    foundWindow = window;
    return FALSE;
}

}  // namespace

std::optional<WindowId> processWindow(std::int64_t pid) noexcept {
    if (pid <= 0 || pid > static_cast<std::int64_t>(MAXDWORD)) return std::nullopt;
    std::lock_guard lock(searchMu);
    searchedProcess = static_cast<DWORD>(pid);
    foundWindow = nullptr;
    EnumWindows(considerWindow, 0);
    if (foundWindow == nullptr) return std::nullopt;
    return reinterpret_cast<WindowId>(foundWindow);
}

std::optional<WindowId> launcherWindow(std::int64_t pid) noexcept { return processWindow(pid); }

void focusWindow(WindowId id) noexcept {
    HWND window = reinterpret_cast<HWND>(id);
    if (window == nullptr) return;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

}  // namespace window
