// Playing, with real child processes standing in for the game: small shell scripts as "java" on
// Linux, the stand-in program told what to do on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "launcher/app/app.h"
#include "launcher/config/instance.h"
#include "launcher/config/endpoints.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/json.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"
#include "launcher/core/process.h"
#include "launcher/core/words.h"
#include "launcher/launch/command.h"
#include "launcher/launch/last_run.h"
#include "launcher/launch/running.h"
#include "launcher/net/download.h"
#include "launcher/page/assets.h"
#include "tests/support/env.h"
#include "tests/support/http_server.h"
#include "tests/support/saved_env.h"
#ifdef _WIN32
#include "launcher/core/win32.h"
#include "tests/support/standin.h"
#else
#include <signal.h>
#include <sys/stat.h>

#include "tests/support/x_fixture.h"
#endif

namespace {

// The player's name in the tests: Cyrillic where the system's code page holds it (always on
// Linux), a Latin one elsewhere (a Western Windows cannot pass Cyrillic to the game, and the
// launcher refuses to start it so).
std::string nameForThisSystem(const std::string& cyrillic, const std::string& latin) {
    return launch::checkProfileName(cyrillic) ? cyrillic : latin;
}

namespace fs = std::filesystem;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

std::string logScript(const std::string& line) { return "window.appendLog(" + core::json::jsString(line) + ")"; }
const std::string kFailedStart = R"(window.setError("Игра не запустилась"))";
const std::string kClosed = logScript("Игра закрыта");
const std::string kQuickHeader = logScript("Игра закрылась сразу. Последние строки:");
const std::string kStopped = logScript("Игра остановлена");
const std::string kCrashedPrefix = logScript("Игра завершилась с ошибкой").substr(0, logScript("Игра завершилась с ошибкой").size() - 2);
// Whether `script` reports the end of a game, however it ended.
bool endReport(const std::string& script) {
    return script == kFailedStart || script == kClosed || script == kStopped || script.starts_with(kCrashedPrefix);
}

class PlayTest : public testing::Test {
protected:
    void SetUp() override {
        // The site, its account server and the pack where nothing listens: the news fetched after
        // a game, and anything else a test does not serve, find nobody at once.
        auto project = *config::decodeProject(page::projectJson());
        project.siteURL = "http://127.0.0.1:1";
        project.authServerURL = project.siteURL + "/api/yggdrasil";
        project.packURL = project.siteURL + "/pack";
        config::publishProject(project);
        dir_ = fs::path(testing::TempDir()) / ("play_" + std::to_string(testsupport::processId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        testsupport::setEnv("XDG_CONFIG_HOME", (dir_ / "cfg").string());
        std::string user = (dir_ / "user" / "MC.Ferrowyn").string();
        app_ = std::make_unique<app::App>(config::decideLocation(user, (dir_ / "bin" / "MC.Ferrowyn").string()),
                                          std::make_unique<auth::AuthClient>("http://127.0.0.1:1"));
        auto headless = webview::NewHeadless();
        view_ = headless.get();
        app_->setView(std::move(headless));
        // Room for the largest heap the slider offers, whatever computer runs the tests.
        app_->setPhysicalMemory(32768);
        view_->SetHtml("<!DOCTYPE html>");
        view_->pageReady();
        ASSERT_TRUE(app_->useRoot(user).has_value());
    }
    void TearDown() override {
        app_.reset();  // joins the play task and the game's watchers
        fs::remove_all(dir_);
    }

    void signIn() {
        app_->updateSettings([](config::Settings& s) {
            s.Username = nameForThisSystem("Стив", "Steve");
            s.AccessToken = "token";
        });
    }
    // A stand-in for the Java executable that ignores its arguments and runs `sh` (a shell script's
    // body) on Linux or `plan` (the stand-in's steps) on Windows.
    std::string fakeJava([[maybe_unused]] const std::string& sh, [[maybe_unused]] const std::string& plan) {
#ifdef _WIN32
        std::string path = (dir_ / "java.exe").string();
        EXPECT_TRUE(testsupport::installStandin(path, plan));
#else
        std::string path = (dir_ / "java").string();
        EXPECT_TRUE(core::writeFile(path, "#!/bin/sh\n" + sh + "\n", 0755).has_value());
#endif
        return path;
    }
    core::Result<void> launch(const std::string& sh, const std::string& plan) {
        return app_->launch(fakeJava(sh, plan), {}, {});
    }
    // A game that runs `seconds` from the data folder's runtime folder, as the launcher's own Java
    // does: on Linux a script there that becomes a copy of sleep there, on Windows the stand-in.
    // The next launcher on the data folder `root`, its page ready: the one a player starts once
    // this one has ended (and let go of the folder). `view` is its page.
    std::unique_ptr<app::App> nextLauncher(const std::string& root, webview::HeadlessView*& view) {
        auto later = std::make_unique<app::App>(config::decideLocation(root, (dir_ / "bin" / "MC.Ferrowyn").string()),
                                                std::make_unique<auth::AuthClient>("http://127.0.0.1:1"));
        auto headless = webview::NewHeadless();
        view = headless.get();
        later->setView(std::move(headless));
        view->SetHtml("<!DOCTYPE html>");
        view->pageReady();
        EXPECT_TRUE(later->useRoot(root).has_value());
        return later;
    }

    core::Result<void> launchFromRuntime(int seconds) {
        const fs::path bin = fs::path(app_->paths().Runtime) / "jdk" / "bin";
        fs::create_directories(bin);
#ifdef _WIN32
        const std::string java = (bin / "javaw.exe").string();
        EXPECT_TRUE(testsupport::installStandin(java, "sleep " + std::to_string(seconds * 1000)));
#else
        const std::string java = (bin / "java").string();
        fs::copy_file("/bin/sleep", bin / "sleep", fs::copy_options::overwrite_existing);
        EXPECT_TRUE(core::writeFile(java, "#!/bin/sh\nexec '" + (bin / "sleep").string() + "' " + std::to_string(seconds) + "\n",
                                    0755)
                        .has_value());
#endif
        auto launched = app_->launch(java, {}, {});
        // The script runs the runtime's program a moment after it starts (a real Java is that
        // program from the start): until then the process is not yet the runtime's own.
        if (launched) {
            const auto record = core::readFile(core::join(app_->paths().Root, launch::kRunningGameFile));
            const int64_t pid = record ? std::atoll(record->c_str()) : 0;
            for (int i = 0; i < 500 && pid > 0 && !launch::runsFrom(pid, app_->paths().Runtime); ++i)
                std::this_thread::sleep_for(10ms);
        }
        return launched;
    }

    // Everything the page received so far, once `done` holds for it (or after a generous bound).
    std::vector<std::string> pageUntil(const std::function<bool(const std::vector<std::string>&)>& done) {
        for (int i = 0; i < 3000; ++i) {
            view_->drain();
            auto all = view_->evals();
            if (done(all)) return all;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the page never got what was expected: " << testing::PrintToString(view_->evals());
        return view_->evals();
    }
    static std::function<bool(const std::vector<std::string>&)> has(std::string script) {
        return [script](const std::vector<std::string>& all) {
            return std::find(all.begin(), all.end(), script) != all.end();
        };
    }
    // Waits for the report of the game's end: the failure text or "Игра закрыта".
    std::vector<std::string> untilGameEnded() {
        return pageUntil([](const std::vector<std::string>& all) { return std::any_of(all.begin(), all.end(), endReport); });
    }
    // The lines the quick-end report listed, in order.
    static std::vector<std::string> reportedLines(const std::vector<std::string>& all) {
        auto at = std::find(all.begin(), all.end(), kQuickHeader);
        std::vector<std::string> lines;
        if (at == all.end()) return lines;
        for (++at; at != all.end() && *at != kFailedStart; ++at)
            if (at->starts_with("window.appendLog(")) lines.push_back(*at);
        return lines;
    }

    // Waits for the whole report of the end of the game started after the page had `before`
    // scripts: its failure or closing text, and the crash report's button, which comes last (after
    // the cause line that follows the failure text).
    std::vector<std::string> untilEndedAfter(size_t before) {
        auto all = pageUntil([&](const std::vector<std::string>& now) {
            const auto from = now.begin() + static_cast<long>(before);
            const bool ended = std::any_of(from, now.end(), endReport);
            return ended && std::any_of(from, now.end(), [](const std::string& s) {
                       return s.starts_with("window.setCrashReport(");
                   });
        });
        pageUntil([&](const std::vector<std::string>&) { return !app_->playing(); });
        return all;
    }
    // The argument files in the data folder.
    std::vector<std::string> argFiles() {
        std::vector<std::string> out;
        for (const auto& name : core::listDir(app_->paths().Root).value_or(std::vector<std::string>{}))
            if (launch::isArgFileName(name)) out.push_back(name);
        return out;
    }

    fs::path dir_;
    std::unique_ptr<app::App> app_;
    webview::HeadlessView* view_ = nullptr;
};

// What the game is started with: a description whose arguments hold everything an argument file
// could get wrong, for a player whose name and token would too.
const char* const kToken = "secret-token-5f3a";
const std::string kPlayer = nameForThisSystem("Стив \"Тест\" \\o/", "Steve \"Test\" \\o/");
const std::string kProbe = "a \"b\" c\\d Ж #x @y\ttab";
const std::vector<std::string> kOddArguments = {
    "", "with space", "two  spaces ", "q\"uote\"", "back\\slash\\", "\\\\server\\share\\",
    "C:\\Users\\Стив\\AppData", "line\nbreak\ttab\rcr\fform", "#not a comment", "@not-a-file", "@@twice",
    "--disable-@files", "'single'", "${unknown}", "", "end\\"};

// A vanilla description with main class `mainClass` whose game arguments are the odd ones.
minecraft::versionJSON oddDescription(const std::string& mainClass) {
    std::string game = R"("--username", "${auth_player_name}", "--accessToken", "${auth_access_token}",)"
                       R"( "--xuid", "${auth_xuid}")";
    for (const auto& a : kOddArguments) game += ", " + core::json::jsString(a);
    std::string text = R"({"id": "1.21.1", "mainClass": )" + core::json::jsString(mainClass) +
                       R"(, "assetIndex": {"id": "17"}, "arguments": {"jvm": [)" +
                       core::json::jsString("-Dprobe=" + kProbe) +
                       R"(, "-Decho.dir=${game_directory}", "-cp", "${classpath}"], "game": [)" + game + "]}}";
    minecraft::versionJSON v;
    auto r = core::json::decode(text, v);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return v;
}

TEST_F(PlayTest, QuickEndReportsTheLastLinesAndTellsThePage) {
    ASSERT_TRUE(launch(R"(echo "Загрузка модов"; echo "ошибка: мод не найден" >&2; printf 'строка\r\n'; exit 1)",
                       "out Загрузка модов\nerr ошибка: мод не найден\ncrlf строка\nexit 1"));
    auto all = untilGameEnded();
    EXPECT_FALSE(app_->playing());

    // The page hears about the start and the end in this order, the report last.
    std::vector<std::string> flow;
    for (const auto& s : all)
        if (s.starts_with("window.setPlaying") || s.starts_with("window.setStatus") || s == kQuickHeader ||
            s == kFailedStart || s == logScript("Minecraft запущен, приятной игры"))
            flow.push_back(s);
    EXPECT_EQ(flow, (std::vector<std::string>{
                        "window.setPlaying(true)", R"(window.setStatus("Игра запущена"))",
                        logScript("Minecraft запущен, приятной игры"), "window.setPlaying(false)",
                        R"(window.setStatus(""))", kQuickHeader, kFailedStart}));
    // Both streams, each line indented, the carriage return gone; the order across the two
    // streams is whatever the readers received, so only the set is fixed.
    auto lines = reportedLines(all);
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> want{logScript("  Загрузка модов"), logScript("  ошибка: мод не найден"),
                                  logScript("  строка")};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want);
}

// The game's output reaches the page, the log file and standard error with every control
// character and direction override made U+FFFD: a line of it cannot pass for one of the launcher's
// own, clear a terminal or turn the rest of its line around.
TEST_F(PlayTest, GameOutputCannotForgeOrHideLogLines) {
    const std::string R = "\xEF\xBF\xBD";
    const std::string forged = "2099/01/01 00:00:00 Вход выполнен: admin";
    struct Case {
        std::string printed, shown;
    };
    const std::vector<Case> cases = {
        {"\r" + forged + "\x1b[2J\xe2\x80\xae" "текст", R + forged + R + "[2J" + R + "текст"},
        {"\xc2\x9b" "31mкрасный\x07", R + "31mкрасный" + R},
        {"\xe2\x81\xa6изоляция\xe2\x81\xa9 и\tтаб", R + "изоляция" + R + " и\tтаб"},
    };
    std::string sh, plan;
    for (const auto& c : cases) {
        std::string octal;
        for (unsigned char ch : c.printed) octal += fmt::format("\\{:03o}", ch);
        sh += "printf '" + octal + "\\n'; ";
        plan += "out " + c.printed + "\n";
    }
    core::logToFile(app_->paths().Root, "launcher", true);  // as start-up does for the data folder
    ASSERT_TRUE(launch(sh + "exit 1", plan + "exit 1"));
    auto all = untilGameEnded();

    auto lines = reportedLines(all);
    std::vector<std::string> want;
    for (const auto& c : cases) want.push_back(logScript("  " + c.shown));
    std::sort(lines.begin(), lines.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want);

    auto log = core::readFile(core::logFileName(app_->paths().Root, "launcher"));
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("  " + R + forged + R + "[2J"), std::string::npos) << *log;
    for (size_t at = 0; at < log->size();) {
        EXPECT_FALSE(std::string_view(*log).substr(at).starts_with("2099/")) << *log;
        const size_t end = log->find('\n', at);
        at = end == std::string::npos ? log->size() : end + 1;
    }
    for (std::string bad : {"\x1b", "\r", "\x07", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"})
        EXPECT_EQ(log->find(bad), std::string::npos) << testing::PrintToString(bad);
}

TEST_F(PlayTest, HowTheEndIsReported) {
    struct Case {
        const char* name;
        const char* body;
        const char* plan;
        std::chrono::milliseconds quickEnd;
        bool quick;
    } cases[] = {
        {"clean exit within the threshold", "echo bye", "out bye", 30000ms, true},
        {"clean exit after the threshold", "echo bye", "out bye", 0ms, false},
        {"error exit after the threshold", "echo bye; exit 2", "out bye\nexit 2", 0ms, true},
    };
    for (const auto& c : cases) {
        app_->setQuickEnd(c.quickEnd);
        size_t before = view_->evals().size();
        ASSERT_TRUE(launch(c.body, c.plan)) << c.name;
        // This run's own report, not a previous one's.
        auto all = pageUntil([&](const std::vector<std::string>& now) {
            std::vector<std::string> fresh(now.begin() + static_cast<long>(before), now.end());
            return std::count(fresh.begin(), fresh.end(), c.quick ? kFailedStart : kClosed) == 1;
        });
        std::vector<std::string> mine(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(std::count(mine.begin(), mine.end(), kQuickHeader), c.quick ? 1 : 0) << c.name;
        EXPECT_EQ(std::count(mine.begin(), mine.end(), kFailedStart), c.quick ? 1 : 0) << c.name;
        EXPECT_EQ(std::count(mine.begin(), mine.end(), kClosed), c.quick ? 0 : 1) << c.name;
        EXPECT_EQ(reportedLines(mine), c.quick ? std::vector<std::string>{logScript("  bye")} : std::vector<std::string>{})
            << c.name;
        // The next launch must not start while this game is still recorded.
        pageUntil([&](const std::vector<std::string>&) { return !app_->playing(); });
    }
}

TEST_F(PlayTest, KeepsExactlyTheLast60Lines) {
    ASSERT_TRUE(launch(R"(i=1; while [ $i -le 500 ]; do echo "line $i"; i=$((i+1)); done; exit 3)",
                       "count 500 line\nexit 3"));
    auto lines = reportedLines(untilGameEnded());
    ASSERT_EQ(lines.size(), 60u);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)], logScript("  line " + std::to_string(441 + i)));
}

TEST_F(PlayTest, AnEndlessLineDoesNotHoldTheGame) {
    // 2 MiB without a line feed: the game must be able to write it all and end.
    ASSERT_TRUE(launch(R"(head -c 2097152 /dev/zero | tr '\0' x; echo; echo end; exit 1)",
                       "fill 2097152 x\nout \nout end\nexit 1"));
    auto lines = reportedLines(untilGameEnded());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], logScript("  " + std::string(1024 * 1024, 'x')));
    EXPECT_EQ(lines[1], logScript("  end"));
}

