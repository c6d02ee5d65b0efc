#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "launcher/config/move.h"
#include "launcher/core/fs.h"
#include "launcher/core/path.h"
#include "tests/core/links.h"
#include "tests/support/immutable.h"
#include "tests/support/saved_env.h"
#ifndef _WIN32
#include "tests/support/fat_image.h"
#endif

namespace {

namespace fs = std::filesystem;

// What a folder holds: relative path -> content, "<dir>" for folders, "<link to TARGET>" for links (not
// followed).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink()) {
            std::error_code ec;
            out[rel] = "<link to " + fs::read_symlink(it->path(), ec).generic_string() + ">";
        } else if (it->is_directory()) {
            out[rel] = "<dir>";
        } else {
            std::string data = core::readFile(it->path().string()).value_or("<unreadable>");
            // Large contents by size and hash, to keep failure messages readable.
            out[rel] = data.size() <= 64 ? data : fmt::format("{} bytes, {:x}", data.size(), std::hash<std::string>{}(data));
        }
    }
    return out;
}

// The player's words for a missing file and for a missing folder on the way to it, on both systems.
const std::string kNoFile = "файл или папка не найдены";
const std::string kNoPath = kNoFile;

class Move : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / ("move_" + std::to_string(testenv::processId()));
#ifdef _WIN32
        shm_ = fs::path(testing::TempDir()) / ("move_other_" + std::to_string(testenv::processId()));
#else
        shm_ = fs::path("/dev/shm") / ("move_" + std::to_string(testenv::processId()));
#endif
        for (const auto& d : {dir_, shm_}) {
            fs::remove_all(d);
            fs::create_directories(d);
        }
        src_ = dir_ / "user" / "MC.Ferrowyn";
        // A data folder in small: nested folders, an empty folder, an empty file, a file larger than
        // one copy buffer, a link (carried over as a link by a move, left behind by a plain copy)
        // and a settings file.
        big_.resize(200000);
        for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>(i * 7 + i / 251);
        fs::create_directories(src_ / "game" / "mods");
        fs::create_directories(src_ / "game" / "empty");
        fs::create_directories(src_ / "runtime" / "bin");
        write(src_ / "settings.json", R"({"memoryMb":8192})");
        write(src_ / "game" / "mods" / "a.jar", big_);
        write(src_ / "game" / "options.txt", "");
        write(src_ / "runtime" / "bin" / "java", "#!java");
#ifndef _WIN32
        fs::create_symlink("/etc/hostname", src_ / "game" / "link");
#endif
        before_ = snapshot(src_);
        withoutLink_ = before_;
        withoutLink_.erase("game/link");
    }
    void TearDown() override {
        for (const auto& d : {dir_, shm_}) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(d, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file()) testsupport::setImmutable(it->path().string(), false);
            fs::remove_all(d, ec);
        }
    }
    static void write(const fs::path& p, const std::string& data) { ASSERT_TRUE(core::writeFile(p.string(), data).has_value()); }

    fs::path dir_, shm_, src_;
    std::string big_;
    std::map<std::string, std::string> before_, withoutLink_;
};

