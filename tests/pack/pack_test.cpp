#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/pack/pack.h"
#include "tests/support/http_server.h"
#ifndef _WIN32
#include "tests/support/fat_image.h"
#endif

namespace {

namespace fs = std::filesystem;

class Recorder final : public core::Notifier {
public:
    void status(std::string_view text) override { statuses.emplace_back(text); }
    void logLine(std::string_view line) override { lines.emplace_back(line); }
    void progress(int64_t, int64_t) override {}
    void changelog(std::string_view version, std::string_view text) override {
        changelogs.emplace_back(std::string(version) + "|" + std::string(text));
    }
    void checked(int64_t files, int64_t mended) override {
        checkedFiles += files;
        mendedFiles += mended;
    }
    bool logged(std::string_view line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> statuses;
    std::vector<std::string> lines;
    std::vector<std::string> changelogs;  // "VERSION|TEXT"
    int64_t checkedFiles = 0, mendedFiles = 0;
};

#ifndef _WIN32
// Counts the regular files that the kernel sees opened under a folder tree, through inotify: the
// proof that a run read no file, whatever code path it took.
class OpenCounter {
public:
    explicit OpenCounter(const fs::path& root) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watch(root);
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_directory()) watch(e.path());
    }
    ~OpenCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    bool ok() const { return fd_ >= 0 && watches_ > 0; }

    // The file names opened since the counter was made, folders left out.
    std::vector<std::string> opened() {
        std::vector<std::string> names;
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                if ((ev->mask & IN_OPEN) && !(ev->mask & IN_ISDIR)) names.emplace_back(ev->len ? ev->name : "");
                p += sizeof(inotify_event) + ev->len;
            }
        }
        return names;
    }

private:
    void watch(const fs::path& dir) {
        if (fd_ >= 0 && inotify_add_watch(fd_, dir.c_str(), IN_OPEN) >= 0) ++watches_;
    }
    int fd_;
    int watches_ = 0;
};
#endif

std::string readAll(const fs::path& p) {
    auto r = core::readFile(p.string());
    return r ? *r : std::string("<missing>");
}

void put(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(core::writeFile(p.string(), content));
}

