// The real launcher on a real X server: it starts, shows its page, applies its first state, closes
// through the page's own close call and keeps its settings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "launcher/core/fs.h"
#include "launcher/window/process_window.h"
#include "tests/support/immutable.h"
#include "tests/support/x_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Pixel {
    int r = 0, g = 0, b = 0;
};

// One pixel of a screenshot, read with ImageMagick.
std::optional<Pixel> pixelAt(const std::string& png, int x, int y) {
    std::string out = png + ".px";
    wintest::Child c = wintest::Child::spawn(
        {"convert", png, "-crop", fmt::format("1x1+{}+{}", x, y), "-depth", "8", "txt:" + out}, {.quiet = true});
    if (c.wait() != 0) return std::nullopt;
    auto text = core::readFile(out);
    std::smatch m;
    if (!text || !std::regex_search(*text, m, std::regex("#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})")))
        return std::nullopt;
    return Pixel{std::stoi(m[1], nullptr, 16), std::stoi(m[2], nullptr, 16), std::stoi(m[3], nullptr, 16)};
}

class Launcher : public testing::Test {
protected:
    static void SetUpTestSuite() { xvfb_ = new wintest::Child(wintest::startXvfb("1366x768x24")); }

    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / ("smoke_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "run");
        shots_ = fs::path(SCREENSHOT_DIR);
        fs::create_directories(shots_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    wintest::Child start(std::vector<std::string> extraEnv = {}) { return startIn(dir_, std::move(extraEnv), "stderr.txt"); }

    // A launcher whose per-user folder is `local`.
    wintest::Child startIn(const fs::path& local, std::vector<std::string> extraEnv, const std::string& errName) {
        std::vector<std::string> env = {"LOCALAPPDATA=" + local.string(),
                                        "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                                        "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                        "XDG_DATA_HOME=" + (dir_ / "share").string(),
                                        "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
                                        "FERROWYN_CONFIG="};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return wintest::Child::spawn({LAUNCHER_EXE}, {.env = env, .stderrFile = (dir_ / errName).string()});
    }

    // What the lock files in the runtime folder hold, one line per lock file, in name order.
    std::vector<std::string> locks() {
        std::vector<std::string> out;
        for (const auto& name : core::listDir((dir_ / "run").string()).value_or(std::vector<std::string>{}))
            if (name.ends_with(".lock")) out.push_back(core::readFile((dir_ / "run" / name).string()).value_or("?"));
        return out;
    }

    // The launcher's visible main window.
    std::optional<std::uint32_t> shownWindow(const wintest::Child& launcher, std::chrono::milliseconds timeout) {
        std::optional<std::uint32_t> found;
        wintest::waitFor(
            [&] {
                if (auto w = window::processWindow(launcher.pid())) found = static_cast<std::uint32_t>(*w);
                return found.has_value();
            },
            timeout, [] { std::this_thread::sleep_for(50ms); });
        return found;
    }

    // Waits for the launcher to end after its window went away; a launcher that stays is stopped.
    int exitStatus(wintest::Child& launcher, std::uint32_t win) {
        if (!wintest::waitFor([&] { return wintest::mapState(win) != 2; }, 10s,
                              [] { std::this_thread::sleep_for(50ms); })) {
            launcher.stop();
            return -2;
        }
        return launcher.wait();
    }

    std::string screenshot(const std::string& name) {
        std::string path = (shots_ / name).string();
        wintest::Child c = wintest::Child::spawn({"import", "-window", "root", path}, {.quiet = true});
        EXPECT_EQ(c.wait(), 0);
        return path;
    }

    // Clicks the page's close button in the title bar.
    void clickClose(const wintest::Geometry& g) {
        wintest::run({"xdotool", "mousemove", std::to_string(g.x + g.width - 18), std::to_string(g.y + 15)});
        wintest::run({"xdotool", "click", "1"});
    }

    // volatile: never read, but kept so the leak check sees the server as still in use.
    static inline wintest::Child* volatile xvfb_ = nullptr;
    fs::path dir_, shots_;
};

TEST_F(Launcher, FirstStartShowsTheSetupScreenAndWritesNothing) {
    auto launcher = start();
    auto win = shownWindow(launcher, 10s);
    ASSERT_TRUE(win.has_value()) << "no window within 10 s";
    auto g = wintest::geometry(*wintest::topLevelOf(*win));
    ASSERT_TRUE(g.has_value());
    // Centred on the 1366 × 768 screen at the default size.
    EXPECT_EQ(g->width, 620);
    EXPECT_EQ(g->height, 560);
    EXPECT_EQ(g->x, 373);
    EXPECT_EQ(g->y, 104);

    // The first state chooses the setup screen: its orange "Продолжить" appears where the login
    // screen (the page's own first screen) has none.
    std::optional<Pixel> p;
    std::string shot;
    wintest::waitFor(
        [&] {
            shot = screenshot("launcher-first-start.png");
            p = pixelAt(shot, g->x + 95, g->y + 437);
            return p && p->r > 180 && p->g > 120 && p->b < 120;
        },
        10s, [] { std::this_thread::sleep_for(200ms); });
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->r > 180 && p->g > 120 && p->b < 120) << "the setup screen did not appear; see " << shot;

    clickClose(*g);
    EXPECT_EQ(exitStatus(launcher, *win), 0);
    EXPECT_FALSE(fs::exists(dir_ / "MC.Ferrowyn"));
}

// A data folder that is there but cannot be written (one an elevated run made where the player
// has no rights) does not stop the launcher: its window opens on the choice of folder.
TEST_F(Launcher, AnUnwritableDataFolderOpensTheChoiceOfFolder) {
    const fs::path data = dir_ / "MC.Ferrowyn";
    fs::create_directories(data);
    ASSERT_TRUE(core::writeFile((data / "settings.json").string(), R"({"memoryMb":8192})").has_value());
    if (!testsupport::setImmutable(data.string(), true)) GTEST_SKIP() << "no immutable folders here";
    auto launcher = start();
    auto win = shownWindow(launcher, 10s);
    testsupport::setImmutable(data.string(), false);
    ASSERT_TRUE(win.has_value()) << "no window within 10 s: " << core::readFile((dir_ / "stderr.txt").string()).value_or("");
    auto g = wintest::geometry(*wintest::topLevelOf(*win));
    ASSERT_TRUE(g.has_value());
    // The setup screen's orange "Продолжить", lower by the reason's box above the choices.
    std::string shot;
    bool orange = false;
    wintest::waitFor(
        [&] {
            shot = screenshot("launcher-unwritable-folder.png");
            for (int y = g->y + 380; y < g->y + 500 && !orange; y += 4)
                if (auto p = pixelAt(shot, g->x + 95, y)) orange = p->r > 180 && p->g > 120 && p->b < 120;
            return orange;
        },
        10s, [] { std::this_thread::sleep_for(200ms); });
    EXPECT_TRUE(orange) << "the setup screen did not appear; see " << shot;
    const std::string log = core::readFile((dir_ / "stderr.txt").string()).value_or("");
    EXPECT_NE(log.find("не удалось создать папки в " + data.string()), std::string::npos) << log;
    clickClose(*g);
    EXPECT_EQ(exitStatus(launcher, *win), 0);
}

TEST_F(Launcher, ClosingSavesTheSettingsAndTheNextStartComesBackThere) {
    fs::create_directories(dir_ / "MC.Ferrowyn");
    ASSERT_TRUE(core::writeFile((dir_ / "MC.Ferrowyn" / "settings.json").string(),
                                R"({"memoryMb": 8192, "windowX": 200, "windowY": 150, "windowW": 700, "windowH": 600})")
                    .has_value());
    auto launcher = start();
    auto win = shownWindow(launcher, 10s);
    ASSERT_TRUE(win.has_value());
    auto g = wintest::geometry(*wintest::topLevelOf(*win));
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->x, 200);
    EXPECT_EQ(g->y, 150);
    EXPECT_EQ(g->width, 700);
    EXPECT_EQ(g->height, 600);
    std::this_thread::sleep_for(2500ms);  // one tick of the position tracker
    screenshot("launcher-login.png");
    clickClose(*g);
    EXPECT_EQ(exitStatus(launcher, *win), 0);

