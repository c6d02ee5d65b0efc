#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "launcher/config/project.h"
#include "launcher/core/aside.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"
#include "launcher/core/plain_text.h"
#include "launcher/core/words.h"
#include "launcher/net/download.h"
#include "launcher/pack/pack.h"

namespace pack {

// Only clean relative paths with "/" separators are taken: the stray removal compares texts and
// relies on that, and a name that would land outside the game folder is refused.
core::Result<std::string> packPath(const std::string& gameDir, const std::string& rel) {
    auto refused = [&] { return core::fail("недопустимый путь в сборке: «{}»", rel); };
    if (rel.empty() || rel.find('\\') != std::string::npos || core::cleanPath(rel, '/') != rel) return refused();
    auto path = core::containedJoin(gameDir, stateKey(rel));
    if (!path) return refused();
    return path;
}

namespace {

namespace fs = std::filesystem;

// The state key of a file found in the game folder under `relDir` (itself a key, or empty).
std::string childKey(const std::string& relDir, const std::string& name) {
    return relDir.empty() ? name : relDir + core::kPathSep + name;
}

// The manifest's files, known by their state keys and, for a name the manifest does not list, by
// identity: where the folder's file system ignores letter case, "mods/jei.jar" on disk is the listed
// "mods/JEI.jar", the same file under another spelling. The listed files' identities are only asked
// for once a name is not found, so a run without strays asks for none.
class Wanted {
public:
    Wanted(const std::string& gameDir, const std::set<std::string>& keys) : gameDir_(gameDir), keys_(keys) {}

    // True when the manifest lists exactly this key.
    bool listed(const std::string& key) const { return keys_.contains(key); }

    bool contains(const std::string& key, const std::string& path) {
        if (keys_.contains(key)) return true;
        auto id = core::fileId(path);
        if (!id) return false;
        if (!ids_) {
            ids_.emplace();
            for (const auto& k : keys_)
                if (auto listed = core::fileId(core::join(gameDir_, k))) ids_->insert(*listed);
        }
        return ids_->contains(*id);
    }

private:
    const std::string& gameDir_;
    const std::set<std::string>& keys_;
    std::optional<std::set<core::FileId>> ids_;
};

// Where the strays of one synchronisation go: the files the launcher placed itself are deleted,
// every other one is kept in the folder of kept files.
struct Strays {
    const std::map<std::string, fileState>& placed;  // the state of the last complete run
    const std::string& keptDir;
    core::Notifier& notifier;
    Wanted& wanted;
};

// True when the launcher itself put the file there: a file the last complete run recorded, still
// with the recorded size and time or else with the recorded content (an older version of a pack
// file; a move between volumes gives every file a new time), or a download of a listed or recorded
// file left half done.
bool placedByLauncher(const Strays& s, const std::string& key, const std::string& path) {
    if (auto known = s.placed.find(key); known != s.placed.end()) {
        auto now = stateOf(path, known->second.SHA1);
        if (now && (*now == known->second || core::sha1File(path) == known->second.SHA1)) return true;
    }
    constexpr std::string_view kPart = ".part";
    if (key.ends_with(kPart)) {
        const std::string of = key.substr(0, key.size() - kPart.size());
        return s.wanted.listed(of) || s.placed.contains(of);
    }
    return false;
}

}  // namespace

core::Result<void> keepAside(const std::string& path, const std::string& key, const std::string& keptDir,
                             core::Notifier& notifier) {
    const std::string dest = core::join(keptDir, key);
    // What stands where the copy's folders go (an earlier copy under a folder's name) is moved
    // aside, not lost; an earlier copy of the same path is replaced, so that each path has one.
    std::string at = keptDir;
    for (size_t start = 0; start < key.size();) {
        const size_t end = std::min(key.find(core::kPathSep, start), key.size());
        if (end == key.size()) break;
        at = core::join(at, key.substr(start, end - start));
        if (auto moved = TRY(core::moveAsideIf(at, core::EntryKind::File)); !moved.empty()) core::logWrite(moved);
        start = end + 1;
    }
    TRY(core::makeDirs(core::dirName(dest)));
    if (core::entryKind(dest) != core::EntryKind::File) TRY(core::removeTree(dest));
    if (!core::renameFile(path, dest)) {
        // Another volume (a game folder the player linked elsewhere): a copy, then the removal.
        TRY(core::copyFile(path, dest));
        TRY(core::removeFile(path));
    }
    notifier.logLine(fmt::format("Файл не из сборки убран: {} (копия в {})", key, kKeptFolder));
    return {};
}

namespace {

// Walks one folder in lexical order, taking the strays out. Only plain files can be strays: folders
// are entered, while links (the launcher makes none, so every one is the player's) and other special
// entries are left as they are and never entered. Entries that cannot be read are passed over.
core::Result<void> sweep(const std::string& dir, const std::string& relDir, Strays& strays) {
    std::error_code ec;
    fs::directory_iterator it(core::fsPath(dir), ec);
    if (ec) return {};
    std::vector<std::pair<std::string, core::EntryKind>> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // The launcher's own test of what a name is: a link, and on Windows also a junction, is
        // never taken for a folder (the standard library does not see junctions there).
        std::string name = core::fsString(it->path().filename());
        core::EntryKind kind = core::entryKind(core::join(dir, name));
        if (kind == core::EntryKind::Folder || kind == core::EntryKind::File) entries.emplace_back(std::move(name), kind);
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, kind] : entries) {
        std::string path = core::join(dir, name);
        std::string key = childKey(relDir, name);
        if (kind == core::EntryKind::Folder) {
            TRY(sweep(path, key, strays));
            continue;
        }
        if (name.find('.') == std::string::npos || strays.wanted.contains(key, path)) continue;
        if (placedByLauncher(strays, key, path)) {
            strays.notifier.logLine(fmt::format("Убираю лишний файл: {}", key));
            TRY(core::removeFile(path));
        } else {
            TRY(keepAside(path, key, strays.keptDir, strays.notifier));
        }
    }
    return {};
}