TEST_F(Move, SameVolumeIsOneRename) {
#ifndef _WIN32
    struct stat st{};
    ASSERT_EQ(::stat((src_ / "game" / "mods" / "a.jar").c_str(), &st), 0);
#endif
    fs::path to = dir_ / "bin" / "deeper" / "MC.Ferrowyn";  // missing parents are made
    ASSERT_TRUE(config::moveRoot(src_.string(), to.string()).has_value());
    EXPECT_FALSE(fs::exists(src_));
    EXPECT_EQ(snapshot(to), before_);  // the link moves along with a rename
    EXPECT_FALSE(fs::exists(dir_ / "bin" / "deeper" / "MC.Ferrowyn.copying"));
#ifndef _WIN32
    struct stat moved{};
    ASSERT_EQ(::stat((to / "game" / "mods" / "a.jar").c_str(), &moved), 0);
    EXPECT_EQ(moved.st_ino, st.st_ino);
    EXPECT_EQ(moved.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
#endif
}

TEST_F(Move, CopyWhenTheRenameFails) {
    struct Case {
        const char* name;
        fs::path to;
        config::RenameFn rename;
    };
    std::vector<Case> cases;
#ifndef _WIN32
    struct stat a{}, b{};
    ASSERT_EQ(::stat(dir_.c_str(), &a), 0);
    ASSERT_EQ(::stat(shm_.c_str(), &b), 0);
    if (a.st_dev != b.st_dev)
#else
    if (false)
#endif
        cases.push_back({"another volume", shm_ / "bin" / "MC.Ferrowyn",
                         [](const std::string& f, const std::string& t) { return core::renameFile(f, t); }});
    cases.push_back({"refused rename", dir_ / "bin" / "MC.Ferrowyn", [](const std::string&, const std::string&) {
                         return core::Result<void>(core::fail("rename: Invalid cross-device link"));
                     }});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(config::moveRoot(src_.string(), c.to.string(), c.rename).has_value());
        EXPECT_FALSE(fs::exists(src_));
        EXPECT_EQ(snapshot(c.to), before_);
        // Back for the next case, through the same path.
        ASSERT_TRUE(config::moveRoot(c.to.string(), src_.string(), c.rename).has_value());
        EXPECT_FALSE(fs::exists(c.to));
        EXPECT_EQ(snapshot(src_), before_);
    }
}

// A copy tells the bytes copied of the whole after every file, up to the whole; the copy that
// comes out is the same as without the telling. A rename tells nothing.
TEST_F(Move, CopyTellsTheBytesCopiedOfTheWhole) {
    int64_t whole = 0;
    size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(src_); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_symlink() && it->is_regular_file()) whole += static_cast<int64_t>(it->file_size()), ++files;
    ASSERT_GT(files, 2u);
    std::vector<std::pair<int64_t, int64_t>> told;
    auto tell = [&](int64_t copied, int64_t total) { told.emplace_back(copied, total); };
    const fs::path to = dir_ / "другой диск" / "MC.Ferrowyn";
    auto refused = [](const std::string&, const std::string&) {
        return core::Result<void>(core::fail("rename: Invalid cross-device link"));
    };
    ASSERT_TRUE(config::moveRoot(src_.string(), to.string(), refused, tell).has_value());
    EXPECT_EQ(snapshot(to), before_);
    ASSERT_EQ(told.size(), files + 1) << "once before the first file and once after each";
    EXPECT_EQ(told.front(), std::make_pair(int64_t{0}, whole));
    EXPECT_EQ(told.back(), std::make_pair(whole, whole));
    for (size_t i = 1; i < told.size(); ++i) {
        EXPECT_GE(told[i].first, told[i - 1].first);
        EXPECT_EQ(told[i].second, whole);
    }
    told.clear();
    ASSERT_TRUE(config::moveRoot(to.string(), src_.string(),
                                 [](const std::string& f, const std::string& t) { return core::renameFile(f, t); }, tell)
                    .has_value());
    EXPECT_TRUE(told.empty());
}

TEST_F(Move, OccupiedTargetTouchesNothing) {
    for (bool folder : {true, false}) {
        fs::path to = dir_ / (folder ? "bin1" : "bin2") / "MC.Ferrowyn";
        fs::create_directories(to.parent_path());
        if (folder) {
            fs::create_directories(to);
            write(to / "keep.txt", "mine");
        } else {
            write(to, "a file");
        }
        auto before = folder ? snapshot(to) : std::map<std::string, std::string>{};
        auto r = config::moveRoot(src_.string(), to.string());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), "папка " + to.string() + " уже занята — удалите её и повторите");
        EXPECT_EQ(snapshot(src_), before_);
        if (folder) EXPECT_EQ(snapshot(to), before);
        else EXPECT_EQ(core::readFile(to.string()).value_or(""), "a file");
    }
}

