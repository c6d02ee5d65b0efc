// The launcher's page in the real WebKitGTK window on a private Xvfb, with the application object
// behind it: while a long page call (moving the data folder, the self-update's download, signing
// in) is held on purpose, the page shows the work on screen, the window can be dragged by its title
// bar, and a page call made meanwhile is answered only afterwards, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include <gtk/gtk.h>

#include <fmt/format.h>

#include "launcher/app/app.h"
#include "launcher/config/endpoints.h"
#include "launcher/config/location.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/json.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"
#include "launcher/core/words.h"
#include "launcher/pack/pack.h"
#include "launcher/page/assets.h"
#include "launcher/window/frame.h"
#include "tests/support/file_chooser.h"
#include "tests/support/env.h"
#include "tests/support/http_server.h"
#include "tests/support/quiet_project.h"
#include "tests/support/saved_env.h"
#include "tests/support/small_disk.h"
#include "tests/support/x_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One Xvfb per test process, without a window manager (GTK moves the window itself).
using Xvfb = wintest::XvfbEnvironment;
[[maybe_unused]] auto* const xvfb = ::testing::AddGlobalTestEnvironment(new Xvfb);

// Where the launcher's work stops until the test lets it go on (at most a minute, so that a
// failed test never hangs).
class Gate {
public:
    void arriveAndWait() {
        std::unique_lock lock(m_);
        arrived_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, 60s, [&] { return open_; });
    }
    bool waitArrived(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return arrived_; });
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool isOpen() {
        std::lock_guard lock(m_);
        return open_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool arrived_ = false, open_ = false;
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// What the player does and sees around one long page call.
struct Scenario {
    std::string name;
    std::string method;      // the page call that the press makes
    std::string press;       // the id of the element the player presses
    std::string shownExpr;   // page script, true once the page shows the work
    std::string pictureOf;   // the id of the element whose picture must change on screen
    std::string answerText;  // how the page call ends, as __order records it
};

class PageWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!Xvfb::problem.empty()) GTEST_SKIP() << Xvfb::problem;
        dir_ = fs::path(testing::TempDir()) / ("page_window_" + std::to_string(testsupport::processId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        testsupport::setEnv("XDG_CONFIG_HOME", (dir_ / "cfg").string());
        user_ = (dir_ / "user" / "MC.Ferrowyn").string();
        portable_ = (dir_ / "bin" / "MC.Ferrowyn").string();
        // The pre-download that follows a move finds nothing listening and ends at once.
        testsupport::publishQuietProject(site_.url());
    }
    void TearDown() override {
        app_.reset();
        config::publishEndpoints(config::defaultEndpoints());
        fs::remove_all(dir_);
    }

    // The launcher with its data folder in the per-user place, its page in a shown window at
    // (100, 100), signed in as "Стив" or signed out.
    void start(bool signedIn) {
        app_ = std::make_unique<app::App>(config::decideLocation(user_, portable_),
                                          std::make_unique<auth::AuthClient>(site_.url()));
        ASSERT_TRUE(app_->useRoot(user_).has_value());
        if (signedIn) app_->updateSettings([](config::Settings& s) { s.Username = "Стив"; });
        webview::ViewOptions o;
        o.dataFolder = (dir_ / "browser").string();
        o.autofocus = true;
        o.window.title = "test";
        o.window.width = width_, o.window.height = height_;
        o.window.usePosition = true, o.window.x = 100, o.window.y = 100;
        o.window.background = 0x0D1013;
        auto view = webview::NewWithOptions(o);
        ASSERT_TRUE(view) << view.error().text();
        app_->setView(std::move(*view));
        win_ = app_->view()->Window();
        window::takeOverFrame(win_);
        app_->bind();
        // The test's own way to read the page; it must work while a call holds the bridge.
        app_->view()->Bind("probe", [this](int64_t n, std::string value) {
            std::lock_guard lock(probeMu_);
            probes_[n] = std::move(value);
            probeCv_.notify_all();
        }, webview::Turn::Anytime);
        app_->view()->SetHtml(app::page());
        app_->pushState();
    }

    // Runs the loop while `driver` plays the player on another thread; the loop ends when the
    // driver returns (or after a long while).
    void runWith(const std::function<void()>& driver) {
        webview::WebView* host = app_->view();
        std::thread t([&] {
            driver();
            host->Dispatch([host] { host->Terminate(); });
        });
        std::thread watchdog([&] {
            std::unique_lock lock(doneMu_);
            if (!doneCv_.wait_for(lock, 180s, [&] { return done_; })) host->Dispatch([host] { host->Terminate(); });
        });
        host->Run();
        t.join();
        {
            std::lock_guard lock(doneMu_);
            done_ = true;
        }
        doneCv_.notify_all();
        watchdog.join();
    }

    // The value of a page expression as text, read through the test's probe; nothing when the page
    // does not answer in time.
    std::optional<std::string> js(const std::string& expr, std::chrono::milliseconds timeout = 5s) {
        int64_t n;
        {
            std::lock_guard lock(probeMu_);
            n = ++probeSeq_;
        }
        std::string script = fmt::format(
            "window.probe({}, (function() {{ try {{ return String({}); }} catch (e) {{ return 'error: ' + e; }} }})())", n, expr);
        webview::WebView* host = app_->view();
        host->Dispatch([host, script] { host->Eval(script); });
        std::unique_lock lock(probeMu_);
        if (!probeCv_.wait_for(lock, timeout, [&] { return probes_.count(n) > 0; })) return std::nullopt;
        return probes_[n];
    }
    bool pageSays(const std::string& expr, const std::string& want, std::chrono::milliseconds timeout = 20s) {
        return wintest::waitFor([&] { return js(expr, 1s) == want; }, timeout, [] { std::this_thread::sleep_for(20ms); });
    }
    // An element's place in the window.
    std::optional<Rect> rectOf(const std::string& id) {
        auto v = js(fmt::format("(function(r) {{ return [r.left, r.top, r.width, r.height].map(Math.round).join(' '); }})"
                                "(document.getElementById('{}').getBoundingClientRect())", id));
        Rect r;
        if (!v || std::sscanf(v->c_str(), "%d %d %d %d", &r.x, &r.y, &r.w, &r.h) != 4 || r.w <= 0 || r.h <= 0)
            return std::nullopt;
        return r;
    }
    window::Bounds bounds() { return window::windowBounds(win_).value_or(window::Bounds{}); }
    // A picture of an element as it is on the screen now.
    std::string picture(const Rect& r, const std::string& name) {
        auto b = bounds();
        std::string part = (dir_ / (name + ".png")).string();
        wintest::Child::spawn({"import", "-window", "root", "-crop",
                               fmt::format("{}x{}+{}+{}", r.w, r.h, b.left + r.x, b.top + r.y), "+repage", part},
                              {.quiet = true})
            .wait();
        return part;
    }
    static bool samePicture(const std::string& a, const std::string& b) {
        return wintest::Child::spawn({"compare", "-metric", "AE", a, b, "null:"}, {.quiet = true}).wait() == 0;
    }
    void clickOn(const Rect& r) {
        auto b = bounds();
        wintest::run({"xdotool", "mousemove", std::to_string(b.left + r.x + r.w / 2), std::to_string(b.top + r.y + r.h / 2),
                      "click", "1"});
    }

    // Presses `s.press` and, while `gate` holds the work, checks what the player sees and can do;
    // then lets the work end and checks the order of the answers.
    void pressWhileHeld(const Scenario& s, Gate& gate) {
        const int64_t memoryBefore = app_->settingsCopy().MemoryMB;
        // Records the order in which the long call and a later one are answered.
        ASSERT_EQ(js(fmt::format("(function() {{ window.__order = []; var f = window.{0};"
                                 " window.{0} = function() {{ return f.apply(null, arguments).then("
                                 " function(v) {{ __order.push('{0}'); return v; }},"
                                 " function(e) {{ __order.push('{0}: ' + e); throw e; }}); }}; return 'ok'; }})()",
                                 s.method)),
                  "ok");
        auto area = rectOf(s.pictureOf);
        auto button = rectOf(s.press);
        ASSERT_TRUE(area && button);
        std::this_thread::sleep_for(300ms);  // let the page settle on screen before the picture
        const std::string before = picture(*area, s.name + "-before");

        const auto pressed = Clock::now();
        clickOn(*button);
        ASSERT_TRUE(gate.waitArrived(20s)) << "the work did not start";

        // The page shows the work while it is held: on the screen and in the document. The time on
        // screen is when the first picture that shows it was taken.
        std::optional<double> domMs, screenMs;
        std::string during;
        auto taken = pressed;  // when the last picture was taken
        if (wintest::waitFor(
                [&] {
                    taken = Clock::now();
                    return !samePicture(before, during = picture(*area, s.name + "-during"));
                },
                20s))
            screenMs = std::chrono::duration<double, std::milli>(taken - pressed).count();
        EXPECT_TRUE(screenMs) << "nothing changed on screen: " << before << " " << during;
        if (pageSays(s.shownExpr, "true", 20s))
            domMs = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
        EXPECT_TRUE(domMs) << "the page did not show the work: " << js(s.shownExpr).value_or("(no answer)");
        EXPECT_FALSE(gate.isOpen());
        std::printf("[ measured ] %s: press to the changed picture on screen %.0f ms, to the page's state read back %.0f ms\n",
                    s.name.c_str(), screenMs.value_or(-1), domMs.value_or(-1));

        // A second call meanwhile waits for the long one.
        EXPECT_EQ(js("(window.setMemory(4096).then(function() { __order.push('setMemory'); }), 'sent')"), "sent");

        // The window follows a drag of its title bar.
        auto grow = js("(function(r) { return [r.left + r.width / 2, r.top + r.height / 2].map(Math.round).join(' '); })"
                       "(document.querySelector('#titlebar .grow').getBoundingClientRect())");
        int gx = 0, gy = 0;
        ASSERT_TRUE(grow && std::sscanf(grow->c_str(), "%d %d", &gx, &gy) == 2);
        const auto from = bounds();
        const int px = from.left + gx, py = from.top + gy;
        wintest::run({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "mousedown", "1"});
        std::this_thread::sleep_for(300ms);
        const bool dragged = wintest::waitFor(
            [&] {
                auto b = bounds();
                return b.left == from.left + 80 && b.top == from.top + 60;
            },
            10s,
            [&, step = 0]() mutable {
                if (step++ % 20 == 0)
                    wintest::run({"xdotool", "mousemove", std::to_string(px + 80), std::to_string(py + 60)});
            });
        wintest::run({"xdotool", "mouseup", "1"});
        auto after = bounds();
        EXPECT_TRUE(dragged) << "window at " << after.left << "," << after.top << ", was at " << from.left << "," << from.top;
        std::printf("[ measured ] %s: window dragged from %d,%d to %d,%d while held\n", s.name.c_str(), from.left, from.top,
                    after.left, after.top);

        // Still held: the second call has not run.
        EXPECT_EQ(js("JSON.stringify(__order)"), "[]");
        EXPECT_EQ(app_->settingsCopy().MemoryMB, memoryBefore);

        gate.open();
        const std::string order = fmt::format(R"(["{}","setMemory"])", s.answerText);
        EXPECT_TRUE(pageSays("JSON.stringify(__order)", order)) << js("JSON.stringify(__order)").value_or("(no answer)");
        EXPECT_EQ(app_->settingsCopy().MemoryMB, 4096);
    }

    testsupport::HttpServer site_;
    fs::path dir_;
    std::string user_, portable_;
    std::unique_ptr<app::App> app_;
    void* win_ = nullptr;
    int width_ = 620, height_ = 560;  // the window's size at start

    std::mutex probeMu_;
    std::condition_variable probeCv_;
    std::map<int64_t, std::string> probes_;
    int64_t probeSeq_ = 0;

    std::mutex doneMu_;
    std::condition_variable doneCv_;
    bool done_ = false;
};