// How a managed folder (clean, "/" separators) is reached from the game folder.
enum class Reach { Nothing, Folder, ThroughLink };

Reach reach(const std::string& gameDir, std::string_view rel) {
    std::string path = gameDir;
    bool link = false;
    for (size_t start = 0; start <= rel.size() && !link;) {
        size_t end = std::min(rel.find('/', start), rel.size());
        path = core::join(path, std::string(rel.substr(start, end - start)));
        switch (core::entryKind(path)) {
            case core::EntryKind::Folder: break;
            case core::EntryKind::Link:
            case core::EntryKind::Other: link = true; break;
            case core::EntryKind::Missing:
            case core::EntryKind::File: return Reach::Nothing;
        }
        start = end + 1;
    }
    if (!link) return Reach::Folder;
    // Through a link the player made: what exists behind it, if anything, is theirs to keep.
    return core::isDir(core::join(gameDir, stateKey(rel))) ? Reach::ThroughLink : Reach::Nothing;
}

}  // namespace

core::Result<void> removeStrays(const std::string& gameDir, const std::vector<std::string>& managedDirs,
                                const std::set<std::string>& wanted, const std::map<std::string, fileState>& placed,
                                const std::string& keptDir, core::Notifier& notifier) {
    std::vector<std::string> dirs;
    for (const auto& d : managedDirs) {
        dirs.push_back(TRY(packPath(gameDir, d)));
    }
    Wanted listed(gameDir, wanted);
    Strays strays{placed, keptDir, notifier, listed};
    std::set<std::string> noticed;  // folders reached through a link, named once
    for (size_t i = 0; i < dirs.size(); ++i) {
        const std::string key = stateKey(managedDirs[i]);
        switch (reach(gameDir, managedDirs[i])) {
            case Reach::Nothing: break;
            case Reach::ThroughLink:
                // The player made the folder (or one above it) a link: the pack's files go through
                // it, but what else lives there is the player's.
                if (noticed.insert(key).second)
                    notifier.logLine(fmt::format("Папка {} — ссылка, лишние файлы в ней не удаляю", key));
                break;
            case Reach::Folder:
                TRY(sweep(dirs[i], key, strays));
                break;
        }
    }
    return {};
}

