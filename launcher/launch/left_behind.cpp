#include "launcher/launch/left_behind.h"

#include <array>
#include <cctype>

#include <fmt/format.h>

#include "launcher/core/fs.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"
#include "launcher/launch/output.h"

namespace launch {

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

void maskSecrets(std::string& text, const std::vector<std::string>& secrets) {
    core::logMaskSecrets(text);
    for (const auto& secret : secrets) replaceAll(text, secret, core::kSecretMask);
    maskValues(text);
}

leftBehind collectLeftBehind(const std::string& game, int64_t since, const std::vector<std::string>& secrets,
                             const std::function<void(std::string_view)>& tell) {
    leftBehind out;
    // Changed during the run: a second of slack for file systems that keep coarse times.
    auto during = [&](const std::string& path, int64_t& when) {
        if (core::entryKind(path) != core::EntryKind::File) return false;
        auto stamp = core::fileStamp(path);
        if (!stamp || stamp->modified + 1'000'000'000 < since) return false;
        when = stamp->modified;
        return true;
    };
    // Reads one file the run wrote, rewriting it masked when it holds a secret; false when it
    // could not be read or made safe.
    auto clean = [&](const std::string& path, std::string& text) {
        auto content = core::readFile(path);
        if (!content) {
            tell(fmt::format("Не удалось прочитать {}: {}", core::baseName(path), content.error().text()));
            return false;
        }
        std::string masked = *content;
        maskSecrets(masked, secrets);
        if (masked != *content) {
            if (auto r = core::replaceFile(path, masked, 0600); !r) {
                tell(fmt::format("Не удалось скрыть ключи доступа в {}, файл не предлагается: {}", core::baseName(path),
                                 r.error().text()));
                return false;
            }
        }
        if (masked.size() > kGameOutputLimit) masked.erase(0, masked.size() - kGameOutputLimit);
        text = std::move(masked);
        return true;
    };
    auto take = [&](const std::string& path, std::vector<std::string>& into, std::string& newestPath,
                    int64_t& newest) {
        int64_t when = 0;
        if (!during(path, when)) return;
        std::string text;
        if (!clean(path, text)) return;
        into.push_back(std::move(text));
        if (newestPath.empty() || when >= newest) {
            newest = when;
            newestPath = path;
        }
    };
    int64_t newestReport = 0, newestJvm = 0;
    const std::string reports = core::join(game, "crash-reports");
    for (const auto& name : core::listDir(reports).value_or(std::vector<std::string>{}))
        if (name.ends_with(".txt")) take(core::join(reports, name), out.reports, out.crashReport, newestReport);
    for (const auto& name : core::listDir(game).value_or(std::vector<std::string>{}))
        if (name.starts_with("hs_err_pid") && name.ends_with(".log"))
            take(core::join(game, name), out.jvmErrors, out.jvmError, newestJvm);
    const std::string latest = core::join(game, "logs/latest.log");
    int64_t when = 0;
    if (during(latest, when)) out.latestLog = readFileTail(latest, kGameOutputLimit);
    return out;
}

}  // namespace launch
