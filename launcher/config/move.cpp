// Moving the data folder.
#include "launcher/config/move.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "launcher/core/fs.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"

namespace config {

namespace {

constexpr std::string_view kMarkerName = kStagingMarkerName;
constexpr std::string_view kMarkerText = kStagingMarkerText;

constexpr std::string_view kCopying = ".copying";
constexpr std::string_view kMoved = ".moved";

bool marked(const std::string& folder) {
    if (core::entryKind(folder) != core::EntryKind::Folder) return false;
    const std::string marker = core::join(folder, kMarkerName);
    if (core::entryKind(marker) != core::EntryKind::File) return false;
    auto text = core::readFile(marker);
    return text && *text == kMarkerText;
}

// Makes a new, marked staging folder.
core::Result<void> makeStaging(const std::string& folder) {
    TRY(core::makeDirs(folder, 0755));
    if (auto r = core::writeFile(core::join(folder, kMarkerName), kMarkerText); !r) {
        (void)core::removeDir(folder);
        return r;
    }
    return {};
}

// Removes a marked staging folder: what is in it first and the marker last, so that a removal
// broken off leaves a folder that is still known as the launcher's. Goes on past what cannot be
// removed and returns the first failure.
core::Result<void> removeStaging(const std::string& folder) {
    core::Result<void> first;
    for (const auto& name : TRY(core::listDir(folder))) {
        if (name == kMarkerName) continue;
        if (auto r = core::removeTree(core::join(folder, name)); !r && first) first = std::move(r);
    }
    if (!first) return first;
    TRY(core::removeFile(core::join(folder, kMarkerName)));
    return core::removeDir(folder);
}

// The staging name beside `base` for `suffix` with the given number: "<base><suffix>", then
// "<base><suffix>.2", "<base><suffix>.3", …
std::string stagingName(const std::string& base, std::string_view suffix, int n) {
    std::string name = base;
    name.append(suffix);
    if (n > 1) name += "." + std::to_string(n);
    return name;
}

// A free staging name beside `base`: the first of the names above under which nothing is, or only
// a leftover of the launcher's own that can be removed now. A folder of the player's under one of
// these names is passed over and stays as it is.
core::Result<std::string> freeStagingName(const std::string& base, std::string_view suffix) {
    for (int n = 1; n <= 100; ++n) {
        const std::string name = stagingName(base, suffix, n);
        if (!core::exists(name)) return name;
        if (marked(name) && removeStaging(name) && !core::exists(name)) return name;
    }
    return core::fail("не удалось подобрать свободное имя для папки {}", stagingName(base, suffix, 1));
}

// True for "<base><suffix>" and "<base><suffix>.N", the names freeStagingName gives.
bool isStagingName(std::string_view name, std::string_view base, std::string_view suffix) {
    if (!name.starts_with(base)) return false;
    name.remove_prefix(base.size());
    if (!name.starts_with(suffix)) return false;
    name.remove_prefix(suffix.size());
    if (name.empty()) return true;
    if (name.size() < 2 || name[0] != '.') return false;
    for (char c : name.substr(1))
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

core::Result<void> copyFile(const std::string& from, const std::string& to) { return core::copyFile(from, to); }

core::Result<void> copyTree(const std::string& from, const std::string& to) { return core::copyTree(from, to); }

core::Result<void> moveRoot(const std::string& from, const std::string& to) {
    return moveRoot(from, to, [](const std::string& a, const std::string& b) { return core::renameFile(a, b); });
}

core::Result<void> moveRoot(const std::string& from, const std::string& to, const RenameFn& rename) {
    return moveRoot(from, to, rename, {});
}

namespace {

// copyTree, telling the bytes copied after each file.
core::Result<void> copyTreeTelling(const std::string& from, const std::string& to, const CopyProgress& progress) {
    if (!progress) return copyTree(from, to);
    int64_t total = 0;
    TRY(core::walkTree(from, [&](const core::TreeEntry& e) -> core::Result<void> {
        if (e.kind == core::EntryKind::File)
            if (auto st = core::fileStamp(e.path)) total += st->size;
        return {};
    }));
    int64_t copied = 0;
    progress(0, total);
    TRY(core::makeDirs(to, 0755));
    return core::walkTree(from, [&](const core::TreeEntry& e) -> core::Result<void> {
        const std::string target = core::join(to, e.relative);
        switch (e.kind) {
            case core::EntryKind::Folder: return core::makeDirs(target, 0755);
            case core::EntryKind::File: {
                TRY(core::copyFile(e.path, target, true));
                if (auto st = core::fileStamp(target)) copied += st->size;
                progress(std::min(copied, total), total);
                return {};
            }
            default: return {};  // links, devices and the like stay behind
        }
    });
}

}  // namespace

core::Result<void> moveRoot(const std::string& from, const std::string& to, const RenameFn& rename,
                            const CopyProgress& progress) {
    if (!core::isDir(from)) return {};
    if (core::exists(to)) return core::fail("папка {} уже занята — удалите её и повторите", to);
    TRY(core::makeDirs(core::dirName(core::cleanPath(to)), 0755));
    if (rename(from, to)) return {};
    // The copy is made inside a marked staging folder beside the target and takes the target's
    // name only when complete: a copy broken off at any point, even by the end of the process,
    // never leaves a partial data folder where the next start would take it into use, and what it
    // leaves is known as the launcher's and removed at the next start.
    const std::string target = core::cleanPath(to);
    const std::string staging = TRY(freeStagingName(target, kCopying));
    TRY(makeStaging(staging));
    const std::string copy = core::join(staging, core::baseName(target));
    if (auto r = copyTreeTelling(from, copy, progress); !r) {
        (void)removeStaging(staging);
        return r;
    }
    // The copy is on the disk before it takes the target's name and the source goes: a power cut
    // afterwards must not find the only data folder left with empty files.
    auto flushed = core::walkTree(copy, [](const core::TreeEntry& e) -> core::Result<void> {
        if (e.kind == core::EntryKind::File) TRY(core::flushFile(e.path));
        return {};
    });
    if (!flushed) {
        (void)removeStaging(staging);
        return flushed;
    }
    if (auto r = core::renameFile(copy, to); !r) {
        (void)removeStaging(staging);
        return r;
    }
    (void)removeStaging(staging);
    // The source leaves its name in one step, into a marked staging folder of its own, before it
    // is removed, so that a removal broken off never leaves a partial data folder under the old
    // name either. Where even that fails, the source is removed in place.
    const std::string source = core::cleanPath(from);
    auto moved = freeStagingName(source, kMoved);
    if (moved && makeStaging(*moved)) {
        if (core::renameFile(from, core::join(*moved, core::baseName(source)))) return removeStaging(*moved);
        (void)removeStaging(*moved);
    }
    return core::removeTree(from);
}

void removeLeftovers(const Location& location) {
    std::vector<std::string> roots = {location.User};
    if (location.Portable != location.User) roots.push_back(location.Portable);
    for (const auto& root : roots) {
        if (root.empty()) continue;
        const std::string clean = core::cleanPath(root);
        const std::string parent = core::dirName(clean), base = core::baseName(clean);
        auto names = core::listDir(parent);
        if (!names) continue;
        for (const auto& name : *names) {
            if (!isStagingName(name, base, kCopying) && !isStagingName(name, base, kMoved)) continue;
            const std::string path = core::join(parent, name);
            if (!marked(path)) {
                // A staging folder is made, and goes, empty and unmarked for a moment: one that a
                // kill caught then holds nothing, and an empty folder is all that goes here.
                if (core::entryKind(path) == core::EntryKind::Folder) {
                    auto inside = core::listDir(path);
                    if (inside && inside->empty()) (void)core::removeDir(path);
                }
                continue;
            }
            core::log("Убираю остатки прерванного переноса: {}", path);
            if (auto r = removeStaging(path); !r) core::log("Не удалось убрать {}: {}", path, r.error());
        }
    }
    if (location.Chosen && !location.Root.empty()) {
        const std::string removed = core::join(location.Root, kRemovedFolder);
        if (core::exists(removed)) {
            core::log("Убираю остатки прерванного удаления: {}", removed);
            if (auto r = core::removeTree(removed); !r) core::log("Не удалось убрать {}: {}", removed, r.error());
        }
    }
}

}  // namespace config
