// Moving the data folder.
#include "launcher/config/move.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "launcher/core/fs.h"
#include "launcher/core/link.h"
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

// What a copy of `from` has to carry: the bytes of its files, and its first link (by the walk's
// order), empty when it has none.
struct ToCopy {
    int64_t bytes = 0;
    std::string firstLink;
};

core::Result<ToCopy> toCopy(const std::string& from) {
    ToCopy out;
    TRY(core::walkTree(from, [&](const core::TreeEntry& e) -> core::Result<void> {
        if (e.kind == core::EntryKind::File)
            if (auto st = core::fileStamp(e.path)) out.bytes += st->size;
        if (e.kind == core::EntryKind::Link && out.firstLink.empty()) out.firstLink = e.relative;
        return {};
    }));
    return out;
}

// The player's links go along: where the target's file system makes no links (a FAT stick), the
// move is refused before anything is copied, naming the first link, as the worlds behind a linked
// "saves" would otherwise vanish from the game. Tried with a link made like that one inside the
// staging folder.
core::Result<void> linksCanBeMade(const std::string& from, const std::string& staging, const std::string& firstLink) {
    if (firstLink.empty()) return {};
    const std::string probe = core::join(staging, ".ferrowyn-link");
    auto link = core::readLink(core::join(from, firstLink));
    auto made = link ? core::makeLink(*link, probe) : core::Result<void>(std::unexpected(link.error()));
    (void)core::removeLink(probe);
    if (!made) return core::fail("нельзя перенести папку: на новом месте не создаются ссылки, а {} — ссылка", firstLink);
    return {};
}

// Copies what is inside `from` into `to`: folders, regular files with their permission bits, and
// links made again as links to the same target (never entered); devices and the like stay behind.
// Tells the bytes copied after each file.
core::Result<void> copyTreeTelling(const std::string& from, const std::string& to, int64_t total, const CopyProgress& progress) {
    int64_t copied = 0;
    if (progress) progress(0, total);
    TRY(core::makeDirs(to, 0755));
    return core::walkTree(from, [&](const core::TreeEntry& e) -> core::Result<void> {
        const std::string target = core::join(to, e.relative);
        switch (e.kind) {
            case core::EntryKind::Folder: return core::makeDirs(target, 0755);
            case core::EntryKind::File: {
                TRY(core::copyFile(e.path, target, true));
                if (auto st = core::fileStamp(target)) copied += st->size;
                if (progress) progress(std::min(copied, total), total);
                return {};
            }
            case core::EntryKind::Link: return core::makeLink(TRY(core::readLink(e.path)), target);
            default: return {};  // devices and the like stay behind
        }
    });
}

// Checks the copy at `to` against `from` before the source goes: every folder there, every file
// with its size, every link with its target. A file system that loses what it was given (a faulty
// driver) shows here; the first entry that differs is named.
core::Result<void> sameCopy(const std::string& from, const std::string& to) {
    return core::walkTree(from, [&](const core::TreeEntry& e) -> core::Result<void> {
        const std::string copy = core::join(to, e.relative);
        bool same = true;
        switch (e.kind) {
            case core::EntryKind::Folder: same = core::entryKind(copy) == core::EntryKind::Folder; break;
            case core::EntryKind::File: {
                auto a = core::fileStamp(e.path);
                auto b = core::entryKind(copy) == core::EntryKind::File ? core::fileStamp(copy) : core::Result<core::FileStamp>(core::fail("нет"));
                same = a && b && a->size == b->size;
                break;
            }
            case core::EntryKind::Link: {
                auto a = core::readLink(e.path);
                auto b = core::entryKind(copy) == core::EntryKind::Link ? core::readLink(copy) : core::Result<core::LinkTarget>(core::fail("нет"));
                same = a && b && a->target == b->target;
                break;
            }
            default: break;
        }
        if (!same) return core::fail("перенос отменён: {} на новом месте не совпал с исходным, данные остались на старом месте", e.relative);
        return {};
    });
}

// True when `to` lies inside `from`: by the names, or because one of the folders above `to` is
// `from` under another name (a link, another spelling where letter case is ignored).
bool insideOf(const std::string& from, const std::string& to) {
    const std::string f = core::cleanPath(from), t = core::cleanPath(to);
    if (t.starts_with(f + core::kPathSep)) return true;
    auto id = core::fileId(f);
    if (!id) return false;
    for (std::string p = core::dirName(t);;) {
        if (auto here = core::fileId(p); here && *here == *id) return true;
        const std::string up = core::dirName(p);
        if (up == p) return false;
        p = up;
    }
}

}  // namespace

core::Result<void> moveRoot(const std::string& from, const std::string& to, const RenameFn& rename,
                            const CopyProgress& progress) {
    if (!core::isDir(from)) return {};
    if (insideOf(from, to)) return core::fail("нельзя перенести папку в неё саму");
    if (core::exists(to)) return core::fail("папка {} уже занята — удалите её и повторите", to);
    TRY(core::makeDirs(core::dirName(core::cleanPath(to)), 0755));
    if (rename(from, to)) return {};
    // The copy is made inside a marked staging folder beside the target and takes the target's
    // name only when complete: a copy broken off at any point, even by the end of the process,
    // never leaves a partial data folder where the next start would take it into use, and what it
    // leaves is known as the launcher's and removed at the next start.
    const std::string target = core::cleanPath(to);
    const std::string staging = TRY(freeStagingName(target, kCopying));
    const ToCopy what = TRY(toCopy(from));
    TRY(makeStaging(staging));
    if (auto r = linksCanBeMade(from, staging, what.firstLink); !r) {
        (void)removeStaging(staging);
        return r;
    }
    const std::string copy = core::join(staging, core::baseName(target));
    if (auto r = copyTreeTelling(from, copy, what.bytes, progress); !r) {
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
    // The copy is checked where it now is, before anything of the source goes.
    if (auto r = sameCopy(from, to); !r) {
        if (auto gone = core::removeTree(to); !gone) core::log("Не удалось убрать неполную копию {}: {}", to, gone.error());
        return r;
    }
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
    if (!location.Custom.empty() && location.Custom != location.User && location.Custom != location.Portable)
        roots.push_back(location.Custom);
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
                // A staging folder is made, and goes, empty and unmarked for a moment, and its mark
                // is written in one small write after the file is made: one that a kill caught then
                // holds nothing, or only the start of its mark, and only such a folder goes here.
                if (core::entryKind(path) == core::EntryKind::Folder) {
                    auto inside = core::listDir(path);
                    const std::string marker = core::join(path, kMarkerName);
                    if (inside && inside->size() == 1 && inside->front() == kMarkerName &&
                        core::entryKind(marker) == core::EntryKind::File) {
                        auto text = core::readFile(marker);
                        if (text && kMarkerText.starts_with(*text)) (void)core::removeFile(marker);
                        inside = core::listDir(path);
                    }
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
