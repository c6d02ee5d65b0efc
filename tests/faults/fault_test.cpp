// Faults with nothing lost: the launcher's long operations ended by SIGKILL at several points and
// run again, a full disk, broken and hostile answers, damaged settings files.
//
// The operations run in fault_helper, a process of their own; the servers and folders are the
// test's. A kill point is a condition on the folders or the server that the test waits for before
// it ends the helper; when the helper is done before a point is reached, the checks hold all the
// same.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "launcher/auth/auth.h"
#include "launcher/config/location.h"
#include "launcher/config/move.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/json.h"
#include "launcher/core/process.h"
#include "launcher/java/java.h"
#include "launcher/net/download.h"
#include "launcher/pack/pack.h"
#include "launcher/page/assets.h"
#include "tests/mcping/fake_server.h"
#include "tests/support/archive.h"
#include "tests/support/ext4_image.h"
#include "tests/support/http_server.h"
#include "tests/support/pipe.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes that do not repeat in any short pattern.
std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

void put(const fs::path& p, std::string_view data) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(core::writeFile(p.string(), data).has_value()) << p;
}

std::string slurp(const fs::path& p) { return core::readFile(p.string()).value_or("<missing>"); }

// Every folder ("name/") and regular file (with its content) under `root`, by relative path.
// Also used while a helper still runs: names may vanish between listing and looking, so nothing
// here may throw.
using Tree = std::map<std::string, std::string>;
Tree snapshot(const fs::path& root) {
    Tree t;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).string();
        std::error_code kind;
        if (it->is_directory(kind)) t[rel + "/"] = "";
        else if (it->is_regular_file(kind)) t[rel] = slurp(it->path());
    }
    return t;
}

// The names under `root` that end in `suffix`.
std::vector<std::string> endingIn(const fs::path& root, std::string_view suffix) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().string().ends_with(suffix)) found.push_back(it->path().string());
    return found;
}

// A process that has ended (and waits to be reaped) or is gone.
bool ended(int64_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!std::getline(stat, all)) return true;
    auto k = all.rfind(')');
    return k == std::string::npos || k + 2 >= all.size() || all[k + 2] == 'Z';
}

struct Outcome {
    bool ok = false;
    std::string text;  // what the helper printed
};

class Faults : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / ("faults_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::vector<std::string> argv(std::vector<std::string> args) {
        args.insert(args.begin(), FAULT_HELPER);
        return args;
    }

    // Runs the helper to its end.
    static Outcome run(const std::vector<std::string>& args) {
        auto p = core::Process::start(argv(args), {.out = core::Output::Pipe, .err = core::Output::Inherit});
        if (!p) return {false, "start: " + p.error().text()};
        auto pipe = p->stdoutPipe();
        std::string out = testsupport::readAll(pipe).value_or("");
        auto r = p->wait();
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return {r.has_value() && out == "ok", out};
    }

    // Starts the helper, waits until `point` holds (or the helper is done), and ends it with
    // SIGKILL. Gives whether the point was reached while the helper ran.
    static bool killAt(const std::vector<std::string>& args, const std::function<bool()>& point) {
        auto p = core::Process::start(argv(args), {.out = core::Output::Null, .err = core::Output::Inherit});
        EXPECT_TRUE(p.has_value());
        if (!p) return false;
        bool reached = false;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            if (point()) {
                reached = !ended(p->pid());
                break;
            }
            if (ended(p->pid())) break;
            std::this_thread::sleep_for(200us);
        }
        EXPECT_TRUE(p->kill().has_value());
        (void)p->wait();
        return reached;
    }

    fs::path dir_;
};

// ---- SIGKILL in the middle, then the next run ----

// The file list of a download or a pack, served slowly enough to be caught in the middle.
struct Files {
    std::map<std::string, std::string> content;  // by name
    void serve(testsupport::HttpServer& server, const std::string& prefix) const {
        for (const auto& [name, data] : content)
            server.on(prefix + name, {.body = data, .pause = 2ms, .pieceSize = 8 * 1024});
    }
};

Files someFiles(const std::vector<std::string>& names, size_t size) {
    Files f;
    uint32_t seed = 1;
    for (const auto& n : names) f.content[n] = noise(size, seed++);
    return f;
}