#ifndef _WIN32
// Sets a file's modification time to exactly `ns` nanoseconds since 1970.
void setTime(const fs::path& p, int64_t ns) {
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}
// A step of file time that the file system keeps exactly: nanoseconds here.
constexpr int64_t kTick = 1;
int processId() { return ::getpid(); }
#else
// Sets a file's modification time to `ns` nanoseconds since 1970, which NTFS keeps in 100 ns steps.
void setTime(const fs::path& p, int64_t ns) {
    HANDLE h = CreateFileW(p.wstring().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const uint64_t ticks = static_cast<uint64_t>(ns / 100) + 116'444'736'000'000'000ull;  // since 1601
    FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    const bool ok = SetFileTime(h, nullptr, nullptr, &ft) != 0;
    CloseHandle(h);
    ASSERT_TRUE(ok);
}
constexpr int64_t kTick = 100;
int processId() { return _getpid(); }
#endif

// The state file's key of a manifest path: the platform's separators.
std::string key(const char* manifestPath) { return pack::stateKey(manifestPath); }

struct Entry {
    std::string path;
    std::string content;
    bool once = false;
};

class Pack : public ::testing::Test {
protected:
    void SetUp() override {
        config::Project p;
        p.projectName = "Test";
        p.packURL = server_.url();
        config::publishProject(p);
        root_ = fs::path(testing::TempDir()) / ("pack_" + std::to_string(processId()));
        fs::remove_all(root_);
        game_ = root_ / "game";
        fs::create_directories(game_);
        state_ = (root_ / "pack-state.json").string();
    }
    void TearDown() override { fs::remove_all(root_); }

    // Serves a manifest for these entries and their files.
    void publish(const std::string& version, const std::vector<std::string>& managed, const std::vector<Entry>& files,
                 const std::string& changelogJSON = "") {
        std::string doc = "{\"version\":\"" + version + "\"," +
                          (changelogJSON.empty() ? "" : "\"changelog\":" + changelogJSON + ",") + "\"managedDirs\":[";
        for (size_t i = 0; i < managed.size(); ++i) doc += (i ? ",\"" : "\"") + managed[i] + "\"";
        doc += "],\"files\":[";
        for (size_t i = 0; i < files.size(); ++i) {
            const auto& f = files[i];
            doc += (i ? "," : "") + std::string("{\"path\":\"") + f.path + "\",\"sha1\":\"" + core::sha1Hex(f.content) +
                   "\",\"size\":" + std::to_string(f.content.size()) + (f.once ? ",\"once\":true}" : "}");
            server_.serve("/files/" + f.path, f.content);
        }
        server_.serve("/manifest.json", doc + "]}", "application/json");
    }

    core::Result<void> sync(bool hashAll = false) { return pack::syncPack(game_.string(), state_, rec_, hashAll); }

    size_t fileRequests() const {
        size_t n = 0;
        for (const auto& r : server_.requests()) n += r.path.starts_with("/files/");
        return n;
    }

    testsupport::HttpServer server_;
    Recorder rec_;
    fs::path root_, game_;
    std::string state_;
};

const std::vector<Entry> kPack = {
    {"mods/a.jar", "mod a"},
    {"mods/lib/b.jar", "mod b, in a subfolder"},
    {"config/c.toml", "defaults=1", true},
    {"options.txt", "lang:ru_ru", true},
};

TEST_F(Pack, FirstRunInstallsAndRemovesStraysSecondRunReadsNothing) {
    publish("1.0", {"mods", "resourcepacks"}, kPack);  // "resourcepacks" does not exist
    put(game_ / "mods/old.jar", "gone from the pack");
    put(game_ / "mods/a.jar.part", "a leftover");
    put(game_ / "mods/deep/x.zip", "nested stray");
    put(game_ / "mods/README", "no extension: stays");
    put(game_ / "config/player.cfg", "not a managed folder: stays");
    put(game_ / "saves/world/level.dat", "never touched");

    ASSERT_TRUE(sync()) << "first run";
    for (const auto& e : kPack) EXPECT_EQ(readAll(game_ / e.path), e.content) << e.path;
    EXPECT_FALSE(fs::exists(game_ / "mods/old.jar"));
    EXPECT_FALSE(fs::exists(game_ / "mods/a.jar.part"));
    EXPECT_FALSE(fs::exists(game_ / "mods/deep/x.zip"));
    EXPECT_TRUE(fs::is_directory(game_ / "mods/deep")) << "folders stay, even empty";
    EXPECT_EQ(readAll(game_ / "mods/README"), "no extension: stays");
    EXPECT_EQ(readAll(game_ / "config/player.cfg"), "not a managed folder: stays");
    EXPECT_EQ(readAll(game_ / "saves/world/level.dat"), "never touched");
    EXPECT_TRUE(rec_.logged("Обновляю сборку до версии 1.0: 4 файла"));
    // Strays are logged in lexical walk order. The launcher's own leftover goes; the others it did
    // not place itself, and they are kept outside the game folder.
    std::vector<std::string> strays;
    for (const auto& l : rec_.lines)
        if (l.starts_with("Убираю") || l.starts_with("Файл не из сборки")) strays.push_back(l);
    EXPECT_EQ(strays, (std::vector<std::string>{"Убираю лишний файл: " + key("mods/a.jar.part"),
                                                "Файл не из сборки убран: " + key("mods/deep/x.zip") + " (копия в pack-removed)",
                                                "Файл не из сборки убран: " + key("mods/old.jar") + " (копия в pack-removed)"}));
    EXPECT_EQ(readAll(root_ / "pack-removed/mods/deep/x.zip"), "nested stray");
    EXPECT_EQ(readAll(root_ / "pack-removed/mods/old.jar"), "gone from the pack");
    EXPECT_FALSE(fs::exists(root_ / "pack-removed/mods/a.jar.part"));
    auto st = pack::loadPackState(state_);
    EXPECT_EQ(st.Version, "1.0");
    EXPECT_EQ(st.Files.size(), 4u) << "Once files are in the state right after their download";
    EXPECT_EQ(st.Files[key("mods/lib/b.jar")], *pack::stateOf((game_ / "mods/lib/b.jar").string(), core::sha1Hex("mod b, in a subfolder")));

    server_.clearRequests();
    rec_ = {};
#ifndef _WIN32
    OpenCounter opens(game_);
    ASSERT_TRUE(opens.ok());
#endif
    ASSERT_TRUE(sync()) << "second run";
#ifndef _WIN32
    EXPECT_EQ(opens.opened(), std::vector<std::string>{}) << "no file of the game folder is opened";
#endif
    EXPECT_EQ(server_.count(), 1u);
    EXPECT_EQ(server_.count("/manifest.json"), 1u);
    EXPECT_EQ(rec_.statuses, (std::vector<std::string>{"Проверяю сборку…", "Сборка актуальна"}));
    EXPECT_EQ(rec_.lines, std::vector<std::string>{"Сборка актуальна (версия 1.0)"});
    st = pack::loadPackState(state_);
    EXPECT_EQ(st.Files.size(), 2u) << "Once files leave the state after their first check";
    EXPECT_TRUE(st.Files.contains(key("mods/a.jar")));
    EXPECT_TRUE(st.Files.contains(key("mods/lib/b.jar")));

    // A run that finds the same state writes nothing at all.
    auto stamp = fs::last_write_time(state_);
    auto stateBytes = readAll(state_);
    ASSERT_TRUE(sync()) << "third run";
    EXPECT_EQ(fs::last_write_time(state_), stamp);
    EXPECT_EQ(readAll(state_), stateBytes);
}

// The player's own files in the pack's folders, and the player's edit of a pack file, leave the
// game folder for pack-removed beside the state file, one copy per path; what the launcher placed
// itself (a file that left the pack, an older version of a pack file) is simply removed or replaced.
TEST_F(Pack, ThePlayersFilesInThePacksFoldersAreKeptInPackRemoved) {
    publish("1", {"mods", "config"}, {{"mods/a.jar", "pack mod 1"}, {"mods/old.jar", "leaves the pack"}, {"config/pack.toml", "pack=1"}});
    ASSERT_TRUE(sync());
    // A new time alone (as a move between volumes gives) does not make the launcher's file the player's.
    setTime(game_ / "mods/old.jar", pack::stateOf((game_ / "mods/old.jar").string(), "")->Time + 5'000'000'000);
    put(game_ / "mods/my-minimap.jar", "the player's minimap");
    put(game_ / "mods/optifine.zip", "the player's optifine");
    put(game_ / "config/jei/bookmarks.ini", "the player's bookmarks");
    put(game_ / "config/pack.toml", "pack=1 # the player's edit");
    publish("2", {"mods", "config"}, {{"mods/a.jar", "pack mod 2"}, {"config/pack.toml", "pack=1"}});
    rec_ = {};
    ASSERT_TRUE(sync());

    const fs::path kept = root_ / "pack-removed";
    const std::map<std::string, std::string> theirs = {{"mods/my-minimap.jar", "the player's minimap"},
                                                       {"mods/optifine.zip", "the player's optifine"},
                                                       {"config/jei/bookmarks.ini", "the player's bookmarks"},
                                                       {"config/pack.toml", "pack=1 # the player's edit"}};
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(kept))
        if (e.is_regular_file()) found[e.path().lexically_relative(kept).generic_string()] = readAll(e.path());
    EXPECT_EQ(found, theirs) << "the launcher's own older files are not kept";
    for (const auto& [rel, content] : theirs) {
        EXPECT_EQ(std::count(rec_.lines.begin(), rec_.lines.end(), "Файл не из сборки убран: " + key(rel.c_str()) + " (копия в pack-removed)"), 1)
            << rel;
    }
    EXPECT_FALSE(fs::exists(game_ / "mods/my-minimap.jar"));
    EXPECT_FALSE(fs::exists(game_ / "mods/old.jar"));
    EXPECT_TRUE(rec_.logged("Убираю лишний файл: " + key("mods/old.jar")));
    EXPECT_EQ(readAll(game_ / "mods/a.jar"), "pack mod 2");
    EXPECT_EQ(readAll(game_ / "config/pack.toml"), "pack=1");

    // The player puts a new copy in again: the next sync keeps that one, in place of the first.
    put(game_ / "mods/my-minimap.jar", "the player's minimap, version 2");
    rec_ = {};
    ASSERT_TRUE(sync());
    EXPECT_EQ(readAll(kept / "mods/my-minimap.jar"), "the player's minimap, version 2");
    std::vector<std::string> inMods;
    for (const auto& e : fs::directory_iterator(kept / "mods")) inMods.push_back(e.path().filename().string());
    std::sort(inMods.begin(), inMods.end());
    EXPECT_EQ(inMods, (std::vector<std::string>{"my-minimap.jar", "optifine.zip"}));
    EXPECT_EQ(std::count(rec_.lines.begin(), rec_.lines.end(), "Файл не из сборки убран: " + key("mods/my-minimap.jar") + " (копия в pack-removed)"), 1);
}

TEST_F(Pack, SizeAndTimeDecideWhatIsHashed) {
    publish("1", {"mods"}, {{"mods/a.jar", "original"}});
    ASSERT_TRUE(sync());
    fs::path a = game_ / "mods/a.jar";
    int64_t t0 = pack::stateOf(a.string(), "")->Time;

    // Same size and time, other content: trusted without reading, so the change goes unseen.
    put(a, "ORIGINAL");
    setTime(a, t0);
    ASSERT_TRUE(sync());
    EXPECT_EQ(readAll(a), "ORIGINAL");
    EXPECT_EQ(fileRequests(), 1u);

    // A new time with the right content: hashed once, found current, the new time recorded.
    put(a, "original");
    const int64_t t1 = t0 + 1'000'000'000 + 7 * kTick;
    setTime(a, t1);
    server_.clearRequests();
    {
#ifndef _WIN32
        OpenCounter opens(game_);
#endif
        ASSERT_TRUE(sync());
#ifndef _WIN32
        EXPECT_EQ(opens.opened(), std::vector<std::string>{"a.jar"});
#endif
    }
    EXPECT_EQ(fileRequests(), 0u);
    EXPECT_EQ(pack::loadPackState(state_).Files[key("mods/a.jar")].Time, t1);

    // A new time with other content: hashed, not current, downloaded again.
    put(a, "edited by the player");
    ASSERT_TRUE(sync());
    EXPECT_EQ(readAll(a), "original");
    EXPECT_EQ(fileRequests(), 1u);
}

// What is new is told when a complete run brings another version than the state recorded: not at
// a first install, not for the same version again, not without a text, and also when the new
// version changes no file.
TEST_F(Pack, AnUpdateTellsWhatIsNewAFirstInstallDoesNot) {
    const std::string whatsNew = R"("Новая карта\nи\u001b[31m исправления")";
    const std::string told = "Новая карта и\uFFFD[31m исправления";
    publish("1", {"mods"}, {{"mods/a.jar", "one"}}, whatsNew);
    ASSERT_TRUE(sync()) << "first install";
    EXPECT_EQ(rec_.changelogs, std::vector<std::string>{});
    ASSERT_TRUE(sync()) << "the same version";
    EXPECT_EQ(rec_.changelogs, std::vector<std::string>{});

    publish("2", {"mods"}, {{"mods/a.jar", "two"}}, whatsNew);
    ASSERT_TRUE(sync()) << "an update with files";
    EXPECT_TRUE(rec_.logged("Что нового в сборке 2: " + told)) << testing::PrintToString(rec_.lines);
    EXPECT_EQ(rec_.changelogs, std::vector<std::string>{"2|Новая карта\nи\x1b[31m исправления"})
        << "the receiver makes the text plain";

    rec_ = {};
    publish("2.1", {"mods"}, {{"mods/a.jar", "two"}}, R"("Только номер")");
    ASSERT_TRUE(sync()) << "an update that changes no file";
    EXPECT_EQ(rec_.changelogs, std::vector<std::string>{"2.1|Только номер"});
    EXPECT_TRUE(rec_.logged("Что нового в сборке 2.1: Только номер"));

    rec_ = {};
    publish("3", {"mods"}, {{"mods/a.jar", "three"}});
    ASSERT_TRUE(sync()) << "an update without a text";
    publish("4", {"mods"}, {{"mods/a.jar", "four"}}, R"("  \n ")");
    ASSERT_TRUE(sync()) << "an update with only white space";
    EXPECT_EQ(rec_.changelogs, std::vector<std::string>{});
    for (const auto& l : rec_.lines) EXPECT_FALSE(l.starts_with("Что нового")) << l;
}

// The check of every file: a mod changed with the same size and time, which the recorded state
// would trust, is hashed, found wrong and downloaded again; a right one is counted as checked.
TEST_F(Pack, HashingEverythingMendsWhatTheRecordedStateWouldTrust) {
    publish("1", {"mods"}, {{"mods/a.jar", "original"}, {"mods/b.jar", "fine"}, {"options.txt", "mine", true}});
    ASSERT_TRUE(sync());
    fs::path a = game_ / "mods/a.jar";
    const int64_t t0 = pack::stateOf(a.string(), "")->Time;
    put(a, "ORIGINAL");
    setTime(a, t0);
    put(game_ / "options.txt", "the player's own");
    server_.clearRequests();
    ASSERT_TRUE(sync()) << "trusted";
    EXPECT_EQ(readAll(a), "ORIGINAL");

    rec_ = {};
    server_.clearRequests();
    ASSERT_TRUE(sync(true)) << "everything hashed";
    EXPECT_EQ(readAll(a), "original");
    EXPECT_EQ(fileRequests(), 1u);
    EXPECT_EQ(readAll(game_ / "options.txt"), "the player's own") << "a file the player may change stays";
    EXPECT_EQ(rec_.checkedFiles, 2);
    EXPECT_EQ(rec_.mendedFiles, 1);

    // Found right the next time, and nothing to mend.
    rec_ = {};
    ASSERT_TRUE(sync(true));
    EXPECT_EQ(rec_.checkedFiles, 2);
    EXPECT_EQ(rec_.mendedFiles, 0);
}

// A record whose time falls in the same clock step as the writing of the state ("racy") cannot
// tell an edit made in that step: the file's content decides, and the edit is undone.
TEST_F(Pack, ARecordFromTheSameClockStepAsTheStateIsCheckedByContent) {
    publish("1", {"mods"}, {{"mods/a.jar", "original"}});
    ASSERT_TRUE(sync());
    const fs::path a = game_ / "mods/a.jar";
    put(a, "ORIGINAL");  // the same size
    // What a launcher records when the edit lands in the same step as its record and its state.
    pack::savePackState(state_, "1", {{key("mods/a.jar"), *pack::stateOf(a.string(), core::sha1Hex("original"))}});
    server_.clearRequests();
    ASSERT_TRUE(sync());
    EXPECT_EQ(readAll(a), "original");
    EXPECT_EQ(fileRequests(), 1u);
    // The state written now is trusted by the next run: nothing is read.
    server_.clearRequests();
#ifndef _WIN32
    OpenCounter opens(game_);
#endif
    ASSERT_TRUE(sync());
#ifndef _WIN32
    EXPECT_EQ(opens.opened(), std::vector<std::string>{});
#endif
    EXPECT_EQ(fileRequests(), 0u);
}

#ifndef _WIN32
// The portable folder on a FAT32 stick: the state is written there (the stick keeps no permission
// bits to set), the records are trusted once the state is a clock step (2 s there) younger than
// them, and a second run reads nothing. (Racy records are shown on the test's own folder: fusefat
// keeps a written file's time as it was and does not take a new one.)
TEST_F(Pack, OnAFatStickTheStateIsKeptAndTrusted) {
    testsupport::FatImage stick(root_);
    if (!stick.problem.empty()) GTEST_SKIP() << "no FAT file system here: " << stick.problem;
    game_ = stick.mount / "game";
    state_ = (stick.mount / "pack-state.json").string();
    fs::create_directories(game_);
    publish("1", {"mods"}, {{"mods/a.jar", "original"}, {"mods/extra mods/b.jar", "mod b"}});  // fusefat takes ASCII names only
    {
        auto first = sync();
        ASSERT_TRUE(first) << first.error().text();
    }
    ASSERT_TRUE(fs::exists(state_)) << "the state could not be written on the stick";
    const auto state = pack::loadPackState(state_);
    ASSERT_EQ(state.Files.size(), 2u);
    for (const auto& [k, v] : state.Files)
        EXPECT_LE(v.Time, core::fileStamp(state_)->modified - 2'000'000'000) << k << ": written in the records' own step";
    server_.clearRequests();
    {
        OpenCounter opens(game_);
        ASSERT_TRUE(sync());
        EXPECT_EQ(opens.opened(), std::vector<std::string>{});
    }
    EXPECT_EQ(fileRequests(), 0u);
}
#endif

TEST_F(Pack, LostStateFileHashesEverythingAndDownloadsNothing) {
    publish("1", {"mods"}, kPack);
    ASSERT_TRUE(sync());
    server_.clearRequests();
    for (const char* corrupt : {"", "{not json", "{\"files\":null}", "{\"files\":{\"mods/a.jar\":{\"size\":\"x\"}}}"}) {
        SCOPED_TRACE(corrupt);
        if (*corrupt) ASSERT_TRUE(core::writeFile(state_, corrupt));
        else fs::remove(state_);
        EXPECT_TRUE(pack::loadPackState(state_).Files.empty());
#ifndef _WIN32
        OpenCounter opens(game_);
#endif
        ASSERT_TRUE(sync());
#ifndef _WIN32
        auto opened = opens.opened();
        std::sort(opened.begin(), opened.end());
        EXPECT_EQ(opened, (std::vector<std::string>{"a.jar", "b.jar"})) << "Once files are never hashed";
#endif
        EXPECT_EQ(fileRequests(), 0u);
        EXPECT_EQ(pack::loadPackState(state_).Files.size(), 2u);
    }
}

TEST_F(Pack, OnceFilesBelongToThePlayer) {
    publish("1", {"config"}, kPack);
    ASSERT_TRUE(sync());
    put(game_ / "config/c.toml", "defaults=2 # my own");
    ASSERT_TRUE(sync());
    EXPECT_EQ(readAll(game_ / "config/c.toml"), "defaults=2 # my own");
    fs::remove(game_ / "config/c.toml");
    server_.clearRequests();
    ASSERT_TRUE(sync());
    EXPECT_EQ(readAll(game_ / "config/c.toml"), "defaults=1");
    EXPECT_EQ(server_.count("/files/config/c.toml"), 1u);
    EXPECT_EQ(fileRequests(), 1u);
}

TEST_F(Pack, EmptyManifestEmptiesItsManagedFolders) {
    put(game_ / "mods/a.jar", "x");
    put(game_ / "mods/sub/b.cfg", "x");
    put(game_ / "mods/keep", "x");
    publish("2", {"mods"}, {});
    ASSERT_TRUE(sync());
    EXPECT_FALSE(fs::exists(game_ / "mods/a.jar"));
    EXPECT_FALSE(fs::exists(game_ / "mods/sub/b.cfg"));
    EXPECT_TRUE(fs::exists(game_ / "mods/keep"));
    EXPECT_TRUE(fs::is_directory(game_ / "mods/sub"));
    EXPECT_EQ(readAll(state_), R"({"version":"2","files":{}})");
}

// Makes `link` a symbolic link to `target`; false where the system will not make one.
bool makeLink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    if (fs::is_directory(target)) fs::create_directory_symlink(target, link, ec);
    else fs::create_symlink(target, link, ec);
    return !ec;
}

// The lines that name a managed folder as a link whose strays stay.
size_t linkNotices(const Recorder& rec, const std::string& folder) {
    return static_cast<size_t>(std::count(rec.lines.begin(), rec.lines.end(),
                                          "Папка " + folder + " — ссылка, лишние файлы в ней не удаляю"));
}

TEST_F(Pack, ManagedFolderThroughALinkKeepsThePlayersFiles) {
    struct Case {
        std::string name;
        std::string link;     // made a link to root/mine
        std::string managed;  // the pack's managed folder
    };
    const std::vector<Case> cases = {
        {"the folder is a link", "mods", "mods"},
        {"the folder lies under a link", "linked", "linked/mods"},
        {"the folder lies deep under a link", "a", "a/b/mods"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        fs::path mine = root_ / "mine";
        fs::path inMine = mine / fs::path(c.managed).lexically_relative(c.link);
        put(inMine / "own.jar", "the player's mod");
        put(inMine / "sub/own.zip", "the player's pack");
        put(inMine / "old.jar.part", "a leftover, also the player's now");
        fs::create_directories((game_ / c.link).parent_path());
        if (!makeLink(mine, game_ / c.link)) GTEST_SKIP() << "this system makes no symbolic links";
        std::string file = c.managed + "/a.jar";
        publish("1", {c.managed}, {{file, "pack mod"}});
        rec_ = {};
        ASSERT_TRUE(sync());
        EXPECT_EQ(readAll(inMine / "a.jar"), "pack mod") << "pack files are written through the link";
        EXPECT_EQ(readAll(inMine / "own.jar"), "the player's mod");
        EXPECT_EQ(readAll(inMine / "sub/own.zip"), "the player's pack");
        EXPECT_EQ(readAll(inMine / "old.jar.part"), "a leftover, also the player's now");
        EXPECT_EQ(linkNotices(rec_, key(c.managed.c_str())), 1u);
        for (const auto& l : rec_.lines) EXPECT_FALSE(l.starts_with("Убираю")) << l;
        EXPECT_TRUE(fs::is_symlink(game_ / c.link));
    }
}

TEST_F(Pack, LinksInsideAManagedFolderAreNeverEntered) {
    fs::path outside = root_ / "outside";
    put(outside / "precious.dat", "keep");
    put(outside / "mine.jar", "the player's mod, kept elsewhere");
    put(game_ / "mods/stray.jar", "a real stray");
    if (!makeLink(outside, game_ / "mods/linked.d") || !makeLink(outside / "mine.jar", game_ / "mods/mine.jar") ||
        !makeLink(outside / "gone.jar", game_ / "mods/dangling.jar"))
        GTEST_SKIP() << "this system makes no symbolic links";
    publish("1", {"mods"}, {});
    ASSERT_TRUE(sync());
    EXPECT_FALSE(fs::exists(game_ / "mods/stray.jar"));
    EXPECT_EQ(readAll(outside / "precious.dat"), "keep");
    EXPECT_EQ(readAll(outside / "mine.jar"), "the player's mod, kept elsewhere");
    // The launcher makes no links: one in a managed folder is the player's, and stays as it is.
    for (const char* link : {"mods/linked.d", "mods/mine.jar", "mods/dangling.jar"})
        EXPECT_TRUE(fs::is_symlink(game_ / link)) << link;
    EXPECT_EQ(linkNotices(rec_, "mods"), 0u) << "the managed folder itself is no link";
}

#ifndef _WIN32
TEST_F(Pack, StrayWalkDoesNotFollowLinksOutOfTheFolder) {
    fs::path outside = root_ / "outside";
    put(outside / "precious.dat", "keep");
    fs::create_directories(game_ / "mods");
    fs::create_directory_symlink(outside, game_ / "mods/linked");
    publish("1", {"mods"}, {});
    ASSERT_TRUE(sync());
    EXPECT_EQ(readAll(outside / "precious.dat"), "keep");
}
#endif

#ifndef _WIN32
extern "C" char** environ;

// A folder that ignores letter case, as a FAT stick or a case-folded folder does: `backing` served
// at `mount` by a small FUSE file system in Python for as long as the object lives. `problem` says
// why it could not be had; `skip` is set when the system offers no FUSE at all.
class CaseFoldingFolder {
public:
    CaseFoldingFolder(const fs::path& backing, const fs::path& mount) : mount_(mount) {
        if (int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC); fd >= 0) {
            ::close(fd);
        } else {
            skip = true;
            problem = "/dev/fuse cannot be opened here (" + std::string(std::strerror(errno)) + "): no FUSE";
            return;
        }
        fs::create_directories(backing);
        fs::create_directories(mount);
        const fs::path log = mount.parent_path() / "casefold_fs.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string python = "/usr/bin/python3", script = PACK_CASEFOLD_FS, b = backing.string(), m = mount.string();
        char* argv[] = {python.data(), script.data(), b.data(), m.data(), nullptr};
        int err = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0) {
            pid_ = -1;
            problem = "cannot start " + python + ": " + std::strerror(err);
            return;
        }
        // Ready once the mount point belongs to another device than its parent.
        struct stat parent {};
        ::stat(mount.parent_path().c_str(), &parent);
        for (int i = 0; i < 3000; ++i) {
            struct stat st {};
            if (::stat(mount.c_str(), &st) == 0 && st.st_dev != parent.st_dev) return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                problem = "casefold_fs.py ended before mounting (Debian's fuse3 and python3-fuse are needed, see "
                          "scripts/setup): " + readAll(log);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        problem = "casefold_fs.py did not mount: " + readAll(log);
    }
    ~CaseFoldingFolder() {
        if (pid_ < 0) return;
        // Unmounting ends the file system's process; a kill is the fallback when it did not mount.
        if (::umount2(mount_.c_str(), MNT_DETACH) != 0) ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    CaseFoldingFolder(const CaseFoldingFolder&) = delete;
    CaseFoldingFolder& operator=(const CaseFoldingFolder&) = delete;

    std::string problem;
    bool skip = false;

private:
    fs::path mount_;
    pid_t pid_ = -1;
};
#endif

// A pack whose file changes only the letter case of its name, on a folder that ignores letter case:
// the file on disk is the listed file, verified and kept. (NTFS ignores letter case, as does Wine's
// view of a Linux folder; on Linux the folder is a FUSE one that folds case.)
TEST_F(Pack, ANameThatDiffersOnlyInCaseIsTheListedFileWhereCaseIsIgnored) {
#ifndef _WIN32
    CaseFoldingFolder folder(root_ / "backing", root_ / "casefold");
    if (folder.skip) GTEST_SKIP() << folder.problem;
    ASSERT_EQ(folder.problem, "");
    game_ = root_ / "casefold" / "game";
    const fs::path onDisk = root_ / "backing" / "game" / "mods";
#else
    const fs::path onDisk = game_ / "mods";
#endif
    fs::create_directories(game_);
    publish("1", {"mods"}, {{"mods/jei.jar", "just enough items"}, {"mods/old.jar", "to go"}});
    ASSERT_TRUE(sync());

    publish("2", {"mods"}, {{"mods/JEI.jar", "just enough items"}});
    server_.clearRequests();
    rec_ = {};
    ASSERT_TRUE(sync());
    EXPECT_EQ(readAll(game_ / "mods/JEI.jar"), "just enough items");
    EXPECT_EQ(fileRequests(), 0u) << "verified where it is";
    EXPECT_EQ(rec_.lines, (std::vector<std::string>{"Убираю лишний файл: " + key("mods/old.jar"),
                                                    "Сборка актуальна (версия 2)"}));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(onDisk)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"jei.jar"}) << "the file keeps the name it was made with";
    EXPECT_EQ(pack::loadPackState(state_).Files.count(key("mods/JEI.jar")), 1u);

    // And so on every later run.
    ASSERT_TRUE(sync());
    EXPECT_EQ(readAll(game_ / "mods/JEI.jar"), "just enough items");
    EXPECT_EQ(fileRequests(), 0u);
}

// The identity the stray test relies on: one file under two names is one identity, two files are two.
TEST(FileId, SameFileUnderAnyNameOtherFileOtherIdentity) {
    const fs::path dir = fs::path(testing::TempDir()) / ("fileid_" + std::to_string(processId()));
    fs::remove_all(dir);
    put(dir / "a.jar", "same content");
    put(dir / "b.jar", "same content");
    fs::create_hard_link(dir / "a.jar", dir / "hard.jar");
    auto id = [&](const char* name) {
        auto r = core::fileId((dir / name).string());
        EXPECT_TRUE(r) << name;
        return r ? *r : core::FileId{};
    };
    const core::FileId a = id("a.jar");
    EXPECT_TRUE(id("hard.jar") == a);
    EXPECT_FALSE(id("b.jar") == a) << "equal content is not the same file";
    EXPECT_FALSE(id(".") == a);
    if (makeLink(dir / "a.jar", dir / "link.jar")) {
        EXPECT_TRUE(id("link.jar") == a) << "links are followed";
    }
    auto missing = core::fileId((dir / "missing.jar").string());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("missing.jar"), std::string::npos) << missing.error().text();
    fs::remove_all(dir);
}

