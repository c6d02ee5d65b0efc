// The state file of the modpack and the file status it caches.
#include <chrono>
#include <filesystem>
#include <system_error>

#include "launcher/core/fs.h"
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
    namespace fs = std::filesystem;
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    auto mtime = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    auto since1970 = std::chrono::file_clock::to_sys(mtime).time_since_epoch();
    return fileState{static_cast<int64_t>(size),
                     std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count(), std::string(sha1)};
}

}  // namespace pack
