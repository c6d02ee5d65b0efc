#include "launcher/neoforge/neoforge.h"

#include <fmt/format.h>

#include <array>

#include "launcher/config/endpoints.h"
#include "launcher/config/project.h"
#include "launcher/core/codepage.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/path.h"
#include "launcher/core/words.h"
#include "launcher/net/download.h"
#include "launcher/neoforge/process.h"

namespace neoforge {

namespace {

std::string_view trimSpace(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(kSpace);
    return s.substr(b, e - b + 1);
}

// Every library of the description that has a size is in the libraries folder at that size.
bool librariesInPlace(const config::Paths& paths, const minecraft::versionJSON& version) {
    for (const auto& lib : version.Libraries) {
        const auto& a = lib.Downloads.Artifact;
        if (!lib.allowed() || a.Path.empty() || a.Size <= 0) continue;
        auto file = core::containedJoin(paths.Libraries, a.Path, minecraft::nativePlatform.sep);
        if (!file) continue;
        auto stamp = core::fileStamp(*file);
        if (!stamp || stamp->size != a.Size) return false;
    }
    return true;
}

// The libraries of the description that the installer makes itself (no address to fetch them
// from) and whose content is not the listed SHA-1: removed, so that the installer makes them anew.
// Returns how many were read and how many differed; one that cannot be removed is an error.
struct MadeCheck {
    int64_t read = 0;
    int64_t differ = 0;
};
core::Result<MadeCheck> checkMadeLibraries(const config::Paths& paths, const minecraft::versionJSON& version) {
    MadeCheck out;
    for (const auto& lib : version.Libraries) {
        const auto& a = lib.Downloads.Artifact;
        if (!lib.allowed() || a.Path.empty() || !a.URL.empty() || a.SHA1.empty()) continue;
        auto file = core::containedJoin(paths.Libraries, a.Path, minecraft::nativePlatform.sep);
        if (!file) continue;
        ++out.read;
        if (core::sha1File(*file) == a.SHA1) continue;
        ++out.differ;
        TRY(core::removeFile(*file));
    }
    return out;
}

// Brings every regular file under `root` to the disk (links are not entered).
core::Result<void> flushTree(const std::string& root) {
    if (!core::isDir(root)) return {};
    return core::walkTree(root, [](const core::TreeEntry& e) -> core::Result<void> {
        if (e.kind == core::EntryKind::File) TRY(core::flushFile(e.path));
        return {};
    });
}

}  // namespace

std::string versionName(std::string_view version) { return fmt::format("neoforge-{}", version); }

std::string installerName(std::string_view version) { return fmt::format("neoforge-{}-installer.jar", version); }

std::string installerURL(std::string_view mavenRoot, std::string_view version) {
    return fmt::format("{}/releases/net/neoforged/neoforge/{}/neoforge-{}-installer.jar", mavenRoot, version, version);
}

std::string installerJava(const std::string& java) {
    constexpr std::string_view kWindowed = "w.exe";
    std::string candidate = java.ends_with(kWindowed)
                                ? java.substr(0, java.size() - kWindowed.size()) + ".exe"
                                : java + ".exe";
    return core::exists(candidate) ? candidate : java;
}

core::Result<void> writeTextFile(const std::string& path, std::string_view text) {
    TRY(core::makeDirs(core::dirName(path), 0755));
    // Whole and on the disk before it takes its name.
    return core::replaceFile(path, text, 0644);
}

core::Result<minecraft::versionJSON> ensureNeoForge(const config::Paths& paths, const std::string& java,
                                                    core::Notifier& notifier, bool verify) {
    const std::string& version = config::project().neoforgeVersion;
    const std::string name = versionName(version);

    // Installed once per version: a description that reads, with every library it lists at its
    // listed size (a power cut can leave the installer's files in place with no content).
    if (auto installed = minecraft::readVersionJSON(paths, name)) {
        if (librariesInPlace(paths, *installed)) {
            if (!verify) return installed;
            auto tasks = TRY(minecraft::libraryTasks(*installed, paths.Libraries));
            TRY(net::downloadAll(tasks, "Библиотеки NeoForge", notifier));
            const MadeCheck made = TRY(checkMadeLibraries(paths, *installed));
            notifier.checked(made.read, made.differ);
            if (made.differ == 0) return installed;
            notifier.logLine(fmt::format("В NeoForge изменены файлы ({}), ставлю заново",
                                         core::counted(made.differ, "файл", "файла", "файлов")));
        } else {
            notifier.logLine("NeoForge установлен не полностью, ставлю заново");
        }
    }

    const std::string installer = core::join(paths.Root, "cache", installerName(version));
    const std::string url = installerURL(config::endpoints().neoforgeMaven, version);
    notifier.status("Скачиваю NeoForge…");

    // The installer is never run without the digest that the repository publishes for it.
    auto published = net::fetchBytes(url + ".sha1");
    if (!published) return std::unexpected(core::Error::wrap("установщик NeoForge", std::move(published.error())));
    const std::string sha1(trimSpace(*published));
    if (sha1.empty()) {
        return std::unexpected(
            core::Error::wrap("установщик NeoForge", core::Error(fmt::format("{}.sha1: пустой ответ", url))));
    }
    if (auto r = net::downloadFile(url, installer, sha1); !r) {
        return std::unexpected(core::Error::wrap("установщик NeoForge", std::move(r.error())));
    }

    // The installer refuses a game folder without a launcher profile list; one the player or
    // another launcher keeps there is left as it is.
    const std::string profiles = core::join(paths.Game, "launcher_profiles.json");
    if (!core::exists(profiles)) {
        TRY(writeJSONFile(profiles, profilesStub{}));
    }

    notifier.status("Устанавливаю NeoForge…");
    notifier.unmeasured();  // the installer tells nothing of how far it is
    // Java reads its command line in the system's encoding: each path in a form it can open.
    const std::array<std::string, 5> argv{TRY(core::systemReadablePath(installerJava(java))), "-jar",
                                          TRY(core::systemReadablePath(installer)), "--installClient",
                                          TRY(core::systemReadablePath(paths.Game))};
    CapturedRun run = runCaptured(argv, paths.Game);
    if (run.failure) {
        std::string_view tail(run.output);
        if (tail.size() > kOutputTail) tail.remove_prefix(tail.size() - kOutputTail);
        return std::unexpected(core::Error::wrap("установщик NeoForge не отработал",
                                                 core::Error(fmt::format("{}\n{}", run.failure->text(), tail))));
    }

    // What the installer wrote goes to the disk before its description counts as an installed loader.
    TRY(flushTree(paths.Versions));
    TRY(flushTree(paths.Libraries));

    auto installed = minecraft::readVersionJSON(paths, name);
    if (!installed) {
        return std::unexpected(
            core::Error::wrap("NeoForge установился, но описание версии не найдено", std::move(installed.error())));
    }
    notifier.logLine(fmt::format("NeoForge {} установлен", version));
    return installed;
}

}  // namespace neoforge
