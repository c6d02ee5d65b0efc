#include "launcher/app/support.h"

#include "launcher/app/open.h"

#include <array>
#include <cctype>

#include <fmt/format.h>

#include "launcher/app/app.h"
#include "launcher/config/platform.h"
#include "launcher/config/project.h"
#include "launcher/core/plain_text.h"
#include "launcher/pack/pack.h"
#include "launcher/core/fs.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"
#include "launcher/launch/left_behind.h"
#include "launcher/launch/output.h"
#include "launcher/update/update.h"
#include "launcher/window/clipboard.h"

namespace app {

namespace {

// The commit the launcher was built from (short form), set by the build; empty when unknown.
#ifdef FERROWYN_COMMIT
constexpr std::string_view kCommit = FERROWYN_COMMIT;
#else
constexpr std::string_view kCommit = "";
#endif

}  // namespace

namespace {

// The lines of `text`, at most `limit` from its start, a last line without a line feed included.
std::vector<std::string> firstLines(std::string_view text, size_t limit) {
    std::vector<std::string> out;
    while (!text.empty() && out.size() < limit) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Writes the player's home folder `home` as `shown` wherever it stands as a whole folder name:
// "/home/steve/x" and "/home/steve" but not "/home/steven".
void hideHome(std::string& text, const homeFolder& home) {
    std::string path = home.path;
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    if (path.size() < 2) return;
    std::vector<std::string> forms{path};
    std::string other = path;
    for (char& c : other) c = c == '\\' ? '/' : c == '/' ? '\\' : c;
    if (other != path) forms.push_back(other);
    for (const auto& form : forms) {
        for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1)) {
            const size_t end = at + form.size();
            const unsigned char next = end < text.size() ? static_cast<unsigned char>(text[end]) : ' ';
            if (std::isalnum(next) || next == '_' || next == '-' || next == '.' || next >= 0x80) continue;
            text.replace(at, form.size(), home.shown);
        }
    }
}

// The page's log without the game's last lines that a failed start's report quotes: the game
// output's part gives them.
std::string withoutQuotedGameLines(std::string_view log) {
    std::string out;
    bool quoting = false;
    for (const auto& line : firstLines(log, SIZE_MAX)) {
        if (quoting && line.starts_with("  ")) continue;
        quoting = line == "Игра закрылась сразу. Последние строки:";
        out += line;
        out += '\n';
    }
    return out;
}

void section(std::string& text, std::string_view title, const std::vector<std::string>& lines) {
    text += fmt::format("\n== {} ==\n", title);
    for (const auto& line : lines) text += core::plainText(line) + "\n";
}

}  // namespace

std::vector<std::string> jvmErrorHead(std::string_view text) {
    std::vector<std::string> out;
    bool frame = false;
    for (auto& line : firstLines(text, kSupportReportLines)) {
        const bool blank = line.find_first_not_of(" \t#") == std::string::npos;
        if (frame && blank) break;
        if (line.find("Problematic frame") != std::string::npos) frame = true;
        out.push_back(std::move(line));
    }
    return out;
}

std::string supportText(const supportFacts& f) {
    std::string text;
    text += fmt::format("{}: журнал для поддержки\n", f.product.empty() ? config::productName() : f.product);
    text += fmt::format("Версия лаунчера: {}\n", f.version.empty() ? "неизвестна" : f.version);
    text += fmt::format("Сборка модов: {}\n", f.pack.empty() ? "не установлена" : f.pack);
    text += fmt::format("Система: {}, память {} МБ\n", f.system, f.systemMemoryMb);
    text += fmt::format("Память для игры: {} МБ\n", f.memoryMb);
    text += fmt::format("Java: {}\n", f.java.empty() ? "не установлена" : f.java);
    text += fmt::format("Последний запуск: {}\n", f.lastEnd.empty() ? "игра ещё не запускалась" : f.lastEnd);
    if (!f.causeLine.empty()) text += core::plainText(f.causeLine) + "\n";
    if (!f.crashReport.empty()) text += fmt::format("Отчёт о сбое: {}\n", core::plainText(f.crashReport));
    if (!f.jvmError.empty()) text += fmt::format("Файл ошибки Java: {}\n", core::plainText(f.jvmError));
    if (!f.crashReportLines.empty())
        section(text, fmt::format("Отчёт о сбое, первые строки ({})", f.crashReportLines.size()), f.crashReportLines);
    if (!f.jvmErrorHead.empty()) section(text, "Файл ошибки Java, начало", f.jvmErrorHead);
    section(text, fmt::format("Папка mods ({})", f.mods.size()), f.mods);
    text += "\n== Журнал лаунчера ==\n";
    text += core::plainText(withoutQuotedGameLines(f.pageLog), true);
    section(text, fmt::format("{}, последние строки ({})", launch::kGameOutputLog, f.gameOutput.size()), f.gameOutput);
    hideHome(text, f.home);
    launch::maskSecrets(text, f.secrets);
    return text;
}

std::string App::supportTextNow(const std::string& pageLog) {
    const config::Paths paths = this->paths();
    const config::Settings settings = settingsCopy();
    const launch::lastRun last = lastRun();
    supportFacts f;
    f.product = config::productName();
    f.version = fmt::format("{} ({})", update::kSerial, kCommit.empty() ? "коммит неизвестен" : kCommit);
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
    // The pack as last synchronised, and the mods folder against it.
    const pack::packState state = pack::loadPackState(statePath());
    const std::string modsPrefix = std::string("mods") + core::kPathSep;
    size_t packMods = 0;
    for (const auto& [key, file] : state.Files)
        if (key.starts_with(modsPrefix) && key.find(core::kPathSep, modsPrefix.size()) == std::string::npos) ++packMods;
    if (!state.Version.empty() || !state.Files.empty())
        f.pack = fmt::format("версия {}, модов {}", state.Version.empty() ? "неизвестна" : state.Version, packMods);
    for (const auto& name : core::listDir(core::join(paths.Game, "mods")).value_or(std::vector<std::string>{}))
        f.mods.push_back(state.Files.contains(modsPrefix + name) ? name : name + " (не из сборки)");
    if (last.Ended > 0) f.lastEnd = last.End;
    f.causeLine = last.Cause;
    // Only files that are still there; they were masked when the run ended.
    if (!last.CrashReport.empty() && core::entryKind(last.CrashReport) == core::EntryKind::File) {
        f.crashReport = last.CrashReport;
        f.crashReportLines = firstLines(launch::readFileTail(last.CrashReport, 1u << 20), kSupportReportLines);
    }
    if (!last.JvmError.empty() && core::entryKind(last.JvmError) == core::EntryKind::File) {
        f.jvmError = last.JvmError;
        f.jvmErrorHead = jvmErrorHead(launch::readFileTail(last.JvmError, 1u << 20));
    }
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
    f.home = playersHome();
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

core::Result<void> App::jsOpenGameFolder() {
    const std::string game = paths().Game;
    if (game.empty() || !core::isDir(game)) return {};
    auto r = openPath(game);
    if (r) return {};
    // No program takes folders (no file manager, no xdg-open): the player gets the path to paste
    // into one, on the clipboard of the launcher's window (this runs on its thread).
    core::log("openGameFolder: {}", r.error().text());
    webview::WebView* host = view();
    if (!host || !window::setClipboardText(host->Window(), game))
        return std::unexpected(core::Error::wrap(fmt::format("Не удалось открыть папку {}", game), std::move(r.error())));
    return std::unexpected(core::Error::retold(fmt::format("Не удалось открыть папку: {} — путь скопирован", game),
                                               std::move(r.error())));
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
