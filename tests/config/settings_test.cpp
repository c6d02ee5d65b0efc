#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <dpapi.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#endif

#include <algorithm>
#include <functional>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "launcher/config/location.h"
#include "launcher/config/memory.h"
#include "launcher/config/platform.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/log.h"
#include "launcher/core/words.h"
#include "launcher/page/assets.h"
#include "tests/support/saved_env.h"
#ifndef _WIN32
#include "tests/support/fat_image.h"
#endif

namespace {

namespace fs = std::filesystem;

class SettingsFile : public testing::Test {
protected:
    void SetUp() override {
        config::publishProject(*config::decodeProject(page::projectJson()));
        dir_ = fs::path(testing::TempDir()) / ("settings_" + std::to_string(testenv::processId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
        useKeyHome("home-a");
        path_ = (dir_ / "data" / "settings.json").string();
    }
    void TearDown() override {
        fs::remove_all(dir_);
    }
    // Where the Linux build keeps the user's sealing key (Windows keeps its own, per account).
    void useKeyHome(const std::string& name) { testenv::set("XDG_CONFIG_HOME", (dir_ / name).string()); }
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
    testenv::Saved savedConfigHome_{"XDG_CONFIG_HOME"};
};

TEST_F(SettingsFile, ExactBytes) {
    config::Settings s;
    s.Username = "Игрок<&>";
    s.KeepOpen = true;
    s.MemoryMB = 8192;
    s.WindowX = 10;
    s.WindowY = -1;
    s.Fullscreen = true;
    s.GameWidth = 1600;
    s.GameHeight = 900;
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
              "  \"windowH\": 560,\n"
              "  \"fullscreen\": true,\n"
              "  \"gameWidth\": 1600,\n"
              "  \"gameHeight\": 900\n"
              "}");
#ifndef _WIN32
    struct stat st{};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

#ifndef _WIN32
TEST_F(SettingsFile, OwnerOnlyEvenWhenTheFileExistedWithOtherBits) {
    ASSERT_TRUE(core::writeFile(path_, "{}", 0644, true).has_value());
    saved(config::Settings{});
    struct stat st{};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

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

// The memory a computer allows, as reported by the system (somewhat below the size on the box).
TEST(MemoryRule, TopAndDefaultFollowThePhysicalMemory) {
    struct Case {
        std::optional<int64_t> physical;
        int64_t top, fallback;
    };
    const Case cases[] = {
        {2048, 2048, 2048},     // 2 GB: nothing to spare, still the least the game starts with
        {1900, 2048, 2048},     // 2 GB as the system counts it
        {4096, 2048, 2048},     // 4 GB
        {3822, 2048, 2048},
        {8192, 6144, 4096},     // 8 GB: the old 6 GB default would leave the system 2 GB
        {7842, 5632, 3584},     // 8 GB as the system counts it: rounded down, never up
        {16384, 14336, 6144},   // 16 GB
        {15912, 13824, 6144},
        {32768, 16384, 6144},   // 32 GB: the slider's top and the old default
        {65536, 16384, 6144},
        {std::nullopt, 16384, 6144},  // unknown: as before
        {0, 16384, 6144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.physical.value_or(-1));
        EXPECT_EQ(config::memoryTopMiB(c.physical), c.top);
        EXPECT_EQ(config::memoryDefaultMiB(c.physical), c.fallback);
        EXPECT_EQ(c.top % 512, 0);
        EXPECT_EQ(c.fallback % 512, 0);
    }
}

TEST(MemoryRule, AStoredSizeAboveTheTopIsUsedAsTheTop) {
    struct Case {
        int64_t stored;
        std::optional<int64_t> physical;
        int64_t given;
    };
    const Case cases[] = {
        {12288, 8192, 6144},   // a data folder from a larger computer
        {6144, 8192, 6144},    // exactly the top
        {4096, 8192, 4096},
        {16384, 32768, 16384},
        {40000, 65536, 16384},  // above the slider's top, from an old file
        {40000, std::nullopt, 16384},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config::memoryForGameMiB(c.stored, c.physical), c.given) << c.stored;
    }
    // As the settings show it, in the Russian way.
    EXPECT_EQ(core::memoryText(6144), "6\u00a0ГБ");
    EXPECT_EQ(core::memoryText(5632), "5,5\u00a0ГБ");
}

// The default for a computer applies where the file holds no size of its own; a stored size,
// also the old default 6144, keeps its meaning.
TEST_F(SettingsFile, TheComputersDefaultWhereNoSizeIsStored) {
    struct Case {
        const char* doc;  // null: no file
        int64_t memory;
    };
    const Case cases[] = {
        {nullptr, 4096},
        {R"({"username": "Стив"})", 4096},
        {R"({"memoryMb": 6144})", 6144},
        {R"({"memoryMb": 12288})", 12288},  // kept; the launch gives the top
        {R"({"memoryMb": 1024})", 4096},
        {R"({"memoryMb": "lots"})", 4096},
        {"not json", 4096},
    };
    for (const auto& c : cases) {
        fs::remove(path_);
        if (c.doc) {
            ASSERT_TRUE(core::writeFile(path_, c.doc).has_value());
        }
        EXPECT_EQ(config::LoadSettings(path_, 4096).MemoryMB, c.memory) << (c.doc ? c.doc : "no file");
    }
    EXPECT_EQ(config::LoadSettings("", 3584).MemoryMB, 3584);
}

// A file cut off at any byte (a full disk, a crash in the middle of a write by something else)
// keeps every field whose value was complete before the cut; the others keep their defaults.
TEST_F(SettingsFile, ACutFileKeepsTheFieldsBeforeTheCut) {
    config::Settings full;
    full.Username = "Стив";
    full.AccessToken = "access";
    full.ClientToken = "client";
    full.UUID = "0123abcd";
    full.MemoryMB = 8192;
    full.KeepOpen = true;
    full.WindowX = 15;
    full.WindowY = 25;
    full.WindowW = 700;
    full.WindowH = 600;
    full.Fullscreen = true;
    full.GameWidth = 1280;
    full.GameHeight = 720;
    const std::string text = saved(full);
    const config::Settings defaults;
    // Where each field's value ends in the file.
    auto end = [&](std::string_view key) {
        size_t at = text.find(fmt::format("\"{}\":", key));
        EXPECT_NE(at, std::string::npos) << key;
        return text.find_first_of(",\n}", at + key.size() + 3);
    };
    for (size_t cut = 0; cut < text.size(); ++cut) {
        SCOPED_TRACE(text.substr(0, cut));
        const config::Settings s = load(text.substr(0, cut));
        auto check = [&](std::string_view key, const auto& got, const auto& want, const auto& fallback) {
            if (cut > end(key)) EXPECT_EQ(got, want) << key;
            else EXPECT_TRUE(got == want || got == fallback) << key;
        };
        check("username", s.Username, full.Username, defaults.Username);
        check("accessToken", s.AccessToken, full.AccessToken, defaults.AccessToken);
        check("clientToken", s.ClientToken, full.ClientToken, defaults.ClientToken);
        check("uuid", s.UUID, full.UUID, defaults.UUID);
        check("memoryMb", s.MemoryMB, full.MemoryMB, defaults.MemoryMB);
        check("keepOpen", s.KeepOpen, full.KeepOpen, defaults.KeepOpen);
        check("windowW", s.WindowW, full.WindowW, defaults.WindowW);
        check("windowH", s.WindowH, full.WindowH, defaults.WindowH);
        check("fullscreen", s.Fullscreen, full.Fullscreen, defaults.Fullscreen);
        check("gameWidth", s.GameWidth, full.GameWidth, defaults.GameWidth);
        check("gameHeight", s.GameHeight, full.GameHeight, defaults.GameHeight);
    }
}

// What is not a regular file of at most 1 MiB under the settings' name is a damaged file: the start
// never waits for it, gives the defaults (with the fields at the start of a long file), moves it
// aside to "settings.json.old" and says so in one log line; the next save writes a fresh file.
TEST_F(SettingsFile, WhatIsNoSmallRegularFileIsMovedAsideAndNeverWaitedFor) {
    const std::string head = R"({"username":"Стив","memoryMb":8192,)";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string username;  // what the start reads
        int64_t memory;
    };
    const config::Settings defaults;
    const Case cases[] = {
        {"30 MB", [&] { ASSERT_TRUE(core::writeFile(path_, head + std::string(30 << 20, ' ') + R"("keepOpen":true})")); },
         "Стив", 8192},
        {"a folder", [&] { fs::create_directories(path_); }, defaults.Username, defaults.MemoryMB},
#ifndef _WIN32
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }, defaults.Username, defaults.MemoryMB},
        {"a link", [&] { fs::create_symlink("elsewhere.json", path_); }, defaults.Username, defaults.MemoryMB},
#endif
    };
    core::logToFile(dir_.string(), "test", false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "data");
        fs::create_directories(dir_ / "data");
        c.make();
        const auto log = core::readFile(core::logFileName(dir_.string(), "test")).value_or("");
        const config::Settings s = config::LoadSettings(path_);
        EXPECT_EQ(s.Username, c.username);
        EXPECT_EQ(s.MemoryMB, c.memory);
        EXPECT_FALSE(s.KeepOpen);
        EXPECT_EQ(core::entryKind(path_), core::EntryKind::Missing);
        EXPECT_NE(core::entryKind(path_ + ".old"), core::EntryKind::Missing);
        const auto added = core::readFile(core::logFileName(dir_.string(), "test")).value_or("").substr(log.size());
        EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
        EXPECT_NE(added.find("Файл настроек повреждён ("), std::string::npos) << added;
        EXPECT_NE(added.find("он отложен как settings.json.old"), std::string::npos) << added;
        ASSERT_TRUE(config::SaveSettings(path_, s));
        EXPECT_EQ(config::LoadSettings(path_).Username, c.username);
    }
    // A file of exactly 1 MiB is still read as it is.
    fs::remove_all(dir_ / "data");
    fs::create_directories(dir_ / "data");
    std::string exact = head + R"("keepOpen":true})";
    exact.insert(1, std::string(config::kMaxSettingsFile - exact.size(), ' '));
    ASSERT_TRUE(core::writeFile(path_, exact));
    EXPECT_TRUE(config::LoadSettings(path_).KeepOpen);
    EXPECT_EQ(core::entryKind(path_ + ".old"), core::EntryKind::Missing);
}

