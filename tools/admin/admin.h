// ferrowyn-admin: the server administrator's tool, built from the launcher's own libraries so that
// what it writes and checks is read exactly as the launcher reads it.
//
//   pack SOURCE OUT …   makes a pack server's tree from a folder of the game's files
//   check …             asks every service the launcher uses whether it answers as it must
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "launcher/config/project.h"
#include "launcher/core/error.h"
#include "launcher/core/json.h"
#include "launcher/pack/pack.h"
#include "launcher/update/update.h"

namespace admin {

// ---- pack ----

struct PackOptions {
    std::string source;                // the folder whose every file goes into the pack
    std::string out;                   // gets manifest.json and files/
    std::string version;               // empty: defaultVersion()
    std::string changelog;             // the manifest's "changelog", left out when empty
    std::vector<std::string> managed;  // the pack's folders (clean, "/" separators)
    std::vector<std::string> once;     // files, or folders of files, the player may change afterwards
};

// The manifest as the pack tool writes it: the launcher's own file entries, and the changelog
// beside the keys the launcher's manifest record reads.
struct manifestOut {
    std::string Version;
    std::string Changelog;
    std::vector<std::string> ManagedDirs;
    std::vector<pack::packManifest::file> Files;
    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("version", &manifestOut::Version), field("changelog", &manifestOut::Changelog, true),
                          field("managedDirs", &manifestOut::ManagedDirs), field("files", &manifestOut::Files)};
    }
};

struct PackSummary {
    manifestOut manifest;
    int64_t bytes = 0;
    std::vector<std::string> skipped;  // links and special files, which are never packed
};

// The name with its letter case folded as a Windows or FAT folder folds it, for the names packs
// carry: ASCII and the basic Cyrillic alphabet. Two names that fold alike are one file there.
std::string foldedName(std::string_view name);

// The current local time as YYYYMMDD-HHMM.
std::string defaultVersion();

// Writes OUT/files/PATH for every file of SOURCE and then OUT/manifest.json. A name the launcher
// would refuse (see pack::packPath), two names that are one file where letter case does not count,
// or a --once or --managed name that is not clean fails before anything is written, naming it.
// OUT/files and OUT/manifest.json are replaced; nothing else in OUT is touched.
core::Result<PackSummary> packFolder(const PackOptions& options);

// ---- check ----

// One line of the check's answer.
struct Finding {
    bool ok = false;
    std::string text;  // "WHAT: ok…" or "WHAT: what is wrong"
};

struct CheckOptions {
    const update::Platform* system = &update::nativePlatform;  // whose launcher release is checked
    int parallel = 8;                                          // pack files asked for at once
    // Where findings go as they come; progress lines (pack files asked so far) go to `progress`.
    std::function<void(const Finding&)> report;
    std::function<void(std::string_view)> progress;
};

// Asks every service of the project as the launcher would: the account server's root and its
// metadata, the site's launcher release (with an update key: its signature and serial) and its
// download, the pack's manifest and every file's size and SHA-1, the game server's status ping,
// and whether addresses that carry passwords and files go over TLS. True when every one is in order.
bool check(const config::Project& project, const CheckOptions& options);

}  // namespace admin
