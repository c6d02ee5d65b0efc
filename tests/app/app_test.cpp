#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>

#include "launcher/app/app.h"
#include "launcher/app/support.h"
#include "launcher/config/endpoints.h"
#include "launcher/core/codepage.h"
#include "launcher/config/platform.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/json.h"
#include "launcher/core/notifier.h"
#include "launcher/core/path.h"
#include "launcher/launch/servers.h"
#include "launcher/pack/pack.h"
#include "launcher/page/assets.h"
#include "launcher/window/frame.h"
#include "tests/core/links.h"
#include "tests/mcping/fake_server.h"
#include "tests/support/immutable.h"
#include "tests/support/env.h"
#include "tests/support/http_server.h"

namespace {

namespace fs = std::filesystem;

class AppTest : public testing::Test {
protected:
    void SetUp() override {
        auto p = *config::decodeProject(page::projectJson());
        p.serverAddress = "127.0.0.1";
        p.serverPort = 1;  // nothing listens there
        config::publishProject(p);
        dir_ = fs::path(testing::TempDir()) / ("app_" + std::to_string(testsupport::processId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        testsupport::setEnv("XDG_CONFIG_HOME", (dir_ / "cfg").string());
        user_ = (dir_ / "user" / "MC.Ferrowyn").string();
        portable_ = (dir_ / "bin" / "MC.Ferrowyn").string();
        app_ = std::make_unique<app::App>(config::decideLocation(user_, portable_),
                                          std::make_unique<auth::AuthClient>("http://127.0.0.1:1"));
        auto headless = webview::NewHeadless();
        view_ = headless.get();
        app_->setView(std::move(headless));
        // A computer with room for the largest heap the slider offers, whatever runs the tests.
        app_->setPhysicalMemory(32768);
        app_->bind();
        view_->SetHtml("<!DOCTYPE html>");
        view_->pageReady();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The scripts the page received since the last call.
    std::vector<std::string> scripts() {
        view_->drain();
        auto all = view_->evals();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }
    // The scripts the page received until the answer to call `id` (which may come from another
    // thread) had reached it, the answer included.
    std::vector<std::string> until(int id) {
        const std::string answer = fmt::format("window._rpc[{}].", id);
        std::vector<std::string> got;
        for (int i = 0; i < 6000; ++i) {
            auto fresh = scripts();
            got.insert(got.end(), fresh.begin(), fresh.end());
            if (std::any_of(fresh.begin(), fresh.end(), [&](const std::string& s) { return s.starts_with(answer); }))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return got;
    }
    // Calls a page binding as the page would and returns the answer script.
    std::string call(int id, const std::string& method, const std::string& params) {
        scripts();
        view_->postMessage(fmt::format(R"({{"id":{},"method":"{}","params":{}}})", id, method, params));
        // Background work the call started may reach the page before or after the answer.
        const std::string answer = fmt::format("window._rpc[{}].", id);
        for (const auto& script : until(id))
            if (script.starts_with(answer)) return script;
        return "";
    }

    fs::path dir_;
    std::string user_, portable_;
    std::unique_ptr<app::App> app_;
    webview::HeadlessView* view_ = nullptr;
    size_t seen_ = 0;
};

TEST_F(AppTest, FirstStartStatePush) {
    app_->pushState();
    EXPECT_EQ(scripts(), std::vector<std::string>{fmt::format(
                             R"(window.initState({{"game":{{"fullscreen":false,"height":0,"keepOpen":false,"width":0}},"location":{{"chosen":false,"custom":"","kind":"user","missing":"","portable":{},"root":{},"user":{}}},"memoryMax":16384,"memoryMb":6144,"username":""}}))",
                             core::json::jsString(portable_), core::json::jsString(user_), core::json::jsString(user_))});
    EXPECT_FALSE(fs::exists(user_));
}

TEST_F(AppTest, NotificationScripts) {
    app_->status("a \"quote\" \\ </script>");
    app_->status("");
    app_->logf("Скачиваю {} из {}", 1, 3);
    app_->progress(1, 3);
    app_->progress(0, 0);   // nothing for totals below 1
    app_->progress(5, -1);
    app_->progress(5, 3);   // not clamped: the page clamps
    app_->progress(-1, 3);  // truncated toward zero
    app_->failed("нет сети");
    app_->setBusy(true);
    EXPECT_TRUE(app_->isBusy());
    app_->setBusy(false);
    EXPECT_EQ(scripts(), (std::vector<std::string>{
                             R"(window.setStatus("a \"quote\" \\ \u003c/script\u003e"))",
                             R"(window.setStatus(""))",
                             R"(window.appendLog("Скачиваю 1 из 3"))",
                             "window.setProgress(33)",
                             "window.setProgress(166)",
                             "window.setProgress(-33)",
                             R"(window.setError("нет сети"))",
                             "window.setBusy(true)",
                             "window.setBusy(false)",
                         }));
    EXPECT_FALSE(app_->isBusy());
    EXPECT_TRUE(app_->claimBusy());
    EXPECT_FALSE(app_->claimBusy());
}

TEST_F(AppTest, NotificationsFromOtherThreadsKeepTheirOrder) {
    std::jthread t([&] {
        for (int i = 0; i < 100; ++i) app_->progress(i, 100);
    });
    t.join();
    auto got = scripts();
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], fmt::format("window.setProgress({})", i));
}

// Taking a data folder into use removes what the atomic saves of a killed launcher left (by their
// name: "NAME.PID-N.tmp" of another process; one may hold the sealed tokens) and nothing else, and
// on Linux leaves the folder the owner's alone, also one an older launcher made open to others.
TEST_F(AppTest, UseRootRemovesLeftoverSavesAndKeepsTheFolderPrivate) {
    const std::string game = portable_ + "/game";
    const std::string version = game + "/versions/1.21.1";
    fs::create_directories(version);
    const std::vector<std::string> leftovers = {portable_ + "/settings.json.4242-0.tmp", portable_ + "/pack-state.json.7-13.tmp",
                                                game + "/servers.dat.99999-2.tmp", version + "/1.21.1.json.31-0.tmp"};
    const std::vector<std::string> kept = {portable_ + "/notes.tmp", portable_ + "/a.b-1.tmp", portable_ + "/x.12-.tmp",
                                           game + "/screenshot.1-2.png", portable_ + "/settings.json." +
                                               std::to_string(testsupport::processId()) + "-0.tmp"};
    for (const auto& f : leftovers) ASSERT_TRUE(core::writeFile(f, "{\"accessToken\":\"sealed\"}"));
    for (const auto& f : kept) ASSERT_TRUE(core::writeFile(f, "mine"));
    fs::create_directories(portable_ + "/folder.5-5.tmp");
#ifndef _WIN32
    ASSERT_EQ(::chmod(portable_.c_str(), 0755), 0);
#endif
    ASSERT_TRUE(app_->useRoot(portable_).has_value());
    for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::is_directory(portable_ + "/folder.5-5.tmp"));
#ifndef _WIN32
    EXPECT_EQ(fs::status(portable_).permissions() & fs::perms::all, fs::perms::owner_all);
    // A fresh data folder is made so.
    ASSERT_TRUE(app_->useRoot(user_).has_value());
    EXPECT_EQ(fs::status(user_).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

TEST_F(AppTest, UseRootSwitchesEverything) {
    fs::create_directories(portable_);
    ASSERT_TRUE(core::writeFile(portable_ + "/settings.json", R"({"username":"Стив","memoryMb":8192})").has_value());
    ASSERT_TRUE(app_->useRoot(portable_).has_value());
    EXPECT_EQ(app_->location().Kind, "portable");
    EXPECT_TRUE(app_->location().Chosen);
    EXPECT_EQ(app_->location().Root, portable_);
    EXPECT_EQ(app_->paths().Settings, core::join(portable_, "settings.json"));
    EXPECT_TRUE(fs::is_directory(portable_ + "/game/assets"));
    EXPECT_EQ(app_->settingsCopy().Username, "Стив");
    EXPECT_EQ(app_->statePath(), core::join(portable_, "pack-state.json"));
    EXPECT_EQ(app_->versionDir("1.21.1"), core::join(portable_, "game", "versions", "1.21.1"));

    // A path that cannot be made leaves everything as it was.
    std::string blocked = (dir_ / "file").string();
    ASSERT_TRUE(core::writeFile(blocked, "").has_value());
    EXPECT_FALSE(app_->useRoot(blocked + "/MC.Ferrowyn").has_value());
    EXPECT_EQ(app_->location().Root, portable_);
    EXPECT_EQ(app_->settingsCopy().Username, "Стив");
}

TEST_F(AppTest, SetMemoryThroughThePage) {
    // Before a folder is chosen nothing is written anywhere.
    EXPECT_EQ(call(1, "setMemory", "[1024]"), "window._rpc[1].resolve(null); window._rpc[1] = undefined");
    EXPECT_EQ(app_->settingsCopy().MemoryMB, 2048);

    ASSERT_TRUE(app_->useRoot(user_).has_value());
    struct Case {
        const char* params;
        int64_t stored;
    };
    // At most the computer's memory: a heap the Java runtime would refuse never reaches the file.
    const int64_t physical = *config::physicalMemoryMiB();
    ASSERT_GT(physical, 0);
    const Case cases[] = {{"[1024]", 2048},
                          {"[2048]", 2048},
                          {"[6656]", std::min<int64_t>(6656, std::max<int64_t>(physical, 2048))},
                          {"[-9223372036854775808]", 2048},
                          {"[9223372036854775807]", std::max<int64_t>(physical, 2048)},
                          {"[40000]", std::min<int64_t>(40000, std::max<int64_t>(physical, 2048))}};
    int id = 2;
    for (const auto& c : cases) {
        call(id++, "setMemory", c.params);
        EXPECT_EQ(app_->settingsCopy().MemoryMB, c.stored) << c.params;
        EXPECT_EQ(config::LoadSettings(app_->paths().Settings).MemoryMB, c.stored) << c.params;
    }
    // A text where a number belongs is refused with the decoder's words.
    std::string answer = call(id, "setMemory", R"(["много"])");
    EXPECT_TRUE(answer.starts_with(fmt::format("window._rpc[{}].reject(\"JSON:", id))) << answer;
    EXPECT_EQ(app_->settingsCopy().MemoryMB, cases[std::size(cases) - 1].stored);
}

TEST(GameWindowSize, AtLeastTheLeastAndWithinTheScreen) {
    struct Case {
        int64_t width, height, screenW, screenH, wantW, wantH;
    };
    const Case cases[] = {
        {1600, 900, 1920, 1080, 1600, 900},
        {3840, 2160, 1920, 1080, 1920, 1080},  // larger than the screen
        {100, 100, 1920, 1080, 640, 480},      // below what the game can be played in
        {1600, 0, 1920, 1080, 0, 0},           // one side alone is no size
        {-1, 900, 1920, 1080, 0, 0},
        {0, 0, 1920, 1080, 0, 0},
        {5000, 3000, 0, 0, 5000, 3000},  // the screen unknown: only the least applies
        {1024, 768, 800, 600, 800, 600},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::gameWindowSize(c.width, c.height, c.screenW, c.screenH), std::make_pair(c.wantW, c.wantH))
            << c.width << "x" << c.height << " on " << c.screenW << "x" << c.screenH;
    }
}

TEST_F(AppTest, TheGameWindowThroughThePageIsStoredAndPushed) {
    ASSERT_TRUE(app_->useRoot(user_).has_value());
    // Within the screen of this display, whatever it is (none without a display).
    const auto screen = window::primaryMonitor();
    const auto [w, h] = app::gameWindowSize(800, 600, screen ? screen->width : 0, screen ? screen->height : 0);
    EXPECT_EQ(call(1, "setGameWindow", "[true, 800, 600, true]"),
              fmt::format(R"(window._rpc[1].resolve({{"fullscreen":true,"height":{},"keepOpen":true,"width":{}}}); window._rpc[1] = undefined)",
                          h, w));
    auto stored = config::LoadSettings(app_->paths().Settings);
    EXPECT_TRUE(stored.Fullscreen);
    EXPECT_TRUE(stored.KeepOpen);
    EXPECT_EQ(stored.GameWidth, w);
    EXPECT_EQ(stored.GameHeight, h);
    app_->pushState();
    const auto pushed = scripts();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_TRUE(pushed[0].starts_with(fmt::format(
        R"(window.initState({{"game":{{"fullscreen":true,"height":{},"keepOpen":true,"width":{}}},)", h, w)))
        << pushed[0];

    EXPECT_EQ(call(2, "setGameWindow", "[false, 1600, 0, false]"),
              R"(window._rpc[2].resolve({"fullscreen":false,"height":0,"keepOpen":false,"width":0}); window._rpc[2] = undefined)");
    stored = config::LoadSettings(app_->paths().Settings);
    EXPECT_EQ(std::make_tuple(stored.Fullscreen, stored.KeepOpen, stored.GameWidth, stored.GameHeight),
              std::make_tuple(false, false, int64_t{0}, int64_t{0}));
}

TEST_F(AppTest, ServerStatusOfAServerThatDoesNotAnswer) {
    EXPECT_EQ(call(7, "serverStatus", "[]"),
              R"(window._rpc[7].resolve({"online":false,"players":0,"max":0,"version":"","names":null}); window._rpc[7] = undefined)");
}

// The server's version text and player names reach the page as plain text: no direction override
// turns a name around on the card, no control character or line break survives.
TEST_F(AppTest, ServerStatusReachesThePagePlain) {
    const std::string json = "{\"version\":{\"name\":\"NeoForge \\u202e1.21.1\\u001b[31m\",\"protocol\":767},"
                             "\"players\":{\"max\":20,\"online\":2,\"sample\":[{\"name\":\"\\u202eevetS\",\"id\":\"0\"},"
                             "{\"name\":\"Alex\\nNotch\",\"id\":\"1\"}]},\"description\":\"x\"}";
    mcping_test::FakeServer server([&](mcping_test::Peer& peer) {
        if (peer.readRequest()) peer.send(mcping_test::statusPacket(json));
    });
    const auto before = config::project();
    auto p = before;
    p.serverAddress = "127.0.0.1";
    p.serverPort = server.port();
    config::publishProject(p);
    EXPECT_EQ(call(7, "serverStatus", "[]"),
              "window._rpc[7].resolve({\"online\":true,\"players\":2,\"max\":20,\"version\":\"NeoForge \uFFFD1.21.1\uFFFD[31m\","
              "\"names\":[\"\uFFFDevetS\",\"Alex\uFFFDNotch\"]}); window._rpc[7] = undefined");
    config::publishProject(before);
}

#ifndef _WIN32
// A status server that takes the connection and says nothing keeps the ping waiting; the page's
// other calls are answered meanwhile, and the ping answers once the server goes.
TEST_F(AppTest, SilentStatusServerHoldsNoOtherCall) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    auto p = config::project();
    p.serverPort = ntohs(a.sin_port);
    config::publishProject(p);