// Every file under a final name is whole; nothing else is there but ".part" files.
void expectOnlyWholeFiles(const fs::path& folder, const Files& files) {
    for (const auto& [name, data] : files.content) {
        const fs::path p = folder / name;
        if (fs::exists(p)) { EXPECT_TRUE(slurp(p) == data) << name << " is under its name but not whole"; }
    }
}

void expectAllInPlace(const fs::path& folder, const Files& files) {
    for (const auto& [name, data] : files.content) EXPECT_TRUE(slurp(folder / name) == data) << name;
    EXPECT_EQ(endingIn(folder, ".part"), std::vector<std::string>{});
}

TEST_F(Faults, DownloadKilledAnywhereCompletesOnTheNextRun) {
    testsupport::HttpServer server;
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) names.push_back(fmt::format("lib/f{:02}.jar", i));
    const Files files = someFiles(names, 192 * 1024);
    files.serve(server, "/");

    struct Point {
        const char* name;
        std::function<bool(const fs::path&)> reached;
    };
    const std::vector<Point> points = {
        {"first request", [&](const fs::path&) { return server.count() >= 1; }},
        {"a part file with data",
         [&](const fs::path& d) {
             for (const auto& p : endingIn(d, ".part"))
                 if (std::error_code ec; fs::file_size(p, ec) > 0) return true;
             return false;
         }},
        {"first file in place", [&](const fs::path& d) { return !snapshot(d / "lib").empty() && endingIn(d, ".jar").size() > endingIn(d, ".part").size(); }},
        {"second round of requests", [&](const fs::path&) { return server.count() >= 10; }},
    };
    for (size_t k = 0; k < points.size(); ++k) {
        const auto& point = points[k];
        SCOPED_TRACE(point.name);
        // The list's lines are split at white space: no spaces in these paths.
        const fs::path folder = dir_ / fmt::format("point{}", k);
        const fs::path list = dir_ / fmt::format("point{}.list", k);
        std::string lines;
        for (size_t i = 0; i < names.size(); ++i) {
            // One file without a known hash: taken as it comes, so it too must never be partial.
            const std::string sha1 = i == 3 ? "" : core::sha1Hex(files.content.at(names[i]));
            lines += fmt::format("{} {} {}\n", server.url("/" + names[i]), (folder / names[i]).string(), sha1);
        }
        put(list, lines);
        server.clearRequests();

        killAt({"download", list.string()}, [&] { return point.reached(folder); });
        expectOnlyWholeFiles(folder, files);

        auto again = run({"download", list.string()});
        ASSERT_TRUE(again.ok) << again.text;
        expectAllInPlace(folder, files);
    }
}

TEST_F(Faults, PackSyncKilledAnywhereCompletesOnTheNextRun) {
    testsupport::HttpServer server;
    std::vector<std::string> names = {"config/a.toml", "config/b.toml"};
    for (int i = 0; i < 12; ++i) names.push_back(fmt::format("mods/m{:02}.jar", i));
    const Files files = someFiles(names, 160 * 1024);
    files.serve(server, "/files/");
    std::string list;
    for (const auto& [name, data] : files.content)
        list += fmt::format(R"({}{{"path":"{}","sha1":"{}","size":{}}})", list.empty() ? "" : ",", name, core::sha1Hex(data), data.size());
    server.serve("/manifest.json", R"({"version":"7","managedDirs":["mods"],"files":[)" + list + "]}", "application/json");

    const std::vector<std::pair<const char*, std::function<bool(const fs::path&)>>> points = {
        {"manifest read", [&](const fs::path&) { return server.count() >= 2; }},
        {"a part file in a managed folder", [&](const fs::path& d) { return !endingIn(d / "mods", ".part").empty(); }},
        {"half the files in place", [&](const fs::path& d) { return endingIn(d / "mods", ".jar").size() >= 6; }},
        {"every file in place", [&](const fs::path& d) { return endingIn(d / "mods", ".jar").size() == 12; }},
    };
    for (const auto& [name, reached] : points) {
        SCOPED_TRACE(name);
        const fs::path game = dir_ / name / "game";
        const fs::path state = dir_ / name / "pack-state.json";
        fs::create_directories(game);
        server.clearRequests();
        const std::vector<std::string> args = {"pack", server.url(), game.string(), state.string()};

        killAt(args, [&] { return reached(game); });
        expectOnlyWholeFiles(game, files);
        // A state file, when one was written, vouches only for whole files.
        for (const auto& [key, st] : pack::loadPackState(state.string()).Files)
            EXPECT_EQ(core::sha1File((game / key).string()), st.SHA1) << key;

        auto again = run(args);
        ASSERT_TRUE(again.ok) << again.text;
        expectAllInPlace(game, files);
        EXPECT_EQ(pack::loadPackState(state.string()).Files.size(), files.content.size());
    }
}