    auto saved = core::readFile((dir_ / "MC.Ferrowyn" / "settings.json").string());
    ASSERT_TRUE(saved.has_value());
    EXPECT_NE(saved->find("\"memoryMb\": 8192"), std::string::npos) << *saved;
    EXPECT_NE(saved->find("\"windowX\": 200,\n  \"windowY\": 150,\n  \"windowW\": 700,\n  \"windowH\": 600"),
              std::string::npos)
        << *saved;
    EXPECT_TRUE(fs::is_directory(dir_ / "MC.Ferrowyn" / "game" / "versions"));
}

// What one process maps, as the names of its mapped files.
std::string mappedFiles(long pid) {
    return core::readFile(fmt::format("/proc/{}/maps", pid)).value_or("");
}

// The launcher's own process loads no graphics driver (its page is drawn without the graphics
// card): only its web process, which draws the page, has one. The browser keeps no data folders.
TEST_F(Launcher, OnlyTheWebProcessLoadsTheGraphicsDriver) {
    auto launcher = start();
    auto win = shownWindow(launcher, 10s);
    ASSERT_TRUE(win.has_value()) << "no window within 10 s";
    auto g = wintest::geometry(*wintest::topLevelOf(*win));
    ASSERT_TRUE(g.has_value());
    // The page has drawn itself: the setup screen's orange "Продолжить".
    std::optional<Pixel> p;
    std::string shot;
    wintest::waitFor(
        [&] {
            shot = screenshot("launcher-no-driver.png");
            p = pixelAt(shot, g->x + 95, g->y + 437);
            return p && p->r > 180 && p->g > 120 && p->b < 120;
        },
        10s, [] { std::this_thread::sleep_for(200ms); });
    ASSERT_TRUE(p && p->r > 180 && p->g > 120 && p->b < 120) << "the page did not draw; see " << shot;

    std::string own = mappedFiles(launcher.pid());
    ASSERT_FALSE(own.empty());
    for (const char* driver : {"libEGL_mesa", "libGLX_mesa", "swrast_dri", "libLLVM"})
        EXPECT_EQ(own.find(driver), std::string::npos) << "the launcher's process maps " << driver;
    // Its web process does.
    bool webProcessHasDriver = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        auto stat = core::readFile((entry.path() / "stat").string());
        if (!stat || stat->find("(WebKitWebProces)") == std::string::npos) continue;
        const size_t close = stat->rfind(')');
        if (std::atol(stat->c_str() + close + 4) != launcher.pid()) continue;  // " S PPID"
        webProcessHasDriver = webProcessHasDriver || mappedFiles(std::stol(name)).find("libEGL_mesa") != std::string::npos;
    }
    EXPECT_TRUE(webProcessHasDriver) << "no web process of the launcher draws with EGL";
    EXPECT_FALSE(fs::exists(dir_ / "share" / "ferrowyn-launcher"));
    EXPECT_FALSE(fs::exists(dir_ / "cache" / "ferrowyn-launcher"));

    clickClose(*g);
    EXPECT_EQ(exitStatus(launcher, *win), 0);
}

