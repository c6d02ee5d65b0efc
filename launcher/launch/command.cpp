#include "launcher/launch/command.h"

#include <array>
#include <cstdint>
#include <random>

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

std::vector<std::string> gameWindowArguments(const config::Settings& settings) {
    std::vector<std::string> out;
    if (settings.Fullscreen) out.emplace_back("--fullscreen");
    if (settings.GameWidth > 0 && settings.GameHeight > 0) {
        out.insert(out.end(), {"--width", std::to_string(settings.GameWidth), "--height",
                               std::to_string(settings.GameHeight)});
    }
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
    append(gameWindowArguments(settings));
    args.emplace_back("--quickPlayMultiplayer");
    args.push_back(fmt::format("{}:{}", project.serverAddress, project.serverPort));
    return args;
}

std::string argFileText(std::span<const std::string> args) {
    std::string out;
    for (const auto& a : args) {
        out.push_back('"');
        for (char c : a) {
            switch (c) {
            case '\\': out.append("\\\\"); break;
            case '"': out.append("\\\""); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '\f': out.append("\\f"); break;
            default: out.push_back(c);
            }
        }
        out.append("\"\n");
    }
    return out;
}

namespace {

constexpr std::string_view kArgFilePrefix = "launch-";
constexpr std::string_view kArgFileSuffix = ".args";
constexpr std::size_t kArgFileDigits = 16;

}  // namespace

core::Result<std::vector<std::string>> systemArguments(std::span<const std::string> args, const std::string& root,
                                                       const SystemEncoding& encoding) {
    std::vector<std::string> out;
    out.reserve(args.size());
    std::string readableRoot = root;
    if (!root.empty() && !encoding.encode(root).exact) readableRoot = TRY(encoding.readablePath(root));
    // The folder's name stands in an argument only as a whole component: followed by the end, a
    // separator of a path, a list or an option's value.
    auto isBoundary = [](char c) { return c == '\\' || c == '/' || c == ';' || c == ':' || c == '='; };
    for (const auto& a : args) {
        std::string text;
        if (readableRoot == root) {
            text = a;
        } else {
            std::size_t pos = 0;
            for (std::size_t hit; (hit = a.find(root, pos)) != std::string::npos;) {
                const std::size_t end = hit + root.size();
                text.append(a, pos, hit - pos);
                text.append(end == a.size() || isBoundary(a[end]) ? readableRoot : root);
                pos = end;
            }
            text.append(a, pos);
        }
        out.push_back(encoding.encode(text).bytes);
    }
    return out;
}

core::Result<void> checkProfileName(std::string_view name, const SystemEncoding& encoding) {
    if (encoding.encode(name).exact) return {};
    // "Бета: Юникод (UTF-8)" is the check box as the Russian Windows names it, under the region
    // settings' administrative tab, "Язык программ, не поддерживающих Юникод".
    return std::unexpected(core::Error(fmt::format("Ваш ник «{}» нельзя передать игре в кодировке этой системы. "
                                                   "Включите в Windows «Бета: Юникод (UTF-8)» или попросите "
                                                   "администратора сменить ник.",
                                                   name),
                                       core::ErrorKind::Refused));
}

core::Result<std::shared_ptr<ArgFile>> ArgFile::create(const std::string& folder, std::span<const std::string> args) {
    const std::string text = argFileText(TRY(systemArguments(args, folder)));
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    // A taken name is only ever a leftover or another launcher's file: a few fresh names settle it.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = fmt::format("{}{:016x}{}", kArgFilePrefix, random(), kArgFileSuffix);
        std::string path = core::join(folder, name);
        const bool made = TRY(detail::writeNewArgFile(path, text));
        if (!made) continue;
        // The folder's readable form was found above, so the file's can be had as well.
        auto readable = core::systemReadablePath(path);
        if (!readable) {
            (void)core::removeFile(path);
            return std::unexpected(std::move(readable.error()));
        }
        return std::shared_ptr<ArgFile>(new ArgFile(std::move(path), std::move(*readable)));
    }
    return core::fail("нет свободного имени для файла аргументов в {}", folder);
}

ArgFile::~ArgFile() { remove(); }

void ArgFile::remove() noexcept {
    std::call_once(removed_, [this] { (void)core::removeFile(path_); });
}

bool isArgFileName(std::string_view name) {
    if (name.size() != kArgFilePrefix.size() + kArgFileDigits + kArgFileSuffix.size()) return false;
    if (!name.starts_with(kArgFilePrefix) || !name.ends_with(kArgFileSuffix)) return false;
    for (char c : name.substr(kArgFilePrefix.size(), kArgFileDigits)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void removeLeftoverArgFiles(const std::string& folder) {
    auto names = core::listDir(folder);
    if (!names) return;
    for (const auto& name : *names) {
        if (!isArgFileName(name)) continue;
        const std::string path = core::join(folder, name);
        // Only plain files: a folder or a link of that name is nothing this launcher made.
        if (core::entryKind(path) == core::EntryKind::File) (void)core::removeFile(path);
    }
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