// A Java runtime archive in the launcher's format: one top folder, the executable, the marker
// and many files between them.
Tree writeRuntimeArchive(const fs::path& archivePath, const std::string& top) {
    Tree files;
    files["bin/java"] = "#!java";
    for (int i = 0; i < 2000; ++i) files[fmt::format("lib/m{:04}", i)] = noise(512, static_cast<uint32_t>(i));
    files["lib/jvm.cfg"] = "-server KNOWN\n";
    files["release"] = "JAVA_VERSION=\"21\"\n";

    std::vector<testsupport::ArchiveEntry> entries;
    Tree expected;
    for (const auto& [rel, data] : files) {
        entries.push_back(testsupport::file(top + "/" + rel, data, rel == "bin/java" ? 0755 : 0644));
        expected[rel] = data;
    }
    EXPECT_TRUE(core::writeFile(archivePath.string(), testsupport::targz(entries)).has_value());
    expected["bin/"] = "";
    expected["lib/"] = "";
    return expected;
}

class QuietNotifier final : public core::Notifier {
public:
    void status(std::string_view) override {}
    void logLine(std::string_view) override {}
    void progress(int64_t, int64_t) override {}
};

TEST_F(Faults, UnpackKilledAnywhereNeverLeavesAHalfRuntimeThatCounts) {
    const std::string top = "jdk-21.0.5+11-jre";
    const fs::path archivePath = dir_ / "jre.tar.gz";
    const Tree expected = writeRuntimeArchive(archivePath, top);

    const std::vector<std::pair<const char*, std::function<bool(const fs::path&)>>> points = {
        {"staging made", [](const fs::path& r) { return fs::exists(r / ".unpack"); }},
        {"half extracted", [&](const fs::path& r) { return fs::exists(r / ".unpack" / top / "lib" / "m1000"); }},
        {"moved into place", [&](const fs::path& r) { return fs::exists(r / top); }},
    };
    for (const auto& [name, reached] : points) {
        SCOPED_TRACE(name);
        const fs::path runtime = dir_ / name;
        fs::create_directories(runtime);
        killAt({"unpack", archivePath.string(), runtime.string()}, [&] { return reached(runtime); });

        QuietNotifier quiet;
        // The runtime as unpacked, without the record of its files the launcher adds.
        auto unpacked = [&] {
            Tree t = snapshot(runtime / top);
            EXPECT_EQ(t.erase(std::string(java::kFilesRecord)), 1u);
            return t;
        };
        const std::string found = java::javaPath(runtime.string(), quiet);
        if (!found.empty()) { EXPECT_EQ(unpacked(), expected) << "a runtime that counts must be whole"; }

        auto again = run({"unpack", archivePath.string(), runtime.string()});
        ASSERT_TRUE(again.ok) << again.text;
        EXPECT_EQ(unpacked(), expected);
        EXPECT_EQ(java::javaPath(runtime.string(), quiet), (runtime / top / "bin" / "java").string());
        EXPECT_FALSE(fs::exists(runtime / ".unpack"));
    }
}

// A data folder in small, with enough files that its copy or removal can be caught halfway.
Tree makeDataFolder(const fs::path& root) {
    put(root / "settings.json", R"({"memoryMb":8192})");
    put(root / "runtime" / "jdk" / "bin" / "java", "#!java");
    for (int i = 0; i < 1500; ++i) put(root / "runtime" / "jdk" / "lib" / fmt::format("m{:04}", i), noise(256, static_cast<uint32_t>(i)));
    put(root / "runtime" / "jdk" / "lib" / "jvm.cfg", "-server KNOWN\n");
    for (int i = 0; i < 1500; ++i) put(root / "game" / "saves" / fmt::format("r{:04}.mca", i), noise(256, static_cast<uint32_t>(i + 7)));
    put(root / "game" / "mods" / "big.jar", noise(3 << 20, 99));
    put(root / "cache" / "installer.jar", noise(1000, 5));
    // The player's own: a mod of theirs beside the pack's, and the game's options.
    put(root / "game" / "mods" / "my-minimap.jar", noise(2000, 11));
    put(root / "game" / "options.txt", "fov:90\n");
    // The layout the launcher makes when it takes the folder into use.
    EXPECT_TRUE(config::PathsFor(root.string()).EnsureDirs().has_value());
    // The pack state knows the pack's mod as the launcher placed it.
    std::map<std::string, pack::fileState> placed = {
        {"mods/big.jar", *pack::stateOf((root / "game" / "mods" / "big.jar").string(), std::string(40, 'a'))}};
    put(root / "pack-state.json", core::json::encode(pack::packState{"1", placed}));
    return snapshot(root);
}

