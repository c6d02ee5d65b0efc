// The state file of the modpack and the file status it caches.
#include <algorithm>

#include "launcher/core/fs.h"
#include "launcher/core/path.h"
#include "launcher/pack/pack.h"

namespace pack {

std::string stateKey(std::string_view manifestPath, char sep) {
    std::string key(manifestPath);
    if (sep != '/')
        for (char& c : key)
            if (c == '/') c = sep;
    return key;
}

packState loadPackState(const std::string& statePath) {
    auto text = core::readFile(statePath);
    if (!text) return {};
    packState st;
    if (!core::json::decode(*text, st)) return {};
    return st;
}

void savePackState(const std::string& statePath, const std::string& version,
                   const std::map<std::string, fileState>& files) {
    packState st{version, files};
    // The state is a cache: a file that cannot be written costs one full hashing next time.
    (void)core::replaceFile(statePath, core::json::encode(st), 0644);
}

std::optional<fileState> stateOf(const std::string& path, std::string_view sha1) {
    auto stamp = core::fileStamp(path);
    if (!stamp) return std::nullopt;
    return fileState{stamp->size, stamp->modified, std::string(sha1)};
}

namespace {

// True when `key` (clean, relative) names a plain file of `gameDir` reached through plain folders.
bool plainFile(const std::string& gameDir, const std::string& key) {
    std::string path = gameDir;
    for (size_t start = 0;;) {
        const size_t end = std::min(key.find(core::kPathSep, start), key.size());
        path = core::join(path, key.substr(start, end - start));
        const core::EntryKind kind = core::entryKind(path);
        if (end == key.size()) return kind == core::EntryKind::File;
        if (kind != core::EntryKind::Folder) return false;
        start = end + 1;
    }
}

}  // namespace

std::vector<std::string> placedFiles(const std::string& gameDir, const std::string& statePath) {
    std::vector<std::string> placed;
    for (const auto& [key, recorded] : loadPackState(statePath).Files) {
        if (key.empty() || core::cleanPath(key) != key || !core::containedJoin(gameDir, key)) continue;
        if (!plainFile(gameDir, key)) continue;
        auto now = stateOf(core::join(gameDir, key), recorded.SHA1);
        if (now && now->Size == recorded.Size && now->Time == recorded.Time) placed.push_back(key);
    }
    return placed;
}

}  // namespace pack