#ifndef _WIN32
// The portable folder on a FAT32 stick, which keeps no permission bits: the settings are saved
// there all the same (the owner-only bits cannot be had; the tokens are sealed) and read back.
TEST_F(SettingsFile, SavedOnAFatStick) {
    testsupport::FatImage stick(dir_);
    if (!stick.problem.empty()) GTEST_SKIP() << "no FAT file system here: " << stick.problem;
    const std::string path = (stick.mount / "settings.json").string();
    config::Settings s;
    s.Username = "Стив";
    s.AccessToken = "access";
    s.MemoryMB = 8192;
    auto r = config::SaveSettings(path, s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(config::LoadSettings(path), s);
    s.MemoryMB = 4096;  // and replaced again
    ASSERT_TRUE(config::SaveSettings(path, s));
    EXPECT_EQ(config::LoadSettings(path).MemoryMB, 4096);
}
#endif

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

#ifndef _WIN32
    // The key is the user's own, outside the data folder, owner-only.
    std::string key = (dir_ / "home-a" / "MC.Ferrowyn" / "seal.key").string();
    struct stat st{};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
#endif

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

#ifndef _WIN32
    // Another account: another key.
    useKeyHome("home-b");
    auto other = config::LoadSettings(path_);
    EXPECT_EQ(other.AccessToken, "");
    EXPECT_EQ(other.ClientToken, "");
    EXPECT_EQ(other.Username, "p");
    useKeyHome("home-a");
#else
    // A blob that this account's data protection made, but not as a launcher token (as one from
    // another program, account or computer looks here): it does not open.
    std::string secret = "access-123";
    DATA_BLOB in{static_cast<DWORD>(secret.size()), reinterpret_cast<BYTE*>(secret.data())}, out{};
    ASSERT_TRUE(::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    std::string foreign = "sealed:" + core::base64Encode(std::string(reinterpret_cast<char*>(out.pbData), out.cbData));
    ::LocalFree(out.pbData);
    EXPECT_EQ(config::openToken(foreign), "");
    auto other = load(R"({"username": "p", "accessToken": ")" + foreign + R"("})");
    EXPECT_EQ(other.AccessToken, "");
    EXPECT_EQ(other.Username, "p");
#endif

    // A flipped byte in the sealed text: near its start, in the middle and at its end. (The middle of
    // a data-protection blob holds header fields that not every implementation authenticates, Wine's
    // among them; the start and the end are checked by all.)
    size_t at = text.find("sealed:");
    ASSERT_NE(at, std::string::npos);
    size_t end = text.find('"', at);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
#ifdef _WIN32
    for (size_t pos : {at + 12, end - 3}) {
#else
    for (size_t pos : {at + 12, (at + end) / 2, end - 3}) {
#endif
        std::string damaged = text;
        ASSERT_NE(alphabet.find(damaged[pos]), std::string::npos);
        damaged[pos] = alphabet[alphabet.find(damaged[pos]) ^ 32];  // a high bit, never padding
        EXPECT_EQ(load(damaged).AccessToken, "") << pos - at;
    }
    EXPECT_EQ(config::openToken("sealed:###"), "");
    EXPECT_EQ(config::openToken("sealed:"), "");

    // Plain tokens written before sealing still read.
    auto plain = load(R"({"accessToken": "plain-a", "clientToken": "plain-c"})");
    EXPECT_EQ(plain.AccessToken, "plain-a");
    EXPECT_EQ(plain.ClientToken, "plain-c");
}

#ifndef _WIN32
TEST_F(SettingsFile, DamagedKeyGivesWayToANewOne) {
    const fs::path keyDir = dir_ / "home-a" / "MC.Ferrowyn";
    const std::string key = (keyDir / "seal.key").string();
    // Wrong sizes of every kind, and a name that holds no readable key at all.
    const std::string damaged[] = {"", "short", std::string(31, 'k'), std::string(33, 'k'), std::string(4096, 'k'), "link"};
    int round = 0;
    for (const auto& content : damaged) {
        SCOPED_TRACE(content.size());
        config::Settings s;
        s.Username = "p";
        s.AccessToken = "old-" + std::to_string(round);
        s.ClientToken = "client";
        saved(s);
        ASSERT_EQ(config::LoadSettings(path_).AccessToken, s.AccessToken);

        ASSERT_TRUE(core::removeFile(key).has_value());
        if (content == "link")
            fs::create_symlink(keyDir / "nowhere", key);
        else
            ASSERT_TRUE(core::writeFile(key, content, 0600).has_value());
        // What was sealed under the lost key reads as signed out; nothing else is lost.
        auto after = config::LoadSettings(path_);
        EXPECT_EQ(after.AccessToken, "");
        EXPECT_EQ(after.ClientToken, "");
        EXPECT_EQ(after.Username, "p");

        // The next sign-in is sealed under a new key and reads back.
        s.AccessToken = "new-" + std::to_string(round++);
        ASSERT_TRUE(config::SaveSettings(path_, s).has_value());
        EXPECT_EQ(config::LoadSettings(path_).AccessToken, s.AccessToken);
        struct stat st{};
        ASSERT_EQ(lstat(key.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 32);
        // Nothing is left beside it.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(keyDir)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"seal.key"});
    }
}

TEST_F(SettingsFile, LaunchersMakingTheFirstKeyAtOnceAgreeOnIt) {
    // Threads of one process share one process id: any name made from it would be shared too.
    // (Launchers in separate process-id namespaces, such as sandboxes, meet the same way.)
    for (int round = 0; round < 20; ++round) {
        useKeyHome("race-" + std::to_string(round));
        constexpr int kThreads = 6;
        std::vector<core::Result<std::string>> sealed(kThreads, core::fail("not run"));
        std::atomic<int> ready{0};
        {
            std::vector<std::jthread> threads;
            for (int i = 0; i < kThreads; ++i)
                threads.emplace_back([&, i] {
                    ready.fetch_add(1);
                    while (ready.load() < kThreads) std::this_thread::yield();
                    sealed[static_cast<size_t>(i)] = config::sealToken("token-" + std::to_string(i));
                });
        }
        for (int i = 0; i < kThreads; ++i) {
            const auto& s = sealed[static_cast<size_t>(i)];
            ASSERT_TRUE(s.has_value()) << round << ": " << s.error().text();
            EXPECT_EQ(config::openToken(*s), "token-" + std::to_string(i)) << "round " << round << ", thread " << i;
        }
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / ("race-" + std::to_string(round)) / "MC.Ferrowyn"))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"seal.key"}) << round;
    }
}
#endif