TEST_F(PageWindow, MovingTheDataFolder) {
    start(/*signedIn=*/true);
    ASSERT_TRUE(core::writeFile(user_ + "/game/options.txt", "fov:90").has_value());
    Gate held;
    app_->setMoveFolder([&](const std::string& from, const std::string& to) {
        held.arriveAndWait();
        return config::moveRoot(from, to);
    });
    runWith([&] {
        ASSERT_TRUE(pageSays("document.getElementById('where').textContent", user_));
        // Settings, "изменить", the place beside the launcher; then the player presses "Продолжить".
        ASSERT_EQ(js("(document.getElementById('settings').click(), document.getElementById('change-place').click(),"
                     " document.querySelector('input[name=place][value=portable]').click(), 'ok')"),
                  "ok");
        pressWhileHeld({.name = "move",
                        .method = "setLocation",
                        .press = "do-setup",
                        .shownExpr = "document.getElementById('status').textContent === 'Переношу файлы…'"
                                     " && document.getElementById('memory').disabled",
                        .pictureOf = "footer",
                        .answerText = "setLocation"},
                       held);
        held.open();
        EXPECT_TRUE(pageSays("document.getElementById('where').textContent", portable_));
    });
    EXPECT_EQ(core::readFile(portable_ + "/game/options.txt").value_or(""), "fov:90");
    EXPECT_FALSE(fs::exists(user_));
    // The call that waited was served after the move, into the new folder.
    EXPECT_EQ(config::LoadSettings(portable_ + "/settings.json").MemoryMB, 4096);
}