TEST_F(Move, MissingSourceIsNothingToMove) {
    fs::path to = dir_ / "bin" / "MC.Ferrowyn";
    EXPECT_TRUE(config::moveRoot((dir_ / "nothing").string(), to.string()).has_value());
    EXPECT_FALSE(fs::exists(to.parent_path()));
}

TEST_F(Move, FailedCopyRemovesThePartialTarget) {
    fs::path to = dir_ / "bin" / "MC.Ferrowyn";
    fs::path staging = dir_ / "bin" / "MC.Ferrowyn.copying";
    // The copy is made beside the target and takes its name only when complete. Here something
    // takes the target's name while the copy runs, so the complete copy cannot be put in place:
    // the copy goes and the source stays whole. (A copy that fails halfway, on a full disk or by
    // the end of the process, is shown in the fault tests.)
    write(src_ / "a.txt", "first");
    fs::create_directories(staging / "old");  // left by an earlier broken move: thrown away
    write(staging / std::string(config::kStagingMarkerName), std::string(config::kStagingMarkerText));
    auto before = snapshot(src_);
    auto r = config::moveRoot(src_.string(), to.string(), [&](const std::string&, const std::string& t) {
        fs::create_directories(fs::path(t) / "game");
        write(fs::path(t) / "game" / "x", "in the way");
        return core::Result<void>(core::fail("rename: Invalid cross-device link"));
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with("переименование " + (staging / "MC.Ferrowyn").string() + " " + to.string() + ": ")) << r.error().text();
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(core::readFile((to / "game" / "x").string()).value_or(""), "in the way");
    EXPECT_EQ(snapshot(src_), before);
}

TEST_F(Move, FailedRemovalAfterCompleteCopyIsReported) {
    fs::path pinned = src_ / "runtime" / "bin" / "java";
    if (!testsupport::setImmutable(pinned.string(), true)) GTEST_SKIP() << "no immutable files here";
    fs::path to = shm_ / "bin" / "MC.Ferrowyn";
    auto r = config::moveRoot(src_.string(), to.string(), [](const std::string&, const std::string&) {
        return core::Result<void>(core::fail("rename: Invalid cross-device link"));
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("нет доступа"), std::string::npos) << r.error().text();
    EXPECT_EQ(snapshot(to), before_);  // the copy is complete
    // What could not be removed is no longer under the data folder's old name, where the next
    // start would take a half-removed folder into use.
    EXPECT_FALSE(fs::exists(src_));
    EXPECT_TRUE(fs::exists(dir_ / "user" / "MC.Ferrowyn.moved" / "MC.Ferrowyn" / "runtime" / "bin" / "java"));
}

// A folder of the player's that the data folder links to (worlds kept on another disk, say) is
// never entered: the copy makes the link again, to the same place, the removal of the source takes
// the link itself, and every file of the player's stays where it was and is still reached through
// the moved folder.
TEST_F(Move, LinkedFoldersOfThePlayerAreNeverTouched) {
    const fs::path worlds = dir_ / "Worlds";
    fs::create_directories(worlds / "New World");
    write(worlds / "New World" / "level.dat", "level");
    if (!testlinks::folderLink(worlds.string(), (src_ / "game" / "saves").string()))
        GTEST_SKIP() << "this system makes no links to folders";
    const auto worldsBefore = snapshot(worlds);
    const auto whole = snapshot(src_);
    fs::path to = dir_ / "bin" / "MC.Ferrowyn";
    auto r = config::moveRoot(src_.string(), to.string(), [](const std::string&, const std::string&) {
        return core::Result<void>(core::fail("rename: Invalid cross-device link"));
    });
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_FALSE(fs::exists(src_));
    EXPECT_EQ(snapshot(to), whole);
    EXPECT_EQ(core::entryKind((to / "game" / "saves").string()), core::EntryKind::Link);
    EXPECT_EQ(core::readFile((to / "game" / "saves" / "New World" / "level.dat").string()).value_or("<gone>"), "level");
    EXPECT_EQ(snapshot(worlds), worldsBefore);
}

#ifndef _WIN32
// Across file systems the copy keeps every file's permission bits: the runtime's Java stays a
// program, a private file stays private.
TEST_F(Move, CopyKeepsPermissionBits) {
    struct stat a{}, b{};
    ASSERT_EQ(::stat(dir_.c_str(), &a), 0);
    ASSERT_EQ(::stat(shm_.c_str(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system here";
    const fs::path java = src_ / "runtime" / "bin" / "java", secret = src_ / "game" / "options.txt";
    ASSERT_EQ(::chmod(java.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    fs::path to = shm_ / "bin" / "MC.Ferrowyn";
    auto r = config::moveRoot(src_.string(), to.string());
    ASSERT_TRUE(r.has_value()) << r.error().text();
    struct stat st{};
    ASSERT_EQ(::stat((to / "runtime" / "bin" / "java").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(::access((to / "runtime" / "bin" / "java").c_str(), X_OK), 0);
    ASSERT_EQ(::stat((to / "game" / "options.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(snapshot(to), before_);
}
#endif

#ifndef _WIN32
// Onto a FAT stick, which keeps no permission bits and refuses to be asked for them, the copy
// carries every file all the same; the bits are what the stick gives.
TEST_F(Move, CopyOntoAFatStickCarriesEveryFile) {
    testsupport::FatImage stick(dir_);
    if (!stick.problem.empty()) GTEST_SKIP() << "no FAT file system here: " << stick.problem;
    ASSERT_EQ(::chmod((src_ / "runtime" / "bin" / "java").c_str(), 0755), 0);
    const fs::path to = stick.mount / "MC.Ferrowyn";
    auto r = config::copyTree(src_.string(), to.string());
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(snapshot(to), withoutLink_);
}
#endif

#ifndef _WIN32
// A move to another disk (a tmpfs here) with the worlds kept elsewhere and linked in as "saves":
// the link is made again at the new place, to the same target, and the worlds are still in the
// game; nothing of them was copied or removed.
TEST_F(Move, ToAnotherDiskTheLinkedSavesStayALink) {
    struct stat a{}, b{};
    ASSERT_EQ(::stat(dir_.c_str(), &a), 0);
    ASSERT_EQ(::stat(shm_.c_str(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system here";
    const fs::path worlds = dir_ / "Worlds";
    fs::create_directories(worlds / "Мой мир");
    write(worlds / "Мой мир" / "level.dat", "level");
    fs::create_directory_symlink(worlds, src_ / "game" / "saves");
    fs::create_symlink("../options.txt", src_ / "game" / "mods" / "relative.txt");
    const auto whole = snapshot(src_);
    const fs::path to = shm_ / "bin" / "MC.Ferrowyn";
    auto r = config::moveRoot(src_.string(), to.string());
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_FALSE(fs::exists(src_));
    EXPECT_EQ(snapshot(to), whole);
    EXPECT_EQ(fs::read_symlink(to / "game" / "saves"), worlds);
    EXPECT_EQ(fs::read_symlink(to / "game" / "mods" / "relative.txt"), "../options.txt");
    EXPECT_EQ(core::readFile((to / "game" / "saves" / "Мой мир" / "level.dat").string()).value_or("<gone>"), "level");
    EXPECT_EQ(core::readFile((worlds / "Мой мир" / "level.dat").string()).value_or("<gone>"), "level");
}

// Onto a stick whose file system makes no links, a data folder with a link is refused before
// anything is copied, naming the link: the stick is left as it was, the source whole.
TEST_F(Move, OntoADiskWithoutLinksAFolderWithALinkIsRefused) {
    testsupport::FatImage stick(dir_);
    if (!stick.problem.empty()) GTEST_SKIP() << "no FAT file system here: " << stick.problem;
    const fs::path to = stick.mount / "MC.Ferrowyn";
    auto r = config::moveRoot(src_.string(), to.string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "нельзя перенести папку: на новом месте не создаются ссылки, а game/link — ссылка");
    EXPECT_EQ(snapshot(src_), before_);
    EXPECT_TRUE(fs::is_empty(stick.mount)) << "nothing is left on the stick";
}
#endif

// A destination inside the data folder (a launcher kept inside its own user folder) is refused at
// once, also when it is reached through a link to the data folder; nothing is made anywhere.
TEST_F(Move, IntoItselfIsRefusedAtOnce) {
    struct Case {
        const char* name;
        fs::path to;
    };
    std::vector<Case> cases = {{"a folder inside", src_ / "launcher" / "MC.Ferrowyn"},
                               {"deep inside, not there yet", src_ / "a" / "b" / "c" / "MC.Ferrowyn"}};
    const fs::path alias = dir_ / "alias";
    if (testlinks::folderLink(src_.string(), alias.string())) cases.push_back({"through a link", alias / "launcher" / "MC.Ferrowyn"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool renamed = false;
        auto r = config::moveRoot(src_.string(), c.to.string(), [&](const std::string&, const std::string&) {
            renamed = true;
            return core::Result<void>(core::fail("rename: Invalid argument"));
        });
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), "нельзя перенести папку в неё саму");
        EXPECT_FALSE(renamed);
        EXPECT_EQ(snapshot(src_), before_);
        EXPECT_FALSE(fs::exists(c.to.parent_path().string() + "/MC.Ferrowyn.copying"));
    }
}

// A destination that loses a file of the copy (a faulty driver; here the test takes one away as
// the copy ends) is found out before the source goes: the copy is removed, the source stays whole,
// and the error names the file.
TEST_F(Move, ACopyThatLostAFileIsRemovedAndTheSourceStays) {
    const fs::path to = dir_ / "bin" / "MC.Ferrowyn";
    const fs::path lost = fs::path(to.string() + ".copying") / "MC.Ferrowyn" / "game" / "mods" / "a.jar";
    auto r = config::moveRoot(
        src_.string(), to.string(),
        [](const std::string&, const std::string&) { return core::Result<void>(core::fail("rename: Invalid cross-device link")); },
        [&](int64_t copied, int64_t total) {
            if (copied == total) fs::remove(lost);
        });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "перенос отменён: " + core::join("game", "mods", "a.jar") +
                                    " на новом месте не совпал с исходным, данные остались на старом месте");
    EXPECT_FALSE(fs::exists(to));
    EXPECT_FALSE(fs::exists(to.string() + ".copying"));
    EXPECT_EQ(snapshot(src_), before_);
}

// Folders of the player's that happen to bear the staging names beside both places are never
// touched: the move takes the next free names, and leaves nothing of its own behind.
TEST_F(Move, FoldersOfThePlayerNamedLikeStagingSurvive) {
    fs::path to = dir_ / "bin" / "MC.Ferrowyn";
    const fs::path copying = dir_ / "bin" / "MC.Ferrowyn.copying", moved = dir_ / "user" / "MC.Ferrowyn.moved";
    for (const auto& p : {copying, moved}) {
        fs::create_directories(p / "photos");
        write(p / "photos" / "cat.jpg", "meow");
    }
    const auto copyingBefore = snapshot(copying), movedBefore = snapshot(moved);
    auto r = config::moveRoot(src_.string(), to.string(), [](const std::string&, const std::string&) {
        return core::Result<void>(core::fail("rename: Invalid cross-device link"));
    });
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_FALSE(fs::exists(src_));
    EXPECT_EQ(snapshot(to), before_);
    EXPECT_EQ(snapshot(copying), copyingBefore);
    EXPECT_EQ(snapshot(moved), movedBefore);
    std::vector<std::string> names;
    for (const auto& d : {dir_ / "bin", dir_ / "user"})
        for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"MC.Ferrowyn", "MC.Ferrowyn.copying", "MC.Ferrowyn.moved"}));
}

#ifdef LAUNCHER_EXE
// What a move ended by force left beside the data folder, and a reinstall inside it, is removed
// when the launcher next starts
// (here it starts without a display and ends at the window, after the clean-up); folders of the
// player's with such names, and the data folder itself, stay.
TEST_F(Move, LeftoversOfABrokenMoveGoAtTheNextStart) {
    const fs::path home = dir_ / "home", root = home / "MC.Ferrowyn";
    fs::create_directories(root / "game");
    write(root / "settings.json", "{}");
    fs::create_directories(root / ".removed" / "runtime" / "jdk");  // a reinstall ended by force
    write(root / ".removed" / "runtime" / "jdk" / "big", big_);
    const auto mark = [&](const fs::path& p) {
        fs::create_directories(p / "MC.Ferrowyn" / "game");
        write(p / "MC.Ferrowyn" / "game" / "big.jar", big_);
        write(p / std::string(config::kStagingMarkerName), std::string(config::kStagingMarkerText));
    };
    mark(home / "MC.Ferrowyn.moved");
    mark(home / "MC.Ferrowyn.copying.2");
    fs::create_directories(home / "MC.Ferrowyn.copying" / "mine");  // the player's
    fs::create_directories(home / "MC.Ferrowyn.moved.old" / "MC.Ferrowyn");  // not a staging name
    write(home / "MC.Ferrowyn.moved.old" / std::string(config::kStagingMarkerName), std::string(config::kStagingMarkerText));
    // A marker of the wrong content does not make a folder the launcher's.
    fs::create_directories(home / "MC.Ferrowyn.moved.3");
    write(home / "MC.Ferrowyn.moved.3" / std::string(config::kStagingMarkerName), "mine");

    const std::string out = (dir_ / "stderr.txt").string();
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY FERROWYN_CONFIG= XDG_CONFIG_HOME='" + (dir_ / "cfg").string() +
                            "' LOCALAPPDATA='" + home.string() + "' '" LAUNCHER_EXE "' 2>'" + out + "' >/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    const std::string log = core::readFile(out).value_or("");
    std::vector<std::string> names;
    // (Besides the launcher's own instance lock and its log before the data folder is in use.)
    for (const auto& e : fs::directory_iterator(home)) {
        std::string name = e.path().filename().string();
        if (!name.ends_with(".lock") && !name.starts_with("MC.Ferrowyn-launcher.")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"MC.Ferrowyn", "MC.Ferrowyn.copying", "MC.Ferrowyn.moved.3", "MC.Ferrowyn.moved.old"}))
        << log;
    EXPECT_NE(log.find("Убираю остатки прерванного переноса: " + (home / "MC.Ferrowyn.moved").string()), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(root / "settings.json"));
    EXPECT_FALSE(fs::exists(root / ".removed"));
}
#endif

TEST_F(Move, CopyFile) {
    fs::path to = dir_ / "copy.bin";
    write(to, std::string(300000, 'x'));  // longer than the source: truncated
#ifndef _WIN32
    ASSERT_EQ(::chmod(to.c_str(), 0600), 0);
#endif
    ASSERT_TRUE(config::copyFile((src_ / "game" / "mods" / "a.jar").string(), to.string()).has_value());
    EXPECT_EQ(core::readFile(to.string()).value_or(""), big_);

    struct Case {
        fs::path from, to;
        std::string error;
    };
    const Case cases[] = {
        {dir_ / "missing", dir_ / "out", "открытие " + (dir_ / "missing").string() + ": " + kNoFile},
        {src_ / "settings.json", dir_ / "no" / "out", "открытие " + (dir_ / "no" / "out").string() + ": " + kNoPath},
#ifndef _WIN32
        {src_ / "settings.json", "/dev/full", "запись /dev/full: нет места на диске"},
#endif
    };
    for (const auto& c : cases) {
        auto r = config::copyFile(c.from.string(), c.to.string());
        ASSERT_FALSE(r.has_value()) << c.to;
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

}  // namespace
