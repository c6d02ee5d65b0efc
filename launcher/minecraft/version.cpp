#include "launcher/minecraft/version.h"

#include <unordered_set>

#include <fmt/format.h>

#include "launcher/config/endpoints.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/path.h"

namespace minecraft {

namespace {

// Mojang's list of versions; only the id and the description's address of each entry are used.
struct manifestEntry {
    std::string ID;
    std::string URL;
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("id", &manifestEntry::ID), core::json::field("url", &manifestEntry::URL)};
    }
};

struct versionManifest {
    std::vector<manifestEntry> Versions;
    static constexpr auto jsonFields() { return std::tuple{core::json::field("versions", &versionManifest::Versions)}; }
};

std::vector<std::string_view> splitColons(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (true) {
        size_t j = s.find(':', i);
        if (j == std::string_view::npos) {
            parts.push_back(s.substr(i));
            return parts;
        }
        parts.push_back(s.substr(i, j - i));
        i = j + 1;
    }
}

// The description of `version` as Mojang serves it, found through the version list.
core::Result<std::string> fetchDescriptionBody(const std::string& version) {
    versionManifest manifest;
    if (auto r = net::fetchJSON(config::endpoints().versionManifestURL(), manifest); !r)
        return std::unexpected(core::Error::wrap("не удалось получить список версий", std::move(r.error())));
    std::string url;
    for (const auto& v : manifest.Versions) {
        if (v.ID == version) {
            url = v.URL;
            break;
        }
    }
    if (url.empty()) return core::fail("версия {} не найдена у Mojang", version);
    return net::fetchBytes(url);
}

// Fetches the description of `version` from Mojang and writes it to `dest` as received.
core::Result<void> fetchDescription(const std::string& version, const std::string& dest) {
    const std::string body = TRY(fetchDescriptionBody(version));
    TRY(core::makeDirs(core::dirName(dest), 0755));
    // Whole or not at all, and on the disk before it takes its name: an interrupted write or a
    // power cut never leaves half a description, or an empty one, behind.
    return core::replaceFile(dest, body, 0644);
}

}  // namespace

bool library::allowed(const Platform& platform) const {
    if (Rules.empty()) return true;
    bool result = false;
    for (const auto& r : Rules) {
        if (!r.OS.Name.empty() && r.OS.Name != platform.osName) continue;
        result = r.Action == "allow";
    }
    return result;
}

std::string libraryPath(std::string_view coordinate, const Platform& platform) {
    auto parts = splitColons(coordinate);
    if (parts.size() < 3) return {};
    std::string group(parts[0]);
    for (char& c : group)
        if (c == '.') c = platform.sep;
    std::string file = fmt::format("{}-{}", parts[1], parts[2]);
    if (parts.size() > 3) file += fmt::format("-{}", parts[3]);
    file += ".jar";
    const char sep[2] = {platform.sep, '\0'};
    return fmt::format("{}{}{}{}{}{}{}", group, sep, parts[1], sep, parts[2], sep, file);
}

std::string versionDir(const config::Paths& paths, std::string_view name) { return core::join(paths.Versions, name); }

core::Result<versionJSON> readVersionJSON(const config::Paths& paths, std::string_view name) {
    std::string file = fmt::format("{}.json", name);
    const std::string text = TRY(core::readFile(core::join(versionDir(paths, name), file)));
    versionJSON v;
    if (auto r = core::json::decode(text, v); !r) return std::unexpected(core::Error::wrap(file, std::move(r.error())));
    return v;
}

core::Result<versionJSON> fetchVersionJSON(const std::string& version) {
    const std::string body = TRY(fetchDescriptionBody(version));
    versionJSON v;
    if (auto r = core::json::decode(body, v); !r)
        return std::unexpected(core::Error::wrap(fmt::format("{}.json", version), std::move(r.error())));
    return v;
}

core::Result<std::vector<net::downloadTask>> libraryTasks(const versionJSON& version, std::string_view librariesDir,
                                                          const Platform& platform) {
    std::vector<net::downloadTask> tasks;
    for (const auto& lib : version.Libraries) {
        const artifact& a = lib.Downloads.Artifact;
        if (!lib.allowed(platform) || a.URL.empty()) continue;
        auto dest = core::containedJoin(librariesDir, a.Path, platform.sep);
        if (!dest) return std::unexpected(core::Error::wrap(fmt::format("библиотека {}", lib.Name), std::move(dest.error())));
        tasks.push_back({a.URL, std::move(*dest), a.SHA1, a.Size});
    }
    return tasks;
}

core::Result<versionJSON> ensureVanilla(const config::Paths& paths, core::Notifier& notifier) {
    const std::string& v = config::project().minecraftVersion;
    std::string dir = versionDir(paths, v);
    std::string description = core::join(dir, v + ".json");
    // The description on disk counts only when it reads: one that does not (cut short, emptied by
    // a power cut) is removed and fetched again, once.
    auto version = readVersionJSON(paths, v);
    if (!version) {
        if (core::exists(description)) {
            notifier.logLine(fmt::format("{}, скачиваю заново", version.error().text()));
            TRY(core::removeFile(description));
        }
        notifier.status(fmt::format("Ищу Minecraft {}…", v));
        TRY(fetchDescription(v, description));
        version = readVersionJSON(paths, v);
        if (!version) {
            (void)core::removeFile(description);
            return version;
        }
    }

    notifier.status("Скачиваю Minecraft…");
    const artifact& client = version->Downloads.Client;
    if (auto r = net::downloadFile(client.URL, core::join(dir, v + ".jar"), client.SHA1, {}, client.Size); !r)
        return std::unexpected(core::Error::wrap("клиент Minecraft", std::move(r.error())));

    // Every destination is checked before the first library is fetched.
    auto tasks = TRY(libraryTasks(*version, paths.Libraries));
    TRY(net::downloadAll(tasks, "Библиотеки", notifier));
    return version;
}

std::vector<std::string> classPathCandidates(std::span<const versionJSON> versions, std::string_view librariesDir,
                                             const Platform& platform) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& version : versions) {
        for (const auto& lib : version.Libraries) {
            if (!lib.allowed(platform)) continue;
            std::string rel = lib.Downloads.Artifact.Path;
            if (rel.empty()) {
                rel = libraryPath(lib.Name, platform);
                for (char& c : rel)
                    if (c == '\\') c = '/';
            }
            if (rel.empty() || !seen.insert(rel).second) continue;
            auto abs = core::containedJoin(librariesDir, rel, platform.sep);
            if (!abs) continue;
            out.push_back(std::move(*abs));
        }
    }
    return out;
}

std::vector<std::string> collectLibraries(const config::Paths& paths, std::span<const versionJSON> versions) {
    std::vector<std::string> out;
    for (auto& path : classPathCandidates(versions, paths.Libraries)) {
        if (core::exists(path)) out.push_back(std::move(path));
    }
    return out;
}

}  // namespace minecraft
