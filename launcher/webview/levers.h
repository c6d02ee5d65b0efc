// What keeps the browser engine's processes light on Linux, shared by the launcher's window and
// the bare window of the memory benchmark, so that both are measured with the same choices.
#pragma once

namespace webview {

enum Lever : unsigned {
    // The launcher's own process never loads the graphics driver: the page is drawn without the
    // graphics card, and only the web process, which draws it, needs EGL.
    kLeverNoGraphicsInThisProcess = 1u << 0,
    // The web process runs the page's scripts without the JavaScript JIT.
    kLeverNoScriptJit = 1u << 1,
    // The browser keeps nothing on disk: no cache, no storage (the page keeps nothing).
    kLeverEphemeral = 1u << 2,
};

// The levers the launcher takes.
inline constexpr unsigned kLauncherLevers = kLeverNoGraphicsInThisProcess | kLeverEphemeral;

// Applies the process-wide levers among `levers`; called once, at the very start of the process,
// before any other thread runs and before any web process starts. Nothing on Windows.
void applyProcessLevers(unsigned levers);

}  // namespace webview