    scripts();
    view_->postMessage(R"({"id":1,"method":"serverStatus","params":[]})");
    view_->postMessage(R"({"id":2,"method":"setMemory","params":[4096]})");
    auto got = until(2);
    EXPECT_EQ(got, std::vector<std::string>{"window._rpc[2].resolve(null); window._rpc[2] = undefined"});
    ::close(listener);  // the waiting connection is refused now
    EXPECT_EQ(until(1), std::vector<std::string>{R"(window._rpc[1].resolve({"online":false,"players":0,"max":0,"version":"","names":null}); window._rpc[1] = undefined)"});
}
#endif

TEST_F(AppTest, WindowCallsAreQueuedBeforeTheAnswer) {
    // Without a frame window these do nothing, but each is answered after its queued action ran.
    for (const char* m : {"dragWindow", "minimizeWindow", "pageReady"})
        EXPECT_EQ(call(3, m, "[]"), "window._rpc[3].resolve(null); window._rpc[3] = undefined") << m;
    EXPECT_EQ(call(4, "startResize", R"(["nowhere"])"), "window._rpc[4].resolve(null); window._rpc[4] = undefined");
    EXPECT_TRUE(call(5, "startResize", "[]").starts_with("window._rpc[5].reject(\"function arguments mismatch\")"));
}

