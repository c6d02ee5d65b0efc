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

core::Result<Prepared> prepare(const config::Paths& paths, const std::string& statePath, core::Notifier& notifier) {
    Prepared out;
    out.java = TRY(java::ensureJava(paths.Runtime, notifier));
    out.vanilla = TRY(minecraft::ensureVanilla(paths, notifier));

    TRY(minecraft::ensureAssets(paths, out.vanilla, notifier));

    out.neoforge = TRY(neoforge::ensureNeoForge(paths, out.java, notifier));

    // The loader's installer may have rewritten the game's own description.
    if (auto again = minecraft::readVersionJSON(paths, config::project().minecraftVersion)) out.vanilla = std::move(*again);

    TRY(pack::syncPack(paths.Game, statePath, notifier));
    TRY(auth::ensureAuthlibInjector(paths.Root, notifier));
    if (auto r = writeServersDat(paths.Game, notifier); !r)
        notifier.logLine(fmt::format("Не удалось добавить сервер в список: {}", r.error()));
    return out;
}

}  // namespace launch
