// WebView2 runs its browser in processes of its own, which the launcher's process does not load:
// nothing to do in it. The control's memory is kept low while the window is hidden or minimised
// (the backend sets its memory target).
#include "launcher/webview/levers.h"

namespace webview {

void applyProcessLevers(unsigned) {}

}  // namespace webview