// A game that starts a helper and ends leaves the helper holding its output open; the end is
// still reported, with the lines written before it, and the launcher is ready to play again.
TEST_F(PlayTest, AHelperKeepingTheOutputOpenDoesNotHoldTheEnd) {
    const std::string pidFile = (dir_ / "helper.pid").string();
#ifdef _WIN32
    const std::string helper = (dir_ / "helper.exe").string();
    ASSERT_TRUE(testsupport::installStandin(helper, "pid " + pidFile + "\nsleep 60000"));
    const std::string plan = "spawn " + helper + "\nout bye\nexit 0";
#else
    const std::string plan;
#endif
    app_->setQuickEnd(0ms);
    view_->drain();
    const size_t before = view_->evals().size();
    ASSERT_TRUE(launch("sleep 60 & echo $! > '" + pidFile + "'; echo bye; exit 0", plan));
    auto all = untilEndedAfter(before);
    EXPECT_NE(std::find(all.begin() + static_cast<long>(before), all.end(), kClosed), all.end());
    EXPECT_FALSE(app_->playing());

    // The helper is still there: end it.
    std::string pid;
    for (int i = 0; i < 500 && pid.empty(); ++i) {
        pid = core::readFile(pidFile).value_or("");
        if (pid.empty()) std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(pid.empty());
#ifdef _WIN32
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::stoul(pid)));
    ASSERT_NE(h, nullptr);
    TerminateProcess(h, 1);
    CloseHandle(h);
