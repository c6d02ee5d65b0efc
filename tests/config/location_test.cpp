#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "launcher/config/location.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/page/assets.h"

namespace {

namespace fs = std::filesystem;

class Location : public testing::Test {
protected:
    void SetUp() override {
        config::publishProject(*config::decodeProject(page::projectJson()));
        dir_ = fs::path(testing::TempDir()) / ("location_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        user_ = (dir_ / "user" / "MC.Ferrowyn").string();
        portable_ = (dir_ / "bin" / "MC.Ferrowyn").string();
        for (const char* v : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) {
            const char* old = getenv(v);
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [k, v] : saved_) {
            if (v) setenv(k.c_str(), v->c_str(), 1);
            else unsetenv(k.c_str());
        }
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::string user_, portable_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Location, Decision) {
    auto first = config::decideLocation(user_, portable_);
    EXPECT_EQ(first.Kind, "user");
    EXPECT_EQ(first.Root, user_);
    EXPECT_FALSE(first.Chosen);
    EXPECT_FALSE(fs::exists(user_));  // nothing is created

    // A file named like the portable folder does not count.
    fs::create_directories(dir_ / "bin");
    ASSERT_TRUE(core::writeFile(portable_, "x").has_value());
    fs::create_directories(user_);
    auto user = config::decideLocation(user_, portable_);
    EXPECT_EQ(user.Kind, "user");
    EXPECT_TRUE(user.Chosen);

    // Both exist: the portable one wins.
    fs::remove(portable_);
    fs::create_directories(portable_);
    auto both = config::decideLocation(user_, portable_);
    EXPECT_EQ(both.Kind, "portable");
    EXPECT_EQ(both.Root, portable_);
    EXPECT_EQ(both.User, user_);
    EXPECT_TRUE(both.Chosen);
    EXPECT_EQ(both.RootFor("portable"), portable_);
    EXPECT_EQ(both.RootFor("Portable"), user_);
    EXPECT_EQ(both.RootFor(""), user_);
}

TEST_F(Location, UserCandidate) {
    setenv("HOME", "/home/player", 1);
    setenv("LOCALAPPDATA", "/data/local", 1);
    setenv("XDG_DATA_HOME", "/xdg", 1);
    EXPECT_EQ(config::userRoot().value(), "/data/local/MC.Ferrowyn");
    setenv("LOCALAPPDATA", "", 1);  // empty counts as unset
    EXPECT_EQ(config::userRoot().value(), "/xdg/MC.Ferrowyn");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(config::userRoot().value(), "/home/player/.local/share/MC.Ferrowyn");
    unsetenv("HOME");
    EXPECT_FALSE(config::userRoot().has_value());
    EXPECT_FALSE(config::DetectLocation().has_value());
}

TEST_F(Location, PortableCandidateIsBesideTheExecutable) {
    auto exe = core::executablePath();
    ASSERT_TRUE(exe.has_value());
    EXPECT_EQ(config::portableRoot().value(), (fs::path(*exe).parent_path() / "MC.Ferrowyn").string());
}

TEST_F(Location, LayoutAndEnsureDirs) {
    auto p = config::PathsFor(dir_.string() + "//root/");
    std::string root = (dir_ / "root").string();
    EXPECT_EQ(p.Root, dir_.string() + "//root/");
    EXPECT_EQ(p.Runtime, root + "/runtime");
    EXPECT_EQ(p.Game, root + "/game");
    EXPECT_EQ(p.Versions, root + "/game/versions");
    EXPECT_EQ(p.Libraries, root + "/game/libraries");
    EXPECT_EQ(p.Assets, root + "/game/assets");
    EXPECT_EQ(p.Settings, root + "/settings.json");

    ASSERT_TRUE(config::EnsureDirs(p).has_value());
    ASSERT_TRUE(config::EnsureDirs(p).has_value());  // existing folders are fine
    for (const auto& d : {p.Runtime, p.Versions, p.Libraries, p.Assets}) {
        struct stat st{};
        ASSERT_EQ(stat(d.c_str(), &st), 0) << d;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    EXPECT_FALSE(fs::exists(p.Settings));

    // A file where "game" should be stops the creation at that folder.
    auto q = config::PathsFor((dir_ / "blocked").string());
    fs::create_directories(q.Root);
    ASSERT_TRUE(core::writeFile(q.Game, "").has_value());
    auto r = config::EnsureDirs(q);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find(q.Game), std::string::npos) << r.error().text();
    EXPECT_TRUE(fs::is_directory(q.Runtime));
    EXPECT_FALSE(fs::exists(q.Versions));
}

}  // namespace
