#include "launcher/config/project.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "launcher/core/fs.h"
#include "launcher/core/log.h"
#include "launcher/page/assets.h"

namespace config {

namespace {
Project g_project;
}

namespace {

bool equalsFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// The names Windows keeps for its devices, also with any extension ("nul.txt" is the device too).
bool deviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
        if (equalsFolded(stem, device)) return true;
    for (std::string_view prefix : {"COM", "LPT"}) {
        if (stem.size() < 4 || !equalsFolded(stem.substr(0, 3), prefix)) continue;
        std::string_view number = stem.substr(3);
        if ((number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" || number == "\xC2\xB2" ||
            number == "\xC2\xB3")
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> unusableName(std::string_view name) {
    if (name.empty()) return "пустое";
    if (name.find_first_of("/\\") != std::string_view::npos) return "с разделителем пути";
    if (name.find("..") != std::string_view::npos) return "с \"..\"";
    if (name.find_first_of(":<>\"|?*") != std::string_view::npos) return "с недопустимым знаком";
    for (char ch : name)
        if (static_cast<unsigned char>(ch) < 0x20) return "с управляющим знаком";
    // Windows drops dots and spaces at the end of a name, so "." or " " would be the parent itself.
    if (name.back() == '.' || name.back() == ' ') return "с точкой или пробелом в конце";
    if (deviceName(name)) return "занято устройством Windows";
    return std::nullopt;
}

core::Result<Project> decodeProject(std::string_view document) {
    projectConfig c;
    TRY(core::json::decode(document, c));
    // The name is the data folder's name below its parent: one that is no plain folder name would
    // make the parent itself (the executable's folder) or another place the data folder.
    if (auto why = unusableName(c.Name)) return core::fail("имя проекта {} не годится для папки: {}", core::json::jsString(c.Name), *why);
    Project p;
    p.projectName = c.Name;
    p.siteURL = c.Site.URL;
    p.authServerURL = c.Site.URL + "/api/yggdrasil";
    p.packURL = c.Site.PackURL;
    p.serverAddress = c.Server.Address;
    p.serverPort = c.Server.Port;
    p.minecraftVersion = c.Pack.Minecraft;
    p.neoforgeVersion = c.Pack.NeoForge;
    p.updateKey = c.UpdateKey;
    return p;
}

core::Result<Project> loadProject() {
    std::string content(page::projectJson());
    // Through the launcher's own reader: on Windows the C runtime's copy is in the ANSI code page.
    const std::string env = core::getEnv("FERROWYN_CONFIG");
    if (!env.empty()) {
        auto file = core::readFile(env);
        if (file) content = std::move(*file);
        else core::log("не удалось прочитать {}: {}", env, file.error());
    }
    return decodeProject(content);
}

void publishProject(Project p) { g_project = std::move(p); }

const Project& project() { return g_project; }

std::string compiledProjectName() {
    auto p = decodeProject(page::projectJson());
    return p ? p->projectName : std::string();
}

std::string productName() {
    const std::string& name = project().projectName;
    return name.empty() ? compiledProjectName() : name;
}

}  // namespace config
