#include "launcher/app/app.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "launcher/core/codepage.h"
#include "launcher/core/fs.h"
#include "launcher/core/log.h"
#include "launcher/config/memory.h"
#include "launcher/config/platform.h"
#include "launcher/config/project.h"
#include "launcher/core/path.h"
#include "launcher/launch/servers.h"
#include "launcher/minecraft/version.h"
#include "launcher/window/frame.h"

namespace app {

App::App(config::Location loc, std::unique_ptr<auth::AuthClient> client)
    : auth_(std::move(client)),
      state_(std::move(loc)),
      moveFolder_([this](const std::string& from, const std::string& to) { return moveTelling(from, to); }),
      folderCheck_(core::checkJavaFolder) {}

App::~App() {
    // The game's threads report into the background tasks (the news fetched after a game): they
    // end before those tasks go with the members declared after them.
    earlierGameWatcher_ = {};
    gameWatcher_ = {};
    gameWaiter_ = {};
}

core::Result<void> App::useRoot(const std::string& root) {
    config::Paths p = config::PathsFor(root);
    TRY(config::EnsureDirs(p));
    TRY(lockDataFolder(root, state_.snapshot().paths.Root));
    // What the atomic saves of a killed launcher left (one may hold the sealed tokens) goes first.
    for (const std::string& folder : {p.Root, p.Game, core::join(p.Versions, config::project().minecraftVersion)}) {
        if (!core::isDir(folder)) continue;
        auto removed = core::removeReplaceLeftovers(folder);
        if (!removed) core::logWrite(fmt::format("Не удалось убрать временные файлы: {}", removed.error()));
    }
    // A folder that is there but cannot be written (made by an elevated run where the player has no
    // rights, or read-only) would fail at the first save or download: refused here instead.
    const std::string probe = core::join(root, ".write-check");
    if (auto r = core::writeFile(probe, ""); !r) return core::fail("нет доступа на запись: {}", r.error().text());
    (void)core::removeFile(probe);
    // A folder Java cannot be given (no form in the system's encoding, too long) is refused now,
    // not at the loader's step or at play after the downloads.
    TRY(folderCheck_(root));
    // A player who never chose the memory size gets what suits this computer.
    config::Settings loaded = config::LoadSettings(p.Settings, config::memoryDefaultMiB(physicalMemory()));
    core::logHideSecret(loaded.AccessToken);
    core::logHideSecret(loaded.ClientToken);
    std::optional<launch::lastRun> last = launch::loadLastRun(root, p.Game);
    state_.useFolder(std::move(p), root, std::move(loaded));
    {
        std::lock_guard lock(lastRunMu_);
        lastRun_ = last.value_or(launch::lastRun{});
    }
    adoptEarlierGame();
    return {};
}

core::Result<void> App::lockDataFolder(const std::string& root, const std::string& previous) {
    auto take = [](const std::string& folder) -> core::Result<std::optional<config::InstanceLock>> {
        return config::InstanceLock::tryTakeShared(TRY(config::dataFolderLock(folder)));
    };
    std::lock_guard lock(folderLockMu_);
    // The lock of the folder in use goes first: after a move by rename it is the same file.
    folderLock_.reset();
    auto taken = take(root);
    if (!taken) {
        core::log("не удалось занять папку данных: {}", taken.error());
        return {};
    }
    if (*taken) {
        folderLock_ = std::move(**taken);
        return {};
    }
    if (!previous.empty() && previous != root)
        if (auto again = take(previous); again && *again) folderLock_ = std::move(**again);
    return core::fail(core::ErrorKind::InUse, "папка {} уже занята другим лаунчером", root);
}

void App::unlockDataFolder() {
    std::lock_guard lock(folderLockMu_);
    folderLock_.reset();
}

void App::saveSettings() {
    std::lock_guard save(saveMu_);
    reportSave(writeSettings());
}

void App::reportSave(core::Result<void> saved) {
    if (saved) {
        if (settingsUnsaved_.exchange(false)) logLine("Настройки сохранены");
        return;
    }
    settingsUnsaved_ = true;
    const std::string text = fmt::format("не удалось сохранить настройки: {}", saved.error().text());
    logLine(text);
    evalf("window.setError({})", core::json::jsString(text));
}

core::Result<void> App::writeSettings() {
    // The path and the record in one step: they must belong to the same data folder.
    State::Snapshot now = state_.snapshot();
    if (now.paths.Settings.empty()) return {};
    return config::SaveSettings(now.paths.Settings, now.settings);
}

void App::jsSetMemory(int64_t mib) {
    // The game's heap: at least 2048 MiB and at most the computer's memory, since the Java runtime
    // refuses to start with a heap it cannot have. Where the memory cannot be read, the most the
    // page's slider offers.
    constexpr int64_t kLeast = 2048, kSliderMost = 16384;
    const int64_t most = std::max(kLeast, config::physicalMemoryMiB().value_or(kSliderMost));
    updateSettings([&](config::Settings& s) { s.MemoryMB = std::clamp(mib, kLeast, most); });
    saveSettings();
}

std::pair<int64_t, int64_t> gameWindowSize(int64_t width, int64_t height, int64_t screenW, int64_t screenH) {
    constexpr int64_t kLeastW = 640, kLeastH = 480;
    if (width <= 0 || height <= 0) return {0, 0};
    auto fit = [](int64_t v, int64_t least, int64_t screen) {
        if (screen > 0) v = std::min(v, screen);
        return std::max(v, least);
    };
    return {fit(width, kLeastW, screenW), fit(height, kLeastH, screenH)};
}

gameWindow App::jsSetGameWindow(bool fullscreen, int64_t width, int64_t height, bool keepOpen) {
    const auto screen = window::primaryMonitor();
    const auto [w, h] = gameWindowSize(width, height, screen ? screen->width : 0, screen ? screen->height : 0);
    updateSettings([&](config::Settings& s) {
        s.Fullscreen = fullscreen;
        s.GameWidth = w;
        s.GameHeight = h;
        s.KeepOpen = keepOpen;
    });
    saveSettings();
    return {fullscreen, h, keepOpen, w};
}

std::optional<int64_t> App::physicalMemory() {
    if (physicalOverride_) return *physicalOverride_;
    auto mib = config::physicalMemoryMiB();
    if (!mib) return std::nullopt;
    return *mib;
}

std::jthread App::trackWindowPosition(void* window) {
    return std::jthread([this, window](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        while (!cv.wait_for(lock, stop, std::chrono::seconds(2), [] { return false; }) && !stop.stop_requested()) {
            auto b = window::windowBounds(window);
            if (!b) continue;
            updateSettings([&](config::Settings& s) {
                s.WindowX = b->left;
                s.WindowY = b->top;
                s.WindowW = b->width;
                s.WindowH = b->height;
            });
        }
    });
}

core::Result<void> App::writeServersDat() { return launch::writeServersDat(paths().Game, *this); }

std::string App::statePath() const { return core::join(paths().Root, "pack-state.json"); }

std::string App::versionDir(std::string_view id) const { return minecraft::versionDir(paths(), id); }

void App::setBusy(bool busy) {
    state_.setBusy(busy);
    evalf("window.setBusy({})", busy);
}

}  // namespace app
