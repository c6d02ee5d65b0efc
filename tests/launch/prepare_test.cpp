// The whole preparation against one loopback server that plays every upstream service (Mojang's
// metadata and asset store, Adoptium, the NeoForge repository, the pack server and the agent's
// distribution service), installing into a fresh data folder. The runtime's "java" is a shell
// script from the test's own archive that plays the NeoForge installer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "launcher/config/endpoints.h"
#include "launcher/config/location.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/path.h"
#include "launcher/launch/command.h"
#include "launcher/launch/prepare.h"
#include "launcher/launch/servers.h"
#include "launcher/pack/pack.h"
#include "tests/support/archive.h"
#include "tests/support/ext4_image.h"
#include "tests/support/http_server.h"
#include "tests/support/pipe.h"
#include "tests/support/recorder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using testsupport::Recorder;

// Counts the openings of the given files through inotify: the proof that a run read none of them,
// whatever code path it took.
class OpenWatch {
public:
    explicit OpenWatch(const std::vector<std::string>& files) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const auto& f : files) {
            int wd = fd_ >= 0 ? inotify_add_watch(fd_, f.c_str(), IN_OPEN) : -1;
            if (wd >= 0) names_[wd] = f;
        }
        ok_ = fd_ >= 0 && names_.size() == files.size();
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool ok() const { return ok_; }

    std::vector<std::string> opened() {
        std::vector<std::string> out;
        alignas(inotify_event) char buf[16 * 1024];
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                if (ev->mask & IN_OPEN) out.push_back(names_[ev->wd]);
                p += sizeof(inotify_event) + ev->len;
            }
        }
        return out;
    }

private:
    int fd_;
    bool ok_ = false;
    std::map<int, std::string> names_;
};

using testsupport::targz;

// A literal with its NUL bytes kept.
template <size_t N>
std::string bytes(const char (&s)[N]) {
    return std::string(s, N - 1);
}

std::string slurp(const std::string& path) {
    auto r = core::readFile(path);
    return r ? *r : std::string("<missing>");
}

// Size and modification time of every file below a folder, by relative name.
std::map<std::string, std::pair<int64_t, int64_t>> snapshot(const std::string& dir) {
    std::map<std::string, std::pair<int64_t, int64_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        if (e.is_directory() || ::lstat(e.path().c_str(), &st) != 0) continue;
        out[fs::relative(e.path(), dir).string()] = {st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
    }
    return out;
}

// Every file name below a folder that is a download or staging leftover.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.ends_with(".part") || name.ends_with(".unverified") || name.ends_with(".old") || name == ".unpack" ||
            name.ends_with(".tar.gz"))
            out.push_back(fs::relative(e.path(), dir).string());
    }
    return out;
}

constexpr const char* kRuntimeTop = "jdk-21.0.5+11-jre";
constexpr const char* kArchivePath = "/adoptium/binary/OpenJDK21U-jre_x64_linux_hotspot_21.0.5_11.tar.gz";
constexpr const char* kClientJarPath = "/client/1.21.1/client.jar";
constexpr const char* kInstallerPath = "/maven/releases/net/neoforged/neoforge/21.1.247/neoforge-21.1.247-installer.jar";
constexpr const char* kAgentMetaPath = "/authlib/artifact/latest.json";
constexpr const char* kAgentJarPath = "/authlib/artifact/53/authlib-injector-1.2.5.jar";
constexpr const char* kOsxLibraryPath = "/libraries/ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar";

struct AssetObject {
    std::string name;
    std::string content;
    std::string hash() const { return core::sha1Hex(content); }
    std::string urlPath() const { return fmt::format("/objects/{}/{}", hash().substr(0, 2), hash()); }
};

struct PackFile {
    std::string path;
    std::string content;
    bool once = false;
};