// At scale 2 the window's smallest size (1120×1040 device pixels) is taller than the 1366×768
// screen: the launcher fits its window to the screen and zooms the page out, so the whole page,
// its title bar's close button included, is on the screen and works.
TEST_F(Launcher, ScaledTwiceOnASmallScreenTheWholeWindowStaysOnIt) {
    // The first start's setup screen, then the sign-in screen of a chosen data folder.
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "sign-in screen" : "setup screen");
        if (chosen) {
            fs::create_directories(dir_ / "MC.Ferrowyn");
            ASSERT_TRUE(core::writeFile((dir_ / "MC.Ferrowyn" / "settings.json").string(), "{}").has_value());
        }
        auto launcher = start({"GDK_SCALE=2"});
        auto win = shownWindow(launcher, 10s);
        ASSERT_TRUE(win.has_value()) << "no window within 10 s";
        std::optional<wintest::Geometry> g;
        ASSERT_TRUE(wintest::waitFor([&] { return (g = wintest::geometry(*wintest::topLevelOf(*win))) && g->y >= 0; },
                                     5s, [] { std::this_thread::sleep_for(50ms); }));
        EXPECT_EQ(g->y, 0);
        EXPECT_EQ(g->height, 768);
        EXPECT_EQ(g->width, 1240);  // the page's 620, doubled: it fits across
        EXPECT_GE(g->x, 0);
        EXPECT_LE(g->x + g->width, 1366);
        std::this_thread::sleep_for(1500ms);  // the page drawn
        screenshot(chosen ? "launcher-scale-2-sign-in.png" : "launcher-scale-2-setup.png");

        // The close button sits 18 of the page's pixels in from the right edge and 15 down; at the
        // page's zoom of 384 / 520 (0.738) and scale 2 that is 26 and 22 device pixels.
        wintest::run({"xdotool", "mousemove", std::to_string(g->x + g->width - 26), std::to_string(g->y + 22)});
        wintest::run({"xdotool", "click", "1"});
        EXPECT_EQ(exitStatus(launcher, *win), 0);
    }
}