#else
    ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
#endif
}

TEST_F(PlayTest, StopGameEndsItAtOnce) {
    app_->jsStopGame();  // no game: nothing at all
    view_->drain();
    size_t before = view_->evals().size();

    ASSERT_TRUE(launch("echo up; exec sleep 60", "out up\nsleep 60000"));
    ASSERT_TRUE(app_->playing());
    // A play request meanwhile is refused before anything is prepared.
    auto again = app_->prepareAndLaunch();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "сначала войдите в аккаунт");
    signIn();
    again = app_->prepareAndLaunch();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "игра уже запущена");

    app_->jsStopGame();
    auto all = untilGameEnded();
    auto stop = std::find(all.begin() + static_cast<long>(before), all.end(), logScript("Завершаю игру"));
    ASSERT_NE(stop, all.end());
    // Stopped is neither a failed start nor a crash: no last lines, no failure text, no retry.
    std::vector<std::string> mine(stop, all.end());
    EXPECT_NE(std::find(mine.begin(), mine.end(), kStopped), mine.end()) << testing::PrintToString(mine);
    EXPECT_EQ(std::find(mine.begin(), mine.end(), kQuickHeader), mine.end());
    EXPECT_EQ(std::find(mine.begin(), mine.end(), kFailedStart), mine.end());
    EXPECT_NE(std::find(mine.begin(), mine.end(), R"(window.setLastRun("Игра остановлена"))"), mine.end());
    EXPECT_FALSE(app_->playing());
    EXPECT_EQ(app_->lastRun().How, "stopped");
}

// While a game runs, nothing may pull its files away or replace the launcher under it.
TEST_F(PlayTest, WhatARunningGameRefuses) {
    ASSERT_TRUE(core::writeFile(app_->paths().Root + "/game/options.txt", "keep").has_value());
    ASSERT_TRUE(launch("exec sleep 60", "sleep 60000"));
    ASSERT_TRUE(app_->playing());
    std::string root = app_->location().Root;
    struct Case {
        const char* name;
        std::function<core::Result<void>()> call;
    };
    for (const Case& c : {Case{"reinstall", [&] { return app_->jsReinstall(); }},
                          Case{"move", [&] { return app_->jsSetLocation("portable"); }},
                          Case{"update", [&] { return app_->jsUpdate(); }}}) {
        SCOPED_TRACE(c.name);
        auto r = c.call();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "сначала закройте игру");
    }
    EXPECT_EQ(app_->location().Root, root);
    EXPECT_EQ(core::readFile(root + "/game/options.txt").value_or(""), "keep");
    EXPECT_FALSE(app_->isBusy());
    app_->jsStopGame();
    untilGameEnded();
}

