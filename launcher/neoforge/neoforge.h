// The NeoForge loader: its installer fetched from the NeoForge Maven repository, verified against
// the published SHA-1 and run with the launcher's Java against the game folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "launcher/config/location.h"
#include "launcher/core/error.h"
#include "launcher/core/json.h"
#include "launcher/core/notifier.h"
#include "launcher/minecraft/version.h"

namespace neoforge {

// At most this many bytes of the installer's output, its last ones, go into a failure text.
inline constexpr size_t kOutputTail = 1500;

// "neoforge-N": the name of the NeoForge version and of its folder below Versions.
std::string versionName(std::string_view version);
// "neoforge-N-installer.jar".
std::string installerName(std::string_view version);
// The installer's address below the repository's root.
std::string installerURL(std::string_view mavenRoot, std::string_view version);

// The Java executable to run the installer with, given the runtime's executable J: java.exe beside
// javaw.exe when J ends in "w.exe", else J followed by ".exe", each only when something exists at
// that path; otherwise J itself. On Linux the runtime's bin/java has no such neighbour and is used.
std::string installerJava(const std::string& java);

// Writes the text to `path`, creating its folder with its parents (0755) and the file (0644),
// truncating what was there. Errors are the file system's, unchanged.
core::Result<void> writeTextFile(const std::string& path, std::string_view text);

// `value` as JSON indented by two spaces per level (map keys sorted), written with writeTextFile.
template <class T>
core::Result<void> writeJSONFile(const std::string& path, const T& value) {
    return writeTextFile(path, core::json::encode(value, core::json::Layout{.prefix = "", .unit = "  "}));
}

// What the installer finds in the game folder before it runs: "launcher_profiles.json".
struct profilesStub {
    std::map<std::string, core::json::Value> Profiles;
    int64_t Version = 3;
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("profiles", &profilesStub::Profiles),
                          core::json::field("version", &profilesStub::Version)};
    }
};

// Makes sure that the project's NeoForge version (config::project().neoforgeVersion) is installed
// and returns its description. A description that reads is taken as it is, with no status and no
// download. Otherwise: "Скачиваю NeoForge…", the installer's SHA-1 from the ".sha1" file beside it
// (config::endpoints().neoforgeMaven), the installer into Root/cache verified against it, the
// profiles stub when the game folder has none, "Устанавливаю NeoForge…", the installer run with
// installerJava(java) as "-jar INSTALLER --installClient GAME" in the game folder, the description
// read again and "NeoForge N установлен" logged.
//
// Errors: "установщик NeoForge: …" (the SHA-1 or the installer could not be fetched or verified;
// the installer never runs then), the file system's error for the stub, "установщик NeoForge не
// отработал: …\n" and the last kOutputTail bytes of its output, and "NeoForge установился, но
// описание версии не найдено: …".
//
// With `verify` an installed loader's libraries are read whole too: those the description gives an
// address are fetched again where their SHA-1 differs (as the game's own libraries are), and those
// the installer makes itself (no address, a SHA-1) are removed where they differ and the installer
// runs again to make them anew; the notifier's checked() is told of both.
core::Result<minecraft::versionJSON> ensureNeoForge(const config::Paths& paths, const std::string& java,
                                                    core::Notifier& notifier, bool verify = false);

}  // namespace neoforge
