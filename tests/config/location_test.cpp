#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "launcher/config/instance.h"
#include "launcher/config/location.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/path.h"
#include "launcher/page/assets.h"
#include "tests/support/saved_env.h"

namespace {

namespace fs = std::filesystem;

class Location : public testing::Test {
protected:
    void SetUp() override {
        config::publishProject(*config::decodeProject(page::projectJson()));
        dir_ = fs::path(testing::TempDir()) / ("location_" + std::to_string(testenv::processId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        user_ = (dir_ / "user" / "MC.Ferrowyn").string();
        portable_ = (dir_ / "bin" / "MC.Ferrowyn").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    std::string user_, portable_;
    testenv::Saved saved_{"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};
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

#ifndef _WIN32
// A folder of the player's own is read first: taken when it is there, told as missing (with
// nothing chosen) when its disk has gone, whatever the other two places hold.
TEST_F(Location, ARememberedFolderComesFirst) {
    testenv::set("LOCALAPPDATA", (dir_ / "user").string());
    EXPECT_EQ(config::rememberedRoot(), "");
    const std::string mine = (dir_ / "D" / "MC.Ferrowyn").string();
    ASSERT_TRUE(config::rememberRoot(mine).has_value());
    EXPECT_EQ(config::rememberedRoot(), mine);
    EXPECT_FALSE(fs::exists(user_)) << "remembering makes no data folder";

    fs::create_directories(user_);
    fs::create_directories(portable_);
    struct Case {
        bool there;
        std::string kind, root, missing;
        bool chosen;
    };
    for (const Case& c : {Case{true, "custom", mine, "", true}, Case{false, "portable", portable_, mine, false}}) {
        if (c.there) fs::create_directories(mine);
        else fs::remove_all(dir_ / "D");
        auto loc = config::decideLocation(user_, portable_, config::rememberedRoot());
        EXPECT_EQ(loc.Kind, c.kind);
        EXPECT_EQ(loc.Root, c.root);
        EXPECT_EQ(loc.Chosen, c.chosen);
        EXPECT_EQ(loc.Custom, mine);
        EXPECT_EQ(loc.Missing, c.missing);
        EXPECT_EQ(loc.RootFor("custom"), mine);
        EXPECT_EQ(loc.RootFor("portable"), portable_);
        EXPECT_EQ(loc.RootFor("другое"), user_);
    }
    // Without a remembered folder, the two places as before.
    ASSERT_TRUE(config::forgetRoot().has_value());
    ASSERT_TRUE(config::forgetRoot().has_value());  // nothing there is fine
    EXPECT_EQ(config::rememberedRoot(), "");
    EXPECT_EQ(config::decideLocation(user_, portable_, "").Kind, "portable");
    // Anything but one absolute path was not written by the launcher.
    for (const char* junk : {"relative/path\n", "", "/a\n/b\n"}) {
        ASSERT_TRUE(core::writeFile((dir_ / "user" / "MC.Ferrowyn.folder").string(), junk).has_value());
        EXPECT_EQ(config::rememberedRoot(), "") << junk;
    }
}

TEST_F(Location, APickedFolderIsChecked) {
    const std::string data = (dir_ / "data").string();
    fs::create_directories(data + "/game");
    fs::create_directories(dir_ / "D");
    const std::string disk = (dir_ / "D").string();
    struct Case {
        std::string picked, current, error;  // error: the start of the refusal, empty when fine
    };
    const Case cases[] = {
        {disk, data, ""},
        {disk, "", ""},
        {(dir_ / "none").string(), data, "папка " + (dir_ / "none").string() + " недоступна"},
        {"relative", "", "папка relative недоступна"},
        {core::join(data, "game"), data, "папка " + core::join(data, "game") + " лежит в папке лаунчера"},  // inside the data folder
        {(dir_).string(), (dir_ / "MC.Ferrowyn" / "x").string(), "папка " + dir_.string() + " лежит в папке лаунчера"},
    };
    for (const auto& c : cases) {
        const std::string root = core::join(c.picked, "MC.Ferrowyn");
        auto r = config::checkDataFolder(c.picked, root, c.current);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.picked << ": " << r.error().text();
        } else {
            ASSERT_FALSE(r) << c.picked;
            EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(disk), fs::directory_iterator{}), 0) << "the probe is gone";
#ifndef _WIN32
    if (::geteuid() != 0) {
        fs::permissions(disk, fs::perms::owner_read | fs::perms::owner_exec);
        auto r = config::checkDataFolder(disk, core::join(disk, "MC.Ferrowyn"), data);
        fs::permissions(disk, fs::perms::owner_all);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text().starts_with("в папку " + disk + " нельзя писать: ")) << r.error().text();
    }
#endif
}

TEST_F(Location, UserCandidate) {
    testenv::set("HOME", "/home/player");
    testenv::set("LOCALAPPDATA", "/data/local");
    testenv::set("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(config::userRoot().value(), "/data/local/MC.Ferrowyn");
    testenv::set("LOCALAPPDATA", "");  // empty counts as unset
    EXPECT_EQ(config::userRoot().value(), "/xdg/MC.Ferrowyn");
    testenv::unset("XDG_DATA_HOME");
    EXPECT_EQ(config::userRoot().value(), "/home/player/.local/share/MC.Ferrowyn");
    testenv::unset("HOME");
    EXPECT_FALSE(config::userRoot().has_value());
    EXPECT_FALSE(config::DetectLocation().has_value());
}
#else
// Without the variable (unset or empty) the system's own local application data folder is asked,
// which is where the variable points in a normal session.
TEST_F(Location, UserCandidate) {
    const auto system = testenv::get("LOCALAPPDATA");
    ASSERT_TRUE(system && !system->empty());
    testenv::set("LOCALAPPDATA", "D:\\Данные\\local");
    EXPECT_EQ(config::userRoot().value(), "D:\\Данные\\local\\MC.Ferrowyn");
    testenv::set("LOCALAPPDATA", "");
    EXPECT_EQ(config::userRoot().value(), *system + "\\MC.Ferrowyn");
    testenv::unset("LOCALAPPDATA");
    EXPECT_EQ(config::userRoot().value(), *system + "\\MC.Ferrowyn");
    EXPECT_TRUE(fs::is_directory(fs::path(std::u8string(system->begin(), system->end()))));
}
#endif

TEST_F(Location, PortableCandidateIsBesideTheExecutable) {
    auto exe = core::executablePath();
    ASSERT_TRUE(exe.has_value());
    EXPECT_EQ(config::portableRoot().value(), (fs::path(*exe).parent_path() / "MC.Ferrowyn").string());
}

TEST_F(Location, LayoutAndEnsureDirs) {
    const std::string s(1, core::kPathSep);
    auto p = config::PathsFor(dir_.string() + s + s + "root" + s);
    std::string root = (dir_ / "root").string();
    EXPECT_EQ(p.Root, dir_.string() + s + s + "root" + s);
    EXPECT_EQ(p.Runtime, root + s + "runtime");
    EXPECT_EQ(p.Game, root + s + "game");
    EXPECT_EQ(p.Versions, root + s + "game" + s + "versions");
    EXPECT_EQ(p.Libraries, root + s + "game" + s + "libraries");
    EXPECT_EQ(p.Assets, root + s + "game" + s + "assets");
    EXPECT_EQ(p.Settings, root + s + "settings.json");

    ASSERT_TRUE(config::EnsureDirs(p).has_value());
    ASSERT_TRUE(config::EnsureDirs(p).has_value());  // existing folders are fine
    for (const auto& d : {p.Runtime, p.Versions, p.Libraries, p.Assets}) EXPECT_TRUE(fs::is_directory(d)) << d;
    EXPECT_FALSE(fs::exists(p.Settings));

    // A file where "game" or "game/versions" should be is moved aside, keeping its content, and the
    // folders are made; a second file in the same place goes beside the first.
    auto q = config::PathsFor(core::join(dir_.string(), "Папка с файлом"));
    ASSERT_TRUE(core::makeDirs(q.Root).has_value());
    ASSERT_TRUE(core::writeFile(q.Game, "first").has_value());
    ASSERT_TRUE(config::EnsureDirs(q).has_value());
    for (const auto& d : {q.Runtime, q.Versions, q.Libraries, q.Assets}) EXPECT_TRUE(core::isDir(d)) << d;
    EXPECT_EQ(core::readFile(q.Game + ".old").value_or(""), "first");
    ASSERT_TRUE(core::removeTree(q.Game).has_value());
    ASSERT_TRUE(core::writeFile(q.Game, "second").has_value());
    ASSERT_TRUE(config::EnsureDirs(q).has_value());
    EXPECT_EQ(core::readFile(q.Game + ".old").value_or(""), "first");
    EXPECT_EQ(core::readFile(q.Game + ".old.1").value_or(""), "second");
    ASSERT_TRUE(core::removeTree(q.Versions).has_value());
    ASSERT_TRUE(core::writeFile(q.Versions, "third").has_value());
    ASSERT_TRUE(config::EnsureDirs(q).has_value());
    EXPECT_TRUE(core::isDir(q.Versions));
    EXPECT_EQ(core::readFile(q.Versions + ".old").value_or(""), "third");

    // What cannot be moved aside still stops the creation at that folder, with its name.
    auto z = config::PathsFor((dir_ / "blocked").string());
    fs::create_directories(z.Root);
    ASSERT_TRUE(core::writeFile(z.Game, "").has_value());
    for (int n = 0; n < 100; ++n)
        ASSERT_TRUE(core::writeFile(n == 0 ? z.Game + ".old" : z.Game + ".old." + std::to_string(n), "").has_value());
    auto r = config::EnsureDirs(z);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find(z.Game), std::string::npos) << r.error().text();
    EXPECT_TRUE(fs::is_directory(z.Runtime));
    EXPECT_FALSE(fs::exists(z.Versions));
}

// The instance lock is exclusive also against another handle of the same process, names its holder,
// and is free again once the holder lets go; launchers of two per-user folders lock two files.
TEST_F(Location, InstanceLock) {
    config::Location mine = config::decideLocation(user_, portable_);
    config::Location other = config::decideLocation((dir_ / "other" / "MC.Ferrowyn").string(), portable_);
    auto path = config::instanceLockPath(mine);
    auto otherPath = config::instanceLockPath(other);
    ASSERT_TRUE(path.has_value() && otherPath.has_value());
    EXPECT_NE(*path, *otherPath);
    EXPECT_TRUE(core::baseName(*path).starts_with("MC.Ferrowyn-")) << *path;

    auto first = config::InstanceLock::tryTake(*path);
    ASSERT_TRUE(first.has_value()) << first.error().text();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(config::lockHolder(*path), config::currentProcessId());
    auto second = config::InstanceLock::tryTake(*path);
    ASSERT_TRUE(second.has_value()) << second.error().text();
    EXPECT_FALSE(second->has_value());
    EXPECT_EQ(config::lockHolder(*path), config::currentProcessId());
    auto elsewhere = config::InstanceLock::tryTake(*otherPath);
    ASSERT_TRUE(elsewhere.has_value() && elsewhere->has_value());

    first->reset();
    auto again = config::InstanceLock::tryTake(*path);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->has_value());
}

#ifndef _WIN32
// Runs `argv` (no shell) and gives its exit status.
int runProgram(std::vector<std::string> argv) {
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another local user takes the player's lock file if they can: a child that becomes that user,
// opens the file read-only and holds its lock for a while. 0: it holds the lock now; 3: it could
// not open the file. Waits until the child has decided.
struct OtherUser {
    pid_t pid = -1;
    int fds[2] = {-1, -1};
    int started(const std::string& path, uid_t uid, gid_t gid) {
        if (::pipe(fds) != 0) return -1;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            char answer = '3';
            if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
                int fd = ::open(path.c_str(), O_RDONLY);
                if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) answer = '0';
            }
            (void)!::write(fds[1], &answer, 1);
            if (answer == '0') ::sleep(30);
            ::_exit(0);
        }
        ::close(fds[1]);
        char answer = '?';
        if (::read(fds[0], &answer, 1) != 1) return -1;
        return answer - '0';
    }
    ~OtherUser() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (fds[0] >= 0) ::close(fds[0]);
    }
};