// «Другая папка…» in the real window: the page asks for the system's picker, GTK's folder chooser
// comes up over the launcher (driven here as the player would: to a folder, then "Продолжить"),
// and the folder it gives back takes the data along and is remembered.
TEST_F(PageWindow, AFolderOfThePlayersOwnThroughTheRealPicker) {
    testenv::Saved base{"LOCALAPPDATA"};
    testenv::set("LOCALAPPDATA", (dir_ / "user").string());
    const std::string disk = (dir_ / "D").string(), mine = core::join(disk, "MC.Ferrowyn");
    fs::create_directories(disk);
    start(/*signedIn=*/true);
    ASSERT_TRUE(core::writeFile(user_ + "/game/options.txt", "fov:90").has_value());
    struct Driver {
        std::string target;
        std::string shot;  // where a picture of the screen with the chooser goes; empty for none
        int ticks = 0;
        bool shown = false;
    } driver{disk, "", 0, false};
    if (const char* shots = std::getenv("FERROWYN_SCREENSHOTS")) driver.shot = (fs::path(shots) / "folder-picker.png").string();
    runWith([&] {
        ASSERT_TRUE(pageSays("document.getElementById('where').textContent", user_));
        ASSERT_EQ(js("(document.getElementById('settings').click(), document.getElementById('change-place').click(),"
                     " document.querySelector('input[name=place][value=custom]').click(), 'ok')"),
                  "ok");
        // The player's hand on the chooser, on the window thread, inside the chooser's own loop.
        g_timeout_add(100, +[](gpointer data) -> gboolean {
            auto* d = static_cast<Driver*>(data);
            GtkWidget* dialog = testsupport::shownFileChooser();
            if (dialog == nullptr) return G_SOURCE_CONTINUE;
            d->shown = true;
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            if (d->ticks++ == 0) {
                gtk_file_chooser_set_current_folder(chooser, d->target.c_str());
                return G_SOURCE_CONTINUE;
            }
            char* now = gtk_file_chooser_get_current_folder(chooser);
            const bool there = now != nullptr && d->target == now;
            g_free(now);
            if (!there && d->ticks < 100) return G_SOURCE_CONTINUE;
            if (d->ticks < 6) return G_SOURCE_CONTINUE;  // drawn, for the picture
            if (!d->shot.empty()) wintest::Child::spawn({"import", "-window", "root", d->shot}, {.quiet = true}).wait();
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            return G_SOURCE_REMOVE;
        }, &driver);
        ASSERT_EQ(js("(document.getElementById('do-setup').click(), 'ok')"), "ok");
        EXPECT_TRUE(pageSays("document.getElementById('where').textContent", mine, 60s))
            << js("document.getElementById('setup-error').textContent").value_or("(no answer)");
        EXPECT_TRUE(pageSays("document.getElementById('screen-play').hidden", "false"));
    });
    EXPECT_TRUE(driver.shown) << "no folder chooser came up";
    EXPECT_EQ(core::readFile(mine + "/game/options.txt").value_or(""), "fov:90");
    EXPECT_FALSE(fs::exists(user_));
    EXPECT_EQ(config::rememberedRoot(), mine);
    EXPECT_EQ(app_->location().Kind, "custom");
}

TEST_F(PageWindow, SelfUpdateWhoseDownloadTrickles) {
    start(/*signedIn=*/true);
    // The size is the one that comes (a larger body fails at once as more than promised).
    site_.serve("/api/launcher",
                fmt::format(R"({{"name":"launcher","size":200000,"sha256":"{}"}})", core::sha256Hex("newer")),
                "application/json");
    Gate held;
    site_.on("/download", [&](const testsupport::Request&) {
        held.arriveAndWait();
        // Not what the site published: the update ends there, and nothing is swapped.
        return testsupport::Reply{.body = std::string(200000, 'x'), .pause = 20ms, .pieceSize = 20000};
    });
    runWith([&] {
        ASSERT_TRUE(pageSays("document.getElementById('where').textContent", user_));
        ASSERT_EQ(js("(window.setUpdate(true), 'ok')"), "ok");
        pressWhileHeld({.name = "update",
                        .method = "updateLauncher",
                        .press = "update",
                        // The status is drawn, not only in the document: the only change it makes is its text.
                        .shownExpr = "document.getElementById('status').textContent.startsWith('Скачиваю новую версию…')"
                                     " && document.getElementById('status').getClientRects().length > 0"
                                     " && document.getElementById('update').disabled",
                        .pictureOf = "footer",
                        .answerText = "updateLauncher: скачанный файл повреждён"},
                       held);
        held.open();
        EXPECT_TRUE(pageSays("document.getElementById('error').textContent", "скачанный файл повреждён"));
    });
}

// In the real browser engine the page allows only itself: markup injected into it asks no
// address of the network for anything (a loopback server hears nothing), while the page's own
// script, the bridge and its data: pictures go on working.
TEST_F(PageWindow, InjectedMarkupMakesNoRequest) {
    testsupport::HttpServer bait;
    bait.serve("/bait.png", "not a picture", "image/png");
    start(/*signedIn=*/false);
    runWith([&] {
        ASSERT_TRUE(pageSays("document.readyState", "complete"));
        const std::string at = bait.url("/bait");
        ASSERT_EQ(js(fmt::format("(window.__refused = [], document.addEventListener('securitypolicyviolation',"
                                 " e => window.__refused.push(e.violatedDirective)),"
                                 " document.body.insertAdjacentHTML('beforeend', '<img src=\"{0}.png\">"
                                 "<link rel=\"stylesheet\" href=\"{0}.css\"><iframe src=\"{0}.html\"></iframe>'),"
                                 " fetch('{0}.json').catch(() => {{}}), 'ok')",
                                 at)),
                  "ok");
        EXPECT_TRUE(pageSays("window.__refused.length >= 3", "true")) << js("window.__refused.join(' ')").value_or("?");
        // The page's own picture is a data: one: it shows.
        EXPECT_TRUE(pageSays("getComputedStyle(document.body, '::before').backgroundImage.slice(0, 27)",
                             "url(\"data:image/jpeg;base64"));
        std::this_thread::sleep_for(500ms);
    });
    EXPECT_EQ(bait.count(), 0u) << "the page reached " << (bait.count() ? bait.requests().front().path : "");
}