TEST_F(Faults, MoveKilledAnywhereKeepsOneWholeDataFolder) {
    const std::vector<std::pair<const char*, std::function<bool(const fs::path&, const fs::path&)>>> points = {
        {"copy begun", [](const fs::path&, const fs::path& to) { return fs::exists(to.string() + ".copying"); }},
        {"copy halfway",
         [](const fs::path&, const fs::path& to) {
             return fs::exists(fs::path(to.string() + ".copying") / to.filename() / "game");
         }},
        {"copy in place", [](const fs::path&, const fs::path& to) { return fs::exists(to); }},
        {"source leaving", [](const fs::path& from, const fs::path&) { return !fs::exists(from); }},
    };
    for (const auto& [name, reached] : points) {
        SCOPED_TRACE(name);
        const fs::path from = dir_ / name / "user" / "MC.Ferrowyn";
        const fs::path to = dir_ / name / "bin" / "MC.Ferrowyn";
        const Tree before = makeDataFolder(from);

        killAt({"move", from.string(), to.string()}, [&] { return reached(from, to); });
        // Whatever is under either name is the whole data folder, and at least one of them is.
        EXPECT_TRUE(fs::exists(from) || fs::exists(to));
        if (fs::exists(from)) { EXPECT_TRUE(snapshot(from) == before) << "the source is no longer whole"; }
        if (fs::exists(to)) { EXPECT_TRUE(snapshot(to) == before) << "the target is there but not whole"; }
        // The next start takes the portable folder first, else the per-user one: always a whole one.
        const auto chosen = config::decideLocation(from.string(), to.string());
        ASSERT_TRUE(chosen.Chosen);
        EXPECT_TRUE(snapshot(chosen.Root) == before);
        // The start also removes what the broken move left beside either folder.
        config::removeLeftovers(chosen);
        for (const auto& side : {from, to}) {
            for (const auto& e : fs::directory_iterator(side.parent_path()))
                EXPECT_EQ(e.path().filename(), side.filename()) << e.path() << " was left";
        }

        // Ended between the copy taking its name and the source leaving its own: the data is
        // there twice, whole both times, and a new move is refused as the target is taken.
        if (fs::exists(from) && fs::exists(to)) continue;
        // The player moves again; a leftover of the broken copy is no obstacle.
        if (fs::exists(from)) {
            auto again = run({"move", from.string(), to.string()});
            ASSERT_TRUE(again.ok) << again.text;
        }
        EXPECT_FALSE(fs::exists(from));
        EXPECT_TRUE(snapshot(to) == before);
        EXPECT_FALSE(fs::exists(to.string() + ".copying"));
    }
}

