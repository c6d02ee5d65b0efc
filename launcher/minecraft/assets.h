// The game's assets: the asset index that the version names, and every object it lists, stored by
// content under assets/objects/PREFIX/HASH and verified against its own name on every run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "launcher/config/location.h"
#include "launcher/core/error.h"
#include "launcher/core/json.h"
#include "launcher/core/notifier.h"
#include "launcher/minecraft/version.h"
#include "launcher/net/download.h"

namespace minecraft {

struct assetObject {
    std::string Hash;
    int64_t Size = 0;
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("hash", &assetObject::Hash), core::json::field("size", &assetObject::Size)};
    }
};

// An asset index: resource name to object.
struct assetIndex {
    std::map<std::string, assetObject> Objects;
    static constexpr auto jsonFields() { return std::tuple{core::json::field("objects", &assetIndex::Objects)}; }
};

// One download per entry of the index (also when two names share a hash): from ROOT/PREFIX/HASH to
// OBJECTS/PREFIX/HASH, verified against HASH. A hash shorter than two characters, holding a
// separator or leading outside the objects folder is refused, and then no task is planned at all.
core::Result<std::vector<net::downloadTask>> assetTasks(const assetIndex& index, std::string_view objectsDir,
                                                        std::string_view root, const Platform& platform = nativePlatform);

// Brings the version's asset index into assets/indexes (fetched once, then kept as it is) and makes
// sure that every object it lists is present and verified, with progress under "Ресурсы игры".
// A version without an asset index URL has nothing to do.
core::Result<void> ensureAssets(const config::Paths& paths, const versionJSON& version, core::Notifier& notifier);

}  // namespace minecraft
