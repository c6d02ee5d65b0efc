// Self-update of the launcher executable.
#include "launcher/app/app.h"

namespace app {

void App::checkUpdate() {}

core::Result<void> App::jsUpdate() { return core::fail("обновление пока недоступно"); }

}  // namespace app
