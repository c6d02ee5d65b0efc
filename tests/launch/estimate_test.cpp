// The estimate of a first install's download against one loopback server that plays Mojang's
// metadata and Adoptium, with Mojang's real description of 1.21.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "launcher/config/endpoints.h"
#include "launcher/config/location.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/json.h"
#include "launcher/core/path.h"
#include "launcher/java/java.h"
#include "launcher/java/platform.h"
#include "launcher/launch/estimate.h"
#include "launcher/pack/pack.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Figures of the real description: the client jar, the libraries allowed on this system (56 on
// Linux, 70 on Windows), and the asset index's total.
constexpr int64_t kClient = 26836906;
#ifdef _WIN32
constexpr int64_t kLibraries = 66739500;
#else
constexpr int64_t kLibraries = 61944833;
#endif
constexpr int64_t kAssetsTotal = 800473472;
constexpr int64_t kJava = 48123456;
// One library of the description: its place below the libraries folder and its size.
constexpr std::string_view kGson = "com/google/code/gson/gson/2.10.1/gson-2.10.1.jar";
constexpr int64_t kGsonSize = 283367;

class Estimate : public testing::Test {
protected:
    void SetUp() override {
        top_ = testsupport::makeTempDir("ferrowyn-estimate");
        paths_ = config::PathsFor(top_ + "/data");
        ASSERT_TRUE(paths_.EnsureDirs());
        savedProject_ = config::project();
        config::Project p = savedProject_;
        p.minecraftVersion = "1.21.1";
        config::publishProject(p);
        savedEndpoints_ = config::endpoints();
        config::publishEndpoints({.mojangMeta = server_.url("/meta"),
                                  .mojangAssets = server_.url("/objects"),
                                  .adoptium = server_.url("/adoptium"),
                                  .neoforgeMaven = server_.url("/maven"),
                                  .authlib = server_.url("/authlib")});
        description_ = *core::readFile(REAL_DATA "/1.21.1.json");
        server_.serve("/meta/mc/game/version_manifest_v2.json",
                      fmt::format(R"({{"versions":[{{"id":"1.21.2","url":"{}"}},{{"id":"1.21.1","url":"{}"}}]}})",
                                  server_.url("/meta/v1/1.21.2.json"), server_.url("/meta/v1/1.21.1.json")),
                      "application/json");
        server_.serve("/meta/v1/1.21.1.json", description_, "application/json");
        server_.serve("/adoptium/v3/assets/latest/21/hotspot",
                      fmt::format(R"([{{"binary":{{"package":{{"link":"{}","checksum":"ab","name":"jre.tar.gz","size":{}}}}},)"
                                  R"("release_name":"jdk-21.0.5+11"}}])",
                                  server_.url("/adoptium/jre.tar.gz"), kJava),
                      "application/json");
    }
    void TearDown() override {
        config::publishProject(savedProject_);
        config::publishEndpoints(savedEndpoints_);
        fs::remove_all(top_);
    }

    // A file of `size` bytes (sparse: only its size matters here).
    static void place(const std::string& path, int64_t size) {
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(core::writeFile(path, ""));
        fs::resize_file(path, static_cast<uintmax_t>(size));
    }
    // A whole runtime as an unpack leaves it: the executable, the marker and the record of sizes.
    void installRuntime() {
        const java::RuntimePlatform& p = java::runtimePlatform();
        const std::string dir = core::join(paths_.Runtime, "jdk-21.0.5+11-jre");
        const std::string exe = core::join(dir, p.executable), marker = core::join(dir, p.marker);
        fs::create_directories(fs::path(exe).parent_path());
        fs::create_directories(fs::path(marker).parent_path());
        ASSERT_TRUE(core::writeFile(exe, "#!/bin/sh\n"));
        fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        ASSERT_TRUE(core::writeFile(marker, "-server KNOWN\n"));
        java::runtimeFiles record;
        record.Files = {{std::string(p.executable), 10}, {std::string(p.marker), 14}};
        ASSERT_TRUE(core::writeFile(core::join(dir, java::kFilesRecord), core::json::encode(record)));
    }
    std::string versionFile(std::string_view ext) const { return core::join(paths_.Versions, "1.21.1", "1.21.1." + std::string(ext)); }
    std::set<std::string> asked() const {
        std::set<std::string> out;
        for (const auto& r : server_.requests()) out.insert(r.path);
        return out;
    }

    testsupport::HttpServer server_;
    std::string top_;
    config::Paths paths_;
    std::string description_;
    config::Project savedProject_;
    config::Endpoints savedEndpoints_;
};

TEST_F(Estimate, AFreshDataFolderCountsJavaTheGameItsLibrariesAndTheAssetsTotal) {
    const launch::DownloadEstimate e = launch::downloadEstimate(paths_);
    EXPECT_EQ(e.java, kJava);
    EXPECT_EQ(e.game, kClient + kLibraries);
    EXPECT_EQ(e.assets, kAssetsTotal);
    EXPECT_EQ(e.total(), kJava + kClient + kLibraries + kAssetsTotal);
    // Only the lists the installation itself asks for, and nothing written.
    EXPECT_EQ(asked(), (std::set<std::string>{"/adoptium/v3/assets/latest/21/hotspot", "/meta/mc/game/version_manifest_v2.json",
                                              "/meta/v1/1.21.1.json"}));
    EXPECT_FALSE(fs::exists(versionFile("json")));
    EXPECT_TRUE(fs::is_empty(paths_.Runtime));
}

