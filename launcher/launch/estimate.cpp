#include "launcher/launch/estimate.h"

#include <algorithm>
#include <set>
#include <vector>

#include "launcher/config/endpoints.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"
#include "launcher/java/java.h"
#include "launcher/minecraft/assets.h"
#include "launcher/minecraft/version.h"

namespace launch {

namespace {

// The file at `path` is there with `size` bytes (any size when the list tells none).
bool inPlace(const std::string& path, int64_t size) {
    if (core::entryKind(path) != core::EntryKind::File) return false;
    auto stamp = core::fileStamp(path);
    return stamp && (size <= 0 || stamp->size == size);
}

// The sum of the tasks' sizes whose files are not in place, each destination once.
int64_t missing(const std::vector<net::downloadTask>& tasks) {
    int64_t sum = 0;
    std::set<std::string> seen;
    for (const auto& t : tasks)
        if (seen.insert(t.Dest).second && !inPlace(t.Dest, t.Size)) sum = addBytes(sum, t.Size);
    return sum;
}

int64_t javaDownload(const std::string& runtimeDir) {
    if (java::hasRuntime(runtimeDir)) return 0;
    std::vector<java::adoptiumRelease> releases;
    if (auto r = net::fetchJSON(java::adoptiumURL(config::endpoints().adoptium, java::runtimePlatform()), releases); !r) {
        core::log("Размер Java не узнан: {}", r.error().text());
        return 0;
    }
    return releases.empty() ? 0 : addBytes(0, releases.front().Binary.Package.Size);
}

// The game's jar and libraries; the description found is left in `version`.
int64_t gameDownload(const config::Paths& paths, minecraft::versionJSON& version) {
    const std::string& v = config::project().minecraftVersion;
    auto description = minecraft::readVersionJSON(paths, v);
    if (!description) description = minecraft::fetchVersionJSON(v);
    if (!description) {
        core::log("Размер Minecraft не узнан: {}", description.error().text());
        return 0;
    }
    version = std::move(*description);
    const minecraft::artifact& client = version.Downloads.Client;
    int64_t sum = inPlace(core::join(minecraft::versionDir(paths, v), v + ".jar"), client.Size) ? 0 : addBytes(0, client.Size);
    if (auto tasks = minecraft::libraryTasks(version, paths.Libraries)) sum = addBytes(sum, missing(*tasks));
    else core::log("Размер библиотек Minecraft не узнан: {}", tasks.error().text());
    return sum;
}

int64_t assetsDownload(const config::Paths& paths, const minecraft::versionJSON& version) {
    const minecraft::assetIndexRef& ref = version.AssetIndex;
    if (ref.URL.empty()) return 0;
    auto file = core::containedJoin(core::join(paths.Assets, "indexes"), ref.ID + ".json");
    if (!file) return 0;
    minecraft::assetIndex index;
    auto text = core::readFile(*file);
    if (!text || !core::json::decode(*text, index)) return addBytes(0, ref.TotalSize);
    auto tasks = minecraft::assetTasks(index, core::join(paths.Assets, "objects"), config::endpoints().mojangAssets);
    if (!tasks) {
        core::log("Размер ресурсов игры не узнан: {}", tasks.error().text());
        return 0;
    }
    return missing(*tasks);
}

}  // namespace

DownloadEstimate downloadEstimate(const config::Paths& paths) {
    DownloadEstimate e;
    e.java = javaDownload(paths.Runtime);
    minecraft::versionJSON version;
    e.game = gameDownload(paths, version);
    e.assets = assetsDownload(paths, version);
    return e;
}

int64_t packDownload(const std::string& gameDir, const pack::packManifest& manifest) {
    int64_t sum = 0;
    std::set<std::string> seen;
    for (const auto& f : manifest.Files) {
        auto path = pack::packPath(gameDir, f.Path);
        if (!path || !seen.insert(*path).second) continue;
        if (!inPlace(*path, f.Once ? 0 : f.Size)) sum = addBytes(sum, f.Size);
    }
    return sum;
}

}  // namespace launch
