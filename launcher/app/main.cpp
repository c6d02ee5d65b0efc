// The launcher's entry point.
#include <cstdio>
#include <cstdlib>

#include "launcher/app/app.h"
#include "launcher/config/endpoints.h"
#include "launcher/config/project.h"

int main() {
    config::initProjectOrExit();
    config::publishEndpoints(config::endpointsFromEnvironment());
    int status = app::run();
    // Background tasks (a download, a check) end with the process, unfinished; nothing waits for
    // them. A running game is a process of its own and goes on.
    std::fflush(nullptr);
    std::_Exit(status);
}
