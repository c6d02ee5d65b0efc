// The modpack: the game folder brought into line with the pack server's manifest before every
// launch. Files are verified by size and modification time against a local state file, so files
// that did not change since the last complete run are never read; strays are removed only from the
// folders the pack owns.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "launcher/core/error.h"
#include "launcher/core/json.h"
#include "launcher/core/notifier.h"
#include "launcher/core/path.h"

namespace pack {

// The folder of the data folder (beside the state file, outside the game folder) that keeps the
// files the synchronisation took out of the pack's folders and that the launcher had not placed
// there itself: the player's own mods and settings, under their paths relative to the game folder.
inline constexpr std::string_view kKeptFolder = "pack-removed";

// The manifest served at packURL + "/manifest.json".
struct packManifest {
    struct file {
        std::string Path;  // relative to the game folder, "/" separators, clean form
        std::string SHA1;  // 40 lowercase hexadecimal digits
        int64_t Size = 0;  // carried only
        bool Once = false; // the player may change it after the first install
        static constexpr auto jsonFields() {
            return std::tuple{core::json::field("path", &file::Path), core::json::field("sha1", &file::SHA1),
                              core::json::field("size", &file::Size), core::json::field("once", &file::Once)};
        }
    };

    std::string Version;
    std::vector<std::string> ManagedDirs;  // folders of the game folder that the pack owns
    std::vector<file> Files;
    std::string Changelog;  // what is new in this version, for the player; may be absent

    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("version", &packManifest::Version),
                          core::json::field("managedDirs", &packManifest::ManagedDirs),
                          core::json::field("files", &packManifest::Files),
                          core::json::field("changelog", &packManifest::Changelog)};
    }
};

// What was known about one file when it was last verified.
struct fileState {
    int64_t Size = 0;
    int64_t Time = 0;  // modification time, nanoseconds since 1970-01-01 00:00 UTC
    std::string SHA1;  // the manifest's SHA-1 the file matched then

    bool operator==(const fileState&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("size", &fileState::Size), core::json::field("time", &fileState::Time),
                          core::json::field("sha1", &fileState::SHA1)};
    }
};

// The state file: keys are paths relative to the game folder with the platform's separator.
struct packState {
    std::string Version;  // consulted only to tell the player what is new after an update
    std::map<std::string, fileState> Files;

    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("version", &packState::Version),
                          core::json::field("files", &packState::Files)};
    }
};

// The state file's key of a manifest path: its "/" separators turned into `sep`.
std::string stateKey(std::string_view manifestPath, char sep = core::kPathSep);

// Where a manifest path or managed folder (relative, "/" separators, clean form) lives in the game
// folder; "недопустимый путь в сборке: «REL»" for any other name or one that would land outside it.
core::Result<std::string> packPath(const std::string& gameDir, const std::string& rel);

// Reads the state file. A missing, unreadable or invalid file gives an empty state; never fails.
packState loadPackState(const std::string& statePath);
// Writes the state file compactly with bits 0644, replacing it; failures are ignored.
void savePackState(const std::string& statePath, const std::string& version,
                   const std::map<std::string, fileState>& files);

// The file's size and modification time as the file system reports them, with `sha1` passed
// through; nullopt when its status cannot be had. The file is neither opened nor read.
std::optional<fileState> stateOf(const std::string& path, std::string_view sha1);

// Takes out of each managed folder of `gameDir` every file with an extension whose state key is
// not in `wanted` and that is not the same file as a wanted one (where the file system ignores
// letter case, "mods/jei.jar" is the wanted "mods/JEI.jar"). A file the launcher placed itself (one
// `placed`, the state of the last complete run, records with its present size and time, or a
// download of a wanted file left half done) is deleted; any other one is the player's and is moved
// to `keptDir` under its key (keepAside). Folders stay, missing managed folders are passed over.
// Links are the player's: one inside a managed folder is neither entered nor removed, and a managed
// folder that is a link, or lies under one, is not swept at all (logged once, naming the folder).
// The first failure stops the walk and is returned. Each managed folder must stay inside the game
// folder; one that would not is refused before anything is touched.
core::Result<void> removeStrays(const std::string& gameDir, const std::vector<std::string>& managedDirs,
                                const std::set<std::string>& wanted, const std::map<std::string, fileState>& placed,
                                const std::string& keptDir, core::Notifier& notifier);

// Moves the file at `path` to `keptDir` joined with `key` (its path relative to the game folder),
// replacing an earlier copy of that path, and logs "Файл не из сборки убран: KEY (копия в
// pack-removed)". What stands where the copy's folders go is moved aside.
core::Result<void> keepAside(const std::string& path, const std::string& key, const std::string& keptDir,
                             core::Notifier& notifier);

// The pack's files in `gameDir` as the launcher placed them: the files the state file records that
// still have the recorded size and time, reached through plain folders only (a file behind a link
// of the player's is not looked at). Keys of the state file, sorted. A file changed since (the
// player's edit, or an option file the game rewrote) is not known to be the launcher's and is left
// out: the next synchronisation judges it by its content.
std::vector<std::string> placedFiles(const std::string& gameDir, const std::string& statePath);

// The whole synchronisation of `gameDir` with the pack server at config::project().packURL, with
// the state file at `statePath` (outside the game folder). The state file is written only after a
// complete run. Files of the player's that the pack's folders held, and a pack file whose content is
// neither the pack's nor one the launcher placed (the player's edit), go to kKeptFolder beside the
// state file before anything replaces them. A complete run that brought another version than the state recorded (not a first
// install) tells what is new when the manifest says: «Что нового в сборке VERSION: TEXT» in the log
// and the notifier's changelog.
// With `hashAll` no recorded size and time is trusted: every file is hashed (a file the player may
// change after the first install is still only made when missing). The files it checked itself
// and did not download go to the notifier's checked().
core::Result<void> syncPack(const std::string& gameDir, const std::string& statePath, core::Notifier& notifier,
                            bool hashAll = false);

}  // namespace pack
