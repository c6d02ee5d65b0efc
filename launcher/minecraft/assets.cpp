#include "launcher/minecraft/assets.h"

#include <fmt/format.h>

#include "launcher/config/endpoints.h"
#include "launcher/core/fs.h"
#include "launcher/core/path.h"

namespace minecraft {

core::Result<std::vector<net::downloadTask>> assetTasks(const assetIndex& index, std::string_view objectsDir,
                                                        std::string_view root, const Platform& platform) {
    std::vector<net::downloadTask> tasks;
    tasks.reserve(index.Objects.size());
    for (const auto& [name, object] : index.Objects) {
        const std::string& h = object.Hash;
        // The hash names one file in one of the prefix folders: two path parts, nothing more.
        if (h.size() < 2 || h.find_first_of("/\\") != std::string::npos)
            return core::fail("ресурс «{}»: недопустимый хеш «{}»", name, h);
        std::string prefix = h.substr(0, 2);
        auto dest = core::containedJoin(objectsDir, fmt::format("{}/{}", prefix, h), platform.sep);
        if (!dest) return core::fail("ресурс «{}»: недопустимый хеш «{}»", name, h);
        tasks.push_back({fmt::format("{}/{}/{}", root, prefix, h), std::move(*dest), h, object.Size});
    }
    return tasks;
}

core::Result<void> ensureAssets(const config::Paths& paths, const versionJSON& version, core::Notifier& notifier) {
    const assetIndexRef& ref = version.AssetIndex;
    if (ref.URL.empty()) return {};

    auto file = core::containedJoin(core::join(paths.Assets, "indexes"), ref.ID + ".json");
    if (!file) return std::unexpected(core::Error::wrap("индекс ресурсов", std::move(file.error())));
    // The index on disk counts only when it reads: one that does not (emptied by a power cut, cut
    // short) is removed and fetched again, once.
    auto read = [&](assetIndex& index) -> core::Result<void> {
        if (auto r = net::downloadFile(ref.URL, *file, ""); !r)
            return std::unexpected(core::Error::wrap("индекс ресурсов", std::move(r.error())));
        const std::string text = TRY(core::readFile(*file));
        return core::json::decode(text, index);
    };
    assetIndex index;
    if (auto first = read(index); !first) {
        if (!core::exists(*file)) return first;
        notifier.logLine(fmt::format("{}, скачиваю заново", first.error().text()));
        TRY(core::removeFile(*file));
        index = assetIndex{};
        if (auto again = read(index); !again) {
            (void)core::removeFile(*file);
            return again;
        }
    }

    auto tasks = TRY(assetTasks(index, core::join(paths.Assets, "objects"), config::endpoints().mojangAssets));
    return net::downloadAll(tasks, "Ресурсы игры", notifier);
}

}  // namespace minecraft
