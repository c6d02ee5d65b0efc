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
#include "launcher/launch/last_run.h"
#include "launcher/launch/prepare.h"
#include "launcher/pack/pack.h"
#include "launcher/webview/webview.h"

namespace app {

// The game's window settings as the page shows and sends them (members in ascending byte order).
struct gameWindow {
    bool fullscreen = false;
    int64_t height = 0;  // 0 with width 0: the game's own size
    bool keepOpen = false;
    int64_t width = 0;
    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("fullscreen", &gameWindow::fullscreen), field("height", &gameWindow::height),
                          field("keepOpen", &gameWindow::keepOpen), field("width", &gameWindow::width)};
    }
    bool operator==(const gameWindow&) const = default;
};

// A window size the game can be given on a screen of `screenW` × `screenH` (unknown: 0): both sides
// at least 640 × 480 and within the screen, or 0 × 0 (the game's own size) when either side is not
// above 0.
std::pair<int64_t, int64_t> gameWindowSize(int64_t width, int64_t height, int64_t screenW, int64_t screenH);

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
    // The data folder found at start cannot be used (see State::refuseFolder): the window opens on
    // the choice of folder, with the reason.
    void refuseFolder(const std::string& root, std::string problem) { state_.refuseFolder(root, std::move(problem)); }
    // Lets go of the data folder's lock, as the end of the process does (and before the folder is
    // moved: a held file may not move on Windows).
    void unlockDataFolder();
    // Saves the settings when a data folder is in use; the outcome is not reported.
    void saveSettings();
    // The handler of "setMemory": at least 2048 MiB, no upper limit; saved at once.
    void jsSetMemory(int64_t mib);
    // The handler of "setGameWindow": full screen, the game's window size (see gameWindowSize, on
    // the primary monitor) and whether the launcher stays on screen during a game; saved at once.
    // Gives what was stored.
    gameWindow jsSetGameWindow(bool fullscreen, int64_t width, int64_t height, bool keepOpen);
    // The computer's physical memory in MiB, none when the system does not tell it.
    std::optional<int64_t> physicalMemory();
    // Stands in for the system's answer from now on (tests of smaller and larger computers).
    void setPhysicalMemory(std::optional<int64_t> mib) { physicalOverride_ = mib; }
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
    // The handler of "checkFiles": the whole preparation with every file of the pack hashed,
    // mending what differs and deleting nothing of the player's; the log ends
    // "Проверено N файлов, исправлено M". Refused as the reinstall is.
    core::Result<void> jsCheckFiles();
    // True while the game runs.
    bool playing() const { return state_.playing(); }

    // ---- playing (play.cpp) ----
    // The handler of "play": claims busy in one locked step and starts the play task; a press
    // while busy is ignored.
    void jsPlay();
    // The handler of "stopGame": ends the running game at once (also one an earlier launcher
    // started); nothing when none runs.
    void jsStopGame();
    // The handler of "stopDownload": ends the running pre-download or the play task's preparation
    // (not a move, not a game): its downloads are cancelled and leave no ".part" behind, and the
    // end reads "Загрузка остановлена" with "Повторить". Nothing when no preparation runs.
    void jsStopDownload();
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
    // How the last game run ended (Ended 0: none is known), kept in the data folder and read back
    // when a data folder is taken into use.
    launch::lastRun lastRun() const {
        std::lock_guard lock(lastRunMu_);
        return lastRun_;
    }
    // Tells the page's footer and the crash report's button how the last run ended, as the data
    // folder's record (read when the folder was taken into use) says.
    void restoreLastRun();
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

    // ---- the site's news (news.cpp) ----
    // Fetches the site's news in the background and shows them on the play screen; without an
    // answer the news fetched last time, from the data folder. Never a failure.
    void refreshNews();
    // The work of refreshNews, on the calling thread.
    void loadNews();
    // Fetches the signed-in player's skin in the background and shows its face beside the name;
    // the default face when there is none or it cannot be had.
    void refreshFace();
    // The work of refreshFace, on the calling thread.
    void loadFace();
    // Shows the pack at a glance in the settings, from the pack server's list or, without it, from
    // what the last complete run recorded; in the background.
    void refreshPack();
    // The work of refreshPack, on the calling thread.
    void loadPack();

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
    // Shows what is new in the pack under the news until the next game starts.
    void changelog(std::string_view version, std::string_view text) override;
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
    // Without a program that opens folders the path goes to the clipboard and the call fails
    // with "Не удалось открыть папку: PATH — путь скопирован".
    core::Result<void> jsOpenGameFolder();
    // The handler of "openCrashReport": the crash report the last run left, when it did.
    void jsOpenCrashReport();
    core::Result<void> jsSetLocation(const std::string& kind);
    // The handler of "pickFolder": the system's folder picker over the window; the data folder
    // under the folder the player picked (projectName inside it), which "setLocation" with
    // "custom" then takes, or "" when the player cancelled. On the window thread.
    std::string jsPickFolder();
    // Stands in for the system's picker (tests): given the folder to start in, gives the folder
    // picked, or none. Set before the page's calls start.
    using FolderPicker = std::function<std::optional<std::string>(const std::string& start)>;
    void setFolderPicker(FolderPicker picker) { folderPicker_ = std::move(picker); }
    // How jsSetLocation moves the data folder (config::moveRoot unless set); tests hold a move with
    // it. Set before the page's calls start.
    using MoveFolder = std::function<core::Result<void>(const std::string& from, const std::string& to)>;
    void setMoveFolder(MoveFolder move) { moveFolder_ = std::move(move); }
    // Whether Java can be given a data folder (core::checkJavaFolder unless set): useRoot asks it,
    // at the choice and at start, before any download. Set before the page's calls start.
    using FolderCheck = std::function<core::Result<void>(const std::string& root)>;
    void setFolderCheck(FolderCheck check) { folderCheck_ = std::move(check); }
    // Waits until the page calls that run off the window thread (see bind) have ended; the window
    // thread calls it once its loop has returned, so that a move under way finishes.
    void joinPageCalls();
    // Queued at start-up: brings the page up to date with the state (showRestored), then starts the
    // work of a start (startSessionWork).
    void restoreSession();
    // The page shown as the state is: the settings, the data folder, a game an earlier launcher left.
    void showRestored();
    // The pre-download, the update check and, with a stored sign-in, the session check.
    void startSessionWork();
    // Runs `f` on the window thread once the window has been shown for the first time (the page
    // said it was ready, or start-up's timer showed it). Set before the loop runs.
    void onFirstShown(std::function<void()> f) { firstShown_ = std::move(f); }
    // Shows the window and, the first time, runs what onFirstShown gave. Window thread only.
    void showWindow();
    // Gives a page loaded again everything the page before it was told, in order (the host calls it
    // right after handing the page over again, see WebView::OnRebuild).
    void rebuildPage();