TEST_F(Faults, ReinstallKilledAnywhereLeavesEveryEntryWholeOrGone) {
    const std::vector<std::pair<const char*, std::function<bool(const fs::path&)>>> points = {
        {"removal begun", [](const fs::path& r) { return fs::exists(r / ".removed") || !fs::exists(r / "cache"); }},
        {"game's mods leaving", [](const fs::path& r) { return !fs::exists(r / "game" / "mods" / "big.jar"); }},
        {"runtime leaving", [](const fs::path& r) { return !fs::exists(r / "runtime" / "jdk" / "lib" / "m0700"); }},
    };
    for (const auto& [name, reached] : points) {
        SCOPED_TRACE(name);
        const fs::path root = dir_ / name / "MC.Ferrowyn";
        const Tree before = makeDataFolder(root);
        // What was below `rel` ("runtime", "game/mods"), relative to it.
        auto below = [&](const std::string& rel) {
            Tree was;
            for (const auto& [path, data] : before)
                if (path.starts_with(rel + "/") && path != rel + "/") was[path.substr(rel.size() + 1)] = data;
            return was;
        };
        Tree worlds;
        for (const auto& [path, data] : before)
            if (path.starts_with("game/saves/")) worlds[path] = data;

        killAt({"reinstall", root.string()}, [&] { return reached(root); });
        // Each entry under its own name is as it was, or gone; inside the game folder, which stays,
        // each file is as it was or gone (the pack's files leave one by one), and the worlds are
        // all there.
        for (const auto& entry : fs::directory_iterator(root)) {
            const std::string n = entry.path().filename().string();
            if (n == "settings.json" || n == ".removed") continue;
            if (n == "game") {
                for (const auto& [rel, data] : snapshot(entry.path()))
                    if (!rel.ends_with("/")) { EXPECT_TRUE(before.contains("game/" + rel) && before.at("game/" + rel) == data) << "game/" << rel << " is no longer whole"; }
                continue;
            }
            EXPECT_TRUE(snapshot(entry.path()) == below(n)) << n << " is under its name but no longer whole";
        }
        QuietNotifier quiet;
        const std::string java = java::javaPath((root / "runtime").string(), quiet);
        if (!java.empty()) { EXPECT_EQ(snapshot(root / "runtime" / "jdk").size(), 1504u); }
        Tree kept;
        for (const auto& [path, data] : snapshot(root))
            if (path.starts_with("game/saves/")) kept[path] = data;
        EXPECT_TRUE(kept == worlds) << "the worlds are not all there";

        auto again = run({"reinstall", root.string()});
        ASSERT_TRUE(again.ok) << again.text;
        Tree left = snapshot(root);
        EXPECT_EQ(left.count("settings.json"), 1u);
        for (const auto& [rel, data] : left)
            EXPECT_TRUE(rel.ends_with("/") || rel == "settings.json" || rel.starts_with("game/saves/") ||
                        rel == "game/mods/my-minimap.jar" || rel == "game/options.txt")
                << rel << " survived";
        for (const char* own : {"game/mods/my-minimap.jar", "game/options.txt"})
            EXPECT_TRUE(left.contains(own) && left.at(own) == before.at(own)) << own << " did not survive whole";
        kept.clear();
        for (const auto& [path, data] : left)
            if (path.starts_with("game/saves/")) kept[path] = data;
        EXPECT_TRUE(kept == worlds) << "the worlds did not survive the reinstall whole";
        EXPECT_FALSE(fs::exists(root / ".removed"));
        EXPECT_TRUE(fs::is_directory(root / "runtime"));
    }
}

// ---- a full disk ----