// The lock file is the player's alone: another user can neither open it nor take its lock, also
// when an earlier launcher left it readable by everybody.
TEST_F(Location, InstanceLockIsThePlayersAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a second user needs root";
    const char* kUser = "ferrowyn-lock-test";
    if (!::getpwnam(kUser)) runProgram({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kUser});
    const passwd* other = ::getpwnam(kUser);
    ASSERT_NE(other, nullptr) << "useradd " << kUser;
    const uid_t uid = other->pw_uid;
    const gid_t gid = other->pw_gid;
    // The other user may walk to the file, as in a shared folder.
    const std::string path = (dir_ / "run" / "Лаунчер и блокировка" / "MC.Ferrowyn.lock").string();
    ASSERT_TRUE(core::makeDirs(core::dirName(path)).has_value());
    for (fs::path p = core::dirName(path); p != dir_.parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);

    struct Case {
        const char* what;
        fs::perms before;  // the mode of a file an earlier launcher left, none for a fresh one
    };
    for (const Case& c : {Case{"fresh file", fs::perms::none}, Case{"left readable by all", fs::perms(0644)}}) {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        if (c.before != fs::perms::none) {
            ASSERT_TRUE(core::writeFile(path, "12345\n").has_value());
            fs::permissions(path, c.before);
        }
        {
            auto first = config::InstanceLock::tryTake(path);
            ASSERT_TRUE(first.has_value()) << first.error().text();
            ASSERT_TRUE(first->has_value());
        }
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        OtherUser intruder;
        EXPECT_EQ(intruder.started(path, uid, gid), 3) << "the other user could take the lock";
        auto mine = config::InstanceLock::tryTake(path);
        ASSERT_TRUE(mine.has_value()) << mine.error().text();
        EXPECT_TRUE(mine->has_value()) << "the player's launcher was kept away";
    }
}

// A link planted at the lock's name is neither followed nor its target truncated.
TEST_F(Location, InstanceLockNeverFollowsALink) {
    const std::string victim = (dir_ / "важный файл.txt").string();
    ASSERT_TRUE(core::writeFile(victim, "keep me").has_value());
    fs::permissions(victim, fs::perms(0644));
    const std::string path = (dir_ / "run" / "MC.Ferrowyn.lock").string();
    ASSERT_TRUE(core::makeDirs(core::dirName(path)).has_value());
    fs::create_symlink(victim, path);
    auto taken = config::InstanceLock::tryTake(path);
    EXPECT_FALSE(taken.has_value());
    EXPECT_EQ(core::readFile(victim).value_or(""), "keep me");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_TRUE(fs::is_symlink(path));
}
#endif

}  // namespace
