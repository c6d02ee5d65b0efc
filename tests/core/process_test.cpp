#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/core/fs.h"
#include "launcher/core/process.h"
#include "tests/support/pipe.h"
#include "tests/support/saved_env.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

std::string readAll(core::ReadPipe& pipe) { return testsupport::readAll(pipe).value_or(""); }

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "ferrowyn-proc-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(Process, SeparateStreamsFolderEnvironmentAndNoInput) {
    TempDir dir;
    ::setenv("FERROWYN_PROCESS_TEST", "значение", 1);
    auto p = core::Process::start(
        sh("pwd; echo \"$FERROWYN_PROCESS_TEST\"; wc -c; echo oops >&2; exit 0"), {.dir = dir.path.string()});
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_GT(p->pid(), 0);
    auto out = p->stdoutPipe();
    auto err = p->stderrPipe();
    std::string errText;
    std::jthread errReader([&] { errText = readAll(err); });
    std::string outText = readAll(out);
    errReader.join();
    EXPECT_EQ(outText, dir.path.string() + "\nзначение\n0\n");
    EXPECT_EQ(errText, "oops\n");
    EXPECT_TRUE(p->wait());
}

// A Java child's locale: LC_ALL=C.UTF-8 where the launcher's locale does not use UTF-8, nothing
// added where it does; every other variable as it was.
TEST(Process, JavaChildGetsAUtf8Locale) {
    testenv::Saved saved{"LANG", "LC_ALL", "LC_CTYPE", "FERROWYN_PROCESS_TEST"};
    testenv::set("FERROWYN_PROCESS_TEST", "значение");
    struct Case {
        const char* lang;
        const char* lcAll;  // nullptr: unset
        bool java;
        const char* seen;   // LC_ALL|LANG|FERROWYN_PROCESS_TEST in the child
    };
    const Case cases[] = {
        {"C", nullptr, true, "C.UTF-8|C|значение"},
        {"C", "POSIX", true, "C.UTF-8|C|значение"},
        {"ru_RU.KOI8-R", nullptr, true, "C.UTF-8|ru_RU.KOI8-R|значение"},
        {"C.UTF-8", nullptr, true, "|C.UTF-8|значение"},
        {"C", "C.UTF-8", true, "C.UTF-8|C|значение"},
        {"C", nullptr, false, "|C|значение"},  // not Java: the environment as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lang << " " << (c.lcAll ? c.lcAll : "-") << " " << c.java);
        testenv::set("LANG", c.lang);
        testenv::unset("LC_CTYPE");
        if (c.lcAll) testenv::set("LC_ALL", c.lcAll);
        else testenv::unset("LC_ALL");
        auto p = core::Process::start(sh("printf '%s|%s|%s' \"$LC_ALL\" \"$LANG\" \"$FERROWYN_PROCESS_TEST\""),
                                      {.err = core::Output::Inherit, .javaLocale = c.java});
        ASSERT_TRUE(p) << p.error().text();
        auto out = p->stdoutPipe();
        EXPECT_EQ(readAll(out), c.seen);
        EXPECT_TRUE(p->wait());
    }
}

