// The launcher's entry point.
#include <cstdio>
#include <cstdlib>

#include "launcher/app/app.h"
#include "launcher/app/fatal.h"
#include "launcher/config/endpoints.h"
#include "launcher/config/project.h"
#include "launcher/webview/levers.h"

int main() {
    // Before any thread and any web process: what the browser's processes can do without.
    webview::applyProcessLevers(webview::kLauncherLevers);
    auto project = config::loadProject();
    // Until a data folder is in use the log file lies in the per-user folder, also for a
    // configuration that cannot be decoded.
    app::logBeforeDataFolder(project ? project->projectName : config::compiledProjectName());
    if (!project) app::fatal(fmt::format("project.json: {}", project.error()));
    config::publishProject(std::move(*project));
    config::publishEndpoints(config::endpointsFromEnvironment());
    int status = app::run();
    // Background tasks (a download, a check) end with the process, unfinished; nothing waits for
    // them. A running game is a process of its own and goes on.
    std::fflush(nullptr);
    std::_Exit(status);
}