class Prepare : public testing::Test {
protected:
    void SetUp() override {
        top = testsupport::makeTempDir("ferrowyn-prepare");
        useDataFolder("data");

        savedProject = config::project();
        config::Project p;
        p.projectName = "MC.Ferrowyn";
        p.siteURL = server.url("/site");
        p.authServerURL = p.siteURL + "/api/yggdrasil";
        p.packURL = server.url("/pack");
        p.serverAddress = "play.example.test";
        p.serverPort = 25570;
        p.minecraftVersion = "1.21.1";
        p.neoforgeVersion = "21.1.247";
        config::publishProject(p);

        savedEndpoints = config::endpoints();
        config::publishEndpoints(config::Endpoints{
            .mojangMeta = server.url("/meta"),
            .mojangAssets = server.url("/objects"),
            .adoptium = server.url("/adoptium"),
            .neoforgeMaven = server.url("/maven"),
            .authlib = server.url("/authlib"),
        });
        serveUpstream();
    }
    void TearDown() override {
        config::publishProject(savedProject);
        config::publishEndpoints(savedEndpoints);
        fs::remove_all(top);
    }

    // A fresh data folder below `top`, with its layout made as the launcher makes it before the
    // first preparation.
    void useDataFolder(const std::string& name) {
        paths = config::PathsFor(core::join(top, name));
        ASSERT_TRUE(paths.EnsureDirs());
        statePath = core::join(paths.Root, "pack-state.json");
    }

    void serveFile(const std::string& path, std::string body, std::string type = "application/octet-stream") {
        server.serve(path, std::move(body), std::move(type));
        upstream.push_back(path);
    }