// A variable the launcher sets for its own browser processes reaches no child, whichever way it
// starts; one the user had set already stays the user's and reaches every child.
TEST(Process, WhatTheLauncherSetsForItselfReachesNoChild) {
    testenv::Saved saved{"FERROWYN_OWN_TEST", "FERROWYN_USERS_TEST", "LC_ALL", "LANG"};
    testenv::unset("FERROWYN_OWN_TEST");
    testenv::set("FERROWYN_USERS_TEST", "от игрока");
    testenv::set("LANG", "C");  // the Java way rebuilds the environment too
    testenv::unset("LC_ALL");
    core::setOwnVariable("FERROWYN_OWN_TEST", "1");
    core::setOwnVariable("FERROWYN_USERS_TEST", "от лаунчера");
    EXPECT_STREQ(std::getenv("FERROWYN_OWN_TEST"), "1");
    EXPECT_STREQ(std::getenv("FERROWYN_USERS_TEST"), "от игрока");

    const std::string script = "printf '%s|%s' \"${FERROWYN_OWN_TEST-unset}\" \"$FERROWYN_USERS_TEST\"";
    for (bool java : {false, true}) {
        SCOPED_TRACE(java ? "Java" : "a program");
        auto p = core::Process::start(sh(script), {.err = core::Output::Inherit, .javaLocale = java});
        ASSERT_TRUE(p) << p.error().text();
        auto out = p->stdoutPipe();
        EXPECT_EQ(readAll(out), "unset|от игрока");
        EXPECT_TRUE(p->wait());
    }
    TempDir dir;
    const fs::path part = dir.path / "seen.part", seen = dir.path / "seen";
    auto r = core::startDetached(sh(script + " > '" + part.string() + "'; mv '" + part.string() + "' '" + seen.string() + "'"));
    ASSERT_TRUE(r) << r.error().text();
    for (int i = 0; i < 500 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(core::readFile(seen.string()).value_or("?"), "unset|от игрока");
}

// The installed JDK under LANG=C, in a folder with Cyrillic letters and a space: Java finds the
// file only with the UTF-8 locale the launcher gives it.
TEST(Process, RealJavaReadsACyrillicFolderUnderTheCLocale) {
    const char* const java = "/usr/bin/java";
    if (::access(java, X_OK) != 0) GTEST_SKIP() << "no Java at " << java;
    testenv::Saved saved{"LANG", "LC_ALL", "LC_CTYPE"};
    testenv::set("LANG", "C");
    testenv::unset("LC_ALL");
    testenv::unset("LC_CTYPE");
    TempDir dir;
    const fs::path folder = dir.path / "иван петров";
    fs::create_directories(folder);
    const std::string source = (folder / "Main.java").string();
    ASSERT_TRUE(core::writeFile(source, "public class Main { public static void main(String[] a) {"
                                        " System.out.print(\"ok \" + System.getProperty(\"sun.jnu.encoding\")); } }\n")
                    .has_value());
    auto p = core::Process::start(std::vector<std::string>{java, source},
                                  {.dir = folder.string(), .err = core::Output::ToStdout, .javaLocale = true});
    ASSERT_TRUE(p) << p.error().text();
    auto out = p->stdoutPipe();
    EXPECT_EQ(readAll(out), "ok UTF-8");
    EXPECT_TRUE(p->wait());
}

TEST(Process, ExitOutcomes) {
    struct Case {
        std::string script;
        std::string error;  // empty: success
        std::string code;   // how the player reads the end
    } cases[] = {
        {"exit 0", "", ""},
        {"exit 3", "код выхода 3", "3"},
        {"kill -9 $$", "завершён сигналом 9", "9, SIGKILL"},
        {"kill -SEGV $$", "завершён сигналом 11", "11, SIGSEGV"},
    };
    for (const auto& c : cases) {
        auto p = core::Process::start(sh(c.script), {.dir = "", .out = core::Output::Null, .err = core::Output::Null});
        ASSERT_TRUE(p) << p.error().text();
        auto r = p->wait();
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.script << ": " << r.error().text();
        } else {
            ASSERT_FALSE(r) << c.script;
            EXPECT_EQ(r.error().text(), c.error);
            EXPECT_EQ(p->wait().error().text(), c.error) << "a second wait gives the same outcome";
        }
        EXPECT_EQ(p->exitCode(), c.code) << c.script;
    }
}

TEST(Process, StartFailures) {
    TempDir dir;
    // A bare name is not searched for on PATH.
    auto notSearched = core::Process::start(std::vector<std::string>{"sh", "-c", "true"}, {.dir = dir.path.string()});
    ASSERT_FALSE(notSearched);
    EXPECT_NE(notSearched.error().text().find("sh"), std::string::npos);

    auto missing = core::Process::start(std::vector<std::string>{(dir.path / "nothing").string()});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("файл или папка не найдены"), std::string::npos) << missing.error().text();

    auto badDir = core::Process::start(sh("true"), {.dir = (dir.path / "absent").string()});
    ASSERT_FALSE(badDir);
    EXPECT_TRUE(badDir.error().text().starts_with("рабочая папка " + (dir.path / "absent").string())) << badDir.error().text();
    EXPECT_FALSE(core::Process::start(std::vector<std::string>{}));
}

