// The background pre-download and the reinstall.
#include <chrono>

#include "launcher/app/app.h"
#include "launcher/app/installed.h"
#include "launcher/config/move.h"
#include "launcher/core/cause.h"
#include "launcher/core/log.h"
#include "launcher/core/fs.h"
#include "launcher/core/json.h"
#include "launcher/core/path.h"
#include "launcher/core/system.h"
#include "launcher/core/words.h"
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

// How long a reinstall's removal waits, in all, for files that other programs hold.
constexpr auto kHeldFilesWait = std::chrono::seconds(5);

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
            // The footer says what to do, without paths; the log above keeps the whole text.
            cause(trimmed(core::playerCause(r.error())));
        } else {
            evalf("window.setError({})", core::json::jsString(""));
            // The cause line then belongs to the last game's end when the footer tells it.
            cause(shownLastRunCause());
            if (!report.doneLog.empty()) logLine(report.doneLog);
            // What the preparation brought shows in the settings.
            refreshPack();
        }
        eval("window.setProgress(0)");
        setBusy(false);
        // The lists, the hashing buffers and the answers of the work are gone: an idle launcher
        // does not keep their memory.
        core::releaseFreeMemory();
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

// Passes everything on and counts the files checked and mended.
class CheckCount final : public core::Notifier {
public:
    explicit CheckCount(core::Notifier& to) : to_(to) {}
    void status(std::string_view text) override { to_.status(text); }
    void logLine(std::string_view line) override { to_.logLine(line); }
    void progress(int64_t done, int64_t total) override { to_.progress(done, total); }
    void cause(std::string_view text) override { to_.cause(text); }
    void step(int n, int total) override { to_.step(n, total); }
    void unmeasured() override { to_.unmeasured(); }
    void changelog(std::string_view version, std::string_view text) override { to_.changelog(version, text); }
    void checked(int64_t files, int64_t mended) override {
        files_ += files;
        mended_ += mended;
    }
    int64_t files() const { return files_; }
    int64_t mended() const { return mended_; }

private:
    core::Notifier& to_;
    std::atomic<int64_t> files_{0}, mended_{0};
};

}  // namespace

core::Result<void> App::jsCheckFiles() {
    TRY(refusal(state_.claimIdle()));
    runBusy({kDownloadFailedLog, kDownloadFailed, ""}, [this]() -> core::Result<void> {
        CheckCount count(*this);
        TRY(launch::prepare(paths(), statePath(), count, true));
        logLine(fmt::format("Проверено {}, исправлено {}", core::counted(count.files(), "файл", "файла", "файлов"),
                            count.mended()));
        return {};
    });
    return {};
}

core::Result<void> App::jsReinstall() {
    TRY(refusal(state_.claimIdle()));
    // Files other programs hold (a virus scanner going through the runtime, say) are waited for
    // about five seconds in all, however many there are.
    const core::HeldFileDeadline held(kHeldFilesWait);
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
    // Only what the launcher put there goes (see installedEntries): the game folder stays, with
    // everything of the player's in it, and so do the files the pack sync kept aside.
    const std::string removedName(config::kRemovedFolder);
    const std::string removed = core::join(paths.Root, removedName);
    if (auto r = core::removeTree(removed); !r) return core::fail("не удалось удалить {}: {}", removedName, r.error().text());
    auto entries = installedEntries(paths, statePath());
    if (!entries) return core::fail("не удалось прочитать папку: {}", entries.error().text());

    // Moves the entry `rel` of the data folder to the same place in the folder of removed things
    // (removing it in place where it cannot be moved); on a failure, what has already left its name
    // goes all the same, as far as it can: nothing stays hidden in the folder of removed things
    // (the next start tries again).
    auto moveAway = [&](const std::string& rel) -> core::Result<void> {
        const std::string entry = core::join(paths.Root, rel);
        const std::string into = core::join(removed, rel);
        auto r = core::makeDirs(core::dirName(into));
        if (r) r = core::renameFile(entry, into);
        if (!r) r = core::removeTree(entry);
        if (!r) {
            if (auto left = core::removeTree(removed); !left)
                logLine(fmt::format("Не удалось удалить {}: {}", removedName, left.error().text()));
            return core::fail("не удалось удалить {}: {}", rel, r.error().text());
        }
        return {};
    };

    for (const auto& rel : *entries) TRY(moveAway(rel));
    if (auto r = core::removeTree(removed); !r) return core::fail("не удалось удалить {}: {}", removedName, r.error().text());
    return config::EnsureDirs(paths);
}

}  // namespace app
