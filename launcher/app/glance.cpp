// The pack at a glance, for the settings: its version, its mods with their sizes, the files in
// the mods folder that are not the pack's, and before a first install how much it will download.
#include <algorithm>
#include <map>

#include "launcher/app/app.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/json.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"
#include "launcher/core/plain_text.h"
#include "launcher/launch/estimate.h"
#include "launcher/net/download.h"
#include "launcher/pack/pack.h"

namespace app {

namespace {

// Members in ascending byte order, as the page expects them.
struct shownMod {
    std::string name;
    bool own = true;  // listed by the pack; false: «не из сборки»
    int64_t size = 0;
    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("name", &shownMod::name), field("own", &shownMod::own), field("size", &shownMod::size)};
    }
};
struct shownPack {
    int64_t download = 0;  // bytes to download before a first install; 0 when installed or not told
    std::vector<shownMod> mods;
    std::string version;
    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("download", &shownPack::download), field("mods", &shownPack::mods),
                          field("version", &shownPack::version)};
    }
};

constexpr std::string_view kMods = "mods/";

}  // namespace

core::Result<std::string> packGlance(const std::string& gameDir, const std::string& statePath,
                                     std::optional<pack::packManifest> manifest, int64_t beside) {
    const pack::packState state = pack::loadPackState(statePath);
    shownPack shown;
    // The pack's mods by their names in the manifest, or as the last complete run recorded them.
    std::map<std::string, int64_t> listed;
    if (manifest) {
        shown.version = core::oneLine(manifest->Version);
        for (const auto& f : manifest->Files)
            if (f.Path.starts_with(kMods)) listed[f.Path.substr(kMods.size())] = f.Size;
        if (state.Version.empty()) shown.download = launch::addBytes(launch::packDownload(gameDir, *manifest), beside);
    } else {
        if (state.Version.empty()) return std::string();
        shown.version = core::oneLine(state.Version);
        const std::string prefix = pack::stateKey(kMods);
        for (const auto& [key, st] : state.Files)
            if (key.starts_with(prefix)) listed[key.substr(prefix.size())] = st.Size;
    }
    for (const auto& [name, size] : listed) shown.mods.push_back({core::oneLine(name), true, size});
    // The rest of the mods folder: plain files only, links and folders are passed over.
    const std::string mods = core::join(gameDir, "mods");
    if (auto names = core::listDir(mods)) {
        std::sort(names->begin(), names->end());
        for (const auto& name : *names) {
            const std::string path = core::join(mods, name);
            if (listed.contains(name) || core::entryKind(path) != core::EntryKind::File) continue;
            auto stamp = core::fileStamp(path);
            shown.mods.push_back({core::oneLine(name), false, stamp ? stamp->size : 0});
        }
    }
    return core::json::encode(shown);
}

void App::refreshPack() {
    background([this] { loadPack(); });
}

void App::loadPack() {
    const config::Paths p = paths();
    if (p.Root.empty()) return;
    const uint64_t look = ++packLooks_;
    std::optional<pack::packManifest> manifest;
    pack::packManifest m;
    if (auto r = net::fetchJSON(config::project().packURL + "/manifest.json", m); r)
        manifest = std::move(m);
    else
        core::log("Список сборки для настроек не получен: {}", r.error().text());
    // Before a first install, what the rest of it will fetch: asked only then, since the lists it
    // reads may cost requests (the same the preparation makes).
    int64_t beside = 0;
    if (manifest && pack::loadPackState(statePath()).Version.empty()) beside = launch::downloadEstimate(p).total();
    auto shown = packGlance(p.Game, statePath(), std::move(manifest), beside);
    // A later look began meanwhile (after a preparation, while this one waited for the lists): it
    // knows better.
    if (!shown || shown->empty() || look != packLooks_.load()) return;
    evalf("window.setPack({})", *shown);
}

}  // namespace app