TEST_F(PageWindow, SignInWhoseServerAnswersLate) {
    start(/*signedIn=*/false);
    Gate held;
    site_.on("/api/yggdrasil/authserver/authenticate", [&](const testsupport::Request&) {
        held.arriveAndWait();
        return testsupport::Reply{
            .body = R"({"accessToken":"a1","clientToken":"c1","selectedProfile":{"id":"0123abcd","name":"Steve"}})",
            .contentType = "application/json"};
    });
    runWith([&] {
        ASSERT_TRUE(pageSays("document.getElementById('username') !== null && !document.getElementById('screen-login').hidden",
                             "true"));
        ASSERT_EQ(js("(document.getElementById('username').value = 'steve', document.getElementById('password').value = 'pw',"
                     " 'ok')"),
                  "ok");
        pressWhileHeld({.name = "sign-in",
                        .method = "login",
                        .press = "do-login",
                        .shownExpr = "document.getElementById('do-login').disabled",
                        .pictureOf = "do-login",
                        .answerText = "login"},
                       held);
        held.open();
        EXPECT_TRUE(pageSays("document.getElementById('who').textContent", "Steve"));
    });
    EXPECT_EQ(app_->settingsCopy().Username, "Steve");
}

// A crashed run on the play screen: the failure text with its cause under it, "Открыть отчёт о
// сбое" offered; "Скопировать журнал" puts the text for support on the clipboard (read back by
// another X client) with the page's log, the last 200 lines of the game's output and no token;
// the two open buttons hand the game folder and the report to the system's handler.
TEST_F(PageWindow, SupportGetsEverythingInOnePress) {
    const std::string token = "tok-5e1f-secret";
    start(/*signedIn=*/true);
    app_->updateSettings([&](config::Settings& s) { s.AccessToken = token; });
    core::logHideSecret(token);  // as signing in does
    // The system's handler, standing in for the file manager: it records what it was given.
    fs::path bin = dir_ / "bin-stub";
    fs::create_directories(bin);
    const std::string record = (dir_ / "opened.txt").string();
    ASSERT_TRUE(core::writeFile((bin / "xdg-open").string(), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record + "'\n", 0755)
                    .has_value());
    testenv::Saved saved{"PATH"};
    testenv::set("PATH", bin.string() + ":" + core::getEnv("PATH"));
    // A game that prints 250 lines and its token, writes a crash report and fails.
    const std::string java = (dir_ / "java").string();
    ASSERT_TRUE(core::writeFile(java,
                                "#!/bin/sh\ni=1; while [ $i -le 250 ]; do echo \"line $i\"; i=$((i+1)); done\n"
                                "echo '--accessToken " + token + "'\nmkdir -p crash-reports\n"
                                "printf 'Description: Rendering overlay\\n\\njava.lang.OutOfMemoryError: Java heap space\\n'"
                                " > 'crash-reports/crash-2026-12-31_12.00.00-client.txt'\nexit 255\n",
                                0755)
                    .has_value());
    const std::string cause = "Причина: игре не хватило памяти. Добавьте её в настройках лаунчера (сейчас " +
                              core::memoryText(app_->settingsCopy().MemoryMB) + ").";
    const std::string shots = core::getEnv("FERROWYN_SHOTS");
    auto keep = [&](const std::string& picture, const std::string& name) {
        if (!shots.empty()) fs::copy_file(picture, fs::path(shots) / (name + ".png"), fs::copy_options::overwrite_existing);
    };
    std::string clipboard;
    runWith([&] {
        ASSERT_TRUE(pageSays("!document.getElementById('screen-play').hidden", "true"));
        ASSERT_TRUE(app_->launch(java, {}, {}));
        ASSERT_TRUE(pageSays("document.getElementById('cause').textContent", cause));
        EXPECT_TRUE(pageSays("document.getElementById('error').textContent", "Игра не запустилась"));
        EXPECT_TRUE(pageSays("document.getElementById('open-crash-report').hidden", "false"));
        std::this_thread::sleep_for(500ms);
        auto b = bounds();
        keep(picture({0, 0, b.width, b.height}, "play-after-crash"), "play-after-crash");

        auto copy = rectOf("copy-log");
        ASSERT_TRUE(copy);
        clickOn(*copy);
        ASSERT_TRUE(pageSays("document.getElementById('copy-log').textContent", "Скопировано"));
        // Another client asks for the clipboard while the launcher's loop serves it.
        wintest::Child reader = wintest::Child::spawn({"xclip", "-o", "-selection", "clipboard"}, {.captureStdout = true});
        while (auto line = reader.readLine(10s)) clipboard += *line + "\n";
        reader.wait();
        std::this_thread::sleep_for(300ms);
        auto tools = rectOf("copy-log"), crash = rectOf("open-crash-report");
        ASSERT_TRUE(tools && crash);
        keep(picture({crash->x - 8, crash->y - 8, tools->x + tools->w - crash->x + 16, tools->h + 16}, "support-buttons"),
             "support-buttons");

        clickOn(*rectOf("open-game-folder"));
        clickOn(*crash);
        wintest::waitFor([&] { return core::readFile(record).value_or("").find(".txt") != std::string::npos; }, 10s);
    });

    const std::string game = app_->paths().Game;
    EXPECT_EQ(core::readFile(record).value_or(""),
              game + "\n" + core::join(game, "crash-reports/crash-2026-12-31_12.00.00-client.txt") + "\n");
    for (const std::string& want :
         {std::string("Память для игры: ") + std::to_string(app_->settingsCopy().MemoryMB) + " МБ\n",
          std::string("Последний запуск: Игра не запустилась"), cause + "\n", std::string("== Журнал лаунчера ==\n"),
          std::string("Игра закрылась сразу. Последние строки:\n"), std::string("\nline 52\n"),
          std::string("--accessToken ********\n"), std::string("Система: "), std::string("Java: ")})
        EXPECT_NE(clipboard.find(want), std::string::npos) << want << "\n---\n" << clipboard;
    EXPECT_EQ(clipboard.find("\nline 51\n"), std::string::npos) << "only the last 200 lines of the output";
    EXPECT_EQ(clipboard.find(token), std::string::npos);
}

