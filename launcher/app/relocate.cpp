// Choosing the data folder, and moving it to the other place later.
#include <chrono>
#include <string>

#include "launcher/app/app.h"
#include "launcher/config/move.h"
#include "launcher/core/fs.h"
#include "launcher/core/json.h"

namespace app {

namespace {

// MiB with one decimal and a decimal comma.
std::string mebibytes(int64_t bytes) {
    std::string text = fmt::format("{:.1f}", static_cast<double>(bytes) / (1024.0 * 1024.0));
    if (auto dot = text.find('.'); dot != std::string::npos) text[dot] = ',';
    return text;
}

}  // namespace

core::Result<void> App::moveTelling(const std::string& from, const std::string& to) {
    auto rename = [](const std::string& a, const std::string& b) { return core::renameFile(a, b); };
    std::chrono::steady_clock::time_point last{};
    return config::moveRoot(from, to, rename, [this, &last](int64_t copied, int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (copied < total && now - last < std::chrono::milliseconds(200)) return;
        last = now;
        status(fmt::format("Переношу файлы… {} из {} МБ", mebibytes(copied), mebibytes(total)));
        progress(copied, total);
    });
}

core::Result<void> App::jsSetLocation(const std::string& kind) {
    const config::Location location = this->location();
    const std::string target = location.RootFor(kind);
    core::Result<void> used;
    bool carried = false;  // this run's log file came along with the data
    if (location.Chosen) {
        if (target == location.Root) {
            pushState();
            return {};
        }
        // Checked and claimed in one locked step; a refusal changes nothing.
        TRY(refusal(state_.claimIdle()));
        // The page call runs off the window thread (see bind), which keeps drawing the page while
        // the files move, and holds back the page's other calls until it has answered.
        eval("window.setBusy(true)");
        status("Переношу файлы…");
        core::Result<void> moved;
        {
            // The save before the move (the settings file travels with the folder, so it must be
            // current), the move and the switch to the new folder are one step for every other save:
            // a session renewed in the background meanwhile is saved after it, into the new folder.
            std::lock_guard save(saveMu_);
            (void)writeSettings();
            unlockDataFolder();
            moved = moveFolder_(location.Root, target);
            if (moved) used = useRoot(target);
            else (void)lockDataFolder(location.Root, "");
        }
        status("");
        setBusy(false);
        if (!moved) return core::fail(moved.error());
        carried = true;
    } else {
        std::lock_guard save(saveMu_);
        used = useRoot(target);
    }
    if (!used) return core::fail("не удалось создать папку: {}", used.error().text());
    logInDataFolder(target, carried);
    if (carried) logf("Данные перенесены в {}", target);
    pushState();
    prefetch();
    return {};
}

}  // namespace app