TEST_F(Faults, FullDiskIsAClearErrorAndTheNextRunCompletes) {
    testsupport::HttpServer server;
    const Files files = someFiles({"a.bin", "b.bin", "c.bin"}, 300 * 1024);
    files.serve(server, "/");
    files.serve(server, "/files/");
    const std::string limit = std::to_string(200 * 1024);

    // A list download.
    const fs::path folder = dir_ / "download";
    std::string lines;
    for (const auto& [name, data] : files.content)
        lines += fmt::format("{} {} {}\n", server.url("/" + name), (folder / name).string(), core::sha1Hex(data));
    put(dir_ / "list", lines);
    auto full = run({"--fsize", limit, "download", (dir_ / "list").string()});
    ASSERT_FALSE(full.ok);
    EXPECT_NE(full.text.find(".part: File too large"), std::string::npos) << full.text;
    auto times = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(times(full.text, folder.string()), 1u) << "the path is named once: " << full.text;
    EXPECT_TRUE(snapshot(folder).empty() || endingIn(folder, ".bin").empty());
    EXPECT_EQ(endingIn(folder, ".part"), std::vector<std::string>{});
    auto again = run({"download", (dir_ / "list").string()});
    ASSERT_TRUE(again.ok) << again.text;
    expectAllInPlace(folder, files);

    // A pack sync: the files that fit are in place and whole, the state file is not written.
    std::string list;
    for (const auto& [name, data] : files.content)
        list += fmt::format(R"({}{{"path":"mods/{}","sha1":"{}","size":{}}})", list.empty() ? "" : ",", name, core::sha1Hex(data), data.size());
    list += fmt::format(R"(,{{"path":"mods/small.jar","sha1":"{}","size":5}})", core::sha1Hex("small"));
    server.serve("/files/mods/small.jar", "small");
    server.serve("/manifest.json", R"({"version":"1","managedDirs":["mods"],"files":[)" + list + "]}", "application/json");
    Files packFiles;
    for (const auto& [name, data] : files.content) packFiles.content["mods/" + name] = data;
    packFiles.content["mods/small.jar"] = "small";
    for (const auto& [name, data] : files.content) server.on("/files/mods/" + name, {.body = data});
    const fs::path game = dir_ / "game", state = dir_ / "pack-state.json";
    fs::create_directories(game);
    full = run({"--fsize", limit, "pack", server.url(), game.string(), state.string()});
    ASSERT_FALSE(full.ok);
    EXPECT_NE(full.text.find("File too large"), std::string::npos) << full.text;
    EXPECT_EQ(times(full.text, (game / "mods").string()), 1u) << "the path is named once: " << full.text;
    expectOnlyWholeFiles(game, packFiles);
    EXPECT_FALSE(fs::exists(state));
    again = run({"pack", server.url(), game.string(), state.string()});
    ASSERT_TRUE(again.ok) << again.text;
    expectAllInPlace(game, packFiles);

    // A move across volumes: the copy fails, the source stays whole, no partial copy is left.
    const fs::path from = dir_ / "user" / "MC.Ferrowyn", to = dir_ / "bin" / "MC.Ferrowyn";
    const Tree before = makeDataFolder(from);
    full = run({"--fsize", std::to_string(1 << 20), "move", from.string(), to.string()});
    ASSERT_FALSE(full.ok);
    EXPECT_NE(full.text.find("File too large"), std::string::npos) << full.text;
    EXPECT_FALSE(fs::exists(to));
    EXPECT_FALSE(fs::exists(to.string() + ".copying"));
    EXPECT_TRUE(snapshot(from) == before);
    again = run({"move", from.string(), to.string()});
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_TRUE(snapshot(to) == before);
}

// ---- broken answers in a list ----

TEST_F(Faults, BrokenAnswersInAListLeaveOnlyWholeFiles) {
    testsupport::HttpServer server;
    std::vector<std::string> names;
    for (int i = 0; i < 9; ++i) names.push_back(fmt::format("f{}.bin", i));
    const Files files = someFiles(names, 100 * 1024);
    const std::string middle = names[4];

    struct Case {
        const char* name;
        testsupport::Reply broken;
        const char* error;  // a piece of the error text
    };
    const std::vector<Case> cases = {
        {"404 in the middle", {.status = 404, .body = "no"}, ": ответ 404"},
        {"closed mid-body", {.body = files.content.at(middle), .cutAfter = 50 * 1024}, ""},
        {"200 with a shorter body than announced", {.body = files.content.at(middle), .cutAfter = 100 * 1024 - 1}, ""},
        {"200 with other bytes of the right length", {.body = noise(100 * 1024, 1234)}, "контрольная сумма не совпала"},
    };
    QuietNotifier quiet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / c.name;
        files.serve(server, "/");
        server.on("/" + middle, c.broken);
        std::vector<net::downloadTask> tasks;
        for (const auto& n : names) tasks.push_back({server.url("/" + n), (folder / n).string(), core::sha1Hex(files.content.at(n))});

        auto r = net::downloadAll(tasks, "Файлы", quiet);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
        EXPECT_FALSE(fs::exists(folder / middle));
        expectOnlyWholeFiles(folder, files);
        EXPECT_EQ(endingIn(folder, ".part"), std::vector<std::string>{});

        server.on("/" + middle, {.body = files.content.at(middle)});
        r = net::downloadAll(tasks, "Файлы", quiet);
        ASSERT_TRUE(r) << r.error().text();
        expectAllInPlace(folder, files);
    }
}

// ---- damaged settings files ----