// Two writers saving at once (the window thread and a background check of the same launcher) with
// a reader in between (not on Windows): every save succeeds, every read finds one whole record that
// one of them wrote, and no temporary file stays behind.
TEST_F(SettingsFile, SimultaneousSavesNeverMix) {
    constexpr int kSaves = 300;
    // Writer w's save i: a memory size that names it and a name whose length varies with i, so that
    // a file mixed from two saves, or cut short, does not pass as one of them.
    auto state = [](int w, int i) {
        config::Settings s;
        s.MemoryMB = 10000 * (w + 1) + i;
        s.Username = std::string(static_cast<size_t>(i % 5) * 300, w == 0 ? 'a' : 'b');
        return s;
    };
    ASSERT_TRUE(config::SaveSettings(path_, state(0, 0)).has_value());

    std::atomic<int> failedSaves{0}, badReads{0}, writing{2};
    std::string firstFailure, firstBadRead;
    std::mutex firstMu;
    auto writer = [&](int w) {
        for (int i = 0; i < kSaves; ++i) {
            if (auto r = config::SaveSettings(path_, state(w, i)); !r && failedSaves++ == 0) {
                std::lock_guard lock(firstMu);
                firstFailure = r.error().text();
            }
        }
        --writing;
    };
    std::jthread reader([&] {
#ifdef _WIN32
        // Windows does not let a file be replaced while a reader has it open; a reader here would
        // only keep the writers waiting. What is left at the end is checked below.
        return;
#endif
        while (writing > 0) {
            auto text = core::readFile(path_);
            config::Settings got;
            bool whole = text && core::json::decode(*text, got).has_value();
            int w = static_cast<int>(got.MemoryMB / 10000) - 1, i = static_cast<int>(got.MemoryMB % 10000);
            if (!whole || w < 0 || w > 1 || i >= kSaves || got != state(w, i)) {
                if (badReads++ == 0) {
                    std::lock_guard lock(firstMu);
                    firstBadRead = text ? *text : text.error().text();
                }
            }
        }
    });
    {
        std::jthread a(writer, 0), b(writer, 1);
    }
    reader.join();

    EXPECT_EQ(failedSaves, 0) << firstFailure;
    EXPECT_EQ(badReads, 0) << firstBadRead;
    // The last rename of all was one writer's last save.
    config::Settings last = config::LoadSettings(path_);
    EXPECT_TRUE(last == state(0, kSaves - 1) || last == state(1, kSaves - 1)) << last.MemoryMB;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "data"), fs::directory_iterator{}), 1);
}

