#include "launcher/app/installed.h"

#include <string_view>

#include "launcher/app/app.h"
#include "launcher/config/move.h"
#include "launcher/core/fs.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"
#include "launcher/launch/last_run.h"
#include "launcher/launch/output.h"
#include "launcher/launch/servers.h"
#include "launcher/pack/pack.h"

namespace app {

namespace {

// The launcher's own log files and the game's kept output, which a reinstall keeps as it keeps the
// settings.
bool isLogFile(const std::string& name) {
    if (launch::isGameOutputLog(name)) return true;
    for (int generation = 0; generation <= 2; ++generation)
        if (name == core::baseName(core::logFileName("", kLogBase, generation))) return true;
    return false;
}

// A server list that is exactly the launcher's own; one of the player's, or one that cannot be read
// (not known to be the launcher's), is not.
bool launchersServerList(const std::string& path) {
    if (core::entryKind(path) != core::EntryKind::File) return false;
    auto content = core::readFile(path);
    return content && launch::untouched(*content);
}

}  // namespace

core::Result<std::vector<std::string>> installedEntries(const config::Paths& paths, const std::string& statePath) {
    std::vector<std::string> out;
    const std::string gameName = core::baseName(paths.Game);
    const bool gameFolder = core::entryKind(paths.Game) == core::EntryKind::Folder;
    if (gameFolder) {
        for (const std::string& dir : {paths.Versions, paths.Libraries, paths.Assets})
            if (core::exists(dir)) out.push_back(core::join(gameName, core::baseName(dir)));
        if (const std::string profiles = core::join(paths.Game, "launcher_profiles.json"); core::exists(profiles))
            out.push_back(core::join(gameName, "launcher_profiles.json"));
        if (launchersServerList(core::join(paths.Game, "servers.dat"))) out.push_back(core::join(gameName, "servers.dat"));
        for (const auto& key : pack::placedFiles(paths.Game, statePath)) {
            const std::string rel = core::join(gameName, key);
            // The game's own folders have gone as a whole already.
            bool inside = false;
            for (size_t i = 0; i < out.size() && !inside; ++i) inside = rel.starts_with(out[i] + core::kPathSep);
            if (inside) continue;
            out.push_back(rel);
            if (core::entryKind(core::join(paths.Game, key + ".part")) == core::EntryKind::File) out.push_back(rel + ".part");
        }
    }
    const std::string stateName = core::baseName(statePath);
    const std::string settingsName = core::baseName(paths.Settings);
    const auto names = TRY(core::listDir(paths.Root));
    bool state = false;
    for (const auto& name : names) {
        // How the last game ended stays too: support asks about it after a reinstall as well.
        if (name == settingsName || name == launch::kLastRunFile || isLogFile(name) || name == pack::kKeptFolder ||
            name == config::kRemovedFolder)
            continue;
        if (name == gameName && gameFolder) continue;
        if (name == stateName) {
            state = true;
            continue;
        }
        out.push_back(name);
    }
    if (state) out.push_back(stateName);
    return out;
}

}  // namespace app
