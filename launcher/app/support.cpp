#include "launcher/app/support.h"

#include "launcher/app/open.h"

#include <array>
#include <cctype>

#include <fmt/format.h>

#include "launcher/app/app.h"
#include "launcher/config/platform.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"
#include "launcher/launch/output.h"
#include "launcher/update/update.h"
#include "launcher/window/clipboard.h"

namespace app {

namespace {

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Masks the value after each of the option and key names that carry a token or a password, up to
// the next space, quote, comma or line end, whatever case the name is in.
void maskValues(std::string& text) {
    static constexpr std::array<std::string_view, 4> kNames = {"accesstoken", "clienttoken", "password", "passwd"};
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (std::string_view name : kNames) {
        for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
            size_t v = at + name.size();
            // The name's end: a letter or digit after it makes it part of a longer word.
            if (v < lower.size() && (std::isalnum(static_cast<unsigned char>(lower[v])) || lower[v] == '_')) continue;
            // Then the separator: quotes, a colon, an equals sign or spaces.
            size_t s = v;
            while (s < lower.size() && (lower[s] == '"' || lower[s] == '\'' || lower[s] == ':' || lower[s] == '=' ||
                                        lower[s] == ' '))
                ++s;
            if (s == v || s >= lower.size()) continue;
            size_t e = s;
            while (e < lower.size() && lower[e] != ' ' && lower[e] != '"' && lower[e] != '\'' && lower[e] != ',' &&
                   lower[e] != '\n' && lower[e] != '\r' && lower[e] != '}' && lower[e] != '&')
                ++e;
            if (e == s || text.compare(s, e - s, core::kSecretMask) == 0) continue;
            text.replace(s, e - s, core::kSecretMask);
            lower.replace(s, e - s, core::kSecretMask);
        }
    }
}

}  // namespace

std::string supportText(const supportFacts& f) {
    std::string text;
    text += config::productName() + ": журнал для поддержки\n";
    text += fmt::format("Версия лаунчера: {}\n", f.build.empty() ? "неизвестна" : f.build);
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
    core::logMaskSecrets(text);
    for (const auto& secret : f.secrets) replaceAll(text, secret, core::kSecretMask);
    maskValues(text);
    return text;
}

std::string App::supportTextNow(const std::string& pageLog) {
    const config::Paths paths = this->paths();
    const config::Settings settings = settingsCopy();
    const LastRun last = lastRun();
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
    if (last.ended) f.lastEnd = last.end;
    f.causeLine = last.cause;
    f.crashReport = last.crashReport;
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
    const std::string report = lastRun().crashReport;
    const std::string game = paths().Game;
    if (report.empty() || game.empty() || !report.starts_with(game + std::string(1, core::kPathSep))) return;
    if (core::entryKind(report) != core::EntryKind::File) return;
    if (auto r = openPath(report); !r) core::log("openCrashReport: {}", r.error().text());
}

}  // namespace app
