// The launcher's entry point. For now it reads its configuration and shows where its data lives.
#include <fmt/format.h>

#include "launcher/config/endpoints.h"
#include "launcher/config/project.h"

int main() {
    config::initProjectOrExit();
    config::publishEndpoints(config::endpointsFromEnvironment());
    const auto& p = config::project();
    fmt::print("{} {}\n", p.projectName, p.siteURL);
    return 0;
}