    // The game's description as Mojang publishes it; the installer writes it again with one more
    // JVM argument, so that the second read after the loader's step can be told apart.
    std::string vanillaDescription(const std::string& extraJvm = "") const {
        auto lib = [&](const std::string& name, const std::string& rel, const std::string& content, const std::string& rules) {
            return fmt::format(R"({{"name": "{}", "downloads": {{"artifact": {{"path": "{}", "sha1": "{}", "size": {}, "url": "{}"}}}}{}}})",
                               name, rel, core::sha1Hex(content), content.size(), server.url("/libraries/" + rel), rules);
        };
        std::string jvm = R"("-Djava.library.path=${natives_directory}", "-cp", "${classpath}")";
        if (!extraJvm.empty()) jvm += fmt::format(R"(, "{}")", extraJvm);
        return fmt::format(R"({{
  "id": "1.21.1", "type": "release", "mainClass": "net.minecraft.client.main.Main",
  "assetIndex": {{"id": "17", "sha1": "x", "url": "{}"}}, "assets": "17",
  "downloads": {{"client": {{"sha1": "{}", "size": {}, "url": "{}"}}}},
  "arguments": {{"game": ["--username", "${{auth_player_name}}"], "jvm": [{}]}},
  "libraries": [
    {},
    {},
    {}
  ]
}})",
                           server.url("/meta/v1/packages/assets-17.json"), core::sha1Hex(clientJar), clientJar.size(),
                           server.url(kClientJarPath), jvm,
                           lib("org.lwjgl:lwjgl:3.3.3", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", lwjgl, ""),
                           lib("org.lwjgl:lwjgl:3.3.3:natives-linux", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
                               lwjglNatives, R"(, "rules": [{"action": "allow", "os": {"name": "linux"}}])"),
                           lib("ca.weblite:java-objc-bridge:1.1", "ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar",
                               objcBridge, R"(, "rules": [{"action": "allow", "os": {"name": "osx"}}])"));
    }

    // bin/java of the runtime: it plays the NeoForge installer, checks that it is called as one,
    // writes the loader's description (and the game's again) and records each run.
    // Called as the game (not with -jar), it starts only when every jar of its class path is there
    // and not empty, as the real game would fail otherwise.
    std::string installerScript() const {
        return fmt::format(R"(#!/bin/sh
if [ "$1" != -jar ]; then
    prev=; cp=
    for a in "$@"; do [ "$prev" = -cp ] && cp=$a; prev=$a; done
    IFS=:
    for j in $cp; do [ -s "$j" ] || {{ echo "not on the disk: $j"; exit 4; }}; done
    echo "the game starts"; exit 0
fi
printf '%s\n' "$@" >> '{runs}'
[ "$1" = -jar ] && [ -f "$2" ] && [ "$3" = --installClient ] && [ -f "$4/launcher_profiles.json" ] || {{
    echo "not an installer call: $*"; exit 2; }}
mkdir -p "$4/versions/neoforge-21.1.247" || exit 3
cat > "$4/versions/neoforge-21.1.247/neoforge-21.1.247.json" <<'EOF'
{neoforge}
EOF
cat > "$4/versions/1.21.1/1.21.1.json" <<'EOF'
{vanilla}
EOF
echo "Successfully installed client into launcher."
)",
                           fmt::arg("runs", installerRuns()), fmt::arg("neoforge", neoforgeDescription),
                           fmt::arg("vanilla", vanillaDescription("-Dinstalled.by=neoforge")));
    }
    std::string installerRuns() const { return core::join(top, "installer-runs"); }

    std::string packManifest() const {
        std::string files;
        for (const auto& f : packFiles) {
            if (!files.empty()) files += ",";
            files += fmt::format(R"({{"path":"{}","sha1":"{}","size":{}{}}})", f.path, core::sha1Hex(f.content),
                                 f.content.size(), f.once ? R"(,"once":true)" : "");
        }
        return fmt::format(R"({{"version":"7","managedDirs":["mods"],"files":[{}]}})", files);
    }

    void serveUpstream() {
        // Java
        runtimeArchive = targz({testsupport::file(fmt::format("{}/bin/java", kRuntimeTop), installerScript(), 0755),
                                testsupport::file(fmt::format("{}/lib/jvm.cfg", kRuntimeTop), "-server KNOWN\n"),
                                testsupport::file(fmt::format("{}/release", kRuntimeTop), "JAVA_VERSION=\"21.0.5\"\n")});
        serveFile("/adoptium/v3/assets/latest/21/hotspot",
                  fmt::format(R"([{{"binary":{{"package":{{"link":"{}","checksum":"{}","name":"{}","size":{}}}}},"release_name":"jdk-21.0.5+11"}}])",
                              server.url(kArchivePath), core::sha256Hex(runtimeArchive), core::baseName(kArchivePath),
                              runtimeArchive.size()),
                  "application/json");
        serveFile(kArchivePath, runtimeArchive);

        // The game and its libraries; the macOS-only library is served but must never be asked for.
        serveFile("/meta/mc/game/version_manifest_v2.json",
                  fmt::format(R"({{"latest":{{"release":"1.21.1"}},"versions":[{{"id":"1.21.2","url":"{}"}},{{"id":"1.21.1","url":"{}"}}]}})",
                              server.url("/meta/v1/packages/1.21.2.json"), server.url("/meta/v1/packages/1.21.1.json")),
                  "application/json");
        serveFile("/meta/v1/packages/1.21.1.json", vanillaDescription(), "application/json");
        serveFile(kClientJarPath, clientJar);
        serveFile("/libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", lwjgl);
        serveFile("/libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar", lwjglNatives);
        server.serve(kOsxLibraryPath, objcBridge);

        // Assets
        std::string objects;
        for (const auto& o : assetObjects) {
            if (!objects.empty()) objects += ",";
            objects += fmt::format(R"("{}":{{"hash":"{}","size":{}}})", o.name, o.hash(), o.content.size());
            serveFile(o.urlPath(), o.content);
        }
        serveFile("/meta/v1/packages/assets-17.json", fmt::format(R"({{"objects":{{{}}}}})", objects), "application/json");

        // NeoForge
        serveFile(kInstallerPath, installerJar);
        serveFile(std::string(kInstallerPath) + ".sha1", core::sha1Hex(installerJar), "text/plain");

        // The modpack
        serveFile("/pack/manifest.json", packManifest(), "application/json");
        for (const auto& f : packFiles) serveFile("/pack/files/" + f.path, f.content);

        // The agent
        serveFile(kAgentMetaPath,
                  fmt::format(R"({{"build_number":53,"version":"1.2.5","download_url":"{}","checksums":{{"sha256":"{}"}}}})",
                              server.url(kAgentJarPath), core::sha256Hex(agentJar)),
                  "application/json");
        serveFile(kAgentJarPath, agentJar);
    }

    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.path);
        return out;
    }
    size_t requestsStartingWith(std::string_view prefix) const {
        return static_cast<size_t>(std::ranges::count_if(
            server.requests(), [&](const testsupport::Request& r) { return r.path.starts_with(prefix); }));
    }
    // Which installation step a request belongs to.
    static std::string stepOf(const std::string& path) {
        if (path.starts_with("/adoptium")) return "java";
        if (path.starts_with("/meta/v1/packages/assets-") || path.starts_with("/objects/")) return "assets";
        if (path.starts_with("/meta") || path.starts_with("/client") || path.starts_with("/libraries")) return "vanilla";
        if (path.starts_with("/maven")) return "neoforge";
        if (path.starts_with("/pack")) return "pack";
        if (path.starts_with("/authlib")) return "agent";
        return "?";
    }

    std::string java() const { return core::join(paths.Runtime, kRuntimeTop, "bin", "java"); }
    std::string game(std::string_view rel) const { return core::join(paths.Game, rel); }
    std::string library(std::string_view rel) const { return core::join(paths.Libraries, rel); }
    std::string object(const AssetObject& o) const { return core::join(paths.Assets, "objects", o.hash().substr(0, 2), o.hash()); }
    std::string neoforgeFile() const { return core::join(paths.Versions, "neoforge-21.1.247", "neoforge-21.1.247.json"); }
    std::string clientJarFile() const { return core::join(paths.Versions, "1.21.1", "1.21.1.jar"); }
    std::string agentFile() const { return core::join(paths.Root, "authlib-injector.jar"); }
    std::string serversFile() const { return game("servers.dat"); }

    core::Result<launch::Prepared> run() { return launch::prepare(paths, statePath, notes); }

    testsupport::HttpServer server;
    config::Project savedProject;
    config::Endpoints savedEndpoints;
    std::string top;
    config::Paths paths;
    std::string statePath;
    Recorder notes;
    std::vector<std::string> upstream;  // every path a first run must ask for, once each
    std::string runtimeArchive;

    const std::string clientJar = bytes("PK\x03\x04 client of 1.21.1\0\xfe");
    const std::string lwjgl = "PK lwjgl 3.3.3";
    const std::string lwjglNatives = "PK lwjgl natives for linux";
    const std::string objcBridge = "PK macOS only";
    const std::vector<AssetObject> assetObjects = {{"minecraft/lang/ru_ru.json", "{\"menu.play\":\"Играть\"}"},
                                                   {"minecraft/sounds/ambient/cave1.ogg", "OggS cave"},
                                                   {"icons/icon_32x32.png", "\x89PNG icon"}};
    const std::string installerJar = bytes("PK\x03\x04 neoforge installer\0");
    const std::string neoforgeDescription =
        R"({"id": "neoforge-21.1.247", "inheritsFrom": "1.21.1", "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher", "libraries": []})";
    const std::vector<PackFile> packFiles = {{"mods/ferrowyn-core.jar", "PK core mod"},
                                             {"mods/extra/shaders.jar", "PK shaders, in a subfolder"},
                                             {"config/ferrowyn-client.toml", "hud = true\n", true}};
    // It ends as a ZIP archive does, with an end-of-central-directory record.
    const std::string agentJar = bytes("PK\x03\x04 authlib-injector 1.2.5\0\xff") + std::string("PK\x05\x06", 4) + std::string(18, '\0');
};