// The game's start tells a program that cannot be started from a system that cannot give it
// pipes by the error's kind: NotStarted for the first, System with the code for the second.
TEST(Process, StartFailureKinds) {
    TempDir dir;
    const std::string plain = (dir.path / "plain.txt").string();
    ASSERT_TRUE(core::writeFile(plain, "no program", 0644));
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string dir;
        int code;
    };
    const Case cases[] = {
        {"missing program", {(dir.path / "nothing").string()}, "", ENOENT},
        {"not executable", {plain}, "", EACCES},
        {"missing folder", sh("true"), (dir.path / "absent").string(), ENOENT},
        {"folder is a file", sh("true"), plain, ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = core::Process::start(c.argv, {.dir = c.dir, .out = core::Output::Pipe, .err = core::Output::Pipe});
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().kind(), core::ErrorKind::NotStarted) << p.error().text();
        EXPECT_EQ(p.error().code(), c.code) << p.error().text();
    }

    // No descriptor left below the limit: the first pipe cannot be made.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto p = core::Process::start(sh("true"), {.dir = "", .out = core::Output::Pipe, .err = core::Output::Pipe});
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind(), core::ErrorKind::System) << p.error().text();
    EXPECT_EQ(p.error().code(), EMFILE) << p.error().text();
    EXPECT_TRUE(p.error().text().starts_with("канал: ")) << p.error().text();
}

TEST(Process, KillWhileAnotherThreadWaits) {
    auto p = core::Process::start(sh("exec sleep 60"), {.dir = "", .out = core::Output::Null, .err = core::Output::Null});
    ASSERT_TRUE(p) << p.error().text();
    core::Result<void> outcome;
    std::jthread waiter([&] { outcome = p->wait(); });
    ASSERT_TRUE(p->kill());
    waiter.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "завершён сигналом 9");
    EXPECT_TRUE(p->kill()) << "ending an ended process is no error";
}

TEST(Process, ChildGetsOnlyTheStandardDescriptors) {
    // A descriptor that some library opened without close-on-exec must not reach the child.
    int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    auto p = core::Process::start(sh("ls /proc/$$/fd"), {.dir = "", .err = core::Output::ToStdout});
    ::close(stray);
    ASSERT_TRUE(p) << p.error().text();
    auto out = p->stdoutPipe();
    EXPECT_EQ(readAll(out), "0\n1\n2\n");
    EXPECT_TRUE(p->wait());
}

TEST(Process, MergedStreamsKeepTheirOrder) {
    auto p = core::Process::start(sh("echo a; echo b >&2; echo c"), {.dir = "", .err = core::Output::ToStdout});
    ASSERT_TRUE(p) << p.error().text();
    auto out = p->stdoutPipe();
    EXPECT_FALSE(p->stderrPipe().isOpen());
    EXPECT_EQ(readAll(out), "a\nb\nc\n");
    EXPECT_TRUE(p->wait());
}

TEST(Process, DetachedOutlivesAndLeavesNothingToReap) {
    TempDir dir;
    fs::path marker = dir.path / "marker";
    fs::path done = dir.path / "done";
    // The program reports its parent: not us, since it was handed over to init.
    auto r = core::startDetached(sh("cut -d' ' -f4 /proc/$$/stat > '" + marker.string() + "'; mv '" + marker.string() + "' '" +
                                    done.string() + "'"));
    ASSERT_TRUE(r) << r.error().text();
    // Nothing of ours is left as a child: the intermediate process was collected already.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    for (int i = 0; i < 500 && !fs::exists(done); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto text = core::readFile(done.string());
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_NE(std::stoll(*text), static_cast<long long>(::getpid()));

    auto missing = core::startDetached(std::vector<std::string>{(dir.path / "nothing").string()});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("файл или папка не найдены"), std::string::npos) << missing.error().text();
}

}  // namespace