#ifndef _WIN32
// Where letter case counts, the two names are two files: the old one is a stray like any other.
TEST_F(Pack, ANameThatDiffersOnlyInCaseIsAnotherFileWhereCaseCounts) {
    publish("1", {"mods"}, {{"mods/jei.jar", "just enough items"}});
    ASSERT_TRUE(sync());
    publish("2", {"mods"}, {{"mods/JEI.jar", "just enough items"}});
    ASSERT_TRUE(sync());
    EXPECT_EQ(readAll(game_ / "mods/JEI.jar"), "just enough items");
    EXPECT_FALSE(fs::exists(game_ / "mods/jei.jar"));
    EXPECT_TRUE(rec_.logged("Убираю лишний файл: mods/jei.jar"));
}
#endif

TEST_F(Pack, NamesLeavingTheGameFolderAreRefusedBeforeAnythingIsTouched) {
    struct Case {
        std::string path;     // a manifest path, or empty
        std::string managed;  // a managed folder, or empty
    };
    const std::vector<Case> cases = {
        {"../escape.txt", ""},
        {"mods/../../escape.txt", ""},
        {"/tmp/escape.txt", ""},
        {"mods\\\\..\\\\..\\\\escape.txt", ""},
        {"mods//a.jar", ""},
        {"./mods/a.jar", ""},
        {"mods/a.jar/", ""},
        {"", ".."},
        {"", "mods/../.."},
        {"", "."},
        {"", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " | " + c.managed);
        fs::remove_all(root_);
        fs::create_directories(game_);
        put(game_ / "mods/stray.jar", "would be removed");
        put(root_ / "escape.txt", "outside");
        std::vector<Entry> files = {{"mods/good.jar", "good"}};  // listed first, still never fetched
        if (!c.path.empty()) files.push_back({c.path, "evil"});
        std::vector<std::string> managed = {"mods"};
        if (!c.managed.empty()) managed.push_back(c.managed);
        publish("1", managed, files);
        server_.clearRequests();
        auto r = sync();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text().starts_with("недопустимый путь в сборке: «")) << r.error().text();
        EXPECT_EQ(fileRequests(), 0u);
        EXPECT_FALSE(fs::exists(game_ / "mods/good.jar"));
        EXPECT_EQ(readAll(game_ / "mods/stray.jar"), "would be removed");
        EXPECT_EQ(readAll(root_ / "escape.txt"), "outside");
        EXPECT_FALSE(fs::exists(state_));
    }
}