TEST_F(SettingsFile, SaveFailsWhenTheFolderIsMissing) {
    auto r = config::SaveSettings((dir_ / "nope" / "settings.json").string(), config::Settings{});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("файл или папка не найдены"), std::string::npos) << r.error().text();
}

#ifndef _WIN32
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

#else
// A save that cannot be completed (here: another program holds the file open and does not let it be
// replaced) keeps the previous file whole and leaves nothing beside it.
TEST_F(SettingsFile, FailedSaveKeepsThePreviousFile) {
    config::Settings s;
    s.Username = "Стив";
    std::string before = saved(s);
    ASSERT_FALSE(before.empty());

    HANDLE held = ::CreateFileW(dir_.wstring().append(L"\\data\\settings.json").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    s.Username = "Алекс";
    auto r = config::SaveSettings(path_, s);
    ::CloseHandle(held);

    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with("переименование " + path_ + ": ")) << r.error().text();
    EXPECT_EQ(core::readFile(path_).value_or(""), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "data"), fs::directory_iterator{}), 1);
    EXPECT_EQ(config::LoadSettings(path_).Username, "Стив");
}
#endif

#ifndef _WIN32
TEST(PhysicalMemory, AsTheKernelCountsIt) {
    // MemTotal in /proc/meminfo, in KiB, is the same count of the kernel's.
    std::string info = core::readFile("/proc/meminfo").value_or("");
    size_t at = info.find("MemTotal:");
    ASSERT_NE(at, std::string::npos);
    const int64_t kib = std::stoll(info.substr(at + 9));
    EXPECT_EQ(config::physicalMemoryMiB().value_or(-1), kib / 1024);
}
#else
TEST(PhysicalMemory, Known) { EXPECT_GT(config::physicalMemoryMiB().value_or(-1), 0); }
#endif

}  // namespace
