#include "launcher/config/location.h"

#include <cctype>

#include <fmt/format.h>

#include "launcher/config/project.h"
#include "launcher/config/platform.h"
#include "launcher/core/aside.h"
#include "launcher/core/codepage.h"
#include "launcher/core/fs.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"

namespace config {

core::Result<std::string> userBase() {
    std::string base = core::getEnv("LOCALAPPDATA");
    if (!base.empty()) return base;
    return userDataDir();
}

core::Result<std::string> userRoot() {
    return core::join(TRY(userBase()), project().projectName);
}

core::Result<std::string> portableRoot() {
    return core::join(core::dirName(TRY(core::executablePath())), project().projectName);
}

Location decideLocation(std::string user, std::string portable) {
    Location loc{.Kind = "user", .Root = user, .User = user, .Portable = portable, .Chosen = false, .Custom = {},
                 .Missing = {}, .Problem = {}};
    if (isDir(portable)) {
        loc.Kind = "portable";
        loc.Root = portable;
        loc.Chosen = true;
    } else if (isDir(user)) {
        loc.Chosen = true;
    }
    return loc;
}

Location decideLocation(std::string user, std::string portable, std::string remembered) {
    Location loc = decideLocation(std::move(user), std::move(portable));
    if (remembered.empty()) return loc;
    loc.Custom = remembered;
    if (isDir(remembered)) {
        loc.Kind = "custom";
        loc.Root = remembered;
        loc.Chosen = true;
    } else {
        // Nothing is taken into use behind the player's back: the choice comes up again.
        loc.Missing = remembered;
        loc.Chosen = false;
    }
    return loc;
}

core::Result<Location> DetectLocation() {
    std::string user = TRY(userRoot());
    std::string portable = TRY(portableRoot());
    return decideLocation(std::move(user), std::move(portable), rememberedRoot());
}

namespace {

bool isAbsolute(std::string_view path) {
#ifdef _WIN32
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/'))
        return true;
    return path.starts_with("\\\\");
#else
    return path.starts_with('/');
#endif
}

// Lexically: `path` is `folder` or lies inside it (letter case aside on Windows).
bool within(const std::string& path, const std::string& folder) {
    std::string p = core::cleanPath(path), f = core::cleanPath(folder);
#ifdef _WIN32
    for (std::string* s : {&p, &f})
        for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
    if (p == f) return true;
    if (!f.empty() && f.back() == core::kPathSep) return p.starts_with(f);
    return p.size() > f.size() && p.starts_with(f) && p[f.size()] == core::kPathSep;
}

core::Result<std::string> rememberedFile() { return core::join(TRY(userBase()), project().projectName + ".folder"); }

}  // namespace

std::string rememberedRoot() {
    auto file = rememberedFile();
    if (!file) return {};
    auto text = core::readFile(*file);
    if (!text || text->size() > 32768) return {};
    std::string root = *text;
    while (!root.empty() && (root.back() == '\n' || root.back() == '\r')) root.pop_back();
    // Only an absolute path counts: anything else was not written by the launcher.
    if (root.find('\n') != std::string::npos || !isAbsolute(root)) return {};
    return root;
}

core::Result<void> rememberRoot(const std::string& root) {
    const std::string file = TRY(rememberedFile());
    TRY(core::makeDirs(core::dirName(file)));
    return core::replaceFile(file, root + "\n", 0600);
}

core::Result<void> forgetRoot() {
    const std::string file = TRY(rememberedFile());
    if (!core::exists(file)) return {};
    return core::removeFile(file);
}

core::Result<void> checkDataFolder(const std::string& picked, const std::string& root, const std::string& current) {
    if (picked.empty() || !isAbsolute(picked) || !isDir(picked)) return core::fail("папка {} недоступна", picked);
    if (!current.empty() && (within(root, current) || within(current, root)))
        return core::fail("папка {} лежит в папке лаунчера {} — выберите другую", picked, current);
    // Written to once, so that a read-only disk or a folder of another user is told now, not in
    // the middle of a move.
    const std::string probe = core::join(picked, "." + project().projectName + "-probe");
    if (auto w = core::writeFile(probe, "", 0600); !w) return core::fail("в папку {} нельзя писать: {}", picked, w.error().text());
    (void)core::removeFile(probe);
    if (!core::toSystemText(root).exact) {
        if (auto readable = core::systemReadablePath(picked); !readable) return std::unexpected(readable.error());
    }
    return {};
}

bool isDir(const std::string& path) { return core::isDir(path); }

Paths PathsFor(const std::string& root) {
    Paths p;
    p.Root = root;
    p.Runtime = core::join(root, "runtime");
    p.Game = core::join(root, "game");
    p.Versions = core::join(p.Game, "versions");
    p.Libraries = core::join(p.Game, "libraries");
    p.Assets = core::join(p.Game, "assets");
    p.Settings = core::join(root, "settings.json");
    return p;
}

core::Result<void> Paths::EnsureDirs() const {
    for (const std::string* dir : {&Root, &Runtime, &Game, &Versions, &Libraries, &Assets}) {
        // A file where one of the folders belongs would stop every start: it is moved aside.
        if (*dir != Root)
            if (auto moved = TRY(core::moveAsideIf(*dir, core::EntryKind::File)); !moved.empty()) core::logWrite(moved);
        TRY(core::makeDirs(*dir, *dir == Root ? 0700 : 0755));
    }
    // Chat logs, screenshots and the game's output are the player's alone, also on a shared PC: a
    // folder that an older launcher made open to others is closed.
    return core::makeOwnerOnly(Root);
}

Settings LoadSettings(const std::string& path) { return LoadSettings(path, Settings{}.MemoryMB); }

Settings LoadSettings(const std::string& path, int64_t defaultMemoryMiB) {
    Settings s;
    s.MemoryMB = defaultMemoryMiB;
    if (path.empty()) return s;
    const core::EntryKind kind = core::entryKind(path);
    if (kind == core::EntryKind::Missing) return s;
    // Only a regular file of at most kMaxSettingsFile bytes is read as it is, without ever waiting
    // (a FIFO under the name would hold the start forever). Anything else is a damaged file: its
    // leading fields count where they can be read, and it is moved aside so that the next save
    // writes a fresh one. A regular file that cannot be read gives the defaults.
    bool whole = false;
    auto content = kind == core::EntryKind::File ? core::readFileHead(path, kMaxSettingsFile, whole)
                                                 : core::fail("не обычный файл");
    if (kind == core::EntryKind::File && !content) return s;
    // A file without the memory size keeps the value below 2048 and gets the default too.
    s.MemoryMB = 0;
    if (!content || !whole) {
        if (content) (void)core::json::decodeValue(core::json::parseLeading(*content), s);
        const std::string why = content ? fmt::format("больше {} байт", kMaxSettingsFile) : content.error().text();
        if (auto moved = core::moveAside(path))
            core::logWrite(fmt::format("Файл настроек повреждён ({}), он отложен как {}", why, core::baseName(*moved)));
        else
            core::logWrite(fmt::format("Файл настроек повреждён ({}), отложить его не удалось: {}", why, moved.error()));
        content = std::string();
    }
    // A decoding error is not reported: what decoded stays, the rest keeps its default. Of a file
    // cut off in the middle, the fields before the cut count.
    else if (!core::json::decode(*content, s)) (void)core::json::decodeValue(core::json::parseLeading(*content), s);
    s.AccessToken = openToken(s.AccessToken);
    s.ClientToken = openToken(s.ClientToken);
    if (s.MemoryMB < 2048) s.MemoryMB = defaultMemoryMiB;
    if (s.WindowW < 560 || s.WindowH < 520) {
        s.WindowW = 620;
        s.WindowH = 560;
        s.WindowX = -1;
        s.WindowY = -1;
    }
    return s;
}

core::Result<void> SaveSettings(const std::string& path, const Settings& s) {
    Settings sealed = s;
    for (std::string* token : {&sealed.AccessToken, &sealed.ClientToken}) {
        if (token->empty()) continue;
        *token = TRY(sealToken(*token));
    }
    std::string text = core::json::encode(sealed, {.prefix = "", .unit = "  "});
    return core::replaceFile(path, text, 0600);
}

}  // namespace config
