// Playing: from the page's "play" to a running game and back, and ending the game on request.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "launcher/app/app.h"
#include "launcher/config/instance.h"
#include "launcher/config/memory.h"
#include "launcher/config/project.h"
#include "launcher/core/cause.h"
#include "launcher/core/codepage.h"
#include "launcher/core/json.h"
#include "launcher/core/log.h"
#include "launcher/core/words.h"
#include "launcher/core/process.h"
#include "launcher/core/fs.h"
#include "launcher/core/path.h"
#include "launcher/core/plain_text.h"
#include "launcher/launch/command.h"
#include "launcher/launch/diagnose.h"
#include "launcher/launch/last_run.h"
#include "launcher/launch/left_behind.h"
#include "launcher/launch/output.h"
#include "launcher/launch/running.h"
#include "launcher/launch/tail.h"
#include "launcher/window/frame.h"
#include "launcher/window/process_window.h"

namespace app {

namespace {

// How many of the game's last output lines are kept for the report of a failed start.
constexpr std::size_t kTailLines = 60;
// How often the watcher looks for the game's window.
constexpr auto kWindowPoll = std::chrono::milliseconds(300);
// How often a game an earlier launcher started is looked at.
constexpr auto kEarlierGamePoll = std::chrono::milliseconds(500);
// How long the output readers may go on after the game has ended. What the game wrote is in the
// pipes by then; only a process it started and left running can hold them open past that.
constexpr auto kOutputAfterEnd = std::chrono::seconds(2);
// How long the report of the end waits for the window watcher to notice that the game is gone.
constexpr auto kWatcherAfterEnd = std::chrono::seconds(2);
// The runtime's version when its own description cannot be read: the one the launcher installs.
constexpr int kRuntimeVersion = 21;

// What the window watcher of one game found, for the report of its end.
struct WatchOutcome {
    std::mutex mu;  // guards done and seen
    std::condition_variable ended;
    bool done = false;
    bool seen = false;  // the game's window came up
};

// The feature version of the runtime that `java` belongs to, from the "release" file beside its
// "bin" folder (JAVA_VERSION="21.0.5"); the installed version when it cannot be read.
int runtimeVersion(const std::string& java) {
    const std::string release = core::join(core::dirName(core::dirName(java)), "release");
    const std::string text = launch::readFileTail(release, 64 * 1024);
    const size_t at = text.find("JAVA_VERSION=\"");
    if (at == std::string::npos) return kRuntimeVersion;
    int v = 0;
    for (size_t i = at + 14; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
    return v > 0 ? v : kRuntimeVersion;
}

int64_t wallClockNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}


}  // namespace

void App::jsPlay() {
    if (!claimBusy()) return;  // a press while something runs is ignored without a word
    runBusy({"Ошибка: ", "Не удалось подготовить игру", "", true}, [this] { return prepareAndLaunch(); });
}

core::Result<void> App::prepareAndLaunch() {
    if (settingsCopy().AccessToken.empty()) return core::fail("сначала войдите в аккаунт");
    if (state_.earlierGame() != 0) return core::fail("сначала закройте игру");
    if (playing()) return core::fail("игра уже запущена");
    // A session that could not be checked at start-up (no answer then) is asked about now.
    if (sessionUnchecked_ && !checkSession()) return core::fail("сначала войдите в аккаунт");
    // Before the downloads: a name the game would get as question marks is no use after them.
    TRY(launch::checkProfileName(settingsCopy().Username));
    // What is new in the pack shows until a game starts; an update on the way to this one shows
    // again after it.
    changelog("", "");
    // Once prepared (see prepare), the launch is no longer a download the player can stop.
    const launch::Prepared prepared = TRY(prepare());
    status("Проверяю сервер авторизации…");
    if (!auth_->Alive()) {
        // The address is for the log file; the player reads what to do.
        core::log("Сервер авторизации не отвечает: {}", config::project().siteURL);
        return core::fail("{}", core::kAccountServerDown);
    }
    status("Запускаю игру…");
    return launch(prepared.java, prepared.vanilla, prepared.neoforge);
}

core::Result<void> App::launch(const std::string& java, const minecraft::versionJSON& vanilla,
                               const minecraft::versionJSON& neoforge) {
    const config::Paths paths = this->paths();
    config::Settings settings = settingsCopy();
    // A size chosen on a larger computer stays stored; the game gets what this one can give.
    const int64_t memoryMb = config::memoryForGameMiB(settings.MemoryMB, physicalMemory());
    if (memoryMb < settings.MemoryMB)
        logLine(fmt::format("Для игры выделено {}: больше этот компьютер не даст", core::memoryText(memoryMb)));
    settings.MemoryMB = memoryMb;
    std::vector<std::string> args = launch::commandLine(paths, settings, vanilla, neoforge);
    saveLaunchCommand(java, args);

    // The arguments go to Java in a file of their own: on the command line every local user could
    // read the access token. The file lives until the game's window is up or the game has ended
    // (the watcher and the exit waiter each remove it, and so does the last owner letting go, also
    // on a failed start). A file a previous launcher left behind, one that quit before its game
    // read it, goes now.
    launch::removeLeftoverArgFiles(paths.Root);
    auto argFile = launch::ArgFile::create(paths.Root, args);
    if (!argFile) return core::fail(core::Error::wrap("не удалось запустить игру", argFile.error()));
    // Java reads its own path in the system's encoding as well (a data folder it cannot read was
    // named just above).
    auto javaPath = core::systemReadablePath(java);
    if (!javaPath) return core::fail(core::Error::wrap("не удалось запустить игру", javaPath.error()));
    std::shared_ptr<launch::ArgFile> file = std::move(*argFile);
    const std::vector<std::string> argv{*javaPath, file->argument()};

    auto tail = std::make_shared<launch::tailBuffer>(kTailLines);
    auto output = std::make_shared<launch::GameOutputLog>(paths.Root, gameOutputLimit_);
    const int javaVersion = runtimeVersion(java);
    const int64_t startedWall = wallClockNow();
    const auto started = std::chrono::steady_clock::now();
    auto proc = core::Process::start(
        argv, {.dir = paths.Game, .out = core::Output::Pipe, .err = core::Output::Pipe, .javaLocale = true});
    if (!proc) {
        // A pipe that cannot be made is the system's own error; anything else is a failed start.
        if (proc.error().kind() == core::ErrorKind::System) return std::unexpected(proc.error());
        return core::fail(core::Error::wrap("не удалось запустить игру", proc.error()));
    }
    auto game = std::make_shared<core::Process>(std::move(*proc));
    core::ReadPipe out = game->stdoutPipe();
    core::ReadPipe err = game->stderrPipe();

    setGame(game);
    cause("");
    showLastRun("", "");
    // A launcher started while the game runs learns of it from the data folder.
    if (auto r = launch::recordGame(paths.Root, game->pid()); !r) core::logWrite(r.error().text());
    status("Игра запущена");
    logLine("Minecraft запущен, приятной игры");

    const int64_t pid = game->pid();
    // The watcher returns once the game's window is up or the game is gone: Java has long read
    // its arguments by then.
    auto watch = std::make_shared<WatchOutcome>();
    gameWatcher_ = std::jthread([this, pid, file, watch] {
        const bool seen = hideForGame(pid);
        file->remove();
        {
            std::lock_guard lock(watch->mu);
            watch->seen = seen;
            watch->done = true;
            watch->ended.notify_all();
        }
        // The watcher then answers second starts until the game ends.
        answerShowRequests(pid);
    });
    // The secrets that the files the game leaves must not keep.
    const std::vector<std::string> secrets{settingsCopy().AccessToken, settingsCopy().ClientToken};
    gameWaiter_ = std::jthread([this, game, tail, output, started, startedWall, memoryMb, javaVersion, pid, paths, file,
                                secrets,
                                root = paths.Root, watch, out = std::move(out), err = std::move(err)]() mutable {
        std::mutex readersMu;
        std::condition_variable readersDone;
        int reading = 2;  // guarded by readersMu
        auto ended = [&] {
            // The output is kept, not shown; every line is in the buffer before the report.
            auto keep = [&tail, &output](std::string line) {
                output->add(line);
                tail->add(std::move(line));
            };
            auto read = [&](core::ReadPipe& pipe) {
                (void)launch::readLines(pipe, keep);
                std::lock_guard lock(readersMu);
                if (--reading == 0) readersDone.notify_all();
            };
            std::jthread outReader([&] { read(out); });
            std::jthread errReader([&] { read(err); });
            auto result = game->wait();
            // A process the game started may keep its output open for as long as it runs: the
            // end is reported anyway once the readers have had the rest.
            std::unique_lock lock(readersMu);
            if (!readersDone.wait_for(lock, kOutputAfterEnd, [&] { return reading == 0; })) {
                out.interrupt();
                err.interrupt();
            }
            return result;
        }();
        file->remove();
        launch::forgetGame(root, game->pid());
        const auto ran = std::chrono::steady_clock::now() - started;

        setGame(nullptr);
        showAfterGame();
        refreshNews();
        status("");
        output->finish();
        // The watcher ends within one poll of the game's end; whether it saw the window decides
        // how a short run that ended well reads.
        bool seen = false;
        {
            std::unique_lock lock(watch->mu);
            watch->ended.wait_for(lock, kWatcherAfterEnd, [&] { return watch->done; });
            seen = watch->seen;
        }
        int64_t expected = pid;
        const bool stopped = stoppedPid_.compare_exchange_strong(expected, 0);
        // A run whose window never came up and that ended with an error or soon did not start; one
        // whose window was up and that ended with an error crashed while playing; one the player
        // ended with «Завершить» was stopped, whenever that was.
        const std::string_view how = stopped                                ? launch::kEndStopped
                                     : !seen && (!ended || ran < quickEnd_) ? launch::kEndFailed
                                     : seen && !ended                       ? launch::kEndCrashed
                                                                            : launch::kEndClosed;

        // What the run left, its secrets masked first; the cause from it unless the player ended it.
        const launch::leftBehind left = launch::collectLeftBehind(
            paths.Game, startedWall, secrets, [this](std::string_view line) { logLine(line); });
        std::optional<std::string> cause;
        if (how != launch::kEndStopped &&
            (how != launch::kEndClosed || !left.reports.empty() || !left.jvmErrors.empty())) {
            launch::RunTrace run;
            run.output = launch::readFileTail(output->path(), launch::kGameOutputLimit);
            run.crashReports = left.reports;
            run.jvmErrors = left.jvmErrors;
            run.latestLog = left.latestLog;
            run.failed = how != launch::kEndClosed;
            run.memoryMb = memoryMb;
            run.javaVersion = javaVersion;
            cause = launch::diagnose(run);
        }
        const std::string causeLine = cause ? std::string(launch::kCausePrefix) + *cause : std::string();
        launch::lastRun record;
        record.Ended = wallClockNow() / 1'000'000'000;
        record.How = std::string(how);
        record.Code = ended ? std::string() : game->exitCode();
        if (how == launch::kEndStopped) {
            record.End = "Игра остановлена";
        } else if (how == launch::kEndFailed) {
            record.End = "Игра не запустилась";
        } else if (how == launch::kEndCrashed) {
            record.End = record.Code.empty() ? fmt::format("Игра завершилась с ошибкой ({})", trimmed(ended.error().text()))
                                             : fmt::format("Игра завершилась с ошибкой (код выхода {})", record.Code);
        } else {
            record.End = "Игра закрыта";
        }
        if (how != launch::kEndStopped) {
            record.Cause = causeLine;
            record.CrashReport = left.crashReport;
            record.JvmError = left.jvmError;
        }
        {
            std::lock_guard lock(lastRunMu_);
            lastRun_ = record;
        }
        if (auto r = launch::saveLastRun(root, record); !r) core::logWrite(r.error().text());

        if (how == launch::kEndFailed) {
            logLine("Игра закрылась сразу. Последние строки:");
            for (const auto& line : tail->lines()) logf("  {}", core::plainText(line));
            if (cause) logLine(causeLine);
            failed("Игра не запустилась");
            this->cause(causeLine);
        } else {
            logLine(record.End);
            if (cause) logLine(causeLine);
            showLastRun(record.End, how == launch::kEndCrashed ? causeLine : std::string());
        }
        evalf("window.setCrashReport({})", !launch::reportToOpen(record).empty());
    });
    return {};
}

void App::restoreLastRun() {
    const launch::lastRun last = lastRun();
    if (last.Ended <= 0) return;
    // A failed start too is told on the last run's line, without the retry: the failure belongs
    // to a launcher that has since closed.
    showLastRun(last.End, last.Cause);
    evalf("window.setCrashReport({})", !launch::reportToOpen(last).empty());
}

void App::showLastRun(const std::string& end, const std::string& causeLine) {
    {
        std::lock_guard lock(lastRunMu_);
        lastRunCause_ = end.empty() ? std::string() : causeLine;
    }
    evalf("window.setLastRun({})", core::json::jsString(end));
    if (!end.empty() && !causeLine.empty()) cause(causeLine);
}

void App::setGame(std::shared_ptr<core::Process> game) {
    const bool running = game != nullptr;
    state_.setGame(std::move(game));
    evalf("window.setPlaying({})", running);
}

void App::adoptEarlierGame() {
    const config::Paths paths = this->paths();
    const auto pid = launch::recordedGame(paths.Root, paths.Runtime);
    if (!pid) return;
    // At start-up the page and the data folder's log are not there yet: the session's restore
    // tells it then.
    if (view()) logLine("Игра, запущенная раньше, ещё идёт");
    state_.setEarlierGame(*pid);
    evalf("window.setPlaying({})", true);
    earlierGameWatcher_ = std::jthread([this, root = paths.Root, runtime = paths.Runtime, pid = *pid](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        while (!cv.wait_for(lock, stop, kEarlierGamePoll, [] { return false; }) && !stop.stop_requested()) {
            if (launch::recordedGame(root, runtime) == pid) continue;
            launch::forgetGame(root, pid);
            state_.setEarlierGame(0);
            evalf("window.setPlaying({})", false);
            status("");
            return;
        }
    });
}

bool App::hideForGame(int64_t pid) {
    // Still this game: a later game has watchers of its own.
    auto current = [this, pid] { return state_.runs(pid); };
    std::mutex m;
    std::condition_variable cv;
    while (current()) {
        if (auto w = window::processWindow(pid)) {
            webview::WebView* host = view();
            if (!host) return true;
            // The player may keep the launcher on screen beside the game.
            const bool keepOpen = settingsCopy().KeepOpen;
            host->Dispatch([host, current, keepOpen, w = *w] {
                // The game may have ended while this waited in the queue: then the launcher stays.
                if (!current()) return;
                window::focusWindow(w);
                if (keepOpen) return;
                host->Hide();
                // Hidden for the whole game: the page's memory goes back to the game and the system.
                host->Suspend();
            });
            return true;
        }
        std::unique_lock lock(m);
        cv.wait_for(lock, kWindowPoll);
    }
    return false;
}

void App::answerShowRequests(int64_t pid) {
    auto current = [this, pid] { return state_.runs(pid); };
    std::mutex m;
    std::condition_variable cv;
    const auto lockPath = config::instanceLockPath(location());
    if (!lockPath) return;
    (void)config::takeShowRequest(*lockPath);  // one made before the game was up is stale
    while (current()) {
        if (config::takeShowRequest(*lockPath)) {
            logLine("Лаунчер открыт снова, игра идёт");
            evalf("window.setUser({})", core::json::jsString(settingsCopy().Username));
            showAfterGame();
        }
        std::unique_lock lock(m);
        cv.wait_for(lock, kWindowPoll);
    }
}

void App::showAfterGame() {
    webview::WebView* host = view();
    if (!host) return;
    host->Dispatch([host] {
        host->Show();
        // A page that comes back from a suspend shows the window itself once it is ready again.
        if (host->Visible()) window::presentWindow(host->Window());
    });
}

void App::jsStopGame() {
    std::shared_ptr<core::Process> game = state_.game();
    if (const std::int64_t earlier = state_.earlierGame(); !game && earlier != 0) {
        // A game an earlier launcher started: its watcher notices the end.
        logLine("Завершаю игру");
        if (auto r = launch::endRecordedGame(paths().Root, paths().Runtime, earlier); !r) core::logWrite(r.error().text());
        return;
    }
    if (!game) return;
    logLine("Завершаю игру");
    stoppedPid_.store(game->pid());
    (void)game->kill();  // the exit waiter reports the end
}

}  // namespace app
