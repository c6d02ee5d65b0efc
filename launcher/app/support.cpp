#include "launcher/app/support.h"

#include "launcher/app/open.h"

#include <array>
#include <cctype>

#include <fmt/format.h>

#include "launcher/app/app.h"
#include "launcher/config/platform.h"
#include "launcher/core/fs.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"
#include "launcher/launch/left_behind.h"
#include "launcher/launch/output.h"
#include "launcher/update/update.h"
#include "launcher/window/clipboard.h"

namespace app {

std::string supportText(const supportFacts& f) {
    std::string text;
    text += "MC.Ferrowyn: журнал для поддержки\n";
    text += fmt::format("Лаунчер: сборка {}\n", f.build.empty() ? "неизвестна" : f.build);
    text += fmt::format("Система: {}, память {} МБ\n", f.system, f.systemMemoryMb);
    text += fmt::format("Память для игры: {} МБ\n", f.memoryMb);
    text += fmt::format("Java: {}\n", f.java.empty() ? "не установлена" : f.java);
    text += fmt::format("Последний запуск: {}\n", f.lastEnd.empty() ? "игра ещё не запускалась" : f.lastEnd);
    if (!f.causeLine.empty()) text += f.causeLine + "\n";
    if (!f.crashReport.empty()) text += fmt::format("Отчёт о сбое: {}\n", f.crashReport);
    text += "\n== Журнал лаунчера ==\n";
    text += f.pageLog;
    if (!text.ends_with('\n')) text += '\n';
    text += fmt::format("\n== {}, последние строки ({}) ==\n", launch::kGameOutputLog, f.gameOutput.size());
    for (const auto& line : f.gameOutput) text += line + "\n";
    launch::maskSecrets(text, f.secrets);
    return text;
}

std::string App::supportTextNow(const std::string& pageLog) {
    const config::Paths paths = this->paths();
    const config::Settings settings = settingsCopy();
    const launch::lastRun last = lastRun();
    supportFacts f;
    if (auto exe = core::executablePath())
        if (auto digest = update::sha256File(*exe)) f.build = digest->substr(0, 12);
    f.system = systemName();
    f.systemMemoryMb = config::physicalMemoryMiB().value_or(0);
    f.memoryMb = settings.MemoryMB;
    // Each runtime folder holds its "release" description.
    for (const auto& name : core::listDir(paths.Runtime).value_or(std::vector<std::string>{})) {
        const std::string release = launch::readFileTail(core::join(core::join(paths.Runtime, name), "release"), 64 * 1024);
        auto value = [&](std::string_view key) {
            const size_t at = release.find(std::string(key) + "=\"");
            if (at == std::string::npos) return std::string();
            const size_t from = at + key.size() + 2;
            return release.substr(from, release.find('"', from) - from);
        };
        const std::string version = value("JAVA_VERSION");
        if (version.empty()) continue;
        const std::string vendor = value("IMPLEMENTOR");
        f.java = vendor.empty() ? version : version + " (" + vendor + ")";
        break;
    }
    if (last.Ended > 0) f.lastEnd = last.End;
    f.causeLine = last.Cause;
    f.crashReport = launch::reportToOpen(last);
    f.pageLog = pageLog;
    // The last lines of the game's output: its last MiB holds them unless its lines are very long.
    const std::string output = launch::readFileTail(core::join(paths.Root, std::string(launch::kGameOutputLog)), 1u << 20);
    size_t start = output.size();
    for (size_t n = 0; start > 0 && n <= kSupportOutputLines;) {
        const size_t nl = output.rfind('\n', start - 1);
        if (nl == std::string::npos) {
            start = 0;
            break;
        }
        if (nl + 1 < output.size()) ++n;
        if (n > kSupportOutputLines) break;
        start = nl;
    }
    std::string_view rest(output);
    rest.remove_prefix(std::min(output.size(), start == 0 ? 0 : start + 1));
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        f.gameOutput.emplace_back(rest.substr(0, nl));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    f.secrets = {settings.AccessToken, settings.ClientToken};
    return supportText(f);
}

void App::jsCopyLog(std::string pageLog, webview::Completion done) {
    webview::WebView* host = view();
    // Hashing the executable and reading the files are no work for the window's thread; the
    // clipboard is the window's and is set there.
    pageCalls_.start([this, host, pageLog = std::move(pageLog), done = std::move(done)] {
        std::string text = supportTextNow(pageLog);
        host->Dispatch([host, text = std::move(text), done] {
            if (!window::setClipboardText(host->Window(), text)) {
                done(core::Result<void>(core::fail("не удалось скопировать журнал")));
                return;
            }
            done(core::Result<void>{});
        });
    });
}

void App::jsOpenGameFolder() {
    const std::string game = paths().Game;
    if (game.empty() || !core::isDir(game)) return;
    if (auto r = openPath(game); !r) core::log("openGameFolder: {}", r.error().text());
}

void App::jsOpenCrashReport() {
    // Only the file the last run left in the game folder, and only while it is a file there.
    const std::string report = launch::reportToOpen(lastRun());
    const std::string game = paths().Game;
    if (report.empty() || game.empty() || !report.starts_with(game + std::string(1, core::kPathSep))) return;
    if (core::entryKind(report) != core::EntryKind::File) return;
    if (auto r = openPath(report); !r) core::log("openCrashReport: {}", r.error().text());
}

}  // namespace app
