#include "launcher/java/java.h"

#include <algorithm>

#include <fmt/format.h>

#include "launcher/config/endpoints.h"
#include "launcher/core/cause.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/json.h"
#include "launcher/core/path.h"
#include "launcher/core/plain_text.h"
#include "launcher/core/words.h"
#include "launcher/java/archive.h"
#include "launcher/net/download.h"

namespace java {

std::string adoptiumURL(std::string_view base, const RuntimePlatform& p) {
    return fmt::format("{}/v3/assets/latest/21/hotspot?architecture=x64&image_type=jre&os={}&vendor=eclipse", base, p.os);
}

std::string_view executableName(const RuntimePlatform& p) {
    size_t k = p.executable.rfind(p.sep);
    return k == std::string_view::npos ? p.executable : p.executable.substr(k + 1);
}

bool plainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

namespace {

// Removes the staging folder when dropped.
struct StagingGuard {
    std::string path;
    ~StagingGuard() { (void)core::removeTree(path); }
};

// Brings every file of an unpacked runtime to the disk and then records its size and SHA-1, so that
// a later preparation can tell a whole runtime from one that a power cut emptied, and a check of
// the files one whose content changed.
core::Result<void> recordRuntime(const std::string& folder) {
    runtimeFiles record;
    TRY(core::walkTree(folder, [&](const core::TreeEntry& e) -> core::Result<void> {
        if (e.kind != core::EntryKind::File) return {};
        TRY(core::flushFile(e.path));
        record.Files[e.relative] = TRY(core::fileStamp(e.path)).size;
        record.Sha1[e.relative] = TRY(core::digestFile(e.path, core::HashKind::Sha1));
        return {};
    }));
    return core::replaceFile(core::join(folder, kFilesRecord), core::json::encode(record), 0644);
}

// Every file the record names has the recorded size.
bool wholeRuntime(const std::string& folder) {
    auto text = core::readFile(core::join(folder, kFilesRecord));
    runtimeFiles record;
    if (!text || !core::json::decode(*text, record) || record.Files.empty()) return false;
    for (const auto& [rel, size] : record.Files) {
        auto stamp = core::fileStamp(core::join(folder, rel));
        if (!stamp || stamp->size != size) return false;
    }
    return true;
}

// The folder of a runtime whose Java executable javaPath found.
std::string runtimeFolder(const std::string& exe) {
    return exe.substr(0, exe.size() - runtimePlatform().executable.size() - 1);
}

// A runtime's record of its files; an empty one when it is missing or does not read.
runtimeFiles recordOf(const std::string& folder) {
    runtimeFiles record;
    if (auto text = core::readFile(core::join(folder, kFilesRecord))) (void)core::json::decode(*text, record);
    return record;
}

// The record of a runtime's files and the SHA-1 of each as it reads now (the empty text for a file
// that cannot be read).
struct RuntimeContent {
    runtimeFiles record;
    std::map<std::string, std::string> now;
};
RuntimeContent readRuntime(const std::string& folder) {
    RuntimeContent c{recordOf(folder), {}};
    for (const auto& [rel, size] : c.record.Files) c.now[rel] = core::sha1File(core::join(folder, rel));
    return c;
}

}  // namespace

core::Result<void> discard(const std::string& path) {
    if (!core::exists(path)) return {};
    const std::string old = path + ".old";
    (void)core::removeTree(old);
    TRY(core::renameFile(path, old));
    (void)core::removeTree(old);
    return {};
}

namespace {

// The Java executable of the first complete runtime; with a notifier an incomplete one found on the
// way is thrown away (see javaPath), without one it is only passed over.
std::string findRuntime(const std::string& runtimeDir, core::Notifier* notifier) {
    const RuntimePlatform& p = runtimePlatform();
    auto names = core::listDir(runtimeDir);
    if (!names) return {};
    for (const auto& name : *names) {
        const std::string folder = core::join(runtimeDir, name);
        const std::string exe = core::join(folder, p.executable);
        if (!core::exists(exe)) continue;
        // A runtime counts only when complete, every file as large as when it was unpacked, and
        // when its Java can be started (a copy that lost the programs' permission bits cannot).
        if (core::exists(core::join(folder, p.marker)) && core::isExecutable(exe) && wholeRuntime(folder)) return exe;
        if (!notifier) continue;
        notifier->logLine("Java распакована не полностью, ставлю заново");
        if (auto r = discard(folder); !r) notifier->logLine(fmt::format("Не удалось убрать старую Java: {}", r.error()));
    }
    return {};
}

}  // namespace

std::string javaPath(const std::string& runtimeDir, core::Notifier& notifier) { return findRuntime(runtimeDir, &notifier); }

bool hasRuntime(const std::string& runtimeDir) { return !findRuntime(runtimeDir, nullptr).empty(); }

core::Result<std::vector<std::string>> unpackJava(const std::string& archive, const std::string& runtimeDir) {
    const std::string staging = core::join(runtimeDir, ".unpack");
    TRY(core::removeTree(staging));
    StagingGuard guard{staging};
    TRY(extractArchive(archive, staging, runtimePlatform().archive));
    for (const auto& name : TRY(core::listDir(staging))) {
        const std::string folder = core::join(staging, name);
        if (core::entryKind(folder) == core::EntryKind::Folder) TRY(recordRuntime(folder));
    }
    std::vector<std::string> moved;
    for (const auto& name : TRY(core::listDir(staging))) {
        const std::string dest = core::join(runtimeDir, name);
        TRY(discard(dest));
        TRY(core::renameFile(core::join(staging, name), dest));
        moved.push_back(name);
    }
    return moved;
}

// What an unpack cut off between its runtime taking its name and its end (a power cut, a kill)
// leaves beside a whole runtime: the archive and the staging folder, which nothing uses again.
void dropUnpackLeftovers(const std::string& runtimeDir) {
    auto names = core::listDir(runtimeDir);
    if (!names) return;
    for (const auto& name : *names) {
        const std::string path = core::join(runtimeDir, name);
        const core::EntryKind kind = core::entryKind(path);
        if (name == ".unpack" && kind == core::EntryKind::Folder) (void)core::removeTree(path);
        else if (kind == core::EntryKind::File && (name.ends_with(".tar.gz") || name.ends_with(".zip")))
            (void)core::removeFile(path);
    }
}

core::Result<std::string> ensureJava(const std::string& runtimeDir, core::Notifier& notifier, bool verify) {
    // With `verify`: the runtime in place that is installed again, and its content as it read.
    std::string replaced;
    std::map<std::string, std::string> before;
    if (auto found = javaPath(runtimeDir, notifier); !found.empty()) {
        dropUnpackLeftovers(runtimeDir);
        if (!verify) return found;
        const std::string folder = runtimeFolder(found);
        RuntimeContent content = readRuntime(folder);
        int64_t differ = 0;
        for (const auto& [rel, sha1] : content.now) {
            auto it = content.record.Sha1.find(rel);
            if (sha1.empty() || it == content.record.Sha1.end() || it->second != sha1) ++differ;
        }
        if (!content.record.Sha1.empty() && differ == 0) {
            notifier.checked(static_cast<int64_t>(content.now.size()), 0);
            return found;
        }
        notifier.logLine(content.record.Sha1.empty()
                             ? std::string("Содержимое файлов Java не записано, ставлю Java заново")
                             : fmt::format("В Java изменены файлы ({}), ставлю заново",
                                           core::counted(differ, "файл", "файла", "файлов")));
        replaced = folder;
        before = std::move(content.now);
    }
    notifier.status("Ищу Java 21…");

    std::vector<adoptiumRelease> releases;
    if (auto r = net::fetchJSON(adoptiumURL(config::endpoints().adoptium, runtimePlatform()), releases); !r)
        return core::fail(core::Error::wrap("не удалось узнать версию Java", std::move(r.error())));
    if (releases.empty()) return core::fail("Adoptium не отдал Java 21");

    const adoptiumRelease& release = releases.front();
    const adoptiumPackage& pkg = release.Binary.Package;
    if (!plainFileName(pkg.Name)) return core::fail("Adoptium дал недопустимое имя архива Java: «{}»", pkg.Name);
    const std::string archive = core::join(runtimeDir, pkg.Name);
    notifier.status("Скачиваю Java 21…");
    notifier.logLine(fmt::format("Java: {}", core::plainText(release.ReleaseName)));

    if (pkg.Checksum.empty()) return core::fail("Adoptium не дал контрольную сумму архива Java");
    if (core::exists(archive) && core::sha256Sum(archive) != pkg.Checksum) (void)core::removeFile(archive);
    net::ByteReporter report(notifier, "Скачиваю Java 21…", pkg.Size);
    int64_t received = 0;
    auto downloaded = net::downloadFile(
        pkg.Link, archive, "",
        [&](int64_t got) {
            received = got;
            report(got);
        },
        pkg.Size);
    report.finish();
    if (!downloaded) {
        core::Error e = std::move(downloaded.error());
        // A full disk: the rest of the archive, and as much again to unpack it.
        if (core::noRoom(e) && pkg.Size > 0) e = std::move(e).withRoomNeeded(pkg.Size - std::min(received, pkg.Size) + pkg.Size);
        return core::fail(core::Error::wrap("не удалось скачать Java", std::move(e)));
    }
    if (core::sha256Sum(archive) != pkg.Checksum) {
        (void)core::removeFile(archive);
        return core::fail("Java скачалась повреждённой");
    }

    notifier.status("Распаковываю Java…");
    auto unpacked = unpackJava(archive, runtimeDir);
    (void)core::removeFile(archive);
    if (!unpacked) return core::fail(core::Error::wrap("не удалось распаковать Java", std::move(unpacked.error())));
    // A runtime installed again under another name (a newer release) leaves no old one to be found first.
    if (!replaced.empty() &&
        std::ranges::find(*unpacked, replaced.substr(runtimeDir.size() + 1)) == unpacked->end()) {
        if (auto r = discard(replaced); !r) notifier.logLine(fmt::format("Не удалось убрать старую Java: {}", r.error()));
    }

    if (auto found = javaPath(runtimeDir, notifier); !found.empty()) {
        if (verify) {
            // The SHA-1s the unpack took from the files as it wrote them.
            const runtimeFiles now = recordOf(runtimeFolder(found));
            int64_t mended = 0;
            for (const auto& [rel, sha1] : now.Sha1) {
                auto it = before.find(rel);
                if (it == before.end() || it->second != sha1) ++mended;
            }
            notifier.checked(static_cast<int64_t>(now.Sha1.size()), mended);
        }
        notifier.logLine("Java готова");
        return found;
    }
    return core::fail("после распаковки {} не найден", executableName(runtimePlatform()));
}

}  // namespace java
