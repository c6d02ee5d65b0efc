// ferrowyn-admin pack: what it writes is what the launcher reads. A folder of odd names is packed,
// its tree served as a static server serves it, and the launcher's own synchronisation installs it.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/json.h"
#include "launcher/core/path.h"
#include "launcher/pack/pack.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tools/admin/admin.h"

namespace {

class Silent final : public core::Notifier {
public:
    void status(std::string_view) override {}
    void logLine(std::string_view) override {}
    void progress(int64_t, int64_t) override {}
};

// Names as mod authors and players give them: spaces, Cyrillic, every URL delimiter a Windows name
// may hold, nested folders.
const std::map<std::string, std::string> kOdd = {
    {"mods/Карта мира 2.0 (beta).jar", "map"},
    {"mods/a#b%20c&d=e+f;g,h@i!j$k'l.jar", "delimiters"},
    {"mods/sub folder/[brackets]~tilde.jar", "nested"},
    {"config/Ёлка/настройки.toml", "tree = true\n"},
    {"options.txt", "lang:ru_ru\n"},
};

class AdminPack : public testing::Test {
protected:
    void SetUp() override {
        root_ = testsupport::makeTempDir("admin-pack");
        src_ = core::join(root_, "src");
        out_ = core::join(root_, "out");
    }
    void TearDown() override { (void)core::removeTree(root_); }

    void write(const std::string& folder, const std::map<std::string, std::string>& files) {
        for (const auto& [rel, content] : files) {
            const std::string path = *core::containedJoin(folder, rel);
            ASSERT_TRUE(core::makeDirs(core::dirName(path)));
            ASSERT_TRUE(core::writeFile(path, content));
        }
    }

    std::string root_, src_, out_;
};

TEST_F(AdminPack, OddNamesReachTheGameFolderThroughTheLaunchersOwnSync) {
    write(src_, kOdd);
    admin::PackOptions o{.source = src_, .out = out_, .version = "7", .changelog = "", .managed = {"mods", "config"},
                         .once = {"options.txt"}};
    auto packed = admin::packFolder(o);
    ASSERT_TRUE(packed) << packed.error().text();

    // The manifest read with the launcher's own record and rules.
    const std::string doc = *core::readFile(core::join(out_, "manifest.json"));
    pack::packManifest m;
    ASSERT_TRUE(core::json::decode(doc, m));
    EXPECT_EQ(m.Version, "7");
    EXPECT_EQ(m.ManagedDirs, (std::vector<std::string>{"mods", "config"}));
    ASSERT_EQ(m.Files.size(), kOdd.size());
    for (const auto& f : m.Files) {
        ASSERT_TRUE(kOdd.contains(f.Path)) << f.Path;
        EXPECT_EQ(f.SHA1, core::sha1Hex(kOdd.at(f.Path))) << f.Path;
        EXPECT_EQ(f.Size, static_cast<int64_t>(kOdd.at(f.Path).size())) << f.Path;
        EXPECT_EQ(f.Once, f.Path == "options.txt") << f.Path;
    }

    // OUT served as a static server serves a folder: the request's decoded path names the file.
    testsupport::HttpServer server;
    server.serve("/manifest.json", doc, "application/json");
    for (const auto& f : m.Files)
        server.serve("/files/" + f.Path, *core::readFile(*pack::packPath(core::join(out_, "files"), f.Path)));
    config::Project p;
    p.projectName = "Test";
    p.packURL = server.url();
    config::publishProject(p);

    const std::string game = core::join(root_, "game");
    ASSERT_TRUE(core::makeDirs(game));
    Silent quiet;
    auto synced = pack::syncPack(game, core::join(root_, "pack-state.json"), quiet);
    ASSERT_TRUE(synced) << synced.error().text();
    for (const auto& [rel, content] : kOdd) {
        auto got = core::readFile(*pack::packPath(game, rel));
        ASSERT_TRUE(got) << rel;
        EXPECT_EQ(*got, content) << rel;
    }
}

// Each fails before anything is written, naming what is wrong.
TEST_F(AdminPack, RefusesWhatTheLauncherWouldRefuseNamingIt) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        std::vector<std::string> managed, once;
        const char* named;
    };
    std::vector<Case> cases = {
        {"a --once name the folder lacks", {{"mods/a.jar", "a"}}, {}, {"mods/none.jar"}, "mods/none.jar"},
        {"a --once name outside the game folder", {{"mods/a.jar", "a"}}, {}, {"../x"}, "../x"},
        {"a --managed folder outside the game folder", {{"mods/a.jar", "a"}}, {"mods", "/etc"}, {}, "/etc"},
#ifndef _WIN32
        // Names a Windows folder cannot hold, so only a POSIX folder can offer them.
        {"a device name", {{"mods/CON.jar", "a"}}, {}, {}, "mods/CON.jar"},
        {"a trailing dot", {{"mods/x.", "a"}}, {}, {}, "mods/x."},
        {"a stream colon", {{"mods/a:b.jar", "a"}}, {}, {}, "mods/a:b.jar"},
        {"a backslash", {{"mods/a\\b.jar", "a"}}, {}, {}, "mods/a\\b.jar"},
        {"two names one file on Windows", {{"mods/Jei.jar", "a"}, {"mods/jei.jar", "b"}}, {}, {}, "mods/jei.jar"},
        {"two Cyrillic names one file on Windows", {{"mods/Ёлка.jar", "a"}, {"mods/ёлка.jar", "b"}}, {}, {}, "mods/ёлка.jar"},
#endif
    };
    for (auto& c : cases) {
        const std::string src = core::join(root_, "src-" + std::to_string(&c - cases.data()));
        const std::string out = src + "-out";
        for (const auto& [rel, content] : c.files) {
            // Written as given, in the system's separators: some are names no check lets through.
            std::string native = rel;
            std::replace(native.begin(), native.end(), '/', core::kPathSep);
            const std::string path = src + core::kPathSep + native;
            ASSERT_TRUE(core::makeDirs(core::dirName(path)));
            ASSERT_TRUE(core::writeFile(path, content));
        }
        auto packed = admin::packFolder(
            {.source = src, .out = out, .version = "", .changelog = "", .managed = c.managed, .once = c.once});
        ASSERT_FALSE(packed) << c.what;
        EXPECT_NE(packed.error().text().find(c.named), std::string::npos) << c.what << ": " << packed.error().text();
        EXPECT_FALSE(core::exists(out)) << c.what;
    }
}

}  // namespace
