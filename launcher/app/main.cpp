// The launcher's entry point. Until the window exists it reads its configuration, finds its data
// folder and says which one it would use.
#include <cstdlib>

#include <fmt/format.h>

#include "launcher/config/endpoints.h"
#include "launcher/config/location.h"
#include "launcher/config/project.h"
#include "launcher/core/log.h"

int main() {
    config::initProjectOrExit();
    config::publishEndpoints(config::endpointsFromEnvironment());

    auto loc = config::DetectLocation();
    if (!loc) {
        core::log("Не удалось определить папку лаунчера: {}", loc.error());
        return 1;
    }
    const auto& p = config::project();
    fmt::print("{}: {}\n", p.projectName, p.siteURL);
    if (loc->Chosen) fmt::print("Папка данных ({}): {}\n", loc->Kind == "portable" ? "рядом с лаунчером" : "пользователя", loc->Root);
    else fmt::print("Папка данных ещё не выбрана; предлагается {}\n", loc->Root);
    return 0;
}
