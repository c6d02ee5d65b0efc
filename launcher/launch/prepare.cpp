#include "launcher/launch/prepare.h"

#include <fmt/format.h>

#include "launcher/auth/agent.h"
#include "launcher/config/project.h"
#include "launcher/java/java.h"
#include "launcher/launch/servers.h"
#include "launcher/minecraft/assets.h"
#include "launcher/neoforge/neoforge.h"
#include "launcher/pack/pack.h"

namespace launch {

core::Result<Prepared> prepare(const config::Paths& paths, const std::string& statePath, core::Notifier& notifier,
                               bool hashAll) {
    Prepared out;
    constexpr int kSteps = 8;
    notifier.step(1, kSteps);
    out.java = TRY(java::ensureJava(paths.Runtime, notifier, hashAll));
    notifier.step(2, kSteps);
    out.vanilla = TRY(minecraft::ensureVanilla(paths, notifier));

    notifier.step(3, kSteps);
    TRY(minecraft::ensureAssets(paths, out.vanilla, notifier));

    notifier.step(4, kSteps);
    out.neoforge = TRY(neoforge::ensureNeoForge(paths, out.java, notifier, hashAll));

    // The loader's installer may have rewritten the game's own description.
    notifier.step(5, kSteps);
    if (auto again = minecraft::readVersionJSON(paths, config::project().minecraftVersion)) out.vanilla = std::move(*again);

    notifier.step(6, kSteps);
    TRY(pack::syncPack(paths.Game, statePath, notifier, hashAll));
    notifier.step(7, kSteps);
    TRY(auth::ensureAuthlibInjector(paths.Root, notifier, hashAll));
    notifier.step(8, kSteps);
    if (auto r = writeServersDat(paths.Game, notifier); !r)
        notifier.logLine(fmt::format("Не удалось добавить сервер в список: {}", r.error()));
    return out;
}

}  // namespace launch
