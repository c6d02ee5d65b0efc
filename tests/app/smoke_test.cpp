// The real launcher on a real X server: it starts, shows its page, applies its first state, closes
// through the page's own close call and keeps its settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "launcher/core/fs.h"
#include "launcher/window/process_window.h"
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
        fs::create_directories(dir_);
        shots_ = fs::path(SCREENSHOT_DIR);
        fs::create_directories(shots_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    wintest::Child start(std::vector<std::string> extraEnv = {}) {
        std::vector<std::string> env = {"LOCALAPPDATA=" + dir_.string(),
                                        "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                        "XDG_DATA_HOME=" + (dir_ / "share").string(),
                                        "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
                                        "FERROWYN_CONFIG="};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return wintest::Child::spawn({LAUNCHER_EXE}, {.env = env, .stderrFile = (dir_ / "stderr.txt").string()});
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
            p = pixelAt(shot, g->x + 95, g->y + 396);
            return p && p->r > 180 && p->g > 120 && p->b < 120;
        },
        10s, [] { std::this_thread::sleep_for(200ms); });
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->r > 180 && p->g > 120 && p->b < 120) << "the setup screen did not appear; see " << shot;

    clickClose(*g);
    EXPECT_EQ(exitStatus(launcher, *win), 0);
    EXPECT_FALSE(fs::exists(dir_ / "MC.Ferrowyn"));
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
