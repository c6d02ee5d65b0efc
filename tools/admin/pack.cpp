// ferrowyn-admin pack: a folder of the game's files made into the tree a pack server serves.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/path.h"
#include "tools/admin/admin.h"

namespace admin {

namespace {

namespace fs = std::filesystem;

// The manifest's form of a path relative to the source: "/" separators, whatever the system's.
std::string manifestForm(std::string relative) {
    if (core::kPathSep != '/')
        for (char& c : relative)
            if (c == core::kPathSep) c = '/';
    return relative;
}

std::string absolute(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(core::fsPath(path), ec);
    return ec ? path : core::cleanPath(core::fsString(p));
}

// True when `inner` is `outer` or lies inside it (both absolute and clean).
bool within(const std::string& inner, const std::string& outer) {
    if (inner == outer) return true;
    std::string prefix = outer;
    if (prefix.empty() || prefix.back() != core::kPathSep) prefix += core::kPathSep;
    return inner.starts_with(prefix);
}

// A name given on the command line for a folder or file of the pack, checked as the launcher checks
// the manifest's names.
core::Result<std::string> cleanName(std::string_view option, std::string name) {
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (!pack::packPath("game", name))
        return core::fail("{} «{}»: имя, которое лаунчер не примет (нужен путь внутри папки игры через «/», без «.» и «..»)",
                          option, name);
    return name;
}

}  // namespace

std::string foldedName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (c == 0xD0 && i + 1 < name.size()) {
            // А..Я are D0 90..D0 AF; а..п are D0 B0..D0 BF, р..я D1 80..D1 8F; Ё D0 81, ё D1 91.
            unsigned char d = static_cast<unsigned char>(name[i + 1]);
            if (d >= 0x90 && d <= 0x9F) out += {'\xD0', static_cast<char>(d + 0x20)};
            else if (d >= 0xA0 && d <= 0xAF) out += {'\xD1', static_cast<char>(d - 0x20)};
            else if (d == 0x81) out += {'\xD1', '\x91'};
            else out += {static_cast<char>(c), static_cast<char>(d)};
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string defaultVersion() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min);
}

core::Result<PackSummary> packFolder(const PackOptions& options) {
    if (!core::isDir(options.source)) return core::fail("нет папки «{}»", options.source);
    const std::string source = absolute(options.source);
    const std::string out = absolute(options.out);
    const std::string filesDir = core::join(out, "files");
    if (within(out, source) || within(source, filesDir))
        return core::fail("папка «{}» и папка «{}» не должны лежать одна в другой", options.source, options.out);

    PackSummary summary;
    summary.manifest.Version = options.version.empty() ? defaultVersion() : options.version;
    summary.manifest.Changelog = options.changelog;
    for (const auto& d : options.managed) summary.manifest.ManagedDirs.push_back(TRY(cleanName("--managed", d)));
    std::vector<std::string> once;
    for (const auto& o : options.once) once.push_back(TRY(cleanName("--once", o)));
    std::vector<bool> onceUsed(once.size(), false);

    // Every name is checked before anything is written.
    std::vector<std::string> sources;
    std::map<std::string, std::string> byFolded;  // folded name -> the name as found
    TRY(core::walkTree(source, [&](const core::TreeEntry& e) -> core::Result<void> {
        if (e.kind == core::EntryKind::Folder) return {};
        if (e.kind != core::EntryKind::File) {
            summary.skipped.push_back(manifestForm(e.relative));
            return {};
        }
        std::string name = manifestForm(e.relative);
        if (!pack::packPath("game", name))
            return core::fail("«{}»: лаунчер не примет такое имя (Windows читает его иначе или оно ведёт за папку игры)",
                              name);
        auto [it, fresh] = byFolded.emplace(foldedName(name), name);
        if (!fresh)
            return core::fail("«{}» и «{}»: на Windows это один файл (имена различаются только регистром букв)",
                              it->second, name);
        pack::packManifest::file f;
        f.Path = name;
        for (size_t i = 0; i < once.size(); ++i)
            if (name == once[i] || name.starts_with(once[i] + "/")) {
                f.Once = true;
                onceUsed[i] = true;
            }
        summary.manifest.Files.push_back(std::move(f));
        sources.push_back(e.path);
        return {};
    }));
    for (size_t i = 0; i < once.size(); ++i)
        if (!onceUsed[i]) return core::fail("--once «{}»: в папке «{}» нет такого файла или папки", once[i], options.source);

    TRY(core::makeDirs(out));
    TRY(core::removeTree(core::join(out, "manifest.json")));
    TRY(core::removeTree(filesDir));
    for (size_t i = 0; i < sources.size(); ++i) {
        auto& f = summary.manifest.Files[i];
        const std::string dest = TRY(pack::packPath(filesDir, f.Path));
        TRY(core::makeDirs(core::dirName(dest)));
        TRY(core::copyFile(sources[i], dest));
        // What is served is what is described: the copy is hashed, not the source.
        f.SHA1 = TRY(core::digestFile(dest, core::HashKind::Sha1));
        f.Size = TRY(core::fileStamp(dest)).size;
        summary.bytes += f.Size;
    }
    TRY(core::replaceFile(core::join(out, "manifest.json"),
                          core::json::encode(summary.manifest, {.prefix = "", .unit = "  "}) + "\n", 0644));
    return summary;
}

}  // namespace admin
