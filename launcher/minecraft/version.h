// The game version: its description (vanilla or NeoForge), reading it from disk, installing the
// vanilla version with its client jar and libraries, the library rules, the Maven paths and the
// class-path list.
//
// The rule and path logic is written once for a platform descriptor, so the Windows behaviour is
// proven on every build; the installing steps use the descriptor of the system they run on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "launcher/config/location.h"
#include "launcher/core/error.h"
#include "launcher/core/json.h"
#include "launcher/core/notifier.h"
#include "launcher/net/download.h"

namespace minecraft {

// What differs between systems for versions and libraries.
struct Platform {
    std::string_view osName;  // the name library rules use for this system
    char sep;                 // the separator of paths on disk
    char classPathSep;        // between the entries of the game's class path
};

inline constexpr Platform kWindowsPlatform{"windows", '\\', ';'};
inline constexpr Platform kLinuxPlatform{"linux", '/', ':'};

#ifdef _WIN32
inline constexpr const Platform& nativePlatform = kWindowsPlatform;
#else
inline constexpr const Platform& nativePlatform = kLinuxPlatform;
#endif

// One downloadable file.
struct artifact {
    std::string Path;  // relative to the libraries folder, with "/" separators
    std::string SHA1;
    int64_t Size = 0;
    std::string URL;
    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("path", &artifact::Path), field("sha1", &artifact::SHA1), field("size", &artifact::Size),
                          field("url", &artifact::URL)};
    }
};

struct ruleOS {
    std::string Name;
    static constexpr auto jsonFields() { return std::tuple{core::json::field("name", &ruleOS::Name)}; }
};

struct rule {
    std::string Action;
    ruleOS OS;
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("action", &rule::Action), core::json::field("os", &rule::OS)};
    }
};

struct libraryDownloads {
    artifact Artifact;
    static constexpr auto jsonFields() { return std::tuple{core::json::field("artifact", &libraryDownloads::Artifact)}; }
};

// One library entry of a description.
struct library {
    std::string Name;  // Maven coordinate group:artifact:version[:classifier]
    std::string URL;
    libraryDownloads Downloads;
    std::vector<rule> Rules;

    // Whether the library applies on the platform: no rules, or the last rule that applies (one for
    // every system or for this one) says exactly "allow".
    bool allowed(const Platform& platform = nativePlatform) const;

    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("name", &library::Name), field("url", &library::URL),
                          field("downloads", &library::Downloads), field("rules", &library::Rules)};
    }
};

struct assetIndexRef {
    std::string ID;
    std::string URL;
    int64_t TotalSize = 0;  // the bytes of every object the index lists, when the description tells it
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("id", &assetIndexRef::ID), core::json::field("url", &assetIndexRef::URL),
                          core::json::field("totalSize", &assetIndexRef::TotalSize)};
    }
};

struct versionDownloads {
    artifact Client;
    static constexpr auto jsonFields() { return std::tuple{core::json::field("client", &versionDownloads::Client)}; }
};

// The launch arguments, kept as they are for the launch command.
struct versionArguments {
    std::vector<core::json::Value> Game;
    std::vector<core::json::Value> JVM;
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("game", &versionArguments::Game),
                          core::json::field("jvm", &versionArguments::JVM)};
    }
};

// The description of one game version.
struct versionJSON {
    std::string ID;
    std::string InheritsFrom;
    std::string MainClass;
    assetIndexRef AssetIndex;
    std::string Assets;
    versionDownloads Downloads;
    std::vector<library> Libraries;
    versionArguments Arguments;

    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("id", &versionJSON::ID),
                          field("inheritsFrom", &versionJSON::InheritsFrom),
                          field("mainClass", &versionJSON::MainClass),
                          field("assetIndex", &versionJSON::AssetIndex),
                          field("assets", &versionJSON::Assets),
                          field("downloads", &versionJSON::Downloads),
                          field("libraries", &versionJSON::Libraries),
                          field("arguments", &versionJSON::Arguments)};
    }
};

// The relative path of a Maven coordinate's jar with the platform's separator, or the empty text
// for a coordinate of fewer than three parts: grp.sub:tool:2.1:natives gives
// grp/sub/tool/2.1/tool-2.1-natives.jar. Parts after the fourth are ignored.
std::string libraryPath(std::string_view coordinate, const Platform& platform = nativePlatform);

// The folder of a version: Versions joined with the name.
std::string versionDir(const config::Paths& paths, std::string_view name);

// Reads and decodes versions/NAME/NAME.json afresh. A file that cannot be read gives the file
// system's error; a document that does not decode gives "NAME.json: " and the decoding error.
core::Result<versionJSON> readVersionJSON(const config::Paths& paths, std::string_view name);

// Asks Mojang's version list for the description of `version` and decodes it, writing nothing: the
// same two requests the installation makes when the description is not on disk yet.
core::Result<versionJSON> fetchVersionJSON(const std::string& version);

// The download of every allowed library with an artifact URL, in description order, below
// `librariesDir`. An artifact path that is empty or leads outside the folder is refused.
core::Result<std::vector<net::downloadTask>> libraryTasks(const versionJSON& version, std::string_view librariesDir,
                                                          const Platform& platform = nativePlatform);

// Makes sure that the description of the project's game version, its client jar and its libraries
// are in place and verified, and returns the description. The description is fetched once and then
// kept as it is; the jar and the libraries are hashed on every run. Reports "Ищу Minecraft V…"
// while fetching the description, "Скачиваю Minecraft…" on every run and the libraries' progress
// under "Библиотеки".
core::Result<versionJSON> ensureVanilla(const config::Paths& paths, core::Notifier& notifier);

// The class-path jars that the descriptions name, in priority order, whether present or not: each
// allowed library once by its relative path (the first occurrence wins), placed below
// `librariesDir`. Libraries without a usable path, or whose path leads outside the folder, are
// left out.
std::vector<std::string> classPathCandidates(std::span<const versionJSON> versions, std::string_view librariesDir,
                                             const Platform& platform = nativePlatform);

// classPathCandidates below the libraries folder, keeping only the files that exist. The client jar
// of the vanilla version is not part of it.
std::vector<std::string> collectLibraries(const config::Paths& paths, std::span<const versionJSON> versions);

}  // namespace minecraft