// A file where the pack's folder goes (the managed "mods", or the folder of a file the player
// may change) is moved aside with its content and said so in the log; the pack is installed.
TEST_F(Pack, AFileWhereThePacksFolderGoesIsMovedAside) {
    publish("1", {"mods"}, kPack);
    for (const char* blocked : {"mods", "config"}) {
        SCOPED_TRACE(blocked);
        fs::remove_all(game_);
        fs::create_directories(game_);
        const std::string obstacle = core::join(game_.string(), pack::stateKey(blocked));
        ASSERT_TRUE(core::makeDirs(core::dirName(obstacle)).has_value());
        ASSERT_TRUE(core::writeFile(obstacle, "не папка").has_value());
        rec_.lines.clear();
        auto r = sync();
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(core::readFile(core::join(game_.string(), "mods", "lib", "b.jar")).value_or(""), "mod b, in a subfolder");
        EXPECT_EQ(core::readFile(core::join(game_.string(), "config", "c.toml")).value_or(""), "defaults=1");
        EXPECT_EQ(core::readFile(obstacle + ".old").value_or(""), "не папка");
        EXPECT_TRUE(std::count(rec_.lines.begin(), rec_.lines.end(),
                               "На месте папки " + obstacle + " был файл, он переименован в " + obstacle + ".old"))
            << testing::PrintToString(rec_.lines);
    }
}