// The data folder on a small disk that fills up while Java comes: the footer says the download
// failed and, under it, how much more room is needed and what to do, with no path.
TEST_F(PageWindow, FullDiskSaysHowMuchRoomIsNeeded) {
    testsupport::SmallDisk disk(dir_ / "user", 512 * 1024);
    if (!disk.problem.empty()) GTEST_SKIP() << disk.problem;
    std::string archive(2 * 1024 * 1024, '\0');
    uint32_t x = 99;
    for (auto& c : archive) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    site_.serve("/adoptium/java.tar.gz", archive);
    site_.serve("/adoptium/v3/assets/latest/21/hotspot",
                fmt::format(R"([{{"binary":{{"package":{{"link":"{}","checksum":"{}","name":"java.tar.gz","size":{}}}}},
                               "release_name":"jdk-21.0.5+11","vendor":"eclipse"}}])",
                            site_.url("/adoptium/java.tar.gz"), core::sha256Hex(archive), archive.size()),
                "application/json");
    auto ends = config::defaultEndpoints();
    ends.adoptium = site_.url("/adoptium");
    config::publishEndpoints(ends);
    start(/*signedIn=*/true);
    const std::string shots = core::getEnv("FERROWYN_SHOTS");
    std::string cause;
    runWith([&] {
        ASSERT_TRUE(pageSays("!document.getElementById('screen-play').hidden", "true"));
        app_->prefetch();
        ASSERT_TRUE(pageSays("document.getElementById('error').textContent", "Не удалось скачать файлы", 60s));
        ASSERT_TRUE(pageSays("document.getElementById('cause').hidden", "false"));
        cause = js("document.getElementById('cause').textContent").value_or("");
        std::this_thread::sleep_for(300ms);
        auto b = bounds();
        const std::string shot = picture({0, 0, b.width, b.height}, "full-disk");
        if (!shots.empty()) fs::copy_file(shot, fs::path(shots) / "full-disk.png", fs::copy_options::overwrite_existing);
    });
    EXPECT_TRUE(std::regex_match(cause, std::regex("На диске не хватает места \\(нужно ещё около \\d+\u00a0МБ\\)\\. "
                                                   "Освободите место или выберите другую папку в настройках\\.")))
        << cause;
    EXPECT_EQ(cause.find('/'), std::string::npos) << cause;
}

// Without any program that opens folders, «Открыть папку игры» says so in the log beside it and
// puts the game folder's path on the clipboard (read back by another X client).
TEST_F(PageWindow, GameFolderWithoutAFileManagerGoesToTheClipboard) {
    start(/*signedIn=*/true);
    // A PATH with the test's own tools only.
    fs::path bin = dir_ / "bin-without-xdg-open";
    fs::create_directories(bin);
    for (const char* tool : {"xdotool", "xclip"}) fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
    testenv::Saved saved{"PATH"};
    testenv::set("PATH", bin.string());
    const std::string game = app_->paths().Game;
    fs::create_directories(game);
    const std::string told = "Не удалось открыть папку: " + game + " — путь скопирован";
    std::string clipboard;
    runWith([&] {
        ASSERT_TRUE(pageSays("!document.getElementById('screen-play').hidden", "true"));
        auto open = rectOf("open-game-folder");
        ASSERT_TRUE(open);
        clickOn(*open);
        ASSERT_TRUE(pageSays("document.getElementById('log').textContent.trim().split('\\n').pop()", told))
            << js("document.getElementById('log').textContent").value_or("(no answer)");
        wintest::Child reader = wintest::Child::spawn({"/bin/sh", "-c", "xclip -o -selection clipboard; echo"}, {.captureStdout = true});
        // The path comes without a line end: the shell adds one.
        while (auto line = reader.readLine(10s)) clipboard += *line;
        reader.wait();
        // Nothing else changed: «Играть» can still be pressed.
        EXPECT_TRUE(pageSays("String(document.getElementById('play').disabled)", "false"));
    });
    EXPECT_EQ(clipboard, game);
}

// ---- The page lost with its web process ---------------------------------------------------------

// The processes of this test process's browser whose name begins with `kind` (the web process:
// "WebKitWebProces", the network process: "WebKitNetworkPr", both: "WebKit").
std::vector<pid_t> browserProcesses(std::string_view kind) {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto stat = core::readFile((e.path() / "stat").string());
        if (!stat) continue;
        auto open = stat->find('('), close = stat->rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) != 2 || state == 'Z') continue;
        if (ppid == testsupport::processId() && stat->substr(open + 1, close - open - 1).starts_with(kind))
            out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}
std::vector<pid_t> webProcesses() { return browserProcesses("WebKitWebProces"); }

// Everything the player can see on the page, as one text.
constexpr const char* kWhatShows = R"((function() {
  var $ = function(id) { return document.getElementById(id); };
  var screens = ['setup', 'login', 'play', 'settings'].filter(function(s) { return !$('screen-' + s).hidden; });
  var shown = {};
  ['who', 'play', 'stop', 'update', 'error', 'retry', 'bar', 'setup-cancel'].forEach(function(id) { shown[id] = !$(id).hidden; });
  return JSON.stringify({screens: screens, shown: shown, who: $('who').textContent, log: $('log').textContent,
    status: $('status').textContent, error: $('error').textContent, bar: $('bar-fill').style.width,
    footer: $('footer').className, play: $('play').disabled, memory: $('memory').value, memoryLabel: $('memory-value').textContent,
    where: $('where').textContent, server: [$('server-dot').className, $('server-state').textContent, $('server-players').textContent]});
})())";

// The state a session leaves on the page: log lines (one with what a page must not take as markup),
// a status, a failure, progress, a running game, an update on offer, the server card.
void leaveState(app::App& app) {
    app.logLine("Подготовка игры");
    app.logLine("строка с <b>разметкой</b> & \"кавычками\"");
    app.setBusy(true);
    app.progress(1, 3);
    app.status("Скачиваю библиотеки…");
    app.setBusy(false);
    app.failed("Не удалось подготовить игру");
    app.progress(2, 3);
    app.status("Игра запущена");
    app.setGame(nullptr);
    app.evalf("window.setUpdate(true)");
    app.updateSettings([](config::Settings& s) { s.MemoryMB = 6656; });
    app.pushState();
}

