// The launcher's one application object: the window host, the data folder, the account client,
// the player's settings and the shared run-time state. Every page call and background task works
// on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "launcher/app/page_record.h"
#include "launcher/app/state.h"
#include "launcher/auth/auth.h"
#include "launcher/config/instance.h"
#include "launcher/config/location.h"
#include "launcher/config/move.h"
#include "launcher/core/error.h"
#include "launcher/core/notifier.h"
#include "launcher/core/process.h"
#include "launcher/launch/prepare.h"
#include "launcher/webview/webview.h"

namespace app {

class App final : public core::Notifier {
public:
    App(config::Location location, std::unique_ptr<auth::AuthClient> auth);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- state ----
    // The web view host: set once at start-up, before any page call; null until then.
    webview::WebView* view() const { return view_.get(); }
    void setView(std::unique_ptr<webview::WebView> view) { view_ = std::move(view); }
    // The folders of the data folder in use (all empty while none is) and where it lies.
    config::Paths paths() const { return state_.paths(); }
    config::Location location() const { return state_.location(); }

    // Takes a data folder into use: creates its folders, then switches paths, location and the
    // whole settings record to it. On failure nothing has changed.
    core::Result<void> useRoot(const std::string& root);
    // Lets go of the data folder's lock, as the end of the process does (and before the folder is
    // moved: a held file may not move on Windows).
    void unlockDataFolder();
    // Saves the settings when a data folder is in use; the outcome is not reported.
    void saveSettings();
    // The handler of "setMemory": at least 2048 MiB, no upper limit; saved at once.
    void jsSetMemory(int64_t mib);
    // Records the window's bounds into the settings every 2 seconds until the returned thread is
    // stopped (or destroyed).
    std::jthread trackWindowPosition(void* window);

    // ---- preparation ----
    // Runs every installation step in order (see launch::prepare); never twice at once.
    core::Result<launch::Prepared> prepare();
    // Starts the background pre-download when nothing else runs, a folder is chosen and no game
    // runs; returns at once and shows nothing itself.
    void prefetch();
    // The handler of "reinstall": everything but the settings file goes, then the pre-download.
    core::Result<void> jsReinstall();
    // True while the game runs.
    bool playing() const { return state_.playing(); }

    // ---- playing (play.cpp) ----
    // The handler of "play": claims busy in one locked step and starts the play task; a press
    // while busy is ignored.
    void jsPlay();
    // The handler of "stopGame": ends the running game at once (also one an earlier launcher
    // started); nothing when none runs.
    void jsStopGame();
    // The refusals, the preparation, the account service check and the launch, in order.
    core::Result<void> prepareAndLaunch();
    // Builds the command line, starts the game and its watchers; returns once it has started.
    core::Result<void> launch(const std::string& java, const minecraft::versionJSON& vanilla,
                              const minecraft::versionJSON& neoforge);
    // Writes "last-launch.txt" with the access token masked; failures are silent.
    void saveLaunchCommand(const std::string& java, const std::vector<std::string>& args);
    // A game that ends sooner than this counts as a failed start (30 s; tests shorten it). Set
    // before the game starts.
    void setQuickEnd(std::chrono::milliseconds quickEnd) { quickEnd_ = quickEnd; }
    // Records the running game (or none) under the lock, then tells the page.
    void setGame(std::shared_ptr<core::Process> game);
    // The window watcher of one game: once the game's main window is up, brings it to the front
    // and hides the launcher; ends without hiding anything when the game ends first. True when the
    // window came up.
    bool hideForGame(int64_t pid);
    // The most a run's game-output.log keeps (16 MiB; tests make it small). Set before the game
    // starts.
    void setGameOutputLimit(uint64_t limit) { gameOutputLimit_ = limit; }
    // How the last game run ended, for the text support gets.
    struct LastRun {
        bool ended = false;       // a game has run since the launcher started
        std::string end;          // "Игра закрыта" or "Игра не запустилась" with the exit's error
        std::string cause;        // the cause line ("Причина: …"), empty when none was found
        std::string crashReport;  // the crash report or JVM error file it left, empty when none
    };
    LastRun lastRun() const {
        std::lock_guard lock(lastRunMu_);
        return lastRun_;
    }
    // While that game runs, a second start of the launcher brings this one back (see
    // config::requestShow), on the play screen where the game can be stopped; the end of the game
    // shows it as after any game.
    void answerShowRequests(int64_t pid);
    // Shows the launcher again and brings it to the front.
    void showAfterGame();
    // A game that an earlier launcher started from the data folder in use and that still runs
    // counts as running until it ends (watched in the background); the page learns both.
    void adoptEarlierGame();