#ifndef _WIN32
// (On Windows the handler is rundll32's, which Wine hands to a browser of the host system.)
TEST_F(AppTest, OpenSiteHandsTheAddressToTheBrowser) {
    // A stand-in for the system's handler of web addresses records what it was given.
    fs::path bin = dir_ / "bin-stub";
    fs::create_directories(bin);
    std::string record = (dir_ / "opened.txt").string();
    ASSERT_TRUE(core::writeFile((bin / "xdg-open").string(),
                                "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + record + "'\n",
                                0755)
                    .has_value());
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    // A path that would take the browser to another host is not handed over; the call still settles.
    // (Had the stand-in been started for them, it would have been started before the good address
    // below, and the record, written in appending, would show them.)
    for (const char* hostile : {"@127.0.0.1:1/", ".evil.example", "//evil.example"})
        EXPECT_EQ(call(8, "openSite", fmt::format(R"(["{}"])", hostile)), "window._rpc[8].resolve(null); window._rpc[8] = undefined");
    EXPECT_EQ(call(9, "openSite", R"(["/account"])"), "window._rpc[9].resolve(null); window._rpc[9] = undefined");
    for (int i = 0; i < 200 && core::readFile(record).value_or("").find("/account") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(core::readFile(record).value_or(""), "https://mc.ferrowyn.ru/account|");
}
#endif

// The text for support holds what it is given in its order and never a token or a password,
// wherever in the logs one was written.
TEST(SupportText, MasksEveryTokenAndPassword) {
    app::supportFacts f;
    f.product = "Проект";
    f.version = "42 (3e674d2)";
    f.pack = "версия 2027.1, модов 2";
    f.system = "Debian GNU/Linux 12 (bookworm), Linux 6.1.0 x86_64";
    f.systemMemoryMb = 15934;
    f.memoryMb = 6144;
    f.java = "21.0.5 (Eclipse Adoptium)";
    f.lastEnd = "Игра завершилась с ошибкой (код выхода 1)";
    f.causeLine = "Причина: на диске нет места.";
    f.crashReport = "/home/steve/.local/share/MC.Ferrowyn/game/crash-reports/crash.txt";
    f.crashReportLines = {"---- Minecraft Crash Report ----", "Description: Rendering overlay",
                          "\tat /home/steve/x \u202Eevil\x1b[31m"};
    f.jvmError = "/home/steve/.local/share/MC.Ferrowyn/game/hs_err_pid7.log";
    f.jvmErrorHead = {"# Problematic frame:", "# C  [libnvidia-glcore.so+0x1]"};
    f.mods = {"create.jar", "x.jar (не из сборки)"};
    f.pageLog = "Minecraft запущен, приятной игры\n  --accessToken stored-1 --uuid u\n"
                "Игра закрылась сразу. Последние строки:\n  game line 1\n  game line 2\nПричина: на диске нет места.\n";
    f.gameOutput = {"{\"accessToken\":\"json-2\",\"clientToken\": \"json-3\"}", "login password=hunter2&x=1",
                    "AccessToken: mixed-4", "a line with stored-1 in it", "tokens: 3 loaded",
                    "/home/steven/ and /home/steve/.m2 and /home/steve"};
    f.secrets = {"stored-1"};
    f.home = {"/home/steve", "~"};
    const std::string text = app::supportText(f);
    for (const char* secret : {"stored-1", "json-2", "json-3", "hunter2", "mixed-4"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    EXPECT_EQ(text,
              "Проект: журнал для поддержки\n"
              "Версия лаунчера: 42 (3e674d2)\n"
              "Сборка модов: версия 2027.1, модов 2\n"
              "Система: Debian GNU/Linux 12 (bookworm), Linux 6.1.0 x86_64, память 15934 МБ\n"
              "Память для игры: 6144 МБ\n"
              "Java: 21.0.5 (Eclipse Adoptium)\n"
              "Последний запуск: Игра завершилась с ошибкой (код выхода 1)\n"
              "Причина: на диске нет места.\n"
              "Отчёт о сбое: ~/.local/share/MC.Ferrowyn/game/crash-reports/crash.txt\n"
              "Файл ошибки Java: ~/.local/share/MC.Ferrowyn/game/hs_err_pid7.log\n"
              "\n== Отчёт о сбое, первые строки (3) ==\n"
              "---- Minecraft Crash Report ----\nDescription: Rendering overlay\n"
              "\tat ~/x \uFFFDevil\uFFFD[31m\n"
              "\n== Файл ошибки Java, начало ==\n"
              "# Problematic frame:\n# C  [libnvidia-glcore.so+0x1]\n"
              "\n== Папка mods (2) ==\n"
              "create.jar\nx.jar (не из сборки)\n"
              "\n== Журнал лаунчера ==\n"
              "Minecraft запущен, приятной игры\n  --accessToken ******** --uuid u\n"
              "Игра закрылась сразу. Последние строки:\nПричина: на диске нет места.\n"
              "\n== game-output.log, последние строки (6) ==\n"
              "{\"accessToken\":\"********\",\"clientToken\": \"********\"}\n"
              "login password=********&x=1\n"
              "AccessToken: ********\n"
              "a line with ******** in it\n"
              "tokens: 3 loaded\n"
              "/home/steven/ and ~/.m2 and ~\n");
}

// The head of a JVM error file: up to the first blank line after the frame.
TEST(SupportText, TheJvmErrorFilesHead) {
    EXPECT_EQ(app::jvmErrorHead("#\n# A fatal error\n#\n# Problematic frame:\n# C  [x.dll+0x1]\n#\n# more\n"),
              (std::vector<std::string>{"#", "# A fatal error", "#", "# Problematic frame:", "# C  [x.dll+0x1]"}));
    EXPECT_EQ(app::jvmErrorHead("a\r\nb"), (std::vector<std::string>{"a", "b"}));
}

// A launcher built for another project names that project, not this one, at the top of what the
// player sends to its support.
TEST(SupportText, HeaderNamesTheConfiguredProduct) {
    const config::Project saved = config::project();
    auto other = *config::decodeProject(R"({"name": "Ферровин Тест"})");
    config::publishProject(other);
    const std::string text = app::supportText(app::supportFacts{});
    config::publishProject(saved);
    EXPECT_TRUE(text.starts_with("Ферровин Тест: журнал для поддержки\n")) << text;
    EXPECT_EQ(text.find("MC.Ferrowyn"), std::string::npos) << text;
}

TEST_F(AppTest, ReinstallRefusalsComeInOrder) {
    EXPECT_EQ(call(1, "reinstall", "[]"), R"(window._rpc[1].reject("папка ещё не выбрана"); window._rpc[1] = undefined)");
    ASSERT_TRUE(app_->useRoot(user_).has_value());
    ASSERT_TRUE(app_->claimBusy());
    EXPECT_EQ(call(2, "reinstall", "[]"), R"(window._rpc[2].reject("дождитесь окончания загрузки"); window._rpc[2] = undefined)");
    EXPECT_TRUE(fs::is_directory(user_ + "/game"));
    // While busy, a retry starts nothing and says nothing.
    EXPECT_EQ(call(3, "retryDownload", "[]"), "window._rpc[3].resolve(null); window._rpc[3] = undefined");
}

TEST_F(AppTest, PrefetchWithoutAFolderDoesNothing) {
    app_->prefetch();
    EXPECT_FALSE(app_->isBusy());
    EXPECT_TRUE(scripts().empty());
}

// A reinstall keeps the settings, the logs and the player's options, then the pre-download starts; with every service out of
// reach it fails, and the page is told in order.
TEST_F(AppTest, ReinstallKeepsOnlyTheSettingsAndStartsOver) {
    auto ends = config::defaultEndpoints();
    ends.adoptium = "http://127.0.0.1:1";
    config::publishEndpoints(ends);
    ASSERT_TRUE(app_->useRoot(user_).has_value());
    app_->updateSettings([](config::Settings& s) { s.Username = "Стив"; });
    for (const char* f : {"authlib-injector.jar", "pack-state.json", "game/options.txt", "cache/x/installer.jar", "last-launch.txt",
                          "launcher.log", "launcher.1.log", "launcher.2.log", "launcher.3.log",
                          "game-output.log", "game-output.1.log", "game-output.2.log", "game-output.log.earlier",
                          "last-run.json"}) {
        fs::create_directories(fs::path(user_ + "/" + f).parent_path());
        ASSERT_TRUE(core::writeFile(user_ + "/" + f, "x").has_value());
    }
    ASSERT_EQ(call(4, "reinstall", "[]"), "window._rpc[4].resolve(null); window._rpc[4] = undefined");
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(user_))
        left.push_back(fs::relative(e.path(), user_).generic_string());
    std::sort(left.begin(), left.end());
    // The log files stay with the settings, and so does how the last game ended; only the
    // launcher's own three generations and the game's two kept outputs count as logs.
    EXPECT_EQ(left, (std::vector<std::string>{"game", "game-output.1.log", "game-output.log", "game/assets",
                                              "game/libraries", "game/options.txt", "game/versions", "last-run.json",
                                              "launcher.1.log", "launcher.2.log",
                                              "launcher.log", "runtime", "settings.json"}));
    EXPECT_EQ(config::LoadSettings(user_ + "/settings.json").Username, "Стив");

    for (int i = 0; i < 500 && app_->isBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(app_->isBusy());
    // The task's first words may reach the page before or after the call's answer: everything
    // after the reinstall's log line counts, the answer aside.
    scripts();
    auto all = view_->evals();
    auto from = std::find(all.begin(), all.end(), R"(window.appendLog("Всё скачанное удалено, начинаю заново"))");
    ASSERT_NE(from, all.end());
    std::vector<std::string> page;
    for (auto it = from + 1; it != all.end(); ++it) {
        const std::string& line = *it;
        if (line.starts_with("window.setStatus") || line.starts_with("window._rpc[")) continue;
        page.push_back(line.substr(0, line.find('(') + 1) + (line.find("Не удалось скачать: ") != std::string::npos ? "Не удалось скачать: …" : ""));
    }
    EXPECT_EQ(page, (std::vector<std::string>{"window.setBusy(", "window.setStoppable(", "window.setStep(",
                                              "window.setStoppable(", "window.appendLog(Не удалось скачать: …",
                                              "window.setError(", "window.setCause(", "window.setProgress(",
                                              "window.setBusy("}))
        << testing::PrintToString(view_->evals());
    config::publishEndpoints(config::defaultEndpoints());
}

// A pre-download that finds no server: the footer says what failed and, under it, why, in
// Russian; the page's log reads the same, and only the log file keeps the library's own words.
// Signing out takes the failure and its cause away.
TEST_F(AppTest, FailedDownloadTellsItsCauseUnderTheFailureUntilSignOut) {
    auto ends = config::defaultEndpoints();
    ends.adoptium = "http://127.0.0.1:1";
    config::publishEndpoints(ends);
    ASSERT_TRUE(app_->useRoot(user_).has_value());
    app::logInDataFolder(user_, false);
    app_->updateSettings([](config::Settings& s) { s.Username = "Стив"; });
    app_->prefetch();
    for (int i = 0; i < 50 && !app_->isBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 1000 && app_->isBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(app_->isBusy());
    const auto all = scripts();
    auto failure = std::find(all.begin(), all.end(), R"(window.setError("Не удалось скачать файлы"))");
    ASSERT_NE(failure, all.end()) << testing::PrintToString(all);
    ASSERT_NE(failure + 1, all.end());
    EXPECT_TRUE((failure + 1)->starts_with("window.setCause(\"")) << failure[1];
    // The footer says what to do, without the address; the log keeps the whole failure.
    EXPECT_EQ(failure[1], "window.setCause(" + core::json::jsString("Нет связи с сервером. Проверьте интернет и нажмите «Повторить».") + ")");
    // The library's own words (libcurl's, WinHTTP's) stand beside the cause in the log file only.
    const auto logged = core::readFile(user_ + "/launcher.log");
    ASSERT_TRUE(logged.has_value());
    EXPECT_NE(logged->find("Не удалось скачать: "), std::string::npos);
    const std::string marker = "нет связи с сервером (";
    const size_t at = logged->find(marker);
    ASSERT_NE(at, std::string::npos) << *logged;
    const std::string own = logged->substr(at + marker.size(), logged->find(')', at) - at - marker.size());
    EXPECT_GT(own.size(), 3u) << *logged;
    for (const auto& script : all) EXPECT_EQ(script.find(own), std::string::npos) << script;
    // The footer told the step it failed in, the first, and no other.
    EXPECT_NE(std::find(all.begin(), all.end(), "window.setStep(1, 8)"), all.end());
    EXPECT_EQ(std::find(all.begin(), all.end(), "window.setStep(2, 8)"), all.end());

    app_->jsLogout();
    const auto after = scripts();
    EXPECT_NE(std::find(after.begin(), after.end(), R"(window.setError(""))"), after.end()) << testing::PrintToString(after);
    EXPECT_NE(std::find(after.begin(), after.end(), R"(window.setCause(""))"), after.end()) << testing::PrintToString(after);
    app_->joinBackground();
    config::publishEndpoints(config::defaultEndpoints());
}

// The player keeps the worlds elsewhere and links them into the game folder, and links a whole
// folder into the data folder: the reinstall removes the link in the data folder, never what it
// leads to, and the worlds' link stays a link.
TEST_F(AppTest, ReinstallRemovesLinksNotWhatTheyLeadTo) {
    ASSERT_TRUE(app_->useRoot(user_).has_value());
    const fs::path worlds = dir_ / "Worlds";
    fs::create_directories(worlds / "New World" / "region");
    ASSERT_TRUE(core::writeFile((worlds / "New World" / "level.dat").string(), "level").has_value());
    ASSERT_TRUE(core::writeFile((worlds / "New World" / "region" / "r.0.0.mca").string(), "region").has_value());
    if (!testlinks::folderLink(worlds.string(), user_ + "/game/saves")) GTEST_SKIP() << "this system makes no links to folders";
    ASSERT_TRUE(testlinks::folderLink(worlds.string(), user_ + "/backups"));
    auto ends = config::defaultEndpoints();
    ends.adoptium = "http://127.0.0.1:1";
    config::publishEndpoints(ends);
    auto r = app_->jsReinstall();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_FALSE(core::exists(user_ + "/backups"));
    EXPECT_EQ(core::entryKind(user_ + "/game/saves"), core::EntryKind::Link);
    EXPECT_EQ(core::readFile(user_ + "/game/saves/New World/level.dat").value_or("<gone>"), "level");
    EXPECT_FALSE(core::exists(user_ + "/.removed"));
    EXPECT_EQ(core::readFile((worlds / "New World" / "level.dat").string()).value_or("<gone>"), "level");
    EXPECT_EQ(core::readFile((worlds / "New World" / "region" / "r.0.0.mca").string()).value_or("<gone>"), "region");
    for (int i = 0; i < 500 && app_->isBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    config::publishEndpoints(config::defaultEndpoints());
}

// Only what the launcher installed leaves the game folder: the game's versions, libraries and
// assets, the loader's profile list, the pack's files as the launcher placed them (known from the
// pack state) and a server list that is exactly the launcher's own. Everything else there stays
// byte for byte: the worlds, the options of the game and of its mods, maps, waypoints, schematics,
// backups, the player's own mods and configuration, a pack file the player edited, logs and crash
// reports.
TEST_F(AppTest, ReinstallKeepsWhatThePlayerMadeInTheGameFolder) {
    ASSERT_TRUE(app_->useRoot(user_).has_value());
    auto ends = config::defaultEndpoints();
    ends.adoptium = "http://127.0.0.1:1";  // the pre-download that follows ends at once
    config::publishEndpoints(ends);
    auto native = [](std::string rel) {
        std::replace(rel.begin(), rel.end(), '/', core::kPathSep);
        return rel;
    };
    const std::string own = launch::serversDat("127.0.0.1:1");
    const std::string players = launch::serversDat("Мой сервер", "mc.example.org:25565");
    struct Case {
        std::string servers;  // the content of servers.dat; empty: a folder at its place
        bool kept;
    };
    for (const Case& c : {Case{players, true}, Case{own, false}, Case{launch::serversDat("10.0.0.1:25565"), false}, Case{"", true}, Case{own.substr(0, 20), true}}) {
        SCOPED_TRACE(c.servers.size());
        const std::string game = user_ + "/game";
        std::map<std::string, std::string> kept = {{"saves/Мой мир/level.dat", "level"},
                                                   {"saves/Мой мир/region/r.0.0.mca", std::string(3000, '\x01')},
                                                   {"screenshots/2026-12-31_10.00.00.png", "png"},
                                                   {"resourcepacks/Пакет.zip", "zip"},
                                                   {"shaderpacks/Тени.zip", "shaders"},
                                                   {"options.txt", "key_key.forward:key.keyboard.w\nfov:90"},
                                                   {"optionsof.txt", "ofFogType:3"},
                                                   {"optionsshaders.txt", "shaderPack=Тени.zip"},
                                                   {"journeymap/data/sp/Мой мир/waypoints/дом.json", "{}"},
                                                   {"XaeroWaypoints/Multiplayer_mc/dim%0/mw$default_1.txt", "waypoint:дом"},
                                                   {"schematics/замок.litematic", "schematic"},
                                                   {"backups/Мой мир-2026.zip", "a zipped world"},
                                                   {"hotbar.nbt", std::string("\x0A\x00\x00\x00", 4)},
                                                   {"command_history.txt", "/home"},
                                                   {"mods/my-minimap.jar", "player's mod"},
                                                   {"config/jei/bookmarks.ini", "bookmarks"},
                                                   {"config/pack-edited.toml", "the player's edit"},
                                                   {"logs/latest.log", "log"},
                                                   {"crash-reports/crash-2026-12-31.txt", "crash"}};
        std::map<std::string, std::string> gone = {{"mods/pack.jar", "the pack's mod"}, {"config/pack.toml", "x"},
                                                   {"mods/pack.jar.part", "half"},
                                                   {"versions/1.21.1/1.21.1.json", "{}"}, {"versions/1.21.1/natives/a.so", "so"},
                                                   {"libraries/a.jar", "lib"}, {"assets/indexes/17.json", "{}"},
                                                   {"launcher_profiles.json", "{}"}};
        if (c.servers.empty())
            fs::create_directories(game + "/servers.dat/inside");
        else
            (c.kept ? kept : gone)["servers.dat"] = c.servers;
        for (const auto& [rel, content] : kept) {
            ASSERT_TRUE(core::makeDirs(core::dirName(core::join(game, native(rel)))).has_value());
            ASSERT_TRUE(core::writeFile(core::join(game, native(rel)), content).has_value());
        }
        for (const auto& [rel, content] : gone) {
            ASSERT_TRUE(core::makeDirs(core::dirName(core::join(game, native(rel)))).has_value());
            ASSERT_TRUE(core::writeFile(core::join(game, native(rel)), content).has_value());
        }
        // The pack state knows the pack's files as the launcher placed them; the edited one no
        // longer has its recorded size.
        pack::packState placed{"1", {}};
        for (const char* rel : {"mods/pack.jar", "config/pack.toml", "config/pack-edited.toml"})
            placed.Files[native(rel)] = *pack::stateOf(core::join(game, native(rel)), std::string(40, 'a'));
        placed.Files[native("config/pack-edited.toml")].Size += 1;
        ASSERT_TRUE(core::writeFile(app_->statePath(), core::json::encode(placed)).has_value());
        // What the pack sync kept aside earlier stays too.
        ASSERT_TRUE(core::makeDirs(core::join(user_, "pack-removed", "mods")).has_value());
        ASSERT_TRUE(core::writeFile(core::join(user_, "pack-removed", "mods", "old.jar"), "kept").has_value());

        auto r = app_->jsReinstall();
        ASSERT_TRUE(r.has_value()) << r.error().text();
        for (int i = 0; i < 500 && app_->isBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(app_->isBusy());
        for (const auto& [rel, content] : kept) EXPECT_EQ(core::readFile(core::join(game, native(rel))).value_or("<gone>"), content) << rel;
        for (const auto& [rel, content] : gone) EXPECT_FALSE(fs::exists(game + "/" + rel)) << rel;
        EXPECT_FALSE(fs::exists(game + "/versions/1.21.1"));
        EXPECT_FALSE(fs::exists(app_->statePath()));
        EXPECT_EQ(core::readFile(core::join(user_, "pack-removed", "mods", "old.jar")).value_or("<gone>"), "kept");
        EXPECT_EQ(fs::is_directory(game + "/servers.dat"), c.servers.empty());
        EXPECT_TRUE(fs::is_directory(game + "/libraries") && fs::is_directory(game + "/assets"));
        EXPECT_FALSE(fs::exists(user_ + "/.removed"));
        fs::remove_all(game);
        fs::remove_all(user_ + "/pack-removed");
    }
    config::publishEndpoints(config::defaultEndpoints());
}

// Two reinstalls, then the pack's sync, as a player who pressed the button to mend the game: every
// file of the player's is there byte for byte (in the game folder, or, for the player's own files in
// the pack's folders, in pack-removed), and the pack's files are downloaded again.
TEST_F(AppTest, TwoReinstallsAndASyncKeepEveryFileOfThePlayers) {
    ASSERT_TRUE(app_->useRoot(user_).has_value());
    auto ends = config::defaultEndpoints();
    ends.adoptium = "http://127.0.0.1:1";
    config::publishEndpoints(ends);
    testsupport::HttpServer site;
    const std::map<std::string, std::string> pack = {{"mods/pack.jar", "the pack's mod"}, {"config/pack.toml", "pack=1"}};
    std::string files;
    for (const auto& [rel, content] : pack) {
        files += fmt::format(R"({}{{"path":"{}","sha1":"{}","size":{}}})", files.empty() ? "" : ",", rel, core::sha1Hex(content), content.size());
        site.serve("/files/" + rel, content);
    }
    site.serve("/manifest.json", R"({"version":"1","managedDirs":["mods","config"],"files":[)" + files + "]}", "application/json");
    auto p = config::project();
    p.packURL = site.url();
    config::publishProject(p);
    struct Quiet final : core::Notifier {
        void status(std::string_view) override {}
        void logLine(std::string_view) override {}
        void progress(int64_t, int64_t) override {}
    } quiet;
    const std::string game = app_->paths().Game;
    ASSERT_TRUE(pack::syncPack(game, app_->statePath(), quiet).has_value());

    auto native = [](std::string rel) {
        std::replace(rel.begin(), rel.end(), '/', core::kPathSep);
        return rel;
    };
    const std::map<std::string, std::string> theirs = {
        {"options.txt", "fov:90"}, {"optionsof.txt", "ofFogType:3"}, {"optionsshaders.txt", "shaderPack=Тени.zip"},
        {"journeymap/data/mp/server/waypoints/дом.json", "{}"}, {"XaeroWaypoints/Multiplayer_mc/dim%0/mw$default_1.txt", "дом"},
        {"schematics/замок.litematic", "schematic"}, {"backups/Мой мир.zip", "zipped"}, {"hotbar.nbt", std::string("\x0A\x00\x00\x00", 4)},
        {"command_history.txt", "/home"}, {"saves/Мой мир/level.dat", "level"}, {"logs/latest.log", "log"},
        {"crash-reports/crash.txt", "crash"}, {"mods/my-minimap.jar", "minimap"}, {"mods/optifine.zip", "optifine"},
        {"config/jei/bookmarks.ini", "bookmarks"}};
    for (const auto& [rel, content] : theirs) {
        ASSERT_TRUE(core::makeDirs(core::dirName(core::join(game, native(rel)))).has_value());
        ASSERT_TRUE(core::writeFile(core::join(game, native(rel)), content).has_value());
    }
    for (int round = 0; round < 2; ++round) {
        auto r = app_->jsReinstall();
        ASSERT_TRUE(r.has_value()) << r.error().text();
        for (int i = 0; i < 500 && app_->isBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(app_->isBusy());
        for (const auto& [rel, content] : pack) EXPECT_FALSE(fs::exists(core::join(game, native(rel)))) << rel << " after reinstall " << round;
        for (const auto& [rel, content] : theirs)
            EXPECT_EQ(core::readFile(core::join(game, native(rel))).value_or("<gone>"), content) << rel << " after reinstall " << round;
    }
    const size_t before = site.count();
    ASSERT_TRUE(pack::syncPack(game, app_->statePath(), quiet).has_value());
    EXPECT_EQ(site.count() - before, 1 + pack.size()) << "the manifest and every pack file again";
    for (const auto& [rel, content] : pack) EXPECT_EQ(core::readFile(core::join(game, native(rel))).value_or("<gone>"), content) << rel;
    for (const auto& [rel, content] : theirs) {
        const bool packs = rel.starts_with("mods/") || rel.starts_with("config/");
        const std::string at = core::join(packs ? core::join(user_, "pack-removed") : game, native(rel));
        EXPECT_EQ(core::readFile(at).value_or("<gone>"), content) << rel;
    }
    config::publishEndpoints(config::defaultEndpoints());
}

#ifndef _WIN32
// An entry that cannot be removed stops the reinstall with its name, and what had already left
// its name is removed all the same: nothing stays hidden in the data folder.
TEST_F(AppTest, FailedReinstallKeepsNothingHidden) {
    ASSERT_TRUE(app_->useRoot(user_).has_value());
    for (const char* f : {"cache/installer.jar", "game/saves/world/level.dat", "runtime/jdk/bin/java"}) {
        fs::create_directories(fs::path(user_ + "/" + f).parent_path());
        ASSERT_TRUE(core::writeFile(user_ + "/" + f, "x").has_value());
    }
    const std::string pinned = user_ + "/runtime";
    if (!testsupport::setImmutable(pinned, true)) GTEST_SKIP() << "no immutable folders here";
    auto r = app_->jsReinstall();
    testsupport::setImmutable(pinned, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with("не удалось удалить runtime: ")) << r.error().text();
    EXPECT_FALSE(fs::exists(user_ + "/.removed"));
    EXPECT_FALSE(fs::exists(user_ + "/cache"));
    EXPECT_TRUE(fs::exists(user_ + "/game/saves/world/level.dat")) << "the worlds stay";
    EXPECT_EQ(fs::directory_iterator(user_ + "/game") != fs::directory_iterator(), true);
    for (const auto& e : fs::directory_iterator(user_ + "/game")) EXPECT_EQ(e.path().filename(), "saves");
    EXPECT_TRUE(fs::exists(user_ + "/runtime/jdk")) << "what the folder holds goes as far as it can";
    EXPECT_TRUE(fs::exists(user_ + "/settings.json"));
    EXPECT_FALSE(app_->isBusy()) << "no pre-download starts";
}

// A data folder that is there, laid out, but cannot be written is refused when it is taken into
// use, not at the first save or download; the folder in use stays as it was.
TEST_F(AppTest, UseRootRefusesAFolderThatCannotBeWritten) {
    ASSERT_TRUE(app_->useRoot(portable_).has_value());
    ASSERT_TRUE(app_->useRoot(user_).has_value());
    if (!testsupport::setImmutable(portable_, true)) GTEST_SKIP() << "no immutable folders here";
    auto r = app_->useRoot(portable_);
    testsupport::setImmutable(portable_, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with("нет доступа на запись: ")) << r.error().text();
    EXPECT_EQ(app_->location().Root, user_);
    EXPECT_FALSE(fs::exists(portable_ + "/.write-check"));
    EXPECT_FALSE(fs::exists(user_ + "/.write-check")) << "the probe goes once it is written";
}
#endif

TEST(Page, BackgroundPictureInPlace) {
    std::string text = app::page();
    EXPECT_TRUE(text.starts_with("<!DOCTYPE html>"));
    EXPECT_EQ(text.find("__BACKGROUND__"), std::string::npos);
    std::string data = "data:image/jpeg;base64," + core::base64Encode(page::backgroundJpeg());
    size_t at = text.find(data);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(text[at + data.size()], '=');  // the whole picture, padding included, then the page goes on
    EXPECT_EQ(text.find("data:image/jpeg;base64,", at + 1), std::string::npos);
    EXPECT_EQ(std::string(page::indexHtml()).find("__BACKGROUND__", std::string(page::indexHtml()).find("__BACKGROUND__") + 1),
              std::string::npos);
}

// Relocation through the page. The pre-download that follows a successful choice fails fast with
// the Java service out of reach.
class Relocation : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        auto ends = config::defaultEndpoints();
        ends.adoptium = "http://127.0.0.1:1";
        config::publishEndpoints(ends);
    }
    void TearDown() override {
        waitIdle();
        config::publishEndpoints(config::defaultEndpoints());
        AppTest::TearDown();
    }
    void waitIdle() {
        for (int i = 0; i < 500 && app_->isBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(app_->isBusy());
    }
    // Posts "setLocation" and returns what the page received until its answer, in order.
    std::vector<std::string> post(int id, const std::string& kind) {
        scripts();
        view_->postMessage(fmt::format(R"({{"id":{},"method":"setLocation","params":["{}"]}})", id, kind));
        return until(id);
    }
    // The state push; the name is the one signed in (by default "Стив" once a folder is chosen).
    std::string state(const std::string& kind, const std::string& root, bool chosen = true,
                      const char* name = nullptr) {
        using core::json::jsString;
        return fmt::format(R"(window.initState({{"game":{{"fullscreen":false,"height":0,"keepOpen":false,"width":0}},"location":{{"chosen":{},"custom":"","kind":"{}","missing":"","portable":{},"root":{},"user":{}}},"memoryMax":16384,"memoryMb":6144,"username":"{}"}}))",
                           chosen, kind, jsString(portable_), jsString(root), jsString(user_),
                           name ? name : (chosen ? "Стив" : ""));
    }
    static std::string answer(int id, const std::string& result) {
        return fmt::format("window._rpc[{}].{}; window._rpc[{}] = undefined", id, result, id);
    }
};

TEST_F(Relocation, FirstChoiceTakesTheFolderIntoUse) {
    auto queued = post(1, "portable");
    ASSERT_GE(queued.size(), 2u);
    // Nothing moves, so there is no busy state before the state push (the pre-download's comes after).
    EXPECT_EQ(queued[0], state("portable", portable_, true, ""));
    EXPECT_NE(std::find(queued.begin(), queued.end(), answer(1, "resolve(null)")), queued.end());
    EXPECT_TRUE(fs::is_directory(portable_ + "/game/versions"));
    EXPECT_FALSE(fs::exists(user_));
    EXPECT_EQ(app_->location().Kind, "portable");
}

// The portable folder found at start could not be used: the page is asked to choose, with the
// reason and the user folder proposed, and choosing that one takes it into use (the reason gone).
TEST_F(Relocation, AFolderRefusedAtStartAsksForTheOtherOne) {
    ASSERT_TRUE(core::writeFile((dir_ / "bin").string(), "").has_value());  // the portable folder cannot be made
    ASSERT_FALSE(app_->useRoot(portable_).has_value());
    app_->refuseFolder(portable_, "нет доступа к папке " + portable_ + " — выберите другую");
    scripts();
    app_->pushState();
    using core::json::jsString;
    EXPECT_EQ(scripts(), std::vector<std::string>{fmt::format(
                             R"(window.initState({{"game":{{"fullscreen":false,"height":0,"keepOpen":false,"width":0}},"location":{{"chosen":false,"custom":"","kind":"user","missing":"","portable":{},"problem":{},"root":{},"user":{}}},"memoryMax":16384,"memoryMb":6144,"username":""}}))",
                             jsString(portable_), jsString("нет доступа к папке " + portable_ + " — выберите другую"),
                             jsString(user_), jsString(user_))});
    auto queued = post(3, "user");
    ASSERT_GE(queued.size(), 2u);
    EXPECT_EQ(queued[0], state("user", user_, true, ""));
    EXPECT_NE(std::find(queued.begin(), queued.end(), answer(3, "resolve(null)")), queued.end());
    EXPECT_TRUE(app_->location().Chosen);
    EXPECT_TRUE(app_->location().Problem.empty());
}

// A folder Java cannot be given is refused when it is chosen, with the reason, before any download.
TEST_F(Relocation, FirstChoiceOfAFolderJavaCannotBeGiven) {
    app_->setFolderCheck([this](const std::string& root) -> core::Result<void> {
        if (root == portable_) return core::fail(core::unreadablePathError(root));
        return {};
    });
    auto queued = post(4, "portable");
    ASSERT_FALSE(queued.empty());
    EXPECT_TRUE(queued.back().starts_with("window._rpc[4].reject(")) << queued.back();
    EXPECT_NE(queued.back().find("Java не сможет открыть"), std::string::npos) << queued.back();
    EXPECT_FALSE(app_->location().Chosen);
    EXPECT_FALSE(app_->isBusy()) << "no pre-download starts";
    auto other = post(5, "user");
    EXPECT_NE(std::find(other.begin(), other.end(), answer(5, "resolve(null)")), other.end());
    EXPECT_TRUE(app_->location().Chosen);
}

// «Другая папка…»: the system's picker (a stand-in here) gives a folder, which is checked, moved
// to as the other places are, remembered for the next start and told when it has gone.
TEST_F(Relocation, AFolderOfThePlayersOwn) {
    testenv::Saved base{"LOCALAPPDATA"};
    testenv::set("LOCALAPPDATA", (dir_ / "user").string());  // where user_ lies
    const std::string disk = (dir_ / "D").string(), mine = core::join(disk, "MC.Ferrowyn");
    fs::create_directories(disk);
    std::vector<std::string> starts;
    std::optional<std::string> next;
    app_->setFolderPicker([&](const std::string& start) {
        starts.push_back(start);
        return next;
    });
    ASSERT_TRUE(app_->useRoot(user_).has_value());
    app_->updateSettings([](config::Settings& s) { s.Username = "Стив"; });
    ASSERT_TRUE(core::writeFile(user_ + "/game/options.txt", "fov:90").has_value());
    using core::json::jsString;

    // Cancelled: nothing to take.
    EXPECT_EQ(call(1, "pickFolder", "[]"), answer(1, R"(resolve(""))"));
    // A folder inside the data folder is refused before anything moves.
    const std::string inside = core::join(user_, "game");
    next = inside;
    EXPECT_EQ(call(2, "pickFolder", "[]"), answer(2, "resolve(" + jsString(core::join(inside, "MC.Ferrowyn")) + ")"));
    auto queued = post(3, "custom");
    ASSERT_EQ(queued.size(), 1u);
    const std::string refusal = jsString("папка " + inside + " лежит в папке лаунчера " + user_);
    EXPECT_TRUE(queued[0].starts_with("window._rpc[3].reject(" + refusal.substr(0, refusal.size() - 1))) << queued[0];
    EXPECT_EQ(app_->location().Root, user_);
    EXPECT_EQ(config::rememberedRoot(), "");

    // The other disk: the same move as to the other places, and remembered.
    next = disk;
    EXPECT_EQ(call(4, "pickFolder", "[]"), answer(4, "resolve(" + jsString(mine) + ")"));
    queued = post(5, "custom");
    EXPECT_NE(std::find(queued.begin(), queued.end(), answer(5, "resolve(null)")), queued.end()) << testing::PrintToString(queued);
    EXPECT_NE(std::find(queued.begin(), queued.end(), "window.appendLog(" + jsString("Данные перенесены в " + mine) + ")"),
              queued.end());
    waitIdle();
    EXPECT_EQ(core::readFile(mine + "/game/options.txt").value_or(""), "fov:90");
    EXPECT_FALSE(fs::exists(user_));
    EXPECT_EQ(app_->location().Kind, "custom");
    EXPECT_EQ(app_->location().Root, mine);
    EXPECT_EQ(config::rememberedRoot(), mine);
    // The picker opened beside the per-user folder.
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts[0], (dir_ / "user").string());

    // The same folder again is no move, as for the other places.
    EXPECT_EQ(call(7, "pickFolder", "[]"), answer(7, "resolve(" + jsString(mine) + ")"));
    queued = post(8, "custom");
    ASSERT_EQ(queued.size(), 2u) << testing::PrintToString(queued);
    EXPECT_EQ(queued[1], answer(8, "resolve(null)"));
    EXPECT_EQ(core::readFile(mine + "/game/options.txt").value_or(""), "fov:90");

    // The next start finds it first; with its disk gone the start asks again and says why.
    auto found = config::decideLocation(user_, portable_, config::rememberedRoot());
    EXPECT_EQ(std::make_tuple(found.Kind, found.Root, found.Chosen), std::make_tuple(std::string("custom"), mine, true));
    fs::rename(disk, dir_ / "D-gone");
    auto gone = config::decideLocation(user_, portable_, config::rememberedRoot());
    EXPECT_FALSE(gone.Chosen);
    EXPECT_EQ(gone.Missing, mine);
    const std::string pushed = app::stateJSON(app_->settingsCopy(), gone);
    EXPECT_NE(pushed.find("\"missing\":" + jsString(mine)), std::string::npos) << pushed;
    fs::rename(dir_ / "D-gone", disk);

    // Back to the per-user folder: moved again, and no longer remembered.
    queued = post(6, "user");
    EXPECT_NE(std::find(queued.begin(), queued.end(), answer(6, "resolve(null)")), queued.end()) << testing::PrintToString(queued);
    waitIdle();
    EXPECT_EQ(core::readFile(user_ + "/game/options.txt").value_or(""), "fov:90");
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_EQ(config::rememberedRoot(), "");
    EXPECT_EQ(app_->location().Kind, "user");
}

TEST_F(Relocation, FirstChoiceWhereNoFolderCanBeMade) {
    ASSERT_TRUE(core::writeFile((dir_ / "bin").string(), "").has_value());  // a file where the folder's parent belongs
    auto queued = post(2, "portable");
#ifdef _WIN32
    // Windows' own words after the folder's name.
    ASSERT_EQ(queued.size(), 1u);
    const std::string want = core::json::jsString("не удалось создать папку: создание папки " + (dir_ / "bin").string() + ": ");
    EXPECT_TRUE(queued[0].starts_with("window._rpc[2].reject(" + want.substr(0, want.size() - 1))) << queued[0];
#else
    EXPECT_EQ(queued, std::vector<std::string>{answer(
                          2, fmt::format("reject(\"не удалось создать папку: создание папки {}: File exists\")", (dir_ / "bin").string()))});
#endif
    EXPECT_FALSE(app_->location().Chosen);
    EXPECT_FALSE(fs::exists(user_));
}

TEST_F(Relocation, MoveRefusalsAndOccupiedTarget) {
    ASSERT_TRUE(app_->useRoot(user_).has_value());
    app_->updateSettings([](config::Settings& s) { s.Username = "Стив"; });
    ASSERT_TRUE(core::writeFile(user_ + "/game/options.txt", "fov:90").has_value());

    // The same place again: only the state, nothing saved.
    auto queued = post(3, "user");
    EXPECT_EQ(queued, (std::vector<std::string>{state("user", user_), answer(3, "resolve(null)")}));
    EXPECT_FALSE(fs::exists(user_ + "/settings.json"));

    // While a download runs nothing happens at all.
    ASSERT_TRUE(app_->claimBusy());
    queued = post(4, "portable");
    EXPECT_EQ(queued, std::vector<std::string>{answer(4, R"(reject("дождитесь окончания загрузки"))")});
    app_->setBusy(false);
    scripts();

    // A taken target: the busy state and the status come and go, both folders stay as they were.
    fs::create_directories(portable_);
    ASSERT_TRUE(core::writeFile(portable_ + "/mine.txt", "x").has_value());
    queued = post(5, "portable");
    EXPECT_EQ(queued, (std::vector<std::string>{
                          "window.setBusy(true)", R"(window.setStatus("Переношу файлы…"))", R"(window.setStatus(""))", "window.setBusy(false)",
                          answer(5, "reject(" + core::json::jsString("папка " + portable_ + " уже занята — удалите её и повторите") + ")")}));
    EXPECT_FALSE(app_->isBusy());
    EXPECT_EQ(app_->location().Root, user_);
    EXPECT_EQ(core::readFile(user_ + "/game/options.txt").value_or(""), "fov:90");
    EXPECT_EQ(core::readFile(portable_ + "/mine.txt").value_or(""), "x");
    EXPECT_FALSE(fs::exists(portable_ + "/game"));
}

// A move to a folder Java cannot be given is refused before anything moves.
TEST_F(Relocation, MoveToAFolderJavaCannotBeGivenMovesNothing) {
    ASSERT_TRUE(app_->useRoot(user_).has_value());
    ASSERT_TRUE(core::writeFile(user_ + "/game/options.txt", "fov:90").has_value());
    app_->setFolderCheck([this](const std::string& root) -> core::Result<void> {
        EXPECT_TRUE(fs::is_directory(root)) << "checked where it is";
        if (root == portable_) return core::fail(core::unreadablePathError(root));
        return {};
    });
    auto queued = post(7, "portable");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_TRUE(queued[0].starts_with("window._rpc[7].reject(")) << queued[0];
    EXPECT_NE(queued[0].find("Java не сможет открыть"), std::string::npos) << queued[0];
    EXPECT_EQ(app_->location().Root, user_);
    EXPECT_EQ(core::readFile(user_ + "/game/options.txt").value_or(""), "fov:90");
    EXPECT_FALSE(fs::exists(portable_)) << "the folder made for the check goes again";
    EXPECT_FALSE(app_->isBusy());
}

TEST_F(Relocation, MoveTakesEverythingAlong) {
    ASSERT_TRUE(app_->useRoot(portable_).has_value());
    app_->updateSettings([](config::Settings& s) { s.Username = "Стив"; });  // in memory only until the move
    ASSERT_TRUE(core::writeFile(portable_ + "/game/options.txt", "fov:90").has_value());

    // Any kind but "portable" means the per-user folder.
    auto queued = post(6, "другое");
    // The handler's own notifications come first; the pre-download it starts reports after them.
    ASSERT_GE(queued.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(queued.begin(), queued.begin() + 6),
              (std::vector<std::string>{"window.setBusy(true)", R"(window.setStatus("Переношу файлы…"))",
                                        R"(window.setStatus(""))", "window.setBusy(false)",
                                        "window.appendLog(" + core::json::jsString("Данные перенесены в " + user_) + ")",
                                        state("user", user_)}));
    EXPECT_NE(std::find(queued.begin(), queued.end(), answer(6, "resolve(null)")), queued.end());

    EXPECT_FALSE(fs::exists(portable_));
    EXPECT_EQ(core::readFile(user_ + "/game/options.txt").value_or(""), "fov:90");
    EXPECT_EQ(config::LoadSettings(user_ + "/settings.json").Username, "Стив");
    EXPECT_EQ(app_->location().Kind, "user");
    EXPECT_EQ(app_->location().Root, user_);
    EXPECT_EQ(app_->paths().Settings, core::join(user_, "settings.json"));
    waitIdle();  // the pre-download ran (and failed) in the new folder
}

}  // namespace