TEST_F(Prepare, InstallsEverythingThenASecondRunOnlyAsksForThePackManifest) {
    // A mod the player dropped into the pack's folder before the first start.
    ASSERT_TRUE(core::makeDirs(game("mods")));
    ASSERT_TRUE(core::writeFile(game("mods/old-mod.jar"), "stray"));

    auto first = run();
    ASSERT_TRUE(first) << first.error().text();

    // What the launch gets: the runtime's java, the game's description as the installer left it,
    // and the loader's description.
    EXPECT_EQ(first->java, java());
    EXPECT_EQ(first->vanilla.ID, "1.21.1");
    ASSERT_EQ(first->vanilla.Arguments.JVM.size(), 4u) << "the description is read again after the installer";
    EXPECT_EQ(first->vanilla.Arguments.JVM[3].str, "-Dinstalled.by=neoforge");
    EXPECT_EQ(first->neoforge.ID, "neoforge-21.1.247");
    EXPECT_EQ(first->neoforge.InheritsFrom, "1.21.1");
    EXPECT_EQ(first->neoforge.MainClass, "cpw.mods.bootstraplauncher.BootstrapLauncher");

    // Everything in its place.
    EXPECT_EQ(slurp(core::join(paths.Runtime, kRuntimeTop, "lib", "jvm.cfg")), "-server KNOWN\n");
    EXPECT_EQ(slurp(clientJarFile()), clientJar);
    EXPECT_EQ(slurp(library("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar")), lwjgl);
    EXPECT_EQ(slurp(library("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar")), lwjglNatives);
    EXPECT_FALSE(fs::exists(library("ca/weblite")));
    for (const auto& o : assetObjects) EXPECT_EQ(slurp(object(o)), o.content) << o.name;
    EXPECT_TRUE(fs::exists(core::join(paths.Assets, "indexes", "17.json")));
    EXPECT_EQ(slurp(core::join(paths.Root, "cache", "neoforge-21.1.247-installer.jar")), installerJar);
    EXPECT_TRUE(fs::exists(game("launcher_profiles.json")));
    EXPECT_EQ(slurp(neoforgeFile()), neoforgeDescription + "\n");
    EXPECT_EQ(slurp(installerRuns()), "-jar\n" + core::join(paths.Root, "cache", "neoforge-21.1.247-installer.jar") +
                                          "\n--installClient\n" + paths.Game + "\n");
    for (const auto& f : packFiles) EXPECT_EQ(slurp(game(f.path)), f.content) << f.path;
    EXPECT_FALSE(fs::exists(game("mods/old-mod.jar")));
    EXPECT_EQ(slurp(agentFile()), agentJar);
    EXPECT_EQ(slurp(serversFile()), launch::serversDat("MC.Ferrowyn", "play.example.test:25570"));
    auto state = pack::loadPackState(statePath);
    EXPECT_EQ(state.Version, "7");
    EXPECT_TRUE(state.Files.contains("mods/ferrowyn-core.jar"));
    EXPECT_TRUE(state.Files.contains("mods/extra/shaders.jar"));
    EXPECT_EQ(leftovers(top), std::vector<std::string>{});
    EXPECT_FALSE(notes.logged("Не удалось добавить сервер в список"));

    // Each upstream file was asked for once, step after step in the pipeline's order.
    auto asked = requestedPaths();
    std::vector<std::string> steps;
    for (const auto& p : asked)
        if (steps.empty() || steps.back() != stepOf(p)) steps.push_back(stepOf(p));
    EXPECT_EQ(steps, (std::vector<std::string>{"java", "vanilla", "assets", "neoforge", "pack", "agent"}));
    std::ranges::sort(asked);
    std::vector<std::string> expected = upstream;
    std::ranges::sort(expected);
    EXPECT_EQ(asked, expected);

    // Second run: the same results, no file touched, the pack's files not even opened, and the
    // pack manifest (asked for on every run by design) the only request.
    auto before = snapshot(top);
    std::vector<std::string> packPaths;
    for (const auto& f : packFiles) packPaths.push_back(game(f.path));
    OpenWatch opens(packPaths);
    ASSERT_TRUE(opens.ok());
    server.clearRequests();
    notes.lines.clear();

    auto second = run();
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(requestedPaths(), std::vector<std::string>{"/pack/manifest.json"});
    EXPECT_EQ(opens.opened(), std::vector<std::string>{});
    auto after = snapshot(top);
    // Only the pack's state changes: the Once file leaves it after its first check.
    ASSERT_TRUE(after.contains("data/pack-state.json"));
    after.erase("data/pack-state.json");
    before.erase("data/pack-state.json");
    EXPECT_EQ(after, before);
    EXPECT_EQ(second->java, first->java);
    EXPECT_EQ(second->vanilla.Arguments.JVM.size(), 4u);
    EXPECT_EQ(second->neoforge.ID, "neoforge-21.1.247");
    EXPECT_EQ(notes.lines, std::vector<std::string>{"Сборка актуальна (версия 7)"});
}

