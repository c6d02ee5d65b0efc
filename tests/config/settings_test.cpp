#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>

#include "launcher/config/location.h"
#include "launcher/config/platform.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/page/assets.h"

namespace {

namespace fs = std::filesystem;

class SettingsFile : public testing::Test {
protected:
    void SetUp() override {
        config::publishProject(*config::decodeProject(page::projectJson()));
        dir_ = fs::path(testing::TempDir()) / ("settings_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
        const char* old = getenv("XDG_CONFIG_HOME");
        savedConfigHome_ = old ? std::optional<std::string>(old) : std::nullopt;
        useKeyHome("home-a");
        path_ = (dir_ / "data" / "settings.json").string();
    }
    void TearDown() override {
        if (savedConfigHome_) setenv("XDG_CONFIG_HOME", savedConfigHome_->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir_);
    }
    void useKeyHome(const std::string& name) { setenv("XDG_CONFIG_HOME", (dir_ / name).c_str(), 1); }
    config::Settings load(const std::string& content) {
        EXPECT_TRUE(core::writeFile(path_, content).has_value());
        return config::LoadSettings(path_);
    }
    std::string saved(const config::Settings& s) {
        EXPECT_TRUE(config::SaveSettings(path_, s).has_value());
        return core::readFile(path_).value_or("");
    }

    fs::path dir_;
    std::string path_;
    std::optional<std::string> savedConfigHome_;
};

TEST_F(SettingsFile, ExactBytes) {
    config::Settings s;
    s.Username = "Игрок<&>";
    s.KeepOpen = true;
    s.MemoryMB = 8192;
    s.WindowX = 10;
    s.WindowY = -1;
    EXPECT_EQ(saved(s),
              "{\n"
              "  \"username\": \"Игрок\\u003c\\u0026\\u003e\",\n"
              "  \"accessToken\": \"\",\n"
              "  \"clientToken\": \"\",\n"
              "  \"uuid\": \"\",\n"
              "  \"memoryMb\": 8192,\n"
              "  \"keepOpen\": true,\n"
              "  \"windowX\": 10,\n"
              "  \"windowY\": -1,\n"
              "  \"windowW\": 620,\n"
              "  \"windowH\": 560\n"
              "}");
    struct stat st{};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFile, OwnerOnlyEvenWhenTheFileExistedWithOtherBits) {
    ASSERT_TRUE(core::writeFile(path_, "{}", 0644, true).has_value());
    saved(config::Settings{});
    struct stat st{};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFile, LoadCorrections) {
    struct Case {
        const char* doc;
        int64_t memory, x, y, w, h;
    };
    const Case cases[] = {
        {R"({"memoryMb": 1024})", 6144, -1, -1, 620, 560},  // the default, not the minimum
        {R"({"memoryMb": 2047})", 6144, -1, -1, 620, 560},
        {R"({"memoryMb": 2048})", 2048, -1, -1, 620, 560},
        {R"({"memoryMb": 65536})", 65536, -1, -1, 620, 560},  // no upper bound
        {R"({"windowW": 500, "windowH": 900, "windowX": 5, "windowY": 7})", 6144, -1, -1, 620, 560},
        {R"({"windowW": 900, "windowH": 519, "windowX": 5, "windowY": 7})", 6144, -1, -1, 620, 560},
        {R"({"windowW": 560, "windowH": 520, "windowX": 5, "windowY": 7})", 6144, 5, 7, 560, 520},  // inclusive
        {R"({"windowW": 3000, "windowH": 2000})", 6144, -1, -1, 3000, 2000},
        {R"(not json at all)", 6144, -1, -1, 620, 560},
        {R"({"memoryMb": "lots", "windowW": 700, "windowH": 600})", 6144, -1, -1, 700, 600},  // what decoded stays
    };
    for (const auto& c : cases) {
        auto s = load(c.doc);
        EXPECT_EQ(s.MemoryMB, c.memory) << c.doc;
        EXPECT_EQ(s.WindowX, c.x) << c.doc;
        EXPECT_EQ(s.WindowY, c.y) << c.doc;
        EXPECT_EQ(s.WindowW, c.w) << c.doc;
        EXPECT_EQ(s.WindowH, c.h) << c.doc;
    }
    // No file, no corrections: an empty path or a missing file gives exactly the defaults.
    EXPECT_EQ(config::LoadSettings(""), config::Settings{});
    EXPECT_EQ(config::LoadSettings((dir_ / "none.json").string()), config::Settings{});
}

TEST_F(SettingsFile, RewriteKeepsOrderAndDropsStrangers) {
    auto s = load(R"({"windowH": 600, "extra": 1, "keepOpen": true, "USERNAME": "p", "uuid": "u-1"})");
    EXPECT_TRUE(s.KeepOpen);
    EXPECT_EQ(s.Username, "p");
    std::string text = saved(s);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_NE(text.find("\"keepOpen\": true"), std::string::npos);
    size_t last = 0;
    for (const char* key : {"username", "accessToken", "clientToken", "uuid", "memoryMb", "keepOpen", "windowX",
                            "windowY", "windowW", "windowH"}) {
        size_t at = text.find(std::string("\"") + key + "\"");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
}

TEST_F(SettingsFile, TokensAreSealed) {
    config::Settings s;
    s.AccessToken = "access-123";
    s.ClientToken = "client-456";
    std::string text = saved(s);
    EXPECT_EQ(text.find("access-123"), std::string::npos);
    EXPECT_EQ(text.find("client-456"), std::string::npos);
    auto back = config::LoadSettings(path_);
    EXPECT_EQ(back.AccessToken, "access-123");
    EXPECT_EQ(back.ClientToken, "client-456");

    // The key is the user's own, outside the data folder, owner-only.
    std::string key = (dir_ / "home-a" / "MC.Ferrowyn" / "seal.key").string();
    struct stat st{};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    // Sealing twice gives different texts (fresh nonce) that both open.
    auto a = config::sealToken("t"), b = config::sealToken("t");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(config::openToken(*a), "t");
}

TEST_F(SettingsFile, ForeignOrDamagedTokensReadAsSignedOut) {
    config::Settings s;
    s.Username = "p";
    s.AccessToken = "access-123";
    s.ClientToken = "client-456";
    std::string text = saved(s);

    // Another account: another key.
    useKeyHome("home-b");
    auto other = config::LoadSettings(path_);
    EXPECT_EQ(other.AccessToken, "");
    EXPECT_EQ(other.ClientToken, "");
    EXPECT_EQ(other.Username, "p");
    useKeyHome("home-a");

    // A flipped byte in the sealed text.
    size_t at = text.find("sealed:");
    ASSERT_NE(at, std::string::npos);
    std::string damaged = text;
    damaged[at + 12] = damaged[at + 12] == 'A' ? 'B' : 'A';
    EXPECT_EQ(load(damaged).AccessToken, "");
    EXPECT_EQ(config::openToken("sealed:###"), "");
    EXPECT_EQ(config::openToken("sealed:"), "");

    // Plain tokens written before sealing still read.
    auto plain = load(R"({"accessToken": "plain-a", "clientToken": "plain-c"})");
    EXPECT_EQ(plain.AccessToken, "plain-a");
    EXPECT_EQ(plain.ClientToken, "plain-c");
}

TEST_F(SettingsFile, SaveFailsWhenTheFolderIsMissing) {
    auto r = config::SaveSettings((dir_ / "nope" / "settings.json").string(), config::Settings{});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("No such file or directory"), std::string::npos) << r.error().text();
}

// A save that cannot be completed (here: the disk takes no more than a few bytes) keeps the
// previous file whole and leaves nothing beside it.
TEST_F(SettingsFile, FailedSaveKeepsThePreviousFile) {
    config::Settings s;
    s.Username = "Стив";
    std::string before = saved(s);
    ASSERT_FALSE(before.empty());

    struct rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    s.Username = "Алекс";
    auto r = config::SaveSettings(path_, s);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(core::readFile(path_).value_or(""), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "data"), fs::directory_iterator{}), 1);
    EXPECT_EQ(config::LoadSettings(path_).Username, "Стив");
}

}  // namespace
