// The state file of the modpack and the file status it caches.
#include <chrono>
#include <filesystem>
#include <system_error>

#include "launcher/core/fs.h"
#include "launcher/pack/pack.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdint>

#include "launcher/core/win32.h"
#endif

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
#ifdef _WIN32
    // The standard library's file times have whole seconds on MinGW; NTFS keeps 100 ns steps.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(core::win32::widen(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    const auto size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const auto ticks = (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000;  // 100 ns steps from 1601 to 1970
    return fileState{static_cast<int64_t>(size), (ticks - kTicksTo1970) * 100, std::string(sha1)};
#else
    namespace fs = std::filesystem;
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    auto mtime = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    auto since1970 = std::chrono::file_clock::to_sys(mtime).time_since_epoch();
    return fileState{static_cast<int64_t>(size),
                     std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count(), std::string(sha1)};
#endif
}

}  // namespace pack
