// The pack manifest from the pack server: decoded with the launcher's JSON rules, then every file
// path and managed folder placed in the game folder. Whatever the server sends, a placed path lies
// strictly below the game folder and its state key names the same file. The whole input is also
// tried as one path on its own, with both separators.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "launcher/core/json.h"
#include "launcher/core/path.h"
#include "launcher/pack/pack.h"

namespace {

const std::string kGameDir = "/srv/game";

void place(const std::string& rel) {
    auto path = pack::packPath(kGameDir, rel);
    if (!path) return;
    const std::string& p = *path;
    if (!p.starts_with(kGameDir + core::kPathSep) || p.size() <= kGameDir.size() + 1) std::abort();
    if (core::cleanPath(p) != p) std::abort();
    // The state key is the path below the game folder, as the stray removal finds it on disk.
    if (p.substr(kGameDir.size() + 1) != pack::stateKey(rel)) std::abort();
    for (size_t at = 0; at < p.size();) {
        size_t end = p.find(core::kPathSep, at);
        if (end == std::string::npos) end = p.size();
        std::string_view part(p.data() + at, end - at);
        if (part == "." || part == "..") std::abort();
        at = end + 1;
    }
}

// The same placement with the Windows separator, as the Windows build places pack files and
// archive entries: both separators split, drive letters refused.
void placeWindows(std::string_view rel) {
    const std::string base = "C:\\Games\\Ferrowyn";
    auto path = core::containedJoin(base, rel, '\\');
    if (!path) return;
    const std::string& p = *path;
    if (!p.starts_with(base + '\\') || p.size() <= base.size() + 1) std::abort();
    std::string_view below(p.data() + base.size() + 1, p.size() - base.size() - 1);
    if (below.find('/') != std::string_view::npos) std::abort();
    for (size_t at = 0; at <= below.size();) {
        size_t end = below.find('\\', at);
        if (end == std::string_view::npos) end = below.size();
        std::string_view part = below.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") std::abort();
        at = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    place(std::string(text));
    placeWindows(text);
    pack::packManifest manifest;
    if (!core::json::decode(text, manifest)) return 0;
    for (const auto& f : manifest.Files) place(f.Path);
    for (const auto& d : manifest.ManagedDirs) place(d);
    return 0;
}
