// The background pre-download and the reinstall.
#include "launcher/app/app.h"
#include "launcher/config/move.h"
#include "launcher/core/log.h"
#include "launcher/core/fs.h"
#include "launcher/core/json.h"
#include "launcher/core/path.h"
#include "launcher/launch/output.h"
#include "launcher/launch/servers.h"
#include "launcher/net/download.h"

namespace app {

core::Result<launch::Prepared> App::prepare() {
    auto prepared = launch::prepare(paths(), statePath(), *this);
    // A stop that came while a step ran no download (an installer, an unpacking) is not taken
    // for a finished preparation; nor is one that comes as the preparation ends.
    if (prepared && endStoppable()) return std::unexpected(core::Error("загрузка остановлена", core::ErrorKind::Cancelled));
    return prepared;
}

namespace {

// The end of a pre-download, in the log and on the page.
constexpr std::string_view kDownloadFailedLog = "Не удалось скачать: ";
constexpr std::string_view kDownloadFailed = "Не удалось скачать файлы";
constexpr std::string_view kDownloaded = "Всё скачано, можно играть";
constexpr std::string_view kDownloadStopped = "Загрузка остановлена";

}  // namespace

void App::runBusy(BusyReport report, std::function<core::Result<void>()> work) {
    std::lock_guard lock(busyMu_);
    busyTask_ = std::jthread([this, report, work = std::move(work)] {
        setBusy(true);
        if (report.stoppable) {
            {
                std::lock_guard stop(stopMu_);
                stopRequested_ = false;
                net::allowDownloads();
                stoppable_ = true;
            }
            eval("window.setStoppable(true)");
        }
        auto r = work();
        bool stopped = false;
        if (report.stoppable) {
            stopped = endStoppable();
            // Downloads of anything else (an update, the next run) are not held by this stop.
            std::lock_guard stop(stopMu_);
            stopRequested_ = false;
            net::allowDownloads();
        }
        if (!r && stopped) {
            // The player's own stop is no failure: what was cut off is gone, the rest is verified
            // again at the next run.
            logLine(kDownloadStopped);
            failed(kDownloadStopped);
            cause("");
        } else if (!r) {
            logError(report.failedLog, r.error());
            failed(report.failedPage);
            cause(trimmed(r.error().text()));
        } else {
            evalf("window.setError({})", core::json::jsString(""));
            cause("");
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

void App::jsStopDownload() {
    std::lock_guard stop(stopMu_);
    if (!stoppable_) return;
    stopRequested_ = true;
    net::stopDownloads();
}

bool App::endStoppable() {
    bool was = false, stopped = false;
    {
        std::lock_guard stop(stopMu_);
        was = stoppable_;
        stoppable_ = false;
        stopped = stopRequested_;
    }
    if (was) eval("window.setStoppable(false)");
    return stopped;
}

void App::runDownload() {
    runBusy({kDownloadFailedLog, kDownloadFailed, kDownloaded, true}, [this]() -> core::Result<void> {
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
        if (name == keep || isLogFile(name)) continue;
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
