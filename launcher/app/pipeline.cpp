// The background pre-download and the reinstall.
#include "launcher/app/app.h"
#include "launcher/config/move.h"
#include "launcher/core/log.h"
#include "launcher/core/fs.h"
#include "launcher/core/json.h"
#include "launcher/core/path.h"
#include "launcher/launch/last_run.h"
#include "launcher/launch/output.h"
#include "launcher/launch/servers.h"

namespace app {

core::Result<launch::Prepared> App::prepare() { return launch::prepare(paths(), statePath(), *this); }

namespace {

// The end of a pre-download, in the log and on the page.
constexpr std::string_view kDownloadFailedLog = "Не удалось скачать: ";
constexpr std::string_view kDownloadFailed = "Не удалось скачать файлы";
constexpr std::string_view kDownloaded = "Всё скачано, можно играть";

}  // namespace

void App::runBusy(BusyReport report, std::function<core::Result<void>()> work) {
    std::lock_guard lock(busyMu_);
    busyTask_ = std::jthread([this, report, work = std::move(work)] {
        setBusy(true);
        if (auto r = work(); !r) {
            logError(report.failedLog, r.error());
            failed(report.failedPage);
            cause(trimmed(r.error().text()));
        } else {
            evalf("window.setError({})", core::json::jsString(""));
            // The cause line then belongs to the last game's end when the footer tells it.
            cause(shownLastRunCause());
            if (!report.doneLog.empty()) logLine(report.doneLog);
        }
        eval("window.setProgress(0)");
        setBusy(false);
    });
}

void App::prefetch() {
    if (state_.claimIdle() != State::Claim::Claimed) return;
    runDownload();
}

void App::runDownload() {
    runBusy({kDownloadFailedLog, kDownloadFailed, kDownloaded}, [this]() -> core::Result<void> {
        TRY(prepare());
        return {};
    });
}

namespace {

// The launcher's own log files and the game's kept output, which a reinstall keeps as it keeps the
// settings.
bool isLogFile(const std::string& name) {
    if (launch::isGameOutputLog(name)) return true;
    for (int generation = 0; generation <= 2; ++generation)
        if (name == core::baseName(core::logFileName("", kLogBase, generation))) return true;
    return false;
}

// What the player made in the game folder, which a reinstall leaves in place: the worlds, the
// screenshots, the resource and shader packs, and a server list that is not the launcher's own
// (one that cannot be read is not known to be the launcher's, so it stays too). A link among
// them stays a link.
bool isPlayersOwn(const std::string& gameDir, const std::string& name) {
    for (std::string_view kept : {"saves", "screenshots", "resourcepacks", "shaderpacks"})
        if (name == kept) return true;
    if (name != "servers.dat") return false;
    auto content = core::readFile(core::join(gameDir, name));
    return !content || !launch::untouched(*content);
}

}  // namespace

core::Result<void> App::jsReinstall() {
    TRY(refusal(state_.claimIdle()));
    if (auto r = removeDownloads(); !r) {
        state_.setBusy(false);
        return r;
    }
    logLine("Всё скачанное удалено, начинаю заново");
    // The busy flag stays claimed from the removal to the end of the pre-download.
    runDownload();
    return {};
}

core::Result<void> App::removeDownloads() {
    saveSettings();
    const config::Paths paths = this->paths();

    // Each entry first leaves its name in one step, into a folder of removed things, and only
    // then is that folder emptied: a removal broken off at any point (even by the end of the
    // process) never leaves a half-removed runtime or game folder under its own name, where the
    // next start would take it for a good one. What an earlier broken reinstall left is removed
    // first. A link among the entries goes as a link: what it leads to is not the launcher's.
    // The game folder itself stays, with what the player made in it; the rest of it goes the
    // same way, entry by entry.
    const std::string removedName(config::kRemovedFolder);
    const std::string removed = core::join(paths.Root, removedName);
    if (auto r = core::removeTree(removed); !r) return core::fail("не удалось удалить {}: {}", removedName, r.error().text());
    auto entries = core::listDir(paths.Root);
    if (!entries) return core::fail("не удалось прочитать папку: {}", entries.error().text());
    const std::string keep = core::baseName(paths.Settings);
    const std::string gameName = core::baseName(paths.Game);

    // Moves `name` of `from` into `into` (removing it in place where it cannot be moved); on a
    // failure, what has already left its name goes all the same, as far as it can: nothing stays
    // hidden in the folder of removed things (the next start tries again).
    auto moveAway = [&](const std::string& from, const std::string& name, const std::string& into,
                        const std::string& shown) -> core::Result<void> {
        const std::string entry = core::join(from, name);
        auto r = core::makeDirs(into);
        if (r) r = core::renameFile(entry, core::join(into, name));
        if (!r) r = core::removeTree(entry);
        if (!r) {
            if (auto left = core::removeTree(removed); !left)
                logLine(fmt::format("Не удалось удалить {}: {}", removedName, left.error().text()));
            return core::fail("не удалось удалить {}: {}", shown, r.error().text());
        }
        return {};
    };

    for (const auto& name : *entries) {
        // How the last game ended stays too: support asks about it after a reinstall as well.
        if (name == keep || name == launch::kLastRunFile || isLogFile(name)) continue;
        if (name == gameName && core::entryKind(paths.Game) == core::EntryKind::Folder) {
            auto inside = core::listDir(paths.Game);
            if (!inside) return core::fail("не удалось прочитать папку: {}", inside.error().text());
            for (const auto& item : *inside) {
                if (isPlayersOwn(paths.Game, item)) continue;
                TRY(moveAway(paths.Game, item, core::join(removed, gameName), core::join(gameName, item)));
            }
            continue;
        }
        TRY(moveAway(paths.Root, name, removed, name));
    }
    if (auto r = core::removeTree(removed); !r) return core::fail("не удалось удалить {}: {}", removedName, r.error().text());
    return config::EnsureDirs(paths);
}

}  // namespace app