TEST_F(PageWindow, KilledWebProcessBringsThePageBackAsItWas) {
    start(/*signedIn=*/true);
    runWith([&] {
        ASSERT_TRUE(pageSays("document.getElementById('who').textContent", "Стив"));
        leaveState(*app_);
        ASSERT_TRUE(pageSays("document.getElementById('memory-value').textContent", "6,5\u00a0ГБ"));
        ASSERT_TRUE(pageSays("document.getElementById('server-state').textContent", "сервер не отвечает"));
        std::this_thread::sleep_for(300ms);
        const std::string before = js(kWhatShows).value_or("(no answer)");
        ASSERT_NE(before.find("Скачиваю"), 0u);
        auto area = rectOf("screen-play");
        ASSERT_TRUE(area);
        const std::string pictureBefore = picture(*area, "rebuild-before");

        auto web = webProcesses();
        ASSERT_EQ(web.size(), 1u);
        ASSERT_EQ(::kill(web[0], SIGKILL), 0);
        ASSERT_TRUE(wintest::waitFor([&] { auto now = webProcesses(); return now.size() == 1 && now[0] != web[0]; }, 20s,
                                     [] { std::this_thread::sleep_for(20ms); }))
            << "no new web process";
        EXPECT_TRUE(pageSays(kWhatShows, before)) << js(kWhatShows).value_or("(no answer)") << "\nwas\n" << before;
        std::this_thread::sleep_for(300ms);
        std::string pictureAfter;
        EXPECT_TRUE(wintest::waitFor([&] { return samePicture(pictureBefore, pictureAfter = picture(*area, "rebuild-after")); },
                                     5s))
            << pictureBefore << " " << pictureAfter;

        // The bridge works on the new page, and a notification after the rebuild comes after it.
        app_->logLine("после");
        EXPECT_TRUE(pageSays("document.getElementById('log').textContent.split('\\n').slice(-2)[0]", "после"));
        EXPECT_EQ(js("(window.setMemory(4096).then(function() { window.__set = 'yes'; }), 'sent')"), "sent");
        EXPECT_TRUE(pageSays("window.__set", "yes"));
    });
    EXPECT_EQ(app_->settingsCopy().MemoryMB, 4096);
}

// Hidden for a game, the launcher ends its browser's processes; what happens meanwhile is on the
// page when it is shown again.
TEST_F(PageWindow, SuspendedWhileHiddenTheWebProcessEndsAndThePageComesBack) {
    start(/*signedIn=*/true);
    webview::WebView* host = app_->view();
    runWith([&] {
        ASSERT_TRUE(pageSays("document.getElementById('who').textContent", "Стив"));
        leaveState(*app_);
        ASSERT_TRUE(pageSays("document.getElementById('memory-value').textContent", "6,5\u00a0ГБ"));
        ASSERT_TRUE(pageSays("document.getElementById('server-state').textContent", "сервер не отвечает"));
        ASSERT_EQ(webProcesses().size(), 1u);

        host->Dispatch([host] {
            host->Hide();
            host->Suspend();
        });
        // The web process and the network process both end.
        EXPECT_TRUE(wintest::waitFor([] { return browserProcesses("WebKit").empty(); }, 20s,
                                     [] { std::this_thread::sleep_for(20ms); }))
            << "the browser's processes are still there";
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(browserProcesses("WebKit").empty()) << "a browser process came back while hidden";
        // The game ends: what the launcher says then, and the window again.
        app_->status("");
        app_->logLine("Игра закрыта");
        app_->showAfterGame();
        EXPECT_TRUE(pageSays("document.getElementById('log').textContent.split('\\n').slice(-2)[0]", "Игра закрыта"));
        auto shows = js(kWhatShows).value_or("");
        EXPECT_NE(shows.find(R"("status":"")"), std::string::npos) << shows;
        EXPECT_NE(shows.find("разметкой</b> & \\\"кавычками"), std::string::npos) << shows;
        EXPECT_NE(shows.find("\"memoryLabel\":\"6,5\u00a0ГБ\""), std::string::npos) << shows;
        EXPECT_NE(shows.find(R"("update":true)"), std::string::npos) << shows;
        EXPECT_NE(shows.find(R"("error":"Не удалось подготовить игру")"), std::string::npos) << shows;
        EXPECT_TRUE(wintest::waitFor([&] { return host->Visible(); }, 5s));
    });
}

// Shown again after a suspend, the window is there at once and shows the page as it was at every
// moment, also while the page is being loaded again under it.
TEST_F(PageWindow, ShownAgainAfterASuspendTheWindowShowsThePageAtOnce) {
    start(/*signedIn=*/true);
    webview::WebView* host = app_->view();
    runWith([&] {
        ASSERT_TRUE(pageSays("document.getElementById('who').textContent", "Стив"));
        leaveState(*app_);
        ASSERT_TRUE(pageSays("document.getElementById('server-state').textContent", "сервер не отвечает"));
        std::this_thread::sleep_for(300ms);
        auto area = rectOf("screen-play");
        ASSERT_TRUE(area);
        const std::string before = picture(*area, "suspend-before");
        host->Dispatch([host] {
            host->Hide();
            host->Suspend();
        });
        ASSERT_TRUE(wintest::waitFor([] { return browserProcesses("WebKit").empty(); }, 20s,
                                     [] { std::this_thread::sleep_for(20ms); }));
        std::mutex m;
        std::condition_variable cv;
        std::optional<bool> atOnce;
        host->Dispatch([&] {
            host->Show();
            std::lock_guard lock(m);
            atOnce = host->Visible();
            cv.notify_all();
        });
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return atOnce.has_value(); }));
        }
        EXPECT_TRUE(*atOnce) << "the window waited for the page";
        for (int i = 0; i < 4; ++i) {
            const std::string now = picture(*area, "suspend-shown-" + std::to_string(i));
            EXPECT_TRUE(samePicture(before, now)) << "picture " << i << ": " << before << " " << now;
        }
        EXPECT_TRUE(pageSays("document.getElementById('who').textContent", "Стив"));
        EXPECT_TRUE(samePicture(before, picture(*area, "suspend-after")));
    });
}