// Every regular file below `dir` with its content, by relative path.
std::map<std::string, std::string> contents(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && !e.is_symlink()) out[fs::relative(e.path(), dir).string()] = slurp(e.path().string());
    return out;
}

// A power cut a few seconds after a complete install, on a real ext4 file system: whatever the cut
// leaves, the next start repairs it by itself and the game starts.
TEST_F(Prepare, APowerCutRightAfterACompleteInstallIsRepairedByTheNextStart) {
    testsupport::Ext4Image disk{fs::path(top)};
    if (!disk.problem.empty()) GTEST_SKIP() << "no ext4 file system on a loop device here: " << disk.problem;
    useDataFolder("disk/data");

    auto first = run();
    ASSERT_TRUE(first) << first.error().text();
    auto installed = contents(paths.Root);

    ASSERT_EQ(disk.cutPower(), "");
    const auto left = contents(paths.Root);
    std::vector<std::string> lost;
    for (const auto& [rel, data] : installed) {
        auto it = left.find(rel);
        if (it == left.end()) lost.push_back(rel + " (missing)");
        else if (it->second != data) lost.push_back(fmt::format("{} ({} of {} bytes)", rel, it->second.size(), data.size()));
    }
    std::cout << "the power cut left " << lost.size() << " of " << installed.size() << " files not as installed\n";
    for (const auto& l : lost) std::cout << "  " << l << "\n";

    notes.lines.clear();
    auto repaired = run();
    ASSERT_TRUE(repaired) << repaired.error().text();
    std::cout << "the repairing start logged:\n";
    for (const auto& l : notes.lines) std::cout << "  " << l << "\n";
    auto now = contents(paths.Root);
    // The pack's state changes on every run (the Once file leaves it after its first check).
    installed.erase("pack-state.json");
    now.erase("pack-state.json");
    EXPECT_EQ(now, installed);

    const auto args = launch::commandLine(paths, config::Settings{}, repaired->vanilla, repaired->neoforge);
    std::vector<std::string> argv{repaired->java};
    argv.insert(argv.end(), args.begin(), args.end());
    auto game = core::Process::start(argv, {.out = core::Output::Pipe, .err = core::Output::Inherit});
    ASSERT_TRUE(game) << game.error().text();
    auto pipe = game->stdoutPipe();
    const std::string said = testsupport::readAll(pipe).value_or("");
    EXPECT_TRUE(game->wait().has_value()) << said;
    EXPECT_EQ(said, "the game starts\n");
    std::cout << "the game: " << said;
}