private:
    std::unique_ptr<webview::WebView> view_;
    std::function<void()> firstShown_;  // window thread only
    std::unique_ptr<auth::AuthClient> auth_;
    // The data folder, the settings, the busy flag and the running game, under their own lock.
    State state_;
    std::chrono::milliseconds quickEnd_{std::chrono::seconds(30)};
    uint64_t gameOutputLimit_ = 16u << 20;
    std::optional<std::optional<int64_t>> physicalOverride_;
    // The process id of the game the player ended with "Завершить", until its end is reported.
    std::atomic<int64_t> stoppedPid_{0};
    mutable std::mutex lastRunMu_;  // guards lastRun_ and lastRunCause_
    launch::lastRun lastRun_;
    // The cause line under the footer's last game's end while it tells one (not a failed start):
    // a busy task that ends well leaves it there instead of clearing the line.
    std::string lastRunCause_;
    // Tells the footer how the last game ended, with its cause; an empty text clears the line.
    void showLastRun(const std::string& end, const std::string& causeLine);
    std::string shownLastRunCause() const {
        std::lock_guard lock(lastRunMu_);
        return lastRunCause_;
    }
    MoveFolder moveFolder_;
    FolderCheck folderCheck_;
    // Every call made into the page, for its rebuild.
    PageRecord pageRecord_;

    // How the end of a busy task reads in the log and on the page.
    struct BusyReport {
        std::string_view failedLog;   // the log line before the error's text
        std::string_view failedPage;  // the page's error box
        std::string_view doneLog;     // the log line after success; none when empty
        bool stoppable = false;       // a preparation the player may stop ("stopDownload")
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
    // A preparation that the player may stop runs; the player has stopped it. Changed together,
    // with the downloads' stop, under stopMu_.
    std::mutex stopMu_;
    bool stoppable_ = false;
    bool stopRequested_ = false;
    // Ends the time in which "stopDownload" counts (the page hides "Остановить"); whether the
    // player had stopped the preparation.
    bool endStoppable();

    // Set while the page shows what is new in the pack.
    std::atomic<bool> changelogShown_{false};
    // Counts the looks at the pack begun (loadPack): one that a later one has overtaken shows nothing.
    std::atomic<uint64_t> packLooks_{0};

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
    FolderPicker folderPicker_;
    // The data folder under the last folder the player picked; empty before any.
    std::mutex pickedMu_;
    std::string picked_;
    // The lock of the data folder in use (config::dataFolderLock): no second launcher uses the
    // folder meanwhile, whatever its environment.
    std::mutex folderLockMu_;  // guards folderLock_
    std::optional<config::InstanceLock> folderLock_;
    // Takes the lock of the data folder at `root` in place of the one held; a folder whose lock
    // another launcher holds is refused (ErrorKind::InUse) and the old lock is taken again. A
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

// The pack at a glance as the page's "setPack" takes it: the version, the mods the list names (from
// `manifest`, or without it from the state file) with their sizes, every other plain file in the
// game's mods folder, and when nothing is installed yet the bytes to download: the list's files not
// in place (launch::packDownload) and `beside`, what the rest of the installation fetches. Empty
// when there is neither a list nor a recorded pack.
core::Result<std::string> packGlance(const std::string& gameDir, const std::string& statePath,
                                     std::optional<pack::packManifest> manifest, int64_t beside = 0);

// The state object the page receives, compact, with member names in ascending byte order.
std::string stateJSON(const config::Settings& s, const config::Location& loc, int64_t memoryTop = 16384);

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