    // ---- the session (session.cpp) ----
    // The handler of "login": signs in, stores and saves the session, tells the page.
    core::Result<void> jsLogin(const std::string& name, const std::string& password);
    // The handler of "logout": forgets the session here and tells the server in the background.
    void jsLogout();
    // Waits until the short background tasks (session check, update check, sign-out call) ended.
    void joinBackground();

    // ---- self-update (update.cpp) ----
    // Offers an update when the site publishes another digest; silent on every failure.
    void checkUpdate();
    // The handler of "updateLauncher": download, verify, swap, start the new launcher, quit.
    core::Result<void> jsUpdate();

    // Makes sure the game's server list offers the project's server (see launch::writeServersDat).
    core::Result<void> writeServersDat();

    std::string statePath() const;
    std::string versionDir(std::string_view id) const;

    // A copy of the settings, read under the lock.
    config::Settings settingsCopy() const { return state_.settings(); }
    // Changes the settings under the lock; `f` must only touch the record.
    template <class F>
    void updateSettings(F&& f) {
        state_.updateSettings(std::forward<F>(f));
    }
    // Changes the settings and saves them in one step that no other save, and no move of the data
    // folder, comes between; a failed save is not reported.
    template <class F>
    void updateAndSaveSettings(F&& f) {
        std::lock_guard save(saveMu_);
        updateSettings(std::forward<F>(f));
        reportSave(writeSettings());
    }
    bool isBusy() const { return state_.busy(); }
    // Claims the busy flag in one locked step; false when it was already set.
    bool claimBusy() { return state_.claimBusy(); }

    // ---- page notifications (any thread; none blocks) ----
    // Runs a script in the page, queued for the window thread.
    void eval(std::string script);
    template <class... Args>
    void evalf(fmt::format_string<Args...> f, Args&&... args) {
        eval(fmt::format(f, std::forward<Args>(args)...));
    }
    void status(std::string_view text) override;
    void logLine(std::string_view line) override;
    template <class... Args>
    void logf(fmt::format_string<Args...> f, Args&&... args) {
        logLine(fmt::format(f, std::forward<Args>(args)...));
    }
    void progress(int64_t done, int64_t total) override;
    void failed(std::string_view text);
    void cause(std::string_view text) override;
    void step(int n, int total) override;
    void unmeasured() override;
    // "PREFIX TEXT" of an error into the page's log; the log file also keeps the library's or the
    // system's own words for it (Error::logText).
    void logError(std::string_view prefix, const core::Error& e);
    void setBusy(bool busy);
    void pushState();

    // ---- the page ----
    // Registers the page calls with the host, before the page is loaded.
    void bind();
    // The handler of "openSite": the site's address followed by `path`, in the player's browser.
    void jsOpenSite(const std::string& path);
    // ---- support (support.cpp) ----
    // The text for support (see supportText) as things are now, `pageLog` being the page's log.
    std::string supportTextNow(const std::string& pageLog);
    // The handler of "copyLog": that text on the clipboard; answers once it is there.
    void jsCopyLog(std::string pageLog, webview::Completion done);
    // The handler of "openGameFolder": the game folder in the system's file manager.
    void jsOpenGameFolder();
    // The handler of "openCrashReport": the crash report the last run left, when it did.
    void jsOpenCrashReport();
    core::Result<void> jsSetLocation(const std::string& kind);
    // How jsSetLocation moves the data folder (config::moveRoot unless set); tests hold a move with
    // it. Set before the page's calls start.
    using MoveFolder = std::function<core::Result<void>(const std::string& from, const std::string& to)>;
    void setMoveFolder(MoveFolder move) { moveFolder_ = std::move(move); }
    // Waits until the page calls that run off the window thread (see bind) have ended; the window
    // thread calls it once its loop has returned, so that a move under way finishes.
    void joinPageCalls();
    // Queued at start-up: brings the page up to date with the state.
    void restoreSession();
    // Gives a page loaded again everything the page before it was told, in order (the host calls it
    // right after handing the page over again, see WebView::OnRebuild).
    void rebuildPage();

private:
    std::unique_ptr<webview::WebView> view_;
    std::unique_ptr<auth::AuthClient> auth_;
    // The data folder, the settings, the busy flag and the running game, under their own lock.
    State state_;
    std::chrono::milliseconds quickEnd_{std::chrono::seconds(30)};
    uint64_t gameOutputLimit_ = 16u << 20;
    // The process id of the game the player ended with "Завершить", until its end is reported.
    std::atomic<int64_t> stoppedPid_{0};
    mutable std::mutex lastRunMu_;  // guards lastRun_
    LastRun lastRun_;
    MoveFolder moveFolder_;
    // Every call made into the page, for its rebuild.
    PageRecord pageRecord_;