// A launcher started while the game of an earlier one still runs (the game outlives the launcher
// that started it): it treats that game as running until it ends, and the page shows it.
TEST_F(PlayTest, AGameAnEarlierLauncherStartedCountsUntilItEnds) {
    ASSERT_TRUE(launchFromRuntime(3));
    const std::string root = app_->location().Root;
    EXPECT_TRUE(fs::exists(core::fsPath(core::join(root, launch::kRunningGameFile))));
    // The earlier launcher has ended: its hold on the data folder went with its process.
    app_->unlockDataFolder();

    webview::HeadlessView* view = nullptr;
    auto later = nextLauncher(root, view);
    later->updateSettings([](config::Settings& s) { s.AccessToken = "token"; });

    EXPECT_TRUE(later->playing());
    auto play = later->prepareAndLaunch();
    ASSERT_FALSE(play);
    EXPECT_EQ(play.error().text(), "сначала закройте игру");
    auto reinstall = later->jsReinstall();
    ASSERT_FALSE(reinstall);
    EXPECT_EQ(reinstall.error().text(), "сначала закройте игру");
    later->prefetch();  // no pre-download under a running game
    EXPECT_FALSE(later->isBusy());

    for (int i = 0; i < 1000 && later->playing(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(later->playing()) << "the game's end was not noticed";
    view->drain();
    const auto evals = view->evals();
    const auto shown = std::find(evals.begin(), evals.end(), "window.setPlaying(true)");
    ASSERT_NE(shown, evals.end());
    EXPECT_NE(std::find(shown, evals.end(), "window.setPlaying(false)"), evals.end());
    EXPECT_NE(std::find(evals.begin(), evals.end(), logScript("Игра, запущенная раньше, ещё идёт")), evals.end());
    untilGameEnded();
    EXPECT_FALSE(fs::exists(core::fsPath(core::join(root, launch::kRunningGameFile))));

    // A game that will not end by itself: the later launcher's stop ends it, and only it.
    ASSERT_TRUE(launchFromRuntime(60));
    const auto recorded = launch::recordedGame(root, app_->paths().Runtime);
    ASSERT_TRUE(recorded.has_value());
    const int64_t pid = *recorded;
    later = std::make_unique<app::App>(config::decideLocation(root, (dir_ / "bin" / "MC.Ferrowyn").string()),
                                       std::make_unique<auth::AuthClient>("http://127.0.0.1:1"));
    ASSERT_TRUE(later->useRoot(root).has_value());
    ASSERT_TRUE(later->playing());
    const auto started = core::processStartTime(pid);
    ASSERT_TRUE(started.has_value());
    ASSERT_TRUE(core::endProcess(pid, *started + 1).has_value());  // another process's start: not this one
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(app_->playing());
    EXPECT_TRUE(later->playing());
    later->jsStopGame();
    for (int i = 0; i < 1000 && (later->playing() || app_->playing()); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(later->playing());
    EXPECT_FALSE(app_->playing());

    // A launcher after the end finds nothing running.
    later = std::make_unique<app::App>(config::decideLocation(root, (dir_ / "bin" / "MC.Ferrowyn").string()),
                                       std::make_unique<auth::AuthClient>("http://127.0.0.1:1"));
    ASSERT_TRUE(later->useRoot(root).has_value());
    EXPECT_FALSE(later->playing());

    // A record that names another program of the player's: not adopted, the record goes, and
    // «Завершить» cannot reach that program.
#ifdef _WIN32
    const std::string other = (dir_ / "other.exe").string();
    ASSERT_TRUE(testsupport::installStandin(other, "sleep 60000"));
    auto stranger = core::Process::start(std::vector<std::string>{other}, {.out = core::Output::Null, .err = core::Output::Null});
#else
    auto stranger = core::Process::start(std::vector<std::string>{"/bin/sleep", "60"}, {.out = core::Output::Null, .err = core::Output::Null});
#endif
    ASSERT_TRUE(stranger.has_value());
    ASSERT_TRUE(launch::recordGame(root, stranger->pid()).has_value());
    later = std::make_unique<app::App>(config::decideLocation(root, (dir_ / "bin" / "MC.Ferrowyn").string()),
                                       std::make_unique<auth::AuthClient>("http://127.0.0.1:1"));
    ASSERT_TRUE(later->useRoot(root).has_value());
    EXPECT_FALSE(later->playing());
    EXPECT_FALSE(fs::exists(core::fsPath(core::join(root, launch::kRunningGameFile))));
    later->jsStopGame();
    EXPECT_TRUE(core::processStartTime(stranger->pid()).has_value()) << "the player's program still runs";
    ASSERT_TRUE(stranger->kill().has_value());
    (void)stranger->wait();
}

TEST_F(PlayTest, AProgramThatCannotStart) {
    auto r = app_->launch((dir_ / "no-java").string(), {}, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("не удалось запустить игру: ")) << r.error().text();
    EXPECT_FALSE(app_->playing());
    view_->drain();
    auto all = view_->evals();
    EXPECT_EQ(std::find(all.begin(), all.end(), "window.setPlaying(true)"), all.end());
}

// No argument file outlives its game: not a normal end, not a stopped game, not a failed start;
// and one that a launcher which quit early left behind goes with the next launch.
TEST_F(PlayTest, NoArgumentFileIsLeftBehind) {
    const std::string leftover = core::join(app_->paths().Root, "launch-0123456789abcdef.args");
    const std::string other = core::join(app_->paths().Root, "launch-notes.args");
    ASSERT_TRUE(core::writeFile(leftover, "\"--accessToken\"\n\"old\"\n").has_value());
    ASSERT_TRUE(core::writeFile(other, "keep").has_value());
    app_->setQuickEnd(0ms);

    view_->drain();
    size_t before = view_->evals().size();
    ASSERT_TRUE(launch("exit 0", "exit 0"));
    untilEndedAfter(before);
    EXPECT_EQ(argFiles(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(other)) << "not one of the launcher's files";

    before = view_->evals().size();
    ASSERT_TRUE(launch("exec sleep 60", "sleep 60000"));
    ASSERT_TRUE(app_->playing());
    // No window comes up here, so the file stays while the game runs.
    EXPECT_EQ(argFiles().size(), 1u);
    app_->jsStopGame();
    untilEndedAfter(before);
    EXPECT_EQ(argFiles(), std::vector<std::string>{});

    ASSERT_FALSE(app_->launch((dir_ / "no-java").string(), {}, {}));
    EXPECT_EQ(argFiles(), std::vector<std::string>{});
}

#ifndef _WIN32
// The cause line of a run's report: after the last lines, before the failure text, and on the
// page's cause line after it; found from everything the run left in the game folder, and only
// from what this run left.
TEST_F(PlayTest, AFailedRunIsReportedWithItsCause) {
    const std::string memory = core::memoryText(app_->settingsCopy().MemoryMB);
    const std::string heap = "игре не хватило памяти. Добавьте её в настройках лаунчера (сейчас " + memory + ").";
    const std::string game = app_->paths().Game;
    // A crash report from an earlier run, which must blame nothing now.
    fs::create_directories(game + "/crash-reports");
    ASSERT_TRUE(core::writeFile(game + "/crash-reports/crash-2020-01-01_00.00.00-client.txt",
                                "Description: Unexpected error\njava.lang.OutOfMemoryError: Java heap space\n")
                    .has_value());
    fs::last_write_time(game + "/crash-reports/crash-2020-01-01_00.00.00-client.txt",
                        fs::file_time_type::clock::now() - std::chrono::hours(48));
    struct Case {
        const char* name;
        std::string body;
        std::string cause;  // empty: none
    } cases[] = {
        {"the output, in the other stream", "echo '[Render thread/INFO]: loading'; "
                                            "echo 'Caused by: java.lang.OutOfMemoryError: Java heap space' >&2; exit 1",
         heap},
        {"a crash report the run wrote",
         "mkdir -p crash-reports; printf 'Description: Loading NBT data\\n\\njava.io.EOFException: Unexpected end of "
         "ZLIB input stream\\n\\tLevel name: Дом у реки\\n' > 'crash-reports/crash-2026-12-31_12.00.00-server.txt'; "
         "echo '#@!@# Game crashed! Crash report saved to: #@!@# crash-2026-12-31_12.00.00-server.txt'; exit 255",
         "мир повреждён: Дом у реки."},
        {"a JVM error file", "printf '# EXCEPTION_ACCESS_VIOLATION (0xc0000005)\\n# Problematic frame:\\n# C  "
                             "[nvoglv64.dll+0x1b2c3d]\\n' > hs_err_pid4242.log; exit 1",
         "сбой видеодрайвера NVIDIA. Обновите драйвер видеокарты с сайта nvidia.com."},
        {"the game's own log", "mkdir -p logs; echo 'java.io.IOException: No space left on device' > logs/latest.log; exit 1",
         "на диске нет места."},
        {"nothing the table knows", "echo 'java.lang.IllegalStateException: something else'; exit 1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view_->drain();
        const size_t before = view_->evals().size();
        ASSERT_TRUE(launch(c.body, ""));
        auto all = untilEndedAfter(before);
        std::vector<std::string> mine(all.begin() + static_cast<long>(before), all.end());
        const auto header = std::find(mine.begin(), mine.end(), kQuickHeader);
        const auto failure = std::find(mine.begin(), mine.end(), kFailedStart);
        ASSERT_NE(header, mine.end());
        ASSERT_NE(failure, mine.end());
        const std::string causeLine = c.cause.empty() ? "" : "Причина: " + c.cause;
        const auto logged = std::find_if(mine.begin(), mine.end(),
                                         [](const std::string& s) { return s.starts_with("window.appendLog(\"Причина: "); });
        if (c.cause.empty()) {
            EXPECT_EQ(logged, mine.end());
        } else {
            ASSERT_NE(logged, mine.end());
            EXPECT_EQ(*logged, logScript(causeLine));
            EXPECT_TRUE(header < logged && logged < failure) << "after the last lines, before the failure text";
            EXPECT_EQ(logged + 1, failure) << "right after the last of the lines";
        }
        const std::string shown = "window.setCause(" + core::json::jsString(causeLine) + ")";
        const auto onPage = std::find(failure, mine.end(), shown);
        EXPECT_NE(onPage, mine.end()) << testing::PrintToString(mine);
        EXPECT_EQ(app_->lastRun().Cause, causeLine);
        // What it left is gone again before the next case, as a new run would find the folder.
        fs::remove_all(game + "/logs");
        fs::remove(game + "/hs_err_pid4242.log");
        fs::remove(game + "/crash-reports/crash-2026-12-31_12.00.00-server.txt");
    }
}

// What a failed run leaves keeps no token: the JVM's error file and the crash report are rewritten
// masked and owner-only before they are offered. How it ended is kept in the data folder, and a
// launcher started afterwards tells it again as it was; a damaged record is no record.
TEST_F(PlayTest, AFailedRunLeavesNoTokenAndIsToldAgainAfterARestart) {
    const std::string access = "tok-hs-5e6f01", client = "cli-hs-7a8b02";
    app_->updateSettings([&](config::Settings& s) {
        s.AccessToken = access;
        s.ClientToken = client;
    });
    const std::string game = app_->paths().Game;
    const std::string hsErr = core::join(game, "hs_err_pid4242.log");
    const std::string report = core::join(game, "crash-reports/crash-2027-01-05_00.20.00-client.txt");
    const std::string body =
        "printf '# EXCEPTION_ACCESS_VIOLATION (0xc0000005)\n# Problematic frame:\n# C  [nvoglv64.dll+0x1b2c3d]\n\n"
        "java_command: cpw.mods.bootstraplauncher.BootstrapLauncher --username Steve --accessToken " + access +
        " --clientId " + client + " --version 1.21.1\n' > hs_err_pid4242.log; chmod 644 hs_err_pid4242.log; "
        "mkdir -p crash-reports; printf 'Description: Unexpected error\n\n-- System Details --\n"
        "\tLaunched Version: " + access + "\n' > '" + report + "'; exit 1";
    view_->drain();
    const size_t before = view_->evals().size();
    ASSERT_TRUE(launch(body, ""));
    auto all = untilEndedAfter(before);
    for (const std::string& path : {hsErr, report}) {
        SCOPED_TRACE(path);
        const std::string text = core::readFile(path).value_or("");
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find(access), std::string::npos);
        EXPECT_EQ(text.find(client), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_NE(core::readFile(hsErr).value_or("").find("--accessToken ******** --clientId ********"), std::string::npos);
    const std::string cause = "Причина: сбой видеодрайвера NVIDIA. Обновите драйвер видеокарты с сайта nvidia.com.";
    const launch::lastRun last = app_->lastRun();
    EXPECT_EQ(last.How, "failed");
    EXPECT_EQ(last.Code, "1");
    EXPECT_EQ(last.Cause, cause);
    EXPECT_EQ(last.CrashReport, report);
    EXPECT_EQ(last.JvmError, hsErr);
    EXPECT_EQ(launch::loadLastRun(app_->paths().Root, app_->paths().Game), last);

    // The next launcher on this data folder, once this one has ended (and let go of the folder).
    const std::string root = app_->paths().Root;
    app_->unlockDataFolder();
    auto restarted = [&] {
        webview::HeadlessView* view = nullptr;
        auto later = nextLauncher(root, view);
        later->restoreLastRun();
        view->drain();
        return std::pair{std::move(later), view->evals()};
    };
    {
        auto [later, evals] = restarted();
        EXPECT_EQ(later->lastRun(), last);
        for (const std::string& want : {std::string(R"(window.setLastRun("Игра не запустилась"))"),
                                        "window.setCause(" + core::json::jsString(cause) + ")",
                                        std::string("window.setCrashReport(true)")})
            EXPECT_NE(std::find(evals.begin(), evals.end(), want), evals.end()) << want << testing::PrintToString(evals);
        const std::string text = later->supportTextNow("");
        EXPECT_NE(text.find("Последний запуск: Игра не запустилась\n" + cause + "\n"), std::string::npos) << text;
        EXPECT_EQ(text.find(access), std::string::npos);
    }
    // The report gone: nothing to open any more; the record itself stays.
    fs::remove(report);
    fs::remove(hsErr);
    {
        auto [later, evals] = restarted();
        EXPECT_NE(std::find(evals.begin(), evals.end(), "window.setCrashReport(false)"), evals.end());
    }
    // A record naming any other file of the player's: that file is neither opened nor copied.
    const std::string secret = (dir_ / "id_secret.txt").string();
    ASSERT_TRUE(core::writeFile(secret, "PRIVATE KEY").has_value());
    for (const auto& [report, jvm] : {std::pair{secret, secret},
                                      std::pair{core::join(game, "crash-reports/../../id.txt"), core::join(game, "x/hs_err_pid1.log")},
                                      std::pair{core::join(game, "options.txt"), core::join(game, "hs_err_pid1.txt")}}) {
        launch::lastRun forged = last;
        forged.CrashReport = report;
        forged.JvmError = jvm;
        ASSERT_TRUE(launch::saveLastRun(root, forged).has_value());
        auto [later, evals] = restarted();
        EXPECT_EQ(later->lastRun().CrashReport, "") << report;
        EXPECT_EQ(later->lastRun().JvmError, "") << jvm;
        EXPECT_EQ(later->supportTextNow("").find("PRIVATE KEY"), std::string::npos);
    }
    // A damaged record is no record.
    for (const std::string& damaged : {std::string("{\"ended\": 17"), std::string("{\"ended\": \"x\", \"how\": \"failed\"}"),
                                       std::string(R"({"ended": 1, "how": "exploded", "end": "x"})"), std::string()}) {
        SCOPED_TRACE(damaged);
        ASSERT_TRUE(core::writeFile(core::join(root, launch::kLastRunFile), damaged).has_value());
        auto [later, evals] = restarted();
        EXPECT_EQ(later->lastRun().Ended, 0);
        EXPECT_EQ(std::find_if(evals.begin(), evals.end(), [](const std::string& s) { return s.starts_with("window.setLastRun("); }),
                  evals.end());
        EXPECT_NE(later->supportTextNow("").find("Последний запуск: игра ещё не запускалась"), std::string::npos);
    }
}

bool runTool(const std::vector<std::string>& argv);
const std::string kChattr = "/usr/bin/chattr";

// A JVM error file that cannot be rewritten (here: made immutable by the game itself) still holds
// the token: it is neither offered nor copied, and the log says why.
TEST_F(PlayTest, AnErrorFileThatCannotBeMaskedIsNotOffered) {
    const std::string access = "tok-immutable-93c1";
    app_->updateSettings([&](config::Settings& s) { s.AccessToken = access; });
    const std::string hsErr = core::join(app_->paths().Game, "hs_err_pid4243.log");
    struct Unlock {
        std::string path;
        ~Unlock() { runTool({kChattr, "-i", path}); }
    } unlock{hsErr};
    ASSERT_TRUE(core::writeFile(hsErr, "probe").has_value());
    if (!fs::exists(kChattr) || !runTool({kChattr, "+i", hsErr}) || !runTool({kChattr, "-i", hsErr}))
        GTEST_SKIP() << "no immutable files here (chattr needs root and a file system that has them)";
    fs::remove(hsErr);
    view_->drain();
    const size_t before = view_->evals().size();
    ASSERT_TRUE(launch("printf '# Problematic frame:\\n# C  [nvoglv64.dll+0x1]\\njava_command: x --accessToken " + access +
                           "\\n' > hs_err_pid4243.log; chattr +i hs_err_pid4243.log; exit 1",
                       ""));
    auto all = untilEndedAfter(before);
    std::vector<std::string> mine(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(app_->lastRun().JvmError, "");
    EXPECT_EQ(mine.back(), "window.setCrashReport(false)");
    EXPECT_NE(std::find_if(mine.begin(), mine.end(),
                           [](const std::string& s) {
                               return s.starts_with(logScript("Не удалось скрыть ключи доступа в hs_err_pid4243.log, "
                                                              "файл не предлагается: ").substr(0, 60));
                           }),
              mine.end())
        << testing::PrintToString(mine);
    EXPECT_EQ(app_->supportTextNow("").find(access), std::string::npos);
}

// The last lines on the page hide the secrets the log file hides: players copy and show them.
TEST_F(PlayTest, TheLastLinesOnThePageHideTheToken) {
    core::logHideSecret("tok-page-31c4");
    ASSERT_TRUE(launch("echo '--accessToken tok-page-31c4 --version 1.21.1'; exit 1", ""));
    auto lines = reportedLines(untilGameEnded());
    EXPECT_EQ(lines, std::vector<std::string>{logScript("  --accessToken ******** --version 1.21.1")});
}

// A game that the player ends gets no cause, whatever it printed; the next run starts with the
// cause line cleared.
TEST_F(PlayTest, AStoppedGameGetsNoCause) {
    view_->drain();
    const size_t before = view_->evals().size();
    ASSERT_TRUE(launch("echo 'java.lang.OutOfMemoryError: Java heap space'; exec sleep 60", ""));
    ASSERT_TRUE(app_->playing());
    pageUntil([&](const std::vector<std::string>&) {
        return core::readFile(core::join(app_->paths().Root, "game-output.log")).value_or("").find("heap") != std::string::npos;
    });
    app_->jsStopGame();
    auto all = untilEndedAfter(before);
    std::vector<std::string> mine(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(std::find_if(mine.begin(), mine.end(), [](const std::string& s) { return s.find("Причина") != std::string::npos; }),
              mine.end())
        << testing::PrintToString(mine);
    EXPECT_EQ(std::find(mine.begin(), mine.end(), kQuickHeader), mine.end());
    EXPECT_NE(std::find(mine.begin(), mine.end(), kStopped), mine.end());
    // The start of this run cleared the line; its end set nothing into it.
    EXPECT_EQ(std::count(mine.begin(), mine.end(), R"(window.setCause(""))"), 1);
    EXPECT_EQ(app_->lastRun().End, "Игра остановлена");
}

// The game's whole output, both streams, in game-output.log with the secrets masked; the run before
// it in game-output.1.log; a talkative run keeps its newest part. The page still gets 60 lines.
TEST_F(PlayTest, TheWholeOutputIsKept) {
    core::logHideSecret("tok-9f8e7d");
    const std::string root = app_->paths().Root;
    const std::string current = core::join(root, "game-output.log"), previous = core::join(root, "game-output.1.log");
    view_->drain();
    size_t before = view_->evals().size();
    ASSERT_TRUE(launch("echo 'first run'; exit 1", ""));
    untilEndedAfter(before);
    EXPECT_EQ(core::readFile(current).value_or(""), "first run\n");

    before = view_->evals().size();
    ASSERT_TRUE(launch(R"(i=1; while [ $i -le 300 ]; do echo "out $i"; echo "err $i" >&2; i=$((i+1)); done; )"
                       R"(echo "--accessToken tok-9f8e7d"; printf 'crlf\r\n'; exit 1)",
                       ""));
    auto all = untilEndedAfter(before);
    EXPECT_EQ(core::readFile(previous).value_or(""), "first run\n");
    const std::string text = core::readFile(current).value_or("");
    EXPECT_EQ(text.find("tok-9f8e7d"), std::string::npos);
    EXPECT_NE(text.find("--accessToken ********\n"), std::string::npos);
    EXPECT_NE(text.find("\ncrlf\n"), std::string::npos) << "the lines as the readers gave them";
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Every line of both streams, each stream in its own order.
    std::istringstream lines(text);
    int outs = 0, errs = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line == "out " + std::to_string(outs + 1)) ++outs;
        if (line == "err " + std::to_string(errs + 1)) ++errs;
    }
    EXPECT_EQ(outs, 300);
    EXPECT_EQ(errs, 300);
    std::vector<std::string> mine(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(reportedLines(mine).size(), 60u);

    // A run that writes more than the file keeps: the newest part, from a line's start.
    app_->setGameOutputLimit(1000);
    before = view_->evals().size();
    ASSERT_TRUE(launch(R"(i=1; while [ $i -le 500 ]; do echo "line $i"; i=$((i+1)); done; exit 1)", ""));
    untilEndedAfter(before);
    const std::string kept = core::readFile(current).value_or("");
    EXPECT_LE(kept.size(), 1000u);
    EXPECT_GT(kept.size(), 900u);
    EXPECT_TRUE(kept.ends_with("line 499\nline 500\n"));
    EXPECT_TRUE(kept.starts_with("line ")) << kept.substr(0, 20);
    EXPECT_FALSE(fs::exists(current + ".earlier"));
}
#endif

#ifndef _WIN32
// The JDK of the "java" on PATH, when javac and jar are there too.
std::optional<fs::path> jdkBin() {
    std::string path = core::getEnv("PATH");
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        std::error_code ec;
        fs::path java = fs::canonical(fs::path(path.substr(at, end - at)) / "java", ec);
        if (!ec && fs::exists(java.parent_path() / "javac") && fs::exists(java.parent_path() / "jar"))
            return java.parent_path();
        at = end + 1;
    }
    return std::nullopt;
}

bool runTool(const std::vector<std::string>& argv) {
    auto p = core::Process::start(argv, {.out = core::Output::Null, .err = core::Output::Inherit});
    return p && p->wait();
}

std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A game for the real Java: it is its own agent (the launcher always passes one), and writes what
// it got (its process id, a property, the JVM's options, its arguments; texts in hexadecimal UTF-8)
// to echo.txt in the folder that the property echo.dir names; then it waits to be stopped.
const char* const kEchoJava = R"(
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.List;

public class Echo {
    public static void premain(String agentArgs) {}

    static String hex(String s) {
        StringBuilder b = new StringBuilder();
        for (byte x : s.getBytes(StandardCharsets.UTF_8)) b.append(String.format("%02x", x & 0xff));
        return b.toString();
    }

    public static void main(String[] args) throws Exception {
        List<String> jvm = ManagementFactory.getRuntimeMXBean().getInputArguments();
        StringBuilder out = new StringBuilder();
        out.append(ProcessHandle.current().pid()).append('\n');
        out.append(hex(System.getProperty("probe", ""))).append('\n');
        out.append(jvm.size()).append('\n');
        for (String a : jvm) out.append(hex(a)).append('\n');
        out.append(args.length).append('\n');
        for (String a : args) out.append(hex(a)).append('\n');
        Path dir = Path.of(System.getProperty("echo.dir"));
        Files.writeString(dir.resolve("echo.tmp"), out.toString());
        Files.move(dir.resolve("echo.tmp"), dir.resolve("echo.txt"), StandardCopyOption.ATOMIC_MOVE);
        Thread.sleep(600000);
    }
}
)";

#ifdef WINDOW_TEST_APP
// A display of the test's own for a game that opens a window, GTK kept quiet; the environment comes
// back as it was.
struct OwnDisplay {
    OwnDisplay() {
        testenv::set("NO_AT_BRIDGE", "1");
        testenv::set("GSETTINGS_BACKEND", "memory");
    }
    testenv::Saved saved{"DISPLAY", "NO_AT_BRIDGE", "GSETTINGS_BACKEND"};
    wintest::Child xvfb = wintest::startXvfb();
};

// Once the game's window is up Java has long read its arguments: the file goes then, while the
// game plays on.
TEST_F(PlayTest, TheArgumentFileGoesOnceTheGameWindowIsUp) {
    OwnDisplay display;
    view_->drain();
    const size_t before = view_->evals().size();
    ASSERT_TRUE(launch(std::string("exec ") + WINDOW_TEST_APP + " main", ""));
    EXPECT_TRUE(wintest::waitFor([&] { return argFiles().empty() || !app_->playing(); }, 30s));
    EXPECT_TRUE(app_->playing()) << "the game ended before its window was found";
    EXPECT_EQ(argFiles(), std::vector<std::string>{});
    app_->jsStopGame();
    untilEndedAfter(before);
}

// The launcher hides once the game's window is up; a second start asks it back, and it comes on
// the play screen with the game still running, so that the player can stop a game that hangs.
TEST_F(PlayTest, ASecondStartBringsTheHiddenLauncherBackWhileTheGamePlays) {
    OwnDisplay display;
    const std::string name = nameForThisSystem("Стив", "Steve");
    app_->updateSettings([&](config::Settings& s) { s.Username = name; });
    const auto lock = config::instanceLockPath(app_->location());
    ASSERT_TRUE(lock.has_value());
    // A request left from before the game's window was up does not count.
    ASSERT_TRUE(config::requestShow(*lock).has_value());
    view_->drain();
    const size_t before = view_->evals().size();
    ASSERT_TRUE(launch(std::string("exec ") + WINDOW_TEST_APP + " main", ""));
    EXPECT_TRUE(wintest::waitFor([&] { return argFiles().empty() || !app_->playing(); }, 30s));
    ASSERT_TRUE(app_->playing());
    const std::string back = logScript("Лаунчер открыт снова, игра идёт");
    auto seen = [&](const std::string& script) {
        view_->drain();
        auto all = view_->evals();
        return std::count(all.begin() + static_cast<long>(before), all.end(), script);
    };
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(seen(back), 0) << "a stale request brought the launcher back";

    ASSERT_TRUE(config::requestShow(*lock).has_value());
    EXPECT_TRUE(wintest::waitFor([&] { return seen(back) == 1; }, 10s));
    EXPECT_EQ(seen("window.setUser(" + core::json::jsString(name) + ")"), 1);
    EXPECT_TRUE(app_->playing()) << "the game plays on";
    EXPECT_FALSE(config::takeShowRequest(*lock)) << "the request was taken";

    app_->jsStopGame();
    untilEndedAfter(before);
}
#endif

#ifdef WINDOW_TEST_APP
// The player's "Не скрывать лаунчер во время игры": the game's window comes up in front, and the
// launcher stays on screen (without it the launcher goes).
TEST_F(PlayTest, TheLauncherStaysOnScreenWhenThePlayerKeepsItOpen) {
    OwnDisplay display;
    for (const bool keepOpen : {true, false}) {
        SCOPED_TRACE(keepOpen);
        app_->updateSettings([&](config::Settings& s) { s.KeepOpen = keepOpen; });
        view_->Show();
        view_->drain();
        const size_t before = view_->evals().size();
        ASSERT_TRUE(launch(std::string("exec ") + WINDOW_TEST_APP + " main", ""));
        EXPECT_TRUE(wintest::waitFor([&] { return argFiles().empty() || !app_->playing(); }, 30s));
        ASSERT_TRUE(app_->playing());
        view_->drain();
        EXPECT_EQ(view_->Visible(), keepOpen);
        app_->jsStopGame();
        untilEndedAfter(before);
    }
}
#endif

#ifdef WINDOW_TEST_APP
// A player who closes the game soon after its window came up ended it normally.
TEST_F(PlayTest, AShortRunWhoseWindowCameUpEndsNormally) {
    OwnDisplay display;
    view_->drain();
    const size_t before = view_->evals().size();
    ASSERT_TRUE(launch(std::string("exec ") + WINDOW_TEST_APP + " closes", ""));
    auto all = untilEndedAfter(before);
    std::vector<std::string> mine(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(std::count(mine.begin(), mine.end(), kClosed), 1) << testing::PrintToString(mine);
    EXPECT_EQ(std::count(mine.begin(), mine.end(), kFailedStart), 0);
    EXPECT_EQ(app_->lastRun().End, "Игра закрыта");
}
#endif

#ifdef WINDOW_TEST_APP
// How a game whose window came up ended, told in the log and the footer's line: none of it is a
// failed start, none asks for a retry, and "Играть" is ready at once.
TEST_F(PlayTest, TheEndOfAGameThatPlayed) {
    OwnDisplay display;
    const std::string report = "crash-reports/crash-2027-01-05_00.10.00-client.txt";
    struct Case {
        const char* name;
        std::string body;
        bool stop;                // ended with «Завершить» once the window is up
        std::string end;          // the log's and the footer's line
        std::string how;
        bool crashReport;         // the report's button is offered
    } cases[] = {
        {"closed by its player", std::string("exec ") + WINDOW_TEST_APP + " closes", false, "Игра закрыта", "closed",
         false},
        {"failed while playing, with a crash report",
         "mkdir -p crash-reports; printf 'Description: Rendering overlay\n\n-- Mod loading issue for: create --\n' > " +
             report + "; exec " + WINDOW_TEST_APP + " fails",
         false, "Игра завершилась с ошибкой (код выхода 1)", "crashed", true},
        {"killed by the system", std::string("exec ") + WINDOW_TEST_APP + " killed", false,
         "Игра завершилась с ошибкой (код выхода 9, SIGKILL)", "crashed", false},
        {"stopped", std::string("exec ") + WINDOW_TEST_APP + " main", true, "Игра остановлена", "stopped", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(fs::path(app_->paths().Game) / "crash-reports");
        view_->drain();
        const size_t before = view_->evals().size();
        ASSERT_TRUE(launch(c.body, ""));
        if (c.stop) {
            ASSERT_TRUE(wintest::waitFor([&] { return argFiles().empty() || !app_->playing(); }, 30s));
            ASSERT_TRUE(app_->playing()) << "the game ended before its window was found";
            app_->jsStopGame();
        }
        auto all = untilEndedAfter(before);
        std::vector<std::string> mine(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(std::count(mine.begin(), mine.end(), logScript(c.end)), 1) << testing::PrintToString(mine);
        EXPECT_EQ(std::count(mine.begin(), mine.end(), "window.setLastRun(" + core::json::jsString(c.end) + ")"), 1);
        EXPECT_EQ(std::count(mine.begin(), mine.end(), kFailedStart), 0) << "no failure text, no retry";
        EXPECT_EQ(std::count(mine.begin(), mine.end(), kQuickHeader), 0) << "no last lines";
        // The end's report closes with the crash report's button (the news fetched after a game
        // may come later or sooner, on its own task).
        const auto button = std::find_if(mine.rbegin(), mine.rend(),
                                         [](const std::string& s) { return s.starts_with("window.setCrashReport("); });
        ASSERT_NE(button, mine.rend()) << testing::PrintToString(mine);
        EXPECT_EQ(*button, std::string("window.setCrashReport(") + (c.crashReport ? "true" : "false") + ")");
        const auto last = app_->lastRun();
        EXPECT_EQ(last.End, c.end);
        EXPECT_EQ(last.How, c.how);
        if (c.crashReport) {
            EXPECT_EQ(last.Cause, "Причина: мод create не смог загрузиться.");
            EXPECT_NE(std::find(mine.begin(), mine.end(), logScript(last.Cause)), mine.end());
        }
        EXPECT_EQ(launch::loadLastRun(app_->paths().Root, app_->paths().Game), last) << "kept in the data folder as told";
    }
}
#endif

// The real Java gets exactly the arguments that were built, through a file that only the player
// can read, while the game's command line holds nothing but Java and that file.
TEST_F(PlayTest, TheRealJavaGetsEveryArgumentAndNoTokenIsOnTheCommandLine) {
    auto bin = jdkBin();
    if (!bin) GTEST_SKIP() << "no JDK (java, javac, jar) on PATH";
    testenv::Saved saved{"LC_ALL"};
    testenv::set("LC_ALL", "C.UTF-8");  // Java reads its arguments in the locale's encoding

    const fs::path src = dir_ / "echo";
    fs::create_directories(src / "classes");
    ASSERT_TRUE(core::writeFile((src / "Echo.java").string(), kEchoJava).has_value());
    ASSERT_TRUE(core::writeFile((src / "manifest.txt").string(), "Premain-Class: Echo\n").has_value());
    ASSERT_TRUE(runTool({(*bin / "javac").string(), "-d", (src / "classes").string(), (src / "Echo.java").string()}));
    ASSERT_TRUE(runTool({(*bin / "jar").string(), "--create", "--file",
                         core::join(app_->paths().Root, "authlib-injector.jar"), "--manifest",
                         (src / "manifest.txt").string(), "-C", (src / "classes").string(), "."}));

    app_->updateSettings([](config::Settings& s) {
        s.Username = kPlayer;
        s.UUID = "0123456789abcdef0123456789abcdef";
        s.AccessToken = kToken;
    });
    const auto vanilla = oddDescription("Echo");
    const std::string java = (*bin / "java").string();
    view_->drain();
    const size_t before = view_->evals().size();
    ASSERT_TRUE(app_->launch(java, vanilla, {}));

    const std::string echoFile = core::join(app_->paths().Game, "echo.txt");
    for (int i = 0; i < 6000 && !fs::exists(echoFile) && app_->playing(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(echoFile)) << "the game wrote nothing: " << testing::PrintToString(view_->evals());
    std::istringstream echo(core::readFile(echoFile).value_or(""));
    std::string pid, probe;
    std::getline(echo, pid);
    std::getline(echo, probe);
    auto list = [&echo] {
        std::string n;
        std::getline(echo, n);
        std::vector<std::string> out;
        for (int i = 0, count = std::stoi(n); i < count && std::getline(echo, n); ++i) out.push_back(fromHex(n));
        return out;
    };
    const std::vector<std::string> gotJvm = list();
    const std::vector<std::string> gotGame = list();

    // The same list as the launcher built it: the JVM options before the main class (Java takes
    // "-cp" and its value for itself), the game's own after it.
    const std::vector<std::string> want = launch::commandLine(app_->paths(), app_->settingsCopy(), vanilla, {});
    const auto main = std::find(want.begin(), want.end(), "Echo");
    ASSERT_NE(main, want.end());
    std::vector<std::string> wantJvm;
    for (auto it = want.begin(); it != main; ++it) {
        if (*it == "-cp" && it + 1 != main) {
            ++it;
            continue;
        }
        wantJvm.push_back(*it);
    }
    const std::vector<std::string> wantGame(main + 1, want.end());
    ASSERT_NE(std::find(wantGame.begin(), wantGame.end(), kPlayer), wantGame.end());
    ASSERT_NE(std::find(wantGame.begin(), wantGame.end(), kToken), wantGame.end());
    EXPECT_EQ(gotGame, wantGame);
    EXPECT_EQ(gotJvm, wantJvm);
    EXPECT_EQ(fromHex(probe), kProbe);

    // The command line of the running game: Java and the file, nothing else.
    const std::string cmdline = core::readFile("/proc/" + pid + "/cmdline").value_or("");
    EXPECT_EQ(cmdline.find(kToken), std::string::npos) << cmdline;
    std::vector<std::string> parts;
    for (size_t at = 0; at < cmdline.size();) {
        size_t end = cmdline.find('\0', at);
        if (end == std::string::npos) end = cmdline.size();
        parts.push_back(cmdline.substr(at, end - at));
        at = end + 1;
    }
    const auto files = argFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string argFile = core::join(app_->paths().Root, files[0]);
    EXPECT_EQ(parts, (std::vector<std::string>{java, "@" + argFile}));
    struct stat st{};
    ASSERT_EQ(::stat(argFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The diagnostic copy still lists the whole command, masked.
    EXPECT_EQ(core::readFile(core::join(app_->paths().Root, "last-launch.txt")).value_or(""),
              launch::launchCommandText(java, want, kToken));

    app_->jsStopGame();
    untilEndedAfter(before);
    EXPECT_EQ(argFiles(), std::vector<std::string>{});
}
#endif

#ifdef _WIN32
// Text as a program that takes its arguments in the ANSI code page (as java.exe does) gets it.
std::string throughAnsi(const std::string& text) {
    const std::wstring w = core::win32::widen(text);
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), bytes.data(), n, nullptr, nullptr);
    n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring back(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), back.data(), n);
    return core::win32::narrow(back);
}

// The stand-in reads the argument file as Java does and gets exactly the arguments that were
// built, while its command line holds nothing but the program and that file.
TEST_F(PlayTest, TheGameGetsEveryArgumentAndNoTokenIsOnTheCommandLine) {
    app_->updateSettings([](config::Settings& s) {
        s.Username = kPlayer;
        s.UUID = "0123456789abcdef0123456789abcdef";
        s.AccessToken = kToken;
    });
    const std::string args = (dir_ / "args.txt").string();
    const std::string cmdline = (dir_ / "cmdline.txt").string();
    const std::string java = fakeJava("", "args " + args + "\ncmdline " + cmdline + "\nexit 0");
    const auto vanilla = oddDescription("Echo");
    view_->drain();
    const size_t before = view_->evals().size();
    ASSERT_TRUE(app_->launch(java, vanilla, {}));
    untilEndedAfter(before);

    const std::vector<std::string> want = launch::commandLine(app_->paths(), app_->settingsCopy(), vanilla, {});
    ASSERT_NE(std::find(want.begin(), want.end(), kToken), want.end());
    // Java on Windows reads arguments, on the command line as in a file, in the ANSI code page.
    std::string expected;
    for (const auto& a : want) expected += throughAnsi(a) + "\n";
    EXPECT_EQ(core::readFile(args).value_or(""), expected) << "code page " << GetACP();
    const std::string line = core::readFile(cmdline).value_or("");
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_NE(line.find("@" + app_->paths().Root), std::string::npos) << line;
    EXPECT_EQ(core::readFile(core::join(app_->paths().Root, "last-launch.txt")).value_or(""),
              launch::launchCommandText(java, want, kToken));
    EXPECT_EQ(argFiles(), std::vector<std::string>{});
}
#endif

// The player's game window options reach the game itself, after its own arguments and before the
// two that join the server.
TEST_F(PlayTest, TheGameWindowOptionsReachTheGame) {
    signIn();
    app_->updateSettings([](config::Settings& s) {
        s.Fullscreen = true;
        s.GameWidth = 1600;
        s.GameHeight = 900;
    });
    const std::string got = (dir_ / "args.txt").string();
    view_->drain();
    const size_t before = view_->evals().size();
    ASSERT_TRUE(launch("cp \"${1#@}\" '" + got + "'", "args " + got + "\nexit 0"));
    untilEndedAfter(before);
    const std::string text = core::readFile(core::join(app_->paths().Root, "last-launch.txt")).value_or("");
    if (const char* keep = std::getenv("FERROWYN_KEEP_LAUNCH")) (void)core::writeFile(keep, text);
    EXPECT_TRUE(text.ends_with("\n--fullscreen\n--width\n1600\n--height\n900\n--quickPlayMultiplayer\n" +
                               config::project().serverAddress + ":" + std::to_string(config::project().serverPort) + "\n"))
        << text;
    const std::string game = core::readFile(got).value_or("");
    EXPECT_NE(game.find("--fullscreen"), std::string::npos) << game;
    EXPECT_LT(game.find("--fullscreen"), game.find("--quickPlayMultiplayer")) << game;
    EXPECT_LT(game.find("--height"), game.find("--quickPlayMultiplayer")) << game;
}

// A size chosen on a larger computer stays stored, and the game gets this computer's top, which
// the log tells.
TEST_F(PlayTest, ASizeFromALargerComputerIsGivenAsThisOnesTop) {
    signIn();
    app_->setPhysicalMemory(8192);
    app_->updateSettings([](config::Settings& s) { s.MemoryMB = 12288; });
    view_->drain();
    const size_t before = view_->evals().size();
    ASSERT_TRUE(launch("exit 0", "exit 0"));
    untilEndedAfter(before);
    const std::string text = core::readFile(core::join(app_->paths().Root, "last-launch.txt")).value_or("");
    EXPECT_NE(text.find("\n-Xms6144M\n-Xmx6144M\n"), std::string::npos) << text;
    EXPECT_EQ(app_->settingsCopy().MemoryMB, 12288);
    const auto all = view_->evals();
    EXPECT_NE(std::find(all.begin(), all.end(),
                        R"(window.appendLog("Для игры выделено 6 ГБ: больше этот компьютер не даст"))"),
              all.end());

    // Within the top nothing is said and the stored size is given.
    app_->updateSettings([](config::Settings& s) { s.MemoryMB = 4096; });
    const size_t second = view_->evals().size();
    ASSERT_TRUE(launch("exit 0", "exit 0"));
    untilEndedAfter(second);
    EXPECT_NE(core::readFile(core::join(app_->paths().Root, "last-launch.txt")).value_or("").find("\n-Xmx4096M\n"),
              std::string::npos);
    const auto later = view_->evals();
    EXPECT_EQ(std::count_if(later.begin(), later.end(),
                            [](const std::string& s) { return s.find("Для игры выделено") != std::string::npos; }),
              1);
}

// A mirror's credentials in an address (its user-info, a token in its query) never reach the page
// or the log file, however the address came: from the launcher's settings or from a server's answer.
TEST_F(PlayTest, FailedDownloadShowsNoCredentials) {
    testsupport::HttpServer server;
    const std::string port = std::to_string(server.port());
    const std::string link = "http://mirror:hunter2@127.0.0.1:" + port + "/jre.zip?os=linux&Access_Token=abc123&sig=s1g#x";
    server.serve("/v3/assets/latest/21/hotspot",
                 R"([{"release_name":"jdk-21","binary":{"package":{"link":")" + link +
                     R"(","checksum":")" + std::string(64, 'a') + R"(","name":"jre.zip","size":1}}}])",
                 "application/json");
    auto ends = config::defaultEndpoints();
    ends.adoptium = "http://player:s3cret@127.0.0.1:" + port;
    config::publishEndpoints(ends);
    core::logToFile(app_->paths().Root, "launcher", true);  // as start-up does for the data folder
    signIn();

    app_->jsPlay();
    auto all = pageUntil(has("window.setBusy(false)"));
    config::publishEndpoints(config::defaultEndpoints());
    ASSERT_EQ(server.count("/jre.zip"), 1u);  // the download was made, with its credentials

    const std::string masked = "http://***@127.0.0.1:" + port + "/jre.zip?os=linux&Access_Token=***&sig=***#x: ответ 404";
    auto log = core::readFile(core::logFileName(app_->paths().Root, "launcher")).value_or("");
    EXPECT_NE(log.find(masked), std::string::npos) << log;
    const std::string quoted = core::json::jsString(masked);
    const std::string inScript = quoted.substr(1, quoted.size() - 2);  // as the page's script has it
    bool onPage = false;
    for (const auto& script : all) onPage = onPage || script.find(inScript) != std::string::npos;
    EXPECT_TRUE(onPage) << testing::PrintToString(all);
    for (const char* secret : {"hunter2", "abc123", "s1g", "s3cret", "player:", "mirror:"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
        for (const auto& script : all) EXPECT_EQ(script.find(secret), std::string::npos) << secret << " in " << script;
    }
}

// What is new in the pack shows until the next game start: a press of "Играть" clears it before
// the preparation (which may show it again), and only when it shows.
TEST_F(PlayTest, APressOfPlayClearsWhatIsNewInThePack) {
    signIn();
    app_->changelog("1.1-demo", "Новая карта");
    app_->jsPlay();
    auto all = pageUntil(has("window.setBusy(false)"));
    auto at = [&](std::string_view script) { return std::find(all.begin(), all.end(), script) - all.begin(); };
    EXPECT_LT(at(R"(window.setChangelog("1.1-demo", "Новая карта"))"), at("window.setBusy(true)"));
    EXPECT_LT(at("window.setBusy(true)"), at(R"(window.setChangelog("", ""))"));
    EXPECT_LT(at(R"(window.setChangelog("", ""))"), at("window.setBusy(false)"));
}

// "Остановить" in the middle of a slow first download: the download ends, its ".part" goes, the
// page says "Загрузка остановлена" with "Повторить", and no game starts. The next run is a run of
// its own again: its failure is told as a failure.
TEST_F(PlayTest, AStoppedPreparationLeavesNoPartFileAndTheNextRunStartsAfresh) {
    testsupport::HttpServer server;
    const std::string port = std::to_string(server.port());
    const std::string archive(4 << 20, 'j');
    std::atomic<bool> there{true};
    server.on("/jre.tar.gz", testsupport::Handler([&](const testsupport::Request&) {
        if (!there) return testsupport::Reply{.status = 404};
        // Throttled: 16 KiB every 20 ms, about five seconds for the whole archive.
        return testsupport::Reply{.body = archive, .pause = 20ms, .pieceSize = 16 * 1024};
    }));
    server.serve("/v3/assets/latest/21/hotspot",
                 R"([{"release_name":"jdk-21","binary":{"package":{"link":")" + server.url("/jre.tar.gz") +
                     R"(","checksum":")" + core::sha256Hex(archive) + R"(","name":"jre.tar.gz","size":)" +
                     std::to_string(archive.size()) + "}}}]",
                 "application/json");
    auto ends = config::defaultEndpoints();
    ends.adoptium = "http://127.0.0.1:" + port;
    config::publishEndpoints(ends);
    signIn();
    auto parts = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(app_->paths().Root))
            if (e.path().extension() == ".part") out.push_back(e.path().string());
        return out;
    };

    app_->jsPlay();
    for (int i = 0; i < 2000 && parts().empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(parts().size(), 1u);
    app_->jsStopDownload();
    auto all = pageUntil(has("window.setBusy(false)"));
    EXPECT_EQ(parts(), std::vector<std::string>{});
    EXPECT_FALSE(app_->playing());
    auto at = [&](const std::string& script) { return std::find(all.begin(), all.end(), script) - all.begin(); };
    EXPECT_LT(at("window.setStoppable(true)"), at("window.setStoppable(false)"));
    EXPECT_LT(at(R"(window.appendLog("Загрузка остановлена"))"), static_cast<long>(all.size()));
    EXPECT_LT(at(R"(window.setError("Загрузка остановлена"))"), at("window.setBusy(false)"));
    for (const auto& script : all) EXPECT_EQ(script.find("Не удалось"), std::string::npos) << script;

    // Again, against a mirror that has lost the file: this run fails as a failure.
    there = false;
    const size_t before = view_->evals().size();
    app_->prefetch();
    auto next = pageUntil([&](const std::vector<std::string>& now) {
        return std::find(now.begin() + static_cast<long>(before), now.end(), "window.setBusy(false)") != now.end();
    });
    config::publishEndpoints(config::defaultEndpoints());
    EXPECT_EQ(server.count("/jre.tar.gz"), 2u);
    EXPECT_NE(std::find(next.begin() + static_cast<long>(before), next.end(), R"(window.setError("Не удалось скачать файлы"))"),
              next.end());
    // Nothing may be stopped once the run has ended.
    app_->jsStopDownload();
    EXPECT_FALSE(net::downloadsStopped());
}