TEST_F(Faults, DamagedSettingsLoadWhatTheyCanAndSaveCleanly) {
    config::publishProject(*config::decodeProject(page::projectJson()));
    const fs::path path = dir_ / "settings.json";
    const std::string good = R"({"username":"Steve","memoryMb":4096,"keepOpen":true})";
    struct Case {
        const char* name;
        std::string content;
        int64_t memory;  // what the load gives
    };
    const std::vector<Case> cases = {
        {"cut in the middle", good.substr(0, good.size() / 2), 6144},
        {"cut after the last member", good.substr(0, good.size() - 1), 4096},  // what came before the cut stays
        {"empty", "", 6144},
        {"binary", std::string("\0\xff\xfe{\x01", 5) + noise(4096, 3), 6144},
        {"not JSON, 50 MiB", std::string(50 << 20, 'x'), 6144},
        {"valid with a 50 MiB member", R"({"memoryMb":4096,"pad":")" + std::string(50 << 20, 'p') + R"("})", 4096},
        // Refused as a whole by the decoder's depth limit.
        {"nested 100000 deep", R"({"memoryMb":4096,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}", 6144},
        {"an array", "[1,2,3]", 6144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(path, c.content);
        config::Settings s = config::LoadSettings(path.string());
        EXPECT_EQ(s.MemoryMB, c.memory);
        s.Username = "Alex";
        ASSERT_TRUE(config::SaveSettings(path.string(), s).has_value());
        EXPECT_LT(fs::file_size(path), 4096u);
        EXPECT_EQ(config::LoadSettings(path.string()), s);
    }
}

// ---- a hostile account server ----

TEST_F(Faults, HostileAccountServerGivesAClearError) {
    testsupport::HttpServer server;
    auth::AuthClient client(server.url());
    const std::string path = "/api/yggdrasil/authserver/authenticate";
    const std::string huge(100 << 20, 'a');
    const std::string tooLong = "нет связи с сервером авторизации: ответ сервера длиннее 1048576 байт";
    struct Case {
        const char* name;
        testsupport::Reply reply;
        std::string error;  // empty: any error
    };
    const std::vector<Case> cases = {
        {"200 with 100 MiB", {.body = huge}, tooLong},
        {"403 with 100 MiB", {.status = 403, .body = huge}, tooLong},
        {"200 with an array", {.body = "[1,2]", .contentType = "application/json"}, ""},
        {"200 with a profile of the wrong type",
         {.body = R"({"accessToken":"a","clientToken":"c","selectedProfile":"Steve"})", .contentType = "application/json"}, ""},
        {"200 with a number too large",
         {.body = R"({"accessToken":1e999999,"clientToken":"c"})", .contentType = "application/json"}, ""},
        {"200 nested 100000 deep",
         {.body = R"({"accessToken":"a","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}", .contentType = "application/json"},
         "<any>"},
        {"403 with an error message of the wrong type", {.status = 403, .body = R"({"errorMessage":{"a":1}})"},
         "сервер авторизации ответил 403"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on(path, c.reply);
        auto s = client.Login("steve", "secret", "client");
        if (c.error == "<any>") continue;  // must only come back
        ASSERT_FALSE(s);
        EXPECT_FALSE(s.error().text().empty());
        if (!c.error.empty()) { EXPECT_EQ(s.error().text(), c.error); }
    }
}

// ---- a hostile status server ----

TEST_F(Faults, StatusLengthsAtEveryVarIntBoundary) {
    using mcping_test::Bytes;
    using mcping_test::bytesOf;
    using mcping_test::frame;
    using mcping_test::varInt;
    using mcping_test::operator+;
    const std::string json = R"({"version":{"name":"v"},"players":{"online":3,"max":9}})";
    // A status packet of exactly `size` bytes: the JSON text, then padding.
    auto packetOf = [&](uint32_t size) {
        Bytes payload = Bytes{0x00} + varInt(static_cast<uint32_t>(json.size())) + bytesOf(json);
        payload.resize(size, ' ');
        return frame(payload);
    };
    // A JSON text of exactly `size` bytes: the object, then white space.
    auto jsonOf = [&](uint32_t size) {
        std::string text = json;
        text.resize(size, ' ');
        return frame(Bytes{0x00} + varInt(size) + bytesOf(text));
    };
    // A length announced, then a few bytes and the end of the stream.
    auto announced = [](uint32_t size) { return varInt(size) + Bytes{0x00, 0x01, 0x02}; };
    struct Case {
        std::string name;
        Bytes response;
        bool online;
    };
    std::vector<Case> cases = {
        {"packet length 0", varInt(0), false},
        {"packet length 1", frame(Bytes{0x00}), false},
        {"JSON length 0", frame(Bytes{0x00, 0x00}), false},
        {"JSON length 1", frame(Bytes{0x00, 0x01, '{'}), false},
        {"length of five bytes, overlong", Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false},
        {"length of five bytes, negative", Bytes{0x80, 0x80, 0x80, 0x80, 0x08} + Bytes{0x00}, false},
        {"length of six bytes", Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false},
    };
    for (uint32_t n : {127u, 128u, 16383u, 16384u}) {
        cases.push_back({fmt::format("packet length {}", n), packetOf(n), true});
        cases.push_back({fmt::format("JSON length {}", n), jsonOf(n), true});
    }
    for (uint32_t n : {(1u << 20), (1u << 21) - 1, 1u << 21, (1u << 28) - 1, 1u << 28, 0x7FFFFFFFu})
        cases.push_back({fmt::format("announced {} then closed", n), announced(n), false});
    cases.push_back({"packet of 2^21 - 1 sent whole", packetOf((1u << 21) - 1), false});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mcping_test::FakeServer server([&](mcping_test::Peer& peer) {
            if (peer.readRequest()) peer.send(c.response);
        });
        mcping::Status got = mcping::Ping("127.0.0.1", server.port());
        EXPECT_EQ(got.Online, c.online);
        if (c.online) { EXPECT_EQ(got.Players, 3); }
    }
}

// ---- one launcher per data folder ----

// Two launchers on one data folder never both run, whatever their environment: here with runtime
// folders of their own (as from a login shell and from the desktop), so that the per-player lock
// there does not see the other. The second is refused until the first has ended.
TEST_F(Faults, TwoLaunchersWithOtherRuntimeFoldersNeverShareADataFolder) {
    const fs::path root = dir_ / "data";
    auto start = [&](const std::string& runtime) {
        fs::create_directories(dir_ / runtime);
        setenv("XDG_RUNTIME_DIR", (dir_ / runtime).c_str(), 1);
        return core::Process::start(argv({"hold", root.string()}), {.out = core::Output::Pipe, .err = core::Output::Inherit});
    };
    auto first = start("run-a");
    ASSERT_TRUE(first.has_value());
    auto firstOut = first->stdoutPipe();
    char said[3] = {};
    ASSERT_EQ(firstOut.read(said, 3).value_or(0), 3u);
    ASSERT_EQ(std::string(said, 3), "ok\n");

    auto second = start("run-b");
    ASSERT_TRUE(second.has_value());
    auto secondOut = second->stdoutPipe();
    std::string refused = testsupport::readAll(secondOut).value_or("");
    EXPECT_FALSE(second->wait().has_value());
    EXPECT_EQ(refused, "папка " + root.string() + " уже занята другим лаунчером\n");

    ASSERT_TRUE(first->kill().has_value());
    (void)first->wait();
    auto third = start("run-b");
    ASSERT_TRUE(third.has_value());
    auto thirdOut = third->stdoutPipe();
    ASSERT_EQ(thirdOut.read(said, 3).value_or(0), 3u);
    EXPECT_EQ(std::string(said, 3), "ok\n");
    ASSERT_TRUE(third->kill().has_value());
    (void)third->wait();
}

// ---- a power cut after a move across volumes ----

// The data folder moved to another file system by copying: once the move is done and the source
// gone, a power cut leaves the copy whole (ext4 on a loop device, shut down without its journal).
TEST_F(Faults, APowerCutAfterAMoveAcrossVolumesLeavesTheCopyWhole) {
    testsupport::Ext4Image disk(dir_);
    if (!disk.problem.empty()) GTEST_SKIP() << "no ext4 file system on a loop device here: " << disk.problem;
    const fs::path from = dir_ / "from";
    for (int i = 0; i < 200; ++i) put(from / "game" / "saves" / fmt::format("r{:03}.mca", i), noise(4096 + 37 * i, static_cast<uint32_t>(i)));
    put(from / "settings.json", R"({"memoryMb":8192})");
    const Tree before = snapshot(from);
    const fs::path to = disk.mount / "MC.Ferrowyn";
    auto moved = config::moveRoot(from.string(), to.string(), [](const std::string&, const std::string&) {
        return core::Result<void>(core::fail("rename: Invalid cross-device link"));
    });
    ASSERT_TRUE(moved) << moved.error().text();
    ASSERT_FALSE(fs::exists(from));
    ASSERT_EQ(disk.cutPower(), "");
    EXPECT_EQ(snapshot(to), before);
}

}  // namespace