// A folder at a pack file's name ("mods/big.jar/") is moved aside, with what it holds, and the
// file comes; no ".part" is left. In a managed folder what the moved folder held is the player's and
// is kept in pack-removed; elsewhere it stays beside the file.
TEST_F(Pack, AFolderWhereAPackFileGoesIsMovedAside) {
    publish("1", {"mods"}, {{"mods/big.jar", "the pack's mod"}, {"config/pack.toml", "pack=1"}});
    struct Case {
        const char* file;
        std::string keptAt;  // where the folder's file is afterwards, below the data folder
    };
    for (const Case& c : {Case{"mods/big.jar", "pack-removed/mods/big.jar.old/inner.txt"},
                          Case{"config/pack.toml", "game/config/pack.toml.old/inner.txt"}}) {
        SCOPED_TRACE(c.file);
        fs::remove_all(root_);
        const std::string blocked = core::join(game_.string(), pack::stateKey(c.file));
        ASSERT_TRUE(core::makeDirs(blocked).has_value());
        ASSERT_TRUE(core::writeFile(core::join(blocked, "inner.txt"), "the folder's file").has_value());
        rec_.lines.clear();
        auto r = sync();
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(readAll(game_ / "mods/big.jar"), "the pack's mod");
        EXPECT_EQ(readAll(game_ / "config/pack.toml"), "pack=1");
        for (const auto& e : fs::recursive_directory_iterator(game_)) EXPECT_NE(e.path().extension(), ".part") << e.path();
        EXPECT_EQ(readAll(root_ / c.keptAt), "the folder's file");
        EXPECT_TRUE(rec_.logged("На месте файла " + blocked + " была папка, она переименована в " + blocked + ".old"))
            << testing::PrintToString(rec_.lines);
        server_.clearRequests();
        ASSERT_TRUE(sync()) << "the next run finds everything in place";
        EXPECT_EQ(fileRequests(), 0u);
    }
}

