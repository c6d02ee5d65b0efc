// Choosing the data folder, and moving it to the other place later.
#include <chrono>
#include <string>

#include "launcher/app/app.h"
#include "launcher/config/move.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/json.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"
#include "launcher/window/folder_picker.h"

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
        status(fmt::format("Переношу файлы… {} из {}\u00a0МБ", mebibytes(copied), mebibytes(total)));
        progress(copied, total);
    });
}

std::string App::jsPickFolder() {
    const config::Location location = this->location();
    const std::string start = core::dirName(location.Custom.empty() ? location.User : location.Custom);
    std::optional<std::string> folder;
    if (folderPicker_) {
        folder = folderPicker_(start);
    } else if (webview::WebView* host = view()) {
        folder = window::pickFolder(host->Window(), "Куда скачивать игру?", start);
    }
    if (!folder || folder->empty()) return {};
    // The data folder lies under the picked one, as under the other two places.
    std::string root = core::join(*folder, config::project().projectName);
    std::lock_guard lock(pickedMu_);
    picked_ = root;
    return root;
}

core::Result<void> App::jsSetLocation(const std::string& kind) {
    const config::Location location = this->location();
    std::string target = location.RootFor(kind);
    if (kind == "custom") {
        {
            std::lock_guard lock(pickedMu_);
            if (!picked_.empty()) target = picked_;
        }
        if (target.empty()) return core::fail("сначала выберите папку");
        // The data folder's own place again is no move (below); any other is checked first.
        if (!(location.Chosen && target == location.Root))
            TRY(config::checkDataFolder(core::dirName(target), target, location.Chosen ? location.Root : ""));
    }
    core::Result<void> used;
    bool carried = false;  // this run's log file came along with the data
    if (location.Chosen) {
        if (target == location.Root) {
            pushState();
            return {};
        }
        // A folder Java cannot be given is refused before anything moves. Its short name needs the
        // folder: one that is not there yet is made for the check and removed again.
        const bool there = core::exists(target);
        core::Result<void> usable = there ? core::Result<void>{} : core::makeDirs(target);
        if (usable) usable = folderCheck_(target);
        if (!there) (void)core::removeTree(target);
        if (!usable && usable.error().kind() == core::ErrorKind::Refused) return usable;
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
    // The next start finds a folder of the player's own first; another choice ends it.
    if (kind == "custom") {
        if (auto r = config::rememberRoot(target); !r) logLine(fmt::format("не удалось запомнить папку: {}", r.error().text()));
    } else if (!location.Custom.empty() || !location.Missing.empty()) {
        if (auto r = config::forgetRoot(); !r) core::log("forgetRoot: {}", r.error().text());
    }
    logInDataFolder(target, carried);
    if (carried) logf("Данные перенесены в {}", target);
    pushState();
    prefetch();
    return {};
}

}  // namespace app
