#include "launcher/launch/command.h"

#include <array>

#include <fmt/format.h>

#include "launcher/auth/agent.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/path.h"

namespace launch {

namespace {

// Versions/V/natives, where the game unpacks its native libraries.
std::string nativesDir(const config::Paths& paths, const minecraft::Platform& platform) {
    return core::joinPath({paths.Versions, config::project().minecraftVersion, "natives"}, platform.sep);
}

// Versions/V/V.jar, the vanilla client.
std::string clientJar(const config::Paths& paths, const minecraft::Platform& platform) {
    const std::string& v = config::project().minecraftVersion;
    return core::joinPath({paths.Versions, v, v + ".jar"}, platform.sep);
}

// `text` with every occurrence of `needle` replaced; an empty needle replaces nothing.
std::string replaceAll(std::string_view text, std::string_view needle, std::string_view with) {
    if (needle.empty()) return std::string(text);
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = text.find(needle, pos)) != std::string_view::npos; pos = hit + needle.size()) {
        out.append(text.substr(pos, hit - pos));
        out.append(with);
    }
    out.append(text.substr(pos));
    return out;
}

// One pass from left to right: at each position the key that starts there is replaced and the scan
// goes on after the key, so text put in is never looked at again.
std::string expand(std::string_view text, const Placeholders& table) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const std::pair<std::string, std::string>* hit = nullptr;
        if (text[i] == '$') {
            for (const auto& entry : table) {
                if (!entry.first.empty() && text.substr(i).starts_with(entry.first)) {
                    hit = &entry;
                    break;
                }
            }
        }
        if (hit) {
            out.append(hit->second);
            i += hit->first.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

}  // namespace

Placeholders placeholders(const config::Paths& paths, const config::Settings& settings,
                          const minecraft::versionJSON& vanilla, const std::string& classPath,
                          const minecraft::Platform& platform) {
    const auto& project = config::project();
    return {
        {"${auth_player_name}", settings.Username},
        {"${auth_uuid}", settings.UUID},
        {"${auth_access_token}", settings.AccessToken},
        {"${auth_xuid}", ""},
        {"${clientid}", ""},
        {"${user_type}", "msa"},
        {"${version_name}", project.minecraftVersion},
        {"${version_type}", "release"},
        {"${game_directory}", paths.Game},
        {"${assets_root}", paths.Assets},
        {"${assets_index_name}", vanilla.AssetIndex.ID},
        {"${natives_directory}", nativesDir(paths, platform)},
        {"${launcher_name}", project.projectName},
        {"${launcher_version}", "1.0"},
        {"${library_directory}", paths.Libraries},
        {"${classpath_separator}", std::string(1, platform.classPathSep)},
        {"${classpath}", classPath},
    };
}

std::vector<std::string> plainArguments(const std::vector<core::json::Value>& list, const Placeholders& table) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& v : list) {
        if (!v.isString()) continue;  // conditional entries are never passed
        out.push_back(expand(v.str, table));
    }
    return out;
}

std::string classPath(const config::Paths& paths, const minecraft::versionJSON& vanilla,
                      const minecraft::versionJSON& neoforge, const minecraft::Platform& platform) {
    const std::array<minecraft::versionJSON, 2> order{neoforge, vanilla};
    std::string out;
    for (const auto& jar : minecraft::classPathCandidates(order, paths.Libraries, platform)) {
        if (!core::exists(jar)) continue;
        out.append(jar);
        out.push_back(platform.classPathSep);
    }
    out.append(clientJar(paths, platform));
    return out;
}

std::vector<std::string> commandLine(const config::Paths& paths, const config::Settings& settings,
                                     const minecraft::versionJSON& vanilla, const minecraft::versionJSON& neoforge,
                                     const minecraft::Platform& platform) {
    const auto& project = config::project();
    std::string cp = classPath(paths, vanilla, neoforge, platform);

    // The game fills this folder itself; without it the game reports the problem when it starts.
    // A folder written for another system's separator is not made here.
    if (platform.sep == core::kPathSep) (void)core::makeDirs(nativesDir(paths, platform), 0755);

    const Placeholders table = placeholders(paths, settings, vanilla, cp, platform);
    std::vector<std::string> args{
        fmt::format("-Xms{}M", settings.MemoryMB),
        fmt::format("-Xmx{}M", settings.MemoryMB),
        "-XX:+UseG1GC",
        "-XX:+UnlockExperimentalVMOptions",
        "-XX:G1NewSizePercent=20",
        "-XX:MaxGCPauseMillis=50",
        "-Dfile.encoding=UTF-8",
        fmt::format("-javaagent:{}={}", core::joinPath({paths.Root, auth::kAgentFileName}, platform.sep),
                    project.authServerURL),
    };
    auto append = [&args](std::vector<std::string> more) {
        for (auto& a : more) args.push_back(std::move(a));
    };
    append(plainArguments(vanilla.Arguments.JVM, table));
    append(plainArguments(neoforge.Arguments.JVM, table));
    args.push_back(neoforge.MainClass.empty() ? vanilla.MainClass : neoforge.MainClass);
    append(plainArguments(vanilla.Arguments.Game, table));
    append(plainArguments(neoforge.Arguments.Game, table));
    args.emplace_back("--quickPlayMultiplayer");
    args.push_back(fmt::format("{}:{}", project.serverAddress, project.serverPort));
    return args;
}

std::string launchCommandText(const std::string& java, const std::vector<std::string>& args,
                              const std::string& accessToken) {
    std::string out = replaceAll(java, accessToken, kTokenMask);
    out.push_back('\n');
    bool tokenNext = false;
    for (const auto& a : args) {
        if (tokenNext && !a.empty()) out.append(kTokenMask);
        else out.append(replaceAll(a, accessToken, kTokenMask));
        out.push_back('\n');
        tokenNext = a == "--accessToken";
    }
    return out;
}

}  // namespace launch
