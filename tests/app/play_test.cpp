// Playing, with real child processes standing in for the game: small shell scripts as "java" on
// Linux, the stand-in program told what to do on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "launcher/app/app.h"
#include "launcher/config/endpoints.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/json.h"
#include "launcher/page/assets.h"
#include "tests/support/env.h"
#include "tests/support/http_server.h"
#ifdef _WIN32
#include "tests/support/standin.h"
#endif

namespace {

namespace fs = std::filesystem;
using std::chrono_literals::operator""ms;

std::string logScript(const std::string& line) { return "window.appendLog(" + core::json::jsString(line) + ")"; }
const std::string kFailedStart = R"(window.setError("Игра не запустилась"))";
const std::string kClosed = logScript("Игра закрыта");
const std::string kQuickHeader = logScript("Игра закрылась сразу. Последние строки:");

class PlayTest : public testing::Test {
protected:
    void SetUp() override {
        config::publishProject(*config::decodeProject(page::projectJson()));
        dir_ = fs::path(testing::TempDir()) / ("play_" + std::to_string(testsupport::processId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        testsupport::setEnv("XDG_CONFIG_HOME", (dir_ / "cfg").string());
        std::string user = (dir_ / "user" / "MC.Ferrowyn").string();
        app_ = std::make_unique<app::App>(config::decideLocation(user, (dir_ / "bin" / "MC.Ferrowyn").string()),
                                          std::make_unique<auth::AuthClient>("http://127.0.0.1:1"));
        auto headless = webview::NewHeadless();
        view_ = headless.get();
        app_->view = std::move(headless);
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
            s.Username = "Стив";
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
        return pageUntil([](const std::vector<std::string>& all) {
            return std::find(all.begin(), all.end(), kFailedStart) != all.end() ||
                   std::find(all.begin(), all.end(), kClosed) != all.end();
        });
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

    fs::path dir_;
    std::unique_ptr<app::App> app_;
    webview::HeadlessView* view_ = nullptr;
};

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
        app_->quickEnd = c.quickEnd;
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
    auto header = std::find(stop, all.end(), kQuickHeader);
    ASSERT_NE(header, all.end()) << "a stopped game is always reported as a failed start";
    EXPECT_FALSE(app_->playing());
}

// While a game runs, nothing may pull its files away or replace the launcher under it.
TEST_F(PlayTest, WhatARunningGameRefuses) {
    ASSERT_TRUE(core::writeFile(app_->paths.Root + "/game/options.txt", "keep").has_value());
    ASSERT_TRUE(launch("exec sleep 60", "sleep 60000"));
    ASSERT_TRUE(app_->playing());
    std::string root = app_->location.Root;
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
    EXPECT_EQ(app_->location.Root, root);
    EXPECT_EQ(core::readFile(root + "/game/options.txt").value_or(""), "keep");
    EXPECT_FALSE(app_->isBusy());
    app_->jsStopGame();
    untilGameEnded();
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
        flow.push_back(s.starts_with(R"(window.appendLog("Ошибка: )") ? "Ошибка: …" : s);
    }
    EXPECT_EQ(flow, (std::vector<std::string>{"window.setBusy(true)", "Ошибка: …",
                                              R"(window.setError("Не удалось подготовить игру"))",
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