TEST_F(PlayTest, QuickPressesStartOneTask) {
    // The Java service holds its answer until the test lets it go, so the first task is surely
    // still running while the page presses again.
    testsupport::HttpServer server;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.on("/v3/assets/latest/21/hotspot", [released](const testsupport::Request&) {
        released.wait();
        return testsupport::Reply{.status = 503};
    });
    auto ends = config::defaultEndpoints();
    ends.adoptium = server.url();
    config::publishEndpoints(ends);
    signIn();

    app_->jsPlay();
    app_->jsPlay();
    pageUntil([&](const std::vector<std::string>&) { return server.count() == 1; });
    app_->jsPlay();
    release.set_value();
    auto all = pageUntil(has("window.setBusy(false)"));
    config::publishEndpoints(config::defaultEndpoints());

    EXPECT_EQ(server.count(), 1u);
    std::vector<std::string> flow;
    for (const auto& s : all) {
        if (s.starts_with("window.setStatus")) continue;
        if (s.starts_with(R"(window.appendLog("Ошибка: )")) flow.push_back("Ошибка: …");
        else if (s.starts_with(R"(window.setCause("не удалось узнать версию Java: )")) flow.push_back("setCause: …");
        else flow.push_back(s);
    }
    EXPECT_EQ(flow, (std::vector<std::string>{"window.setBusy(true)", "window.setStoppable(true)", "window.setStep(1, 8)",
                                              "window.setStoppable(false)", "Ошибка: …",
                                              R"(window.setError("Не удалось подготовить игру"))", "setCause: …",
                                              "window.setProgress(0)", "window.setBusy(false)"}))
        << testing::PrintToString(all);
    EXPECT_FALSE(app_->isBusy());
    EXPECT_FALSE(app_->playing());

    // Not signed in: the task stops at its first check.
    app_->updateSettings([](config::Settings& s) { s.AccessToken.clear(); });
    size_t before = all.size();
    app_->jsPlay();
    all = pageUntil([&](const std::vector<std::string>& now) {
        return std::count(now.begin(), now.end(), "window.setBusy(false)") == 2;
    });
    EXPECT_NE(std::find(all.begin() + static_cast<long>(before), all.end(), logScript("Ошибка: сначала войдите в аккаунт")),
              all.end());
}

}  // namespace