TEST_F(Pack, ManifestFailures) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"status", 503, "busy", "не удалось получить список файлов сборки: " + server_.url("/manifest.json") + ": ответ 503"},
        {"not json", 200, "<html>", "не удалось получить список файлов сборки: "},
        {"wrong type", 200, R"({"files":{"path":"x"}})", "не удалось получить список файлов сборки: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.status("/manifest.json", c.status, c.body);
        auto r = sync();
        ASSERT_FALSE(r);
        if (c.status != 200) EXPECT_EQ(r.error().text(), c.want);
        else EXPECT_TRUE(r.error().text().starts_with(c.want)) << r.error().text();
        EXPECT_FALSE(fs::exists(state_));
    }
}

TEST_F(Pack, FailedDownloadKeepsTheLastCompleteState) {
    publish("1", {"mods"}, {{"mods/a.jar", "a v1"}});
    ASSERT_TRUE(sync());
    std::string saved = readAll(state_);

    publish("2", {"mods"}, {{"mods/a.jar", "a v2"}, {"mods/b.jar", "b v2"}});
    server_.status("/files/mods/b.jar", 404);
    auto r = sync();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), server_.url("/files/mods/b.jar") + ": ответ 404");
    EXPECT_EQ(readAll(state_), saved);
    EXPECT_EQ(readAll(game_ / "mods/a.jar"), "a v2") << "completed before the failure, stays";

    publish("2", {"mods"}, {{"mods/a.jar", "a v2"}, {"mods/b.jar", "b v2"}});
    server_.clearRequests();
    ASSERT_TRUE(sync());
    EXPECT_EQ(server_.count("/files/mods/a.jar"), 0u) << "hashed and found current";
    EXPECT_EQ(server_.count("/files/mods/b.jar"), 1u);
    EXPECT_EQ(pack::loadPackState(state_).Version, "2");
}