namespace {

// A file where the pack's folders go ("mods" as a file, say) would fail every run: it is moved
// aside. Folders that are missing are made by the downloads; a link, or anything else that is not
// a plain file, is the player's and left as it is.
core::Result<void> clearFolders(const std::string& gameDir, const packManifest& manifest, core::Notifier& notifier) {
    std::set<std::string> dirs(manifest.ManagedDirs.begin(), manifest.ManagedDirs.end());
    for (const auto& f : manifest.Files)
        if (auto at = f.Path.rfind('/'); at != std::string::npos) dirs.insert(f.Path.substr(0, at));
    for (const auto& rel : dirs) {
        std::string path = gameDir;
        for (size_t start = 0; start <= rel.size();) {
            const size_t end = std::min(rel.find('/', start), rel.size());
            path = core::join(path, rel.substr(start, end - start));
            const core::EntryKind kind = core::entryKind(path);
            if (kind == core::EntryKind::File) notifier.logLine(TRY(core::moveAsideIf(path, kind)));
            if (kind != core::EntryKind::Folder) break;
            start = end + 1;
        }
    }
    return {};
}

// When the state file was written, in the files' own time; nothing without one.
std::optional<std::int64_t> stateWritten(const std::string& statePath) {
    auto stamp = core::fileStamp(statePath);
    if (!stamp) return std::nullopt;
    return stamp->modified;
}

// A recorded size and time are trusted only when the time is at least one step of the file
// system's clock older than the state file: a change made in the same step as the record
// ("racy") would keep the same time, and is told apart only by the content.
bool trusted(const fileState& recorded, const fileState& now, std::optional<std::int64_t> written, std::int64_t step) {
    return recorded == now && written && now.Time <= *written - step;
}

// Writes the state once every recorded time is at least one clock step old, so that the next
// run can trust them; a file changed meanwhile loses its record (and is hashed next time).
void saveSettled(const std::string& gameDir, const std::string& statePath, const std::string& version,
                 std::map<std::string, fileState> files, std::int64_t step) {
    std::int64_t newest = 0;
    for (const auto& [key, st] : files) newest = std::max(newest, st.Time);
    const auto nowNanos = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const std::int64_t wait = std::min(newest + step - nowNanos(), step) + 10'000'000;
    if (wait > 10'000'000) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    for (auto it = files.begin(); it != files.end();) {
        auto path = core::containedJoin(gameDir, it->first);
        auto now = path ? stateOf(*path, it->second.SHA1) : std::nullopt;
        it = now && *now == it->second ? std::next(it) : files.erase(it);
    }
    savePackState(statePath, version, files);
}

// No answer at all (the HTTP library's own failure, a stall), or a 5xx page: the pack server is
// down, which says nothing about the pack. A 4xx answer is the server's word and is not.
bool serverDown(const core::Error& e) {
    return e.kind() == core::ErrorKind::Network && !(e.code() >= 400 && e.code() < 500);
}

// The version of the installed pack when the state file records a complete synchronisation and
// every file it records is still as it was then, by its size and time alone: nothing is hashed,
// downloaded or removed. Nothing when there is no such state or a file changed.
std::optional<std::string> installedPack(const std::string& gameDir, const std::string& statePath) {
    // The state file is written only at the end of a complete synchronisation.
    packState state = loadPackState(statePath);
    if (state.Version.empty()) return std::nullopt;
    const auto written = stateWritten(statePath);
    const std::int64_t step = core::timeStepNanos(gameDir);
    for (const auto& [key, recorded] : state.Files) {
        auto path = core::containedJoin(gameDir, key);
        if (!path) return std::nullopt;
        auto now = stateOf(*path, recorded.SHA1);
        if (!now || !trusted(recorded, *now, written, step)) return std::nullopt;
    }
    return state.Version;
}

// After a complete run: what is new, when the version changed from one the state recorded.
void tellChangelog(const packState& old, const packManifest& manifest, core::Notifier& notifier) {
    if (old.Version.empty() || old.Version == manifest.Version) return;
    const std::string text = core::oneLine(manifest.Changelog);
    if (text.empty()) return;
    notifier.logLine(fmt::format("Что нового в сборке {}: {}", manifest.Version, text));
    notifier.changelog(manifest.Version, manifest.Changelog);
}

}  // namespace