TEST_F(Estimate, WhatIsInPlaceIsNotCountedAndNotAskedFor) {
    installRuntime();
    // The description on disk (the server no longer has it), the jar in place, one library in place
    // and one of another size, and an index on disk whose objects are partly there.
    place(versionFile("json"), 0);
    ASSERT_TRUE(core::writeFile(versionFile("json"), description_));
    server_.status("/meta/v1/1.21.1.json", 404);
    place(versionFile("jar"), kClient);
    place(core::join(paths_.Libraries, kGson), kGsonSize);
    place(core::join(paths_.Libraries, "org/slf4j/slf4j-api/2.0.9/slf4j-api-2.0.9.jar"), 100);
    place(core::join(paths_.Assets, "indexes", "17.json"), 0);
    ASSERT_TRUE(core::writeFile(core::join(paths_.Assets, "indexes", "17.json"),
                                R"({"objects":{"a":{"hash":"aa11","size":1000},"b":{"hash":"bb22","size":20000},)"
                                R"("c":{"hash":"cc33","size":300000},"same as c":{"hash":"cc33","size":300000}}})"));
    place(core::join(paths_.Assets, "objects", "aa", "aa11"), 1000);
    place(core::join(paths_.Assets, "objects", "bb", "bb22"), 5);

    const launch::DownloadEstimate e = launch::downloadEstimate(paths_);
    EXPECT_EQ(e.java, 0);
    EXPECT_EQ(e.game, kLibraries - kGsonSize);
    EXPECT_EQ(e.assets, 20000 + 300000);
    EXPECT_TRUE(asked().empty()) << testing::PrintToString(asked());
}

TEST_F(Estimate, AListThatCannotBeHadCountsNothingAndTheRestStillCounts) {
    struct Case {
        std::string name;
        std::function<void(testsupport::HttpServer&)> spoil;
        int64_t total;
    };
    const std::vector<Case> cases = {
        {"Adoptium down", [](auto& s) { s.status("/adoptium/v3/assets/latest/21/hotspot", 503); },
         kClient + kLibraries + kAssetsTotal},
        {"Adoptium's answer not a list", [](auto& s) { s.serve("/adoptium/v3/assets/latest/21/hotspot", "{}"); },
         kClient + kLibraries + kAssetsTotal},
        {"Adoptium has no release", [](auto& s) { s.serve("/adoptium/v3/assets/latest/21/hotspot", "[]"); },
         kClient + kLibraries + kAssetsTotal},
        {"version list down", [](auto& s) { s.status("/meta/mc/game/version_manifest_v2.json", 500); }, kJava},
        {"version list without the version",
         [](auto& s) { s.serve("/meta/mc/game/version_manifest_v2.json", R"({"versions":[]})"); }, kJava},
        {"description cut short", [&](auto& s) { s.serve("/meta/v1/1.21.1.json", description_.substr(0, 5000)); }, kJava},
    };
    for (const auto& c : cases) {
        SetUp();
        c.spoil(server_);
        EXPECT_EQ(launch::downloadEstimate(paths_).total(), c.total) << c.name;
        TearDown();
    }
    // Nothing listens at all: nothing to count, and no failure.
    const std::string dead = "http://127.0.0.1:1";
    config::publishEndpoints({.mojangMeta = dead, .mojangAssets = dead, .adoptium = dead, .neoforgeMaven = dead, .authlib = dead});
    EXPECT_EQ(launch::downloadEstimate(config::PathsFor(top_ + "/offline")).total(), 0);
}

TEST(PackDownload, CountsTheFilesNotInPlace) {
    const std::string game = testsupport::makeTempDir("ferrowyn-pack-estimate");
    ASSERT_TRUE(core::makeDirs(game + "/mods"));
    ASSERT_TRUE(core::makeDirs(game + "/config/folder.toml"));
    ASSERT_TRUE(core::writeFile(game + "/mods/same.jar", "12345"));
    ASSERT_TRUE(core::writeFile(game + "/mods/other.jar", "123"));
    ASSERT_TRUE(core::writeFile(game + "/options.txt", "the player's own"));
#ifndef _WIN32  // no links under Wine: the entry is then simply missing
    fs::create_symlink(game + "/mods/same.jar", game + "/mods/link.jar");
#endif
    pack::packManifest m;
    m.Files = {{"mods/same.jar", "", 5, false},          // in place
               {"mods/other.jar", "", 7000, false},      // another size
               {"mods/new.jar", "", 300000, false},      // missing
               {"mods/link.jar", "", 5, false},          // a link is no file of the pack's
               {"config/folder.toml", "", 40, false},    // a folder where the file goes
               {"options.txt", "", 900, true},           // the player's from the first install on
               {"options-once.txt", "", 60, true},       // not there yet
               {"../outside.jar", "", 1 << 30, false}};  // refused by the pack
    EXPECT_EQ(launch::packDownload(game, m), 7000 + 300000 + 5 + 40 + 60);
    // Sizes a list makes up count nothing below zero and never wrap around above.
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    m.Files = {{"mods/minus.jar", "", -1000, false}, {"mods/huge.jar", "", most - 10, false}, {"mods/more.jar", "", 300, false}};
    EXPECT_EQ(launch::packDownload(game, m), most);
    EXPECT_EQ((launch::DownloadEstimate{.java = most, .game = most, .assets = -5}.total()), most);
    fs::remove_all(game);
}

}  // namespace
