// The Linux levers of the browser engine's processes.
#include "launcher/webview/levers.h"

#include <EGL/egl.h>

#include "launcher/core/process.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace webview {

namespace {

// The EGL dispatch library reads its list of drivers once per process, when EGL is first used.
// Used first here with an empty list, this process keeps no driver (Mesa with its compiler is
// tens of MiB) and the browser finds no EGL display in it, which it does not need with the page
// drawn without the graphics card. The variable is restored at once, so the web processes,
// which do draw with EGL, load their driver as usual.
void keepGraphicsDriverOut() {
    constexpr const char* kVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";
    std::optional<std::string> was;
    if (const char* v = std::getenv(kVendors)) was = v;
    ::setenv(kVendors, "", 1);
    (void)eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (was) ::setenv(kVendors, was->c_str(), 1);
    else ::unsetenv(kVendors);
}

}  // namespace

void applyProcessLevers(unsigned levers) {
    if (levers & kLeverNoGraphicsInThisProcess) {
        keepGraphicsDriverOut();
        // GTK's own GL (which loads the driver through GLX when the display opens) stays off too:
        // nothing here draws with it. The browser's processes get the same; the game does not.
        core::setOwnVariable("GDK_GL", "disable");
    }
    if (levers & kLeverNoScriptJit) core::setOwnVariable("JSC_useJIT", "0");
}

}  // namespace webview