core::Result<void> syncPack(const std::string& gameDir, const std::string& statePath, core::Notifier& notifier,
                            bool hashAll) {
    notifier.status("Проверяю сборку…");
    const std::string& root = config::project().packURL;
    packManifest manifest;
    if (auto r = net::fetchJSON(root + "/manifest.json", manifest); !r) {
        // A complete pack is played as it is while its server is down; a pack that is not complete
        // or was changed since needs the server.
        if (serverDown(r.error()))
            if (auto version = installedPack(gameDir, statePath)) {
                notifier.logLine(fmt::format("Сервер сборки недоступен — запускаю установленную сборку (версия {})", *version));
                notifier.status("");
                return {};
            }
        return std::unexpected(core::Error::wrap("не удалось получить список файлов сборки", std::move(r.error())));
    }

    // Every name from the manifest is checked before any file is read, written or deleted.
    std::vector<std::string> dests;
    dests.reserve(manifest.Files.size());
    for (const auto& f : manifest.Files) {
        dests.push_back(TRY(packPath(gameDir, f.Path)));
    }
    for (const auto& d : manifest.ManagedDirs) TRY(packPath(gameDir, d));

    // A folder where a pack file goes would fail its download at every run: it is moved aside
    // with what it holds (in a managed folder, the sweep then keeps that in pack-removed).
    for (const auto& dest : dests)
        if (auto moved = TRY(core::moveAsideIf(dest, core::EntryKind::Folder)); !moved.empty()) notifier.logLine(moved);

    packState old = loadPackState(statePath);
    const auto written = stateWritten(statePath);
    const std::int64_t step = core::timeStepNanos(gameDir);
    bool racy = false;  // a record that could not be trusted was confirmed by its content
    std::map<std::string, fileState> fresh;
    std::vector<net::downloadTask> tasks;
    std::vector<std::string> taskKeys;
    std::set<std::string> wanted;
    std::vector<size_t> edited;  // entries whose file holds content of the player's
    int64_t confirmed = 0;       // files found right in place

    for (size_t i = 0; i < manifest.Files.size(); ++i) {
        const auto& f = manifest.Files[i];
        const std::string& dest = dests[i];
        std::string key = stateKey(f.Path);
        wanted.insert(key);
        bool needed;
        if (f.Once) {
            needed = !core::exists(dest);
        } else if (auto st = stateOf(dest, f.SHA1)) {
            auto known = old.Files.find(key);
            const bool recorded = known != old.Files.end() && known->second == *st;
            const bool byStamp = !hashAll && recorded && trusted(known->second, *st, written, step);
            const std::string content = byStamp ? f.SHA1 : core::sha1File(dest);
            bool current = content == f.SHA1;
            if (current && recorded && !byStamp) racy = true;
            if (current) {
                fresh[key] = std::move(*st);
                ++confirmed;
            }
            needed = !current;
            // Content the launcher never placed there (the player's edit) is kept before the pack's
            // file replaces it; an older version of the pack's file is simply replaced.
            if (!current && (known == old.Files.end() || content != known->second.SHA1)) edited.push_back(i);
        } else {
            needed = true;
        }
        if (needed) {
            tasks.push_back({root + "/files/" + net::encodePath(f.Path), dest, f.SHA1, f.Size});
            taskKeys.push_back(std::move(key));
        }
    }

    // What was checked here and found right (the downloads check and count the rest).
    if (hashAll) notifier.checked(confirmed, 0);
    TRY(clearFolders(gameDir, manifest, notifier));
    const std::string keptDir = core::join(core::dirName(statePath), kKeptFolder);
    TRY(removeStrays(gameDir, manifest.ManagedDirs, wanted, old.Files, keptDir, notifier));
    for (size_t i : edited) TRY(keepAside(dests[i], stateKey(manifest.Files[i].Path), keptDir, notifier));

    if (tasks.empty()) {
        // An unchanged state is not written again: a sync with nothing to do writes nothing.
        if (racy || old.Version != manifest.Version || old.Files != fresh)
            saveSettled(gameDir, statePath, manifest.Version, std::move(fresh), step);
        notifier.status("Сборка актуальна");
        notifier.logLine(fmt::format("Сборка актуальна (версия {})", manifest.Version));
        tellChangelog(old, manifest, notifier);
        return {};
    }
    notifier.logLine(fmt::format("Обновляю сборку до версии {}: {}", manifest.Version,
                                 core::counted(static_cast<int64_t>(tasks.size()), "файл", "файла", "файлов")));
    TRY(net::downloadAll(tasks, "Файлы сборки", notifier));
    for (size_t i = 0; i < tasks.size(); ++i)
        if (auto st = stateOf(tasks[i].Dest, tasks[i].SHA1)) fresh[taskKeys[i]] = std::move(*st);
    saveSettled(gameDir, statePath, manifest.Version, std::move(fresh), step);
    tellChangelog(old, manifest, notifier);
    return {};
}

}  // namespace pack