// Whether the child has ended, without reaping it (Child::wait then gives its status).
bool ended(const wintest::Child& c) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(c.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// What a launcher with a chosen data folder sees: nothing answers its downloads.
const std::vector<std::string> kNoDownloads = {"FERROWYN_MOJANG_META=http://127.0.0.1:1", "FERROWYN_MOJANG_ASSETS=http://127.0.0.1:1",
                                               "FERROWYN_ADOPTIUM=http://127.0.0.1:1", "FERROWYN_NEOFORGE_MAVEN=http://127.0.0.1:1",
                                               "FERROWYN_AUTHLIB=http://127.0.0.1:1"};

// A second launcher for the same player brings the first one's window to the front and ends with
// status 0, touching nothing; a launcher of another player is not kept away.
TEST_F(Launcher, SecondLauncherRaisesTheFirstAndEnds) {
    fs::create_directories(dir_ / "MC.Ferrowyn");
    const std::string settings = (dir_ / "MC.Ferrowyn" / "settings.json").string();
    ASSERT_TRUE(core::writeFile(settings, R"({"memoryMb": 8192})").has_value());
    auto first = startIn(dir_, kNoDownloads, "first.txt");
    auto firstWin = shownWindow(first, 20s);
    ASSERT_TRUE(firstWin.has_value());
    const std::uint32_t firstTop = *wintest::topLevelOf(*firstWin);
    EXPECT_EQ(locks(), std::vector<std::string>{std::to_string(first.pid()) + "\n"});

    // Another player's launcher (its own per-user folder) opens on top of it.
    fs::create_directories(dir_ / "other");
    auto cover = startIn(dir_ / "other", kNoDownloads, "cover.txt");
    auto coverWin = shownWindow(cover, 20s);
    ASSERT_TRUE(coverWin.has_value()) << "a launcher of another player was kept away";
    const std::uint32_t coverTop = *wintest::topLevelOf(*coverWin);
    auto above = [&](std::uint32_t a, std::uint32_t b) {
        auto order = wintest::topLevelsTopFirst();
        auto ia = std::find(order.begin(), order.end(), a), ib = std::find(order.begin(), order.end(), b);
        return ia != order.end() && ib != order.end() && ia < ib;
    };
    ASSERT_TRUE(wintest::waitFor([&] { return above(coverTop, firstTop); }, 10s, [] { std::this_thread::sleep_for(50ms); }));
    const std::string settingsBefore = core::readFile(settings).value_or("");

    auto second = startIn(dir_, kNoDownloads, "second.txt");
    ASSERT_TRUE(wintest::waitFor([&] { return ended(second); }, 30s, [] { std::this_thread::sleep_for(50ms); }))
        << "the second launcher kept running";
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(above(firstTop, coverTop)) << "the first launcher's window was not brought to the front";
    EXPECT_FALSE(ended(first));
    // Two lock files now, the first launcher's and the other player's; the second wrote nothing.
    auto held = locks();
    EXPECT_EQ(held.size(), 2u);
    EXPECT_NE(std::find(held.begin(), held.end(), std::to_string(first.pid()) + "\n"), held.end());
    EXPECT_NE(std::find(held.begin(), held.end(), std::to_string(cover.pid()) + "\n"), held.end());
    EXPECT_EQ(core::readFile(settings).value_or(""), settingsBefore);
    auto log = core::readFile((dir_ / "second.txt").string()).value_or("");
    EXPECT_NE(log.find("лаунчер уже запущен (процесс " + std::to_string(first.pid()) + ")"), std::string::npos) << log;
}

// The first launcher's window minimised (under a window manager, which unmaps it): a second start
// restores and activates it and ends with status 0 at once, with no box about a missing window.
TEST_F(Launcher, SecondLauncherRestoresAMinimisedFirst) {
    wintest::Child manager = wintest::startOpenbox();
    fs::create_directories(dir_ / "MC.Ferrowyn");
    auto first = startIn(dir_, kNoDownloads, "first.txt");
    auto firstWin = shownWindow(first, 20s);
    ASSERT_TRUE(firstWin.has_value());
    // The window shows itself once its page is ready: minimised before that, it comes back. So it is
    // minimised until it stays so.
    auto minimised = [&] {
        if (wintest::run({"xdotool", "windowminimize", std::to_string(*firstWin)}) != 0) return false;
        if (!wintest::waitFor([&] { return wintest::mapState(*firstWin) != 2; }, 5s, [] { std::this_thread::sleep_for(50ms); }))
            return false;
        std::this_thread::sleep_for(2s);
        return wintest::mapState(*firstWin) != 2 && !window::processWindow(first.pid());
    };
    ASSERT_TRUE(wintest::waitFor(minimised, 30s)) << "the first launcher's window would not stay minimised";

    auto second = startIn(dir_, kNoDownloads, "second.txt");
    ASSERT_TRUE(wintest::waitFor([&] { return ended(second); }, 30s, [] { std::this_thread::sleep_for(50ms); }))
        << "the second launcher kept running";
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(wintest::waitFor([&] { return wintest::mapState(*firstWin) == 2 && wintest::activeWindow() == *firstWin; },
                                 10s, [] { std::this_thread::sleep_for(50ms); }))
        << "the first launcher's window was not restored";
    EXPECT_FALSE(ended(first));
    auto log = core::readFile((dir_ / "second.txt").string()).value_or("");
    EXPECT_NE(log.find("лаунчер уже запущен (процесс " + std::to_string(first.pid()) + ")"), std::string::npos) << log;
    EXPECT_EQ(log.find("окна нет"), std::string::npos) << log;
    first.stop();
    manager.stop();
}

// A double click: of two launchers started together exactly one runs, the other ends with status 0
// before it opens a window.
TEST_F(Launcher, TwoLaunchersStartedTogetherNeverBothRun) {
    fs::create_directories(dir_ / "MC.Ferrowyn");
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(trial);
        auto a = startIn(dir_, kNoDownloads, "a.txt");
        auto b = startIn(dir_, kNoDownloads, "b.txt");
        ASSERT_TRUE(wintest::waitFor([&] { return ended(a) || ended(b); }, 30s, [] { std::this_thread::sleep_for(50ms); }))
            << "both launchers kept running";
        wintest::Child& gone = ended(a) ? a : b;
        wintest::Child& running = ended(a) ? b : a;
        EXPECT_EQ(gone.wait(), 0);
        EXPECT_TRUE(shownWindow(running, 20s).has_value());
        EXPECT_FALSE(ended(running));
        EXPECT_EQ(locks(), std::vector<std::string>{std::to_string(running.pid()) + "\n"});
        running.stop();  // killed: the system releases its lock
    }
}