// A power cut in the middle of the first install, at several points: the next start finishes and
// repairs the install by itself, and it is then the same as one that was never cut.
TEST_F(Prepare, APowerCutDuringTheInstallIsRepairedByTheNextStart) {
    {
        testsupport::Ext4Image probe{fs::path(top) / "probe"};
        if (!probe.problem.empty()) GTEST_SKIP() << "no ext4 file system on a loop device here: " << probe.problem;
    }
    ASSERT_TRUE(run());
    auto whole = contents(paths.Root);
    whole.erase("pack-state.json");

    struct Point {
        const char* name;
        std::function<bool()> reached;
    };
    const Point points[] = {
        {"Java unpacked", [&] { return fs::exists(java()); }},
        {"client jar in place", [&] { return fs::exists(clientJarFile()); }},
        {"asset index in place", [&] { return fs::exists(core::join(paths.Assets, "indexes", "17.json")); }},
        {"loader installed", [&] { return fs::exists(neoforgeFile()); }},
        {"pack in place", [&] { return fs::exists(game("mods/ferrowyn-core.jar")); }},
    };
    int n = 0;
    for (const auto& point : points) {
        SCOPED_TRACE(point.name);
        const fs::path place = fs::path(top) / fmt::format("cut{}", n++);
        testsupport::Ext4Image disk{place};
        ASSERT_EQ(disk.problem, "");
        useDataFolder(fs::relative(disk.mount / "data", top).string());
        std::optional<core::Result<launch::Prepared>> first;
        std::thread install([&] { first = run(); });
        for (int i = 0; i < 20000 && !point.reached(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
        EXPECT_EQ(disk.shutDown(), "");
        install.join();
        ASSERT_EQ(disk.remount(), "");
        notes.lines.clear();
        auto repaired = run();
        ASSERT_TRUE(repaired) << repaired.error().text();
        std::cout << point.name << ": the install " << (first && *first ? "had ended" : "was cut") << "; the next start logged:\n";
        for (const auto& l : notes.lines) std::cout << "  " << l << "\n";
        auto now = contents(paths.Root);
        now.erase("pack-state.json");
        EXPECT_EQ(now, whole);
    }
}

TEST_F(Prepare, FailingStepStopsThePipelineAndTheNextRunGoesOnFromThere) {
    struct Case {
        const char* what;
        std::string path;                     // the upstream file that fails
        testsupport::Reply reply;             // how it fails
        std::string error;                    // the whole error text; empty: any text but the empty one
        std::string finalFile;                // must not exist after the failure
        std::vector<std::string> notReached;  // request prefixes of the steps that must not run
        std::vector<std::string> notAgain;    // request prefixes the retry must not repeat
    };
    const AssetObject& cave = assetObjects[1];
    const std::vector<Case> cases = {
        {"client jar missing", kClientJarPath, {.status = 404, .body = "gone"},
         fmt::format("клиент Minecraft: {}: ответ 404", server.url(kClientJarPath)), "versions/1.21.1/1.21.1.jar",
         {"/libraries", "/meta/v1/packages/assets-", "/objects", "/maven", "/pack", "/authlib"},
         {"/adoptium", "/meta/mc", "/meta/v1/packages/1.21.1"}},
        {"asset object damaged on the way", cave.urlPath(), {.body = "OggS evac"},  // as long as "OggS cave"
         fmt::format("{}: контрольная сумма не совпала", cave.hash()),
         fmt::format("assets/objects/{}/{}", cave.hash().substr(0, 2), cave.hash()),
         {"/maven", "/pack", "/authlib"},
         {"/adoptium", "/meta", "/client", "/libraries"}},
        {"pack file broken off", "/pack/files/mods/extra/shaders.jar",
         {.body = std::string(300 * 1024, 's'), .pieceSize = 1024, .cutAfter = 100 * 1024},
         "",  // the transport's own text, returned unchanged
         "mods/extra/shaders.jar",
         {"/authlib"},
         {"/adoptium", "/meta", "/client", "/libraries", "/objects", "/maven"}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        useDataFolder(std::string("data-") + std::to_string(&c - cases.data()));
        server.on(c.path, c.reply);
        server.clearRequests();

        auto r = run();
        ASSERT_FALSE(r);
        if (!c.error.empty()) EXPECT_EQ(r.error().text(), c.error);
        else EXPECT_NE(r.error().text(), "");
        EXPECT_FALSE(fs::exists(game(c.finalFile)));
        EXPECT_EQ(leftovers(paths.Root), std::vector<std::string>{});
        for (const auto& prefix : c.notReached) EXPECT_EQ(requestsStartingWith(prefix), 0u) << prefix;
        EXPECT_FALSE(fs::exists(serversFile()));
        EXPECT_FALSE(fs::exists(statePath));

        // Once the server is right again, the next run verifies what is in place and only
        // fetches the rest.
        server.serve(c.path, c.path == kClientJarPath ? clientJar
                             : c.path == cave.urlPath() ? cave.content
                                                        : packFiles[1].content);
        server.clearRequests();
        auto again = run();
        ASSERT_TRUE(again) << again.error().text();
        for (const auto& prefix : c.notAgain) EXPECT_EQ(requestsStartingWith(prefix), 0u) << prefix;
        EXPECT_TRUE(fs::exists(agentFile()));
        EXPECT_TRUE(fs::exists(serversFile()));
    }
}

// The pack server is down after a complete install: the game is prepared with the installed pack,
// whose files are only looked at, never opened. Whatever else is wrong still stops it with the text
// of today: the server answering that there is no manifest, a manifest that does not decode, no
// record of a complete synchronisation, or a pack file changed since.
TEST_F(Prepare, APackServerThatIsDownDoesNotStopACompletePack) {
    auto first = run();
    ASSERT_TRUE(first) << first.error().text();
    const std::string manifestURL = server.url("/pack/manifest.json");
    const std::string cleanState = slurp(statePath);
    const std::string kFailed = "не удалось получить список файлов сборки: ";
    struct Case {
        const char* what;
        std::optional<testsupport::Reply> manifest;  // nothing: the pack server is closed
        std::function<void()> meanwhile;             // what happened to the install since
        bool plays;
        std::string error;  // the start of the error when it does not
    };
    const std::string edited = game("mods/ferrowyn-core.jar");
    const std::vector<Case> cases = {
        {"502", testsupport::Reply{.status = 502, .body = "<html>Bad Gateway</html>"}, {}, true, ""},
        {"503", testsupport::Reply{.status = 503}, {}, true, ""},
        {"closed", std::nullopt, {}, true, ""},
        {"404", testsupport::Reply{.status = 404, .body = "gone"}, {}, false, kFailed + manifestURL + ": ответ 404"},
        {"invalid manifest", testsupport::Reply{.body = "{\"files\": 7}", .contentType = "application/json"}, {}, false, kFailed},
        {"502, a mod edited", testsupport::Reply{.status = 502}, [&] { ASSERT_TRUE(core::writeFile(edited, "PK core mod, edited")); },
         false, kFailed + manifestURL + ": ответ 502"},
        {"502, a mod edited to the same size", testsupport::Reply{.status = 502},
         [&] {
             ASSERT_TRUE(core::writeFile(edited, "PK core MOD"));
             fs::last_write_time(edited, fs::last_write_time(edited) + std::chrono::seconds(3));
         },
         false, kFailed},
        {"502, a mod removed", testsupport::Reply{.status = 502}, [&] { fs::remove(edited); }, false, kFailed},
        {"502, no state", testsupport::Reply{.status = 502}, [&] { fs::remove(statePath); }, false, kFailed},
        {"closed, damaged state", std::nullopt, [&] { ASSERT_TRUE(core::writeFile(statePath, "{\"version\":")); }, false, kFailed},
    };
    const config::Project up = config::project();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(core::writeFile(edited, packFiles[0].content));
        ASSERT_TRUE(core::writeFile(statePath, cleanState));
        // The state is right again for the file just rewritten: one run with the server up.
        server.serve("/pack/manifest.json", packManifest(), "application/json");
        ASSERT_TRUE(run());
        if (c.meanwhile) c.meanwhile();
        if (c.manifest) {
            server.on("/pack/manifest.json", *c.manifest);
        } else {
            config::Project down = up;
            down.packURL = "http://127.0.0.1:1/pack";
            config::publishProject(down);
        }
        std::vector<std::string> packPaths;
        if (c.plays)
            for (const auto& f : packFiles) packPaths.push_back(game(f.path));
        OpenWatch opens(packPaths);
        ASSERT_TRUE(opens.ok());
        server.clearRequests();
        notes.lines.clear();

        auto r = run();
        config::publishProject(up);
        const std::string offline = "Сервер сборки недоступен — запускаю установленную сборку (версия 7)";
        if (c.plays) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(notes.lines, std::vector<std::string>{offline});
            EXPECT_EQ(opens.opened(), std::vector<std::string>{});
            EXPECT_EQ(requestsStartingWith("/pack/files"), 0u);
            EXPECT_EQ(r->neoforge.ID, "neoforge-21.1.247");
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
            EXPECT_FALSE(notes.logged(offline));
        }
    }
}

}  // namespace