    // How the end of a busy task reads in the log and on the page.
    struct BusyReport {
        std::string_view failedLog;   // the log line before the error's text
        std::string_view failedPage;  // the page's error box
        std::string_view doneLog;     // the log line after success; none when empty
    };
    // Runs `work` as the busy task, which the caller has claimed: the page shows busy, the end is
    // reported, the progress bar and busy are cleared. Returns at once.
    void runBusy(BusyReport report, std::function<core::Result<void>()> work);
    // Asks the account server about the stored session: kept when valid, renewed when refused and
    // refreshed, ended (token dropped, the page told) only when the server refuses both; kept and
    // marked unchecked when no answer came. False when the session was ended.
    bool checkSession();
    // Tells the player of a save that failed ("не удалось сохранить настройки: …" in the log and
    // the footer); what is in memory stays, and every later save (the next change, the retry
    // control, the close) writes the whole record again.
    void reportSave(core::Result<void> saved);
    // Set while the settings in memory differ from the file because a save failed.
    std::atomic<bool> settingsUnsaved_{false};

    // Set while the stored session could not be checked for want of an answer; play asks again.
    std::atomic<bool> sessionUnchecked_{false};

    // Runs the preparation as the busy task, which the caller has claimed.
    void runDownload();
    // config::moveRoot, telling the bytes copied of the total in the status while a copy between
    // volumes runs.
    core::Result<void> moveTelling(const std::string& from, const std::string& to);
    // Removes everything downloaded from the data folder (see jsReinstall).
    core::Result<void> removeDownloads();

    // The busy task (a pre-download or play); it ends with the process. Assigned under busyMu_ by
    // whoever claimed busy: the task before it has cleared busy, so the assignment waits at most
    // for that task's return.
    std::mutex busyMu_;
    std::jthread busyTask_;
    // Per game, the window watcher and the exit waiter (which owns the two output readers). Joined
    // when the object goes, which only tests do: the launcher itself ends without waiting, and
    // never ends the game.
    std::jthread gameWatcher_;
    std::jthread gameWaiter_;
    // Watches a game an earlier launcher started (adoptEarlierGame); stopped when the object goes.
    std::jthread earlierGameWatcher_;

    // Threads that end by themselves. Starting one joins those that have ended; the others are
    // joined by join or when the list goes.
    class Tasks {
    public:
        void start(std::function<void()> work);
        void join();

    private:
        struct task {
            std::shared_ptr<std::atomic<bool>> done;
            std::jthread thread;
        };
        std::mutex mu_;  // guards tasks_
        std::vector<task> tasks_;
    };
    // Short background tasks (the session check, the update check, the sign-out call); joined
    // when the object goes, which only tests do.
    void background(std::function<void()> task);
    Tasks background_;

    // Held by every save of the settings file, and by a move of the data folder from the save before
    // it to the switch to the new folder, so that saves never overlap and none goes into a folder
    // that is being moved. Taken before the state's lock, never while holding it.
    std::mutex saveMu_;
    // The lock of the data folder in use (config::dataFolderLock): no second launcher uses the
    // folder meanwhile, whatever its environment.
    std::mutex folderLockMu_;  // guards folderLock_
    std::optional<config::InstanceLock> folderLock_;
    // Takes the lock of the data folder at `root` in place of the one held; a folder whose lock
    // another launcher holds is refused (ErrorKind::Refused) and the old lock is taken again. A
    // lock that cannot be had at all (a read-only folder) is logged and gone without.
    core::Result<void> lockDataFolder(const std::string& root, const std::string& previous);
    // Writes the settings as they are now into the data folder in use; nothing when none is in use.
    // The caller holds saveMu_.
    core::Result<void> writeSettings();

    // The work of the page calls that answer later ("login", "setLocation", "updateLauncher",
    // "serverStatus"). Last, so that it is joined before anything it uses goes.
    Tasks pageCalls_;
};

// The text without white space at either end, as failures are logged.
std::string trimmed(std::string s);

// The page text with the background picture in place.
std::string page();

// The state object the page receives, compact, with member names in ascending byte order.
std::string stateJSON(const config::Settings& s, const config::Location& loc);

// Runs the launcher: start-up, the message loop, shutdown. Returns the process's exit status.
int run();

// The log file's name in the data folder: "launcher.log", with "launcher.1.log" and "launcher.2.log"
// from the two runs before.
inline constexpr std::string_view kLogBase = "launcher";
// Until a data folder is in use the log goes to "<projectName>-launcher.log" in the per-user folder
// that the data folder would be made in, when that folder exists.
void logBeforeDataFolder(const std::string& projectName);
// From now on the log goes to the data folder `root`; `carried` when the folder was just moved
// there with this run's log in it (the file is then continued, not rotated).
void logInDataFolder(const std::string& root, bool carried);

}  // namespace app