// The new launcher that a self-update starts waits for the old one to end instead of giving up, and
// then takes over.
TEST_F(Launcher, LauncherStartedByTheHolderWaitsForIt) {
    fs::create_directories(dir_ / "MC.Ferrowyn");
    auto old = startIn(dir_, kNoDownloads, "old.txt");
    auto oldWin = shownWindow(old, 20s);
    ASSERT_TRUE(oldWin.has_value());
    std::vector<std::string> env = kNoDownloads;
    env.push_back("FERROWYN_LAUNCHER_PID=" + std::to_string(old.pid()));
    auto next = startIn(dir_, env, "next.txt");
    std::this_thread::sleep_for(1500ms);  // a launcher that gave up would have ended by now
    EXPECT_FALSE(ended(next));
    EXPECT_FALSE(shownWindow(next, 0ms).has_value());

    auto g = wintest::geometry(*wintest::topLevelOf(*oldWin));
    ASSERT_TRUE(g.has_value());
    clickClose(*g);
    EXPECT_EQ(exitStatus(old, *oldWin), 0);
    EXPECT_TRUE(shownWindow(next, 20s).has_value()) << "the new launcher did not take over";
    EXPECT_EQ(locks(), std::vector<std::string>{std::to_string(next.pid()) + "\n"});
    // The new version says so on its first start; the old one never did.
    EXPECT_TRUE(wintest::waitFor([&] {
        auto err = core::readFile((dir_ / "next.txt").string());
        return err && err->find(" Лаунчер обновлён\n") != std::string::npos;
    }, 10s));
    EXPECT_EQ(core::readFile((dir_ / "old.txt").string()).value_or("").find("Лаунчер обновлён"), std::string::npos);
}

TEST_F(Launcher, NoDisplayIsFatal) {
    auto launcher = start({"DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_EQ(launcher.wait(), 1);
    auto err = core::readFile((dir_ / "stderr.txt").string());
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(std::regex_search(*err, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Не удалось запустить окно\.\n)")))
        << *err;
    EXPECT_NE(err->find("DISPLAY"), std::string::npos) << *err;
}

}  // namespace