TEST_F(Pack, StateFileForm) {
    pack::savePackState(state_, "1.2", {{"mods/b.jar", {2, 3, "bb"}}, {"config/a<b>.toml", {1, 1'700'000'000'123'456'789, "aa"}}});
    EXPECT_EQ(readAll(state_),
              R"({"version":"1.2","files":{"config/a\u003cb\u003e.toml":{"size":1,"time":1700000000123456789,"sha1":"aa"},"mods/b.jar":{"size":2,"time":3,"sha1":"bb"}}})");
#ifndef _WIN32
    struct stat sb {};
    ASSERT_EQ(::stat(state_.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0644u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
#endif
    auto st = pack::loadPackState(state_);
    EXPECT_EQ(st.Version, "1.2");
    EXPECT_EQ(st.Files.at("config/a<b>.toml").Time, 1'700'000'000'123'456'789);

    // An unwritable place is ignored silently.
    pack::savePackState((root_ / "no/such/folder/state.json").string(), "1", {});

    EXPECT_EQ(pack::stateKey("mods/lib/b.jar", '\\'), "mods\\lib\\b.jar");
    EXPECT_EQ(pack::stateKey("mods/lib/b.jar", '/'), "mods/lib/b.jar");
}

TEST_F(Pack, StateOfAsksOnlyForTheStatus) {
    fs::path f = game_ / "f.bin";
    put(f, "12345");
    const int64_t t = 1'600'000'000'987'654'321 / kTick * kTick;
    setTime(f, t);
    auto st = pack::stateOf(f.string(), "given");
    ASSERT_TRUE(st);
    EXPECT_EQ(*st, (pack::fileState{5, t, "given"}));
    EXPECT_FALSE(pack::stateOf((game_ / "missing").string(), "x"));
}

}  // namespace
