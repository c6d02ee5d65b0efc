// Start-up and shutdown of the launcher process.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "launcher/app/app.h"
#include "launcher/config/move.h"
#include "launcher/app/fatal.h"
#include "launcher/config/location.h"
#include "launcher/config/instance.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/log.h"
#include "launcher/update/update.h"
#include "launcher/window/frame.h"
#include "launcher/window/process_window.h"

namespace app {

void logBeforeDataFolder(const std::string& projectName) {
    // The name goes into a file name: one that is not a plain name falls back to the compiled-in one.
    std::string name = projectName;
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name.starts_with("."))
        name = config::compiledProjectName();
    auto base = config::userBase();
    // Only a folder that is there: a launcher that stops before its data folder creates nothing.
    if (!base || !core::isDir(*base)) return;
    core::logToFile(*base, name + "-" + std::string(kLogBase), true);
}

void logInDataFolder(const std::string& root, bool carried) { core::logToFile(root, kLogBase, !carried); }

namespace {

// The process id of the launcher that holds the lock, as its children see it.
constexpr const char* kLauncherPid = "FERROWYN_LAUNCHER_PID";

// One launcher per player. The first one takes the lock (see config::instanceLockPath) and holds it
// for its whole run (whichever data folder it uses, before one is chosen and across a move). A
// second one brings the first one's window to the front and gives false, having written nothing.
// When the lock cannot be had at all (the file cannot be made), the launcher runs without it.
bool firstLauncher(const config::Location& loc, std::optional<config::InstanceLock>& instance) {
    using namespace std::chrono_literals;
    auto where = config::instanceLockPath(loc);
    if (!where) {
        core::log("не удалось найти место для блокировки: {}", where.error());
        return true;
    }
    const std::string path = *where;
    // A launcher that a launcher of ours started is the new version of a self-update: the one that
    // started it is quitting, and so this one waits for the lock instead of giving up.
    const std::string starter = core::getEnv(kLauncherPid);
    for (auto until = std::chrono::steady_clock::now() + 60s;;) {
        auto taken = config::InstanceLock::tryTake(path);
        if (!taken) {
            core::log("не удалось занять {}: {}", path, taken.error());
            return true;
        }
        if (*taken) {
            instance = std::move(**taken);
            config::setInheritedEnv(kLauncherPid, std::to_string(config::currentProcessId()));
            return true;
        }
        auto holder = config::lockHolder(path);
        bool handover = !starter.empty() && (!holder || std::to_string(*holder) == starter);
        if (!handover || std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(100ms);
    }
    // The other launcher may be hidden while its game runs: it shows itself when asked. It may
    // also have started a moment ago: its window comes to the front once it is up.
    if (auto asked = config::requestShow(path); !asked) core::log("не удалось позвать первый лаунчер: {}", asked.error());
    std::optional<std::int64_t> holder;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        if ((holder = config::lockHolder(path))) {
            // A minimised window counts too: it is restored.
            if (auto w = window::launcherWindow(*holder)) {
                window::focusWindow(*w);
                core::log("лаунчер уже запущен (процесс {})", *holder);
                return false;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    // No window to bring forward (a holder that has none, or that is gone, or that is not the
    // player's): the player is told, as of every other start that cannot go on.
    fatal(holder ? fmt::format("Лаунчер уже запущен (процесс {}), но его окна нет. Закройте этот процесс и запустите лаунчер снова. Блокировка: {}",
                               *holder, path)
                 : fmt::format("Лаунчер уже запущен, но его окна нет. Закройте его и запустите лаунчер снова. Блокировка: {}", path));
}

}  // namespace

int run() {
    // 1. Where the data lives.
    auto loc = config::DetectLocation();
    if (!loc) fatal(fmt::format("Не удалось определить папку лаунчера: {}", loc.error()));
    // Before anything is written: a second launcher ends here. Held until the process ends, as the
    // data folder's lock is (the application object is never destroyed): a new version waiting for
    // this one takes the data folder right after this lock, so this lock must not go first.
    static std::optional<config::InstanceLock> instance;
    // A launcher that a launcher of ours started is the new version of a self-update.
    const bool updated = !core::getEnv(kLauncherPid).empty();
    if (!firstLauncher(*loc, instance)) return 0;
    config::removeLeftovers(*loc);  // what a move or reinstall broken off by the end of the process left
    update::dropPreviousVersion();  // 2. in the background; start-up does not wait

    // 3-4. The account client and the one application object. The object is never destroyed:
    // background tasks may still use it while the process ends.
    // Not chosen until the folder is taken into use below.
    config::Location proposed = *loc;
    proposed.Chosen = false;
    auto* a = new App(proposed, std::make_unique<auth::AuthClient>(config::project().siteURL));
    App& app = *a;

    // 5. The data folder, or the defaults of a first start. A folder that cannot be made or written
    // does not stop the launcher: the window opens on the choice of folder, with the reason.
    if (loc->Chosen) {
        if (auto r = app.useRoot(loc->Root); !r) {
            // Another launcher (of another user, or started with another runtime folder) uses it.
            if (r.error().kind() == core::ErrorKind::InUse)
                fatal(fmt::format("Лаунчер уже запущен с этой папкой данных: {}. Закройте его и запустите лаунчер снова.",
                                  loc->Root));
            core::log("не удалось создать папки в {}: {}", loc->Root, r.error());
            // A folder Java cannot be given says why; any other failure is one of access.
            app.refuseFolder(loc->Root, r.error().kind() == core::ErrorKind::Refused
                                            ? r.error().text()
                                            : fmt::format("нет доступа к папке {} — выберите другую", loc->Root));
        } else {
            logInDataFolder(loc->Root, false);
        }
    }

    // 6-7. The window, hidden until the page has loaded.
    config::Settings s = app.settingsCopy();
    bool saved = s.WindowX >= 0 && s.WindowY >= 0;
    webview::ViewOptions opts;
    opts.devTools = false;
    opts.autofocus = true;
    opts.window.title = config::productName();
    opts.window.width = saved ? static_cast<int>(s.WindowW) : 620;
    opts.window.height = saved ? static_cast<int>(s.WindowH) : 560;
    opts.window.iconID = 1;
    opts.window.center = !saved;
    opts.window.usePosition = saved;
    opts.window.x = static_cast<int>(s.WindowX);
    opts.window.y = static_cast<int>(s.WindowY);
    opts.window.startHidden = true;
    opts.window.background = 0x0D1013;
    auto view = webview::NewWithOptions(opts);
    if (!view) fatal(fmt::format("Не удалось запустить окно.\n\n{}", view.error()));

    // 8-10. The page draws the frame; a saved place that is no longer on screen is dropped.
    app.setView(std::move(*view));
    webview::WebView* host = app.view();
    void* win = host->Window();
    // A screen too small for the window at its scale gets the window fitted and the page zoomed out.
    window::setPageZoomHandler([host](double zoom) { host->SetZoom(zoom); });
    window::applyDarkTitleBar(win);
    window::takeOverFrame(win);
    if (saved && !window::onScreen(static_cast<int>(s.WindowX), static_cast<int>(s.WindowY)))
        window::centerWindow(win, static_cast<int>(s.WindowW), static_cast<int>(s.WindowH));
    // The default size is the page's own; on a scaled Windows screen that is more device pixels.
    if (!saved) window::centerWindow(win, window::pageLength(win, 620), window::pageLength(win, 560));

    // 11-13. Page calls, the page, and the first state once the loop runs.
    app.bind();
    host->SetHtml(page());
    host->Dispatch([&app, updated] {
        if (updated) app.logLine("Лаунчер обновлён");
        app.showRestored();
    });
    // The work of a start (downloads, the update and session checks) waits until the window is
    // shown: until then the page's first paint has the machine to itself.
    app.onFirstShown([&app] { app.startSessionWork(); });

    // 14. Shown when the page says it is ready, or after 2 seconds at the latest.
    std::jthread showTimer([host, &app](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, stop, std::chrono::seconds(2), [] { return false; }) && !stop.stop_requested())
            host->Dispatch([&app] { app.showWindow(); });
    });

    // 15-16. Track the window's place and run until the page or the system closes the window.
    std::jthread tracker = app.trackWindowPosition(win);
    host->Run();
    // A page call still at work (the system closed the window during a move) ends first.
    app.joinPageCalls();

    // Shutdown: keep the last bounds, memory and sign-in.
    tracker.request_stop();
    tracker.join();
    showTimer.request_stop();
    showTimer.join();
    app.saveSettings();
    host->Destroy();
    return 0;
}

}  // namespace app