// The player presses "Скачать всё заново" twice in the settings: the worlds, screenshots, resource
// and shader packs, the options, the player's own mods and server list stay exactly as they were
// (a linked folder stays a link); what the launcher installed in the game folder (the game's
// versions and libraries, the pack's files it placed) goes, and the installation starts over.
TEST_F(PageWindow, ReinstallKeepsWhatThePlayerMade) {
    start(/*signedIn=*/true);
    auto ends = config::endpoints();
    ends.adoptium = site_.url("/adoptium");  // the fresh installation's first step asks here
    config::publishEndpoints(ends);
    const std::string game = user_ + "/game";
    const fs::path outside = dir_ / "Шейдеры игрока";
    fs::create_directories(outside);
    ASSERT_TRUE(core::writeFile((outside / "Тени.zip").string(), "shaders").has_value());
    std::error_code ec;
    fs::create_directory_symlink(outside, fs::path(game) / "shaderpacks", ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::map<std::string, std::string> kept = {
        {"saves/Мой мир/level.dat", "level"},
        {"saves/Мой мир/region/r.0.0.mca", std::string(5000, '\x07')},
        {"screenshots/2026-12-31_12.00.00.png", "png"},
        {"resourcepacks/Пакет ресурсов.zip", "zip"},
        {"servers.dat", std::string("\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x00\x00", 19)},
        {"options.txt", "fov:90"},
        {"mods/my-minimap.jar", "the player's mod"},
        {"config/jei/bookmarks.ini", "bookmarks"},
    };
    const std::vector<std::string> gone = {"mods/pack.jar", "config/pack.toml", "versions/1.21.1/1.21.1.jar",
                                           "libraries/a.jar"};
    for (const auto& [rel, content] : kept) {
        fs::create_directories(fs::path(game + "/" + rel).parent_path());
        ASSERT_TRUE(core::writeFile(game + "/" + rel, content).has_value());
    }
    for (const auto& rel : gone) {
        fs::create_directories(fs::path(game + "/" + rel).parent_path());
        ASSERT_TRUE(core::writeFile(game + "/" + rel, "x").has_value());
    }
    ASSERT_TRUE(core::writeFile(user_ + "/authlib-injector.jar", "agent").has_value());
    // The pack's files the launcher placed, as its pack state knows them.
    pack::packState placed{"1", {}};
    for (const char* rel : {"mods/pack.jar", "config/pack.toml"})
        placed.Files[rel] = *pack::stateOf(game + "/" + rel, std::string(40, 'a'));
    ASSERT_TRUE(core::writeFile(user_ + "/pack-state.json", core::json::encode(placed)).has_value());

    runWith([&] {
        ASSERT_TRUE(pageSays("document.getElementById('where').textContent", user_));
        auto settings = rectOf("settings");
        ASSERT_TRUE(settings);
        clickOn(*settings);
        ASSERT_TRUE(pageSays("document.getElementById('reinstall').getBoundingClientRect().width > 0", "true"));
        // The settings are longer than the smallest window: the player scrolls down to the danger box.
        ASSERT_EQ(js("(document.getElementById('reinstall').scrollIntoView({block: 'nearest'}), 'ok')"), "ok");
        EXPECT_EQ(js("document.querySelector('.danger p').textContent"),
                  "Удалит Java, игру и моды сборки и скачает их заново. Миры, скриншоты, настройки управления и графики,"
                  " карты и всё, что вы добавили сами, останутся. Нужно, только если игра сломалась совсем.");
        // The settings may be taller than the window: the player scrolls down to the button.
        ASSERT_EQ(js("(document.getElementById('reinstall').scrollIntoView({block: 'nearest'}), 'ok')"), "ok");
        std::this_thread::sleep_for(200ms);
        auto button = rectOf("reinstall");
        ASSERT_TRUE(button);
        clickOn(*button);
        ASSERT_TRUE(pageSays("document.getElementById('reinstall').textContent", "Точно? Нажмите ещё раз"));
        clickOn(*button);
        EXPECT_TRUE(pageSays("document.getElementById('log').textContent.includes('Всё скачанное удалено, начинаю заново')",
                             "true"));
        EXPECT_TRUE(wintest::waitFor([&] { return site_.count("/adoptium/v3/assets/latest/21/hotspot") > 0; }, 20s,
                                     [] { std::this_thread::sleep_for(20ms); }))
            << "the installation did not start over";
        EXPECT_TRUE(wintest::waitFor([&] { return !app_->isBusy(); }, 20s, [] { std::this_thread::sleep_for(20ms); }));
    });
    for (const auto& [rel, content] : kept) EXPECT_EQ(core::readFile(game + "/" + rel).value_or("<gone>"), content) << rel;
    EXPECT_TRUE(fs::is_symlink(fs::path(game) / "shaderpacks"));
    EXPECT_EQ(core::readFile(game + "/shaderpacks/Тени.zip").value_or("<gone>"), "shaders");
    for (const auto& rel : gone) EXPECT_FALSE(fs::exists(game + "/" + rel)) << rel;
    EXPECT_FALSE(fs::exists(user_ + "/authlib-injector.jar"));
    EXPECT_FALSE(fs::exists(user_ + "/.removed"));
}

// The play screen with the site's news, what is new in the pack and the player's face, at the
// smallest and a large window size: the news titles and the face are there in the window's pixels
// (the face in its own colour, which nothing else on the page has), and the news come back from the
// data folder while the site does not answer.
class PlayScreenNews : public PageWindow, public testing::WithParamInterface<std::pair<int, int>> {};

// The colours of a picture of the screen, as ImageMagick names them ("#19E6FF").
std::string colours(const std::string& picture) {
    std::string out = (fs::path(picture).parent_path() / "colours.txt").string();
    wintest::Child::spawn({"convert", picture, "-format", "%c", "histogram:info:" + out}, {.quiet = true}).wait();
    return core::readFile(out).value_or("");
}

TEST_P(PlayScreenNews, NewsTitlesAndTheFaceAreOnScreenAndTheNewsStayOffline) {
    std::tie(width_, height_) = GetParam();
    const std::string skin = *core::readFile(SKIN_FIXTURE);
    site_.serve("/api/news",
                R"({"news":[{"title":"Вайп в субботу","date":"2027-01-03","text":"Карта начнётся заново, инвентарь останется.",)"
                R"("url":")" + site_.url("/news/1") + R"("},)"
                R"({"title":"Новая карта <b>мира</b>","date":"2026-12-28","text":"Разметка видна как текст."},)"
                R"({"title":"Турнир строителей","date":"2026-12-20","text":"Итоги на сайте."}]})",
                "application/json");
    site_.serve("/api/yggdrasil", R"({"skinDomains":["127.0.0.1"]})", "application/json");
    site_.serve("/api/yggdrasil/sessionserver/session/minecraft/profile/0123456789abcdef0123456789abcdef",
                R"({"id":"0123456789abcdef0123456789abcdef","name":"Стив","properties":[{"name":"textures","value":")" +
                    core::base64Encode(R"({"textures":{"SKIN":{"url":")" + site_.url("/skins/steve.png") + R"("}}})") +
                    R"("}]})",
                "application/json");
    site_.serve("/skins/steve.png", skin, "image/png");
    site_.serve("/pack/manifest.json",
                R"({"version":"1.1-demo","managedDirs":["mods"],"files":[)"
                R"({"path":"mods/ferrowyn-demo-core-1.0.jar","sha1":"","size":356515840},)"
                R"({"path":"mods/Карта мира 1.0.jar","sha1":"","size":12288},)"
                R"({"path":"config/client.toml","sha1":"","size":900000000}]})",
                "application/json");
    auto project = config::project();
    project.authServerURL = site_.url("/api/yggdrasil");
    config::publishProject(project);
    start(/*signedIn=*/true);
    app_->updateSettings([](config::Settings& s) {
        s.AccessToken = "token";
        s.UUID = "01234567-89ab-cdef-0123-456789abcdef";
    });
    const std::string size = fmt::format("{}x{}", width_, height_);
    runWith([&] {
        ASSERT_TRUE(pageSays("document.getElementById('who').textContent", "Стив"));
        app_->loadNews();
        app_->loadFace();
        app_->changelog("1.1-demo", "Карта мира обновлена до 1.1.\nДобавлен мод ferrowyn-demo-compass.");
        ASSERT_TRUE(core::makeDirs(user_ + "/game/mods"));
        ASSERT_TRUE(core::writeFile(user_ + "/game/mods/свой-мод.jar", "the player's own"));
        app_->loadPack();
        ASSERT_TRUE(pageSays("[...document.querySelectorAll('#news .news-title')].map(e => e.textContent).join('|')",
                             "Вайп в субботу|Новая карта <b>мира</b>|Турнир строителей"));
        ASSERT_TRUE(pageSays("getComputedStyle(document.getElementById('who'), '::before').backgroundImage.length > 200", "true"));
        std::this_thread::sleep_for(500ms);  // one more frame on the screen

        // The whole window, kept for a look; the news block and the face from the screen itself.
        auto b = bounds();
        fs::create_directories(SCREENSHOT_DIR);
        const std::string whole = (fs::path(SCREENSHOT_DIR) / ("play-news-" + size + ".png")).string();
        EXPECT_EQ(wintest::Child::spawn({"import", "-window", "root", "-crop",
                                         fmt::format("{}x{}+{}+{}", b.width, b.height, b.left, b.top), "+repage", whole},
                                        {.quiet = true})
                      .wait(),
                  0);
        auto who = rectOf("who");
        ASSERT_TRUE(who);
        const std::string face = picture({who->x, who->y, 24, who->h}, "face");
        EXPECT_NE(colours(face).find("#19E6FF"), std::string::npos) << "the skin's face colour is not on screen: " << face;
        const std::string rest = picture({0, who->y + who->h + 4, b.width, b.height - who->y - who->h - 4}, "rest");
        EXPECT_EQ(colours(rest).find("#19E6FF"), std::string::npos) << "the face colour is used elsewhere: " << rest;
        // Another player signs in whose skin lies on a host the server does not allow: the default
        // face takes the place of the one before.
        site_.serve("/api/yggdrasil/sessionserver/session/minecraft/profile/fedcba9876543210fedcba9876543210",
                    R"({"id":"fedcba9876543210fedcba9876543210","name":"Алекс","properties":[{"name":"textures","value":")" +
                        core::base64Encode(R"({"textures":{"SKIN":{"url":"http://localhost:)" + std::to_string(site_.port()) +
                                           R"(/skins/steve.png"}}})") +
                        R"("}]})",
                    "application/json");
        app_->updateSettings([](config::Settings& s) { s.UUID = "fedcba98-7654-3210-fedc-ba9876543210"; });
        app_->loadFace();
        EXPECT_TRUE(wintest::waitFor([&] { return colours(picture({who->x, who->y, 24, who->h}, "face-default")).find("#19E6FF") ==
                                                  std::string::npos; },
                                     10s, [] { std::this_thread::sleep_for(100ms); }))
            << "the face before stays on screen";

        // Each title on screen in its colour: the one on the site is a link, the others text.
        for (auto [n, colour] : {std::pair{1, "#E0A35C"}, std::pair{2, "#F2ECE5"}, std::pair{3, "#F2ECE5"}}) {
            const std::string item = fmt::format("document.querySelector('#news .news-item:nth-child({}) .news-title')", n);
            auto title = js(fmt::format("(function(e) {{ e.scrollIntoView({{block: 'nearest'}}); var r = e.getBoundingClientRect();"
                                        " return [r.left, r.top, r.width, r.height].map(Math.round).join(' '); }})({})",
                                        item));
            Rect t;
            ASSERT_TRUE(title && std::sscanf(title->c_str(), "%d %d %d %d", &t.x, &t.y, &t.w, &t.h) == 4) << n;
            std::this_thread::sleep_for(200ms);
            const std::string shot = picture(t, fmt::format("title-{}", n));
            EXPECT_NE(colours(shot).find(colour), std::string::npos) << "title " << n << " is not on screen: " << shot;
        }

        // The site stops answering: the next fetch shows the news kept in the data folder.
        site_.status("/api/news", 503);
        ASSERT_EQ(js("(window.setNews([]), 'cleared')"), "cleared");
        app_->loadNews();
        EXPECT_TRUE(pageSays("[...document.querySelectorAll('#news .news-title')].map(e => e.textContent).join('|')",
                             "Вайп в субботу|Новая карта <b>мира</b>|Турнир строителей"));

        // The settings screen at this size, for a look.
        auto settings = rectOf("settings");
        ASSERT_TRUE(settings);
        clickOn(*settings);
        ASSERT_TRUE(pageSays("document.getElementById('check-files').getBoundingClientRect().width > 0", "true"));
        EXPECT_TRUE(pageSays("[...document.querySelectorAll('#pack-mods li')].map(e => e.textContent).join('|') + '|' +"
                             " document.getElementById('pack-download').textContent",
                             "ferrowyn-demo-core-1.0.jar340 МБ|Карта мира 1.0.jar12 КБ|свой-мод.jarне из сборки16 Б|"
                             "Нужно скачать около 1,2 ГБ"));
        std::this_thread::sleep_for(300ms);
        wintest::Child::spawn({"import", "-window", "root", "-crop", fmt::format("{}x{}+{}+{}", b.width, b.height, b.left, b.top),
                               "+repage", (fs::path(SCREENSHOT_DIR) / ("settings-" + size + ".png")).string()},
                              {.quiet = true})
            .wait();
    });
    // Only the site was asked, and only for the news, the account server's answers and the skin.
    for (const auto& r : site_.requests())
        EXPECT_TRUE(r.path == "/api/news" || r.path == "/api/yggdrasil" || r.path == "/skins/steve.png" ||
                    r.path == "/pack/manifest.json" ||
                    r.path.starts_with("/api/yggdrasil/sessionserver/session/minecraft/profile/"))
            << r.path;
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlayScreenNews, testing::Values(std::pair{560, 520}, std::pair{1100, 768}),
                         [](const auto& info) { return fmt::format("{}x{}", info.param.first, info.param.second); });

}  // namespace
