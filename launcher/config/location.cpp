#include "launcher/config/location.h"

#include <fmt/format.h>

#include "launcher/config/project.h"
#include "launcher/config/platform.h"
#include "launcher/core/aside.h"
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
    Location loc{.Kind = "user", .Root = user, .User = user, .Portable = portable, .Chosen = false};
    if (isDir(portable)) {
        loc.Kind = "portable";
        loc.Root = portable;
        loc.Chosen = true;
    } else if (isDir(user)) {
        loc.Chosen = true;
    }
    return loc;
}

core::Result<Location> DetectLocation() {
    std::string user = TRY(userRoot());
    std::string portable = TRY(portableRoot());
    return decideLocation(std::move(user), std::move(portable));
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

Settings LoadSettings(const std::string& path) {
    Settings s;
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
    if (s.MemoryMB < 2048) s.MemoryMB = 6144;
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
