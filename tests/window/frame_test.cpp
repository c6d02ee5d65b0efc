// The frame on a real X server without a window manager (1366×768): GTK itself carries out moves,
// resizes and size limits there.
#include "launcher/window/frame.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/window/folder_picker.h"
#include "tests/support/file_chooser.h"
#include "tests/window/gtk_env.h"
#include "tests/window/printers.h"

// Xlib's macros (None, Bool, …) come last, after gtest has been read.
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;
using window::Bounds;
using wintest::pumpFor;
using wintest::pumpUntil;

testing::Environment* const display = testing::AddGlobalTestEnvironment(new wintest::GtkDisplay(false));

std::string num(int v) { return std::to_string(v); }

// A launcher-like window: a child that covers it and keeps mouse presses to itself, as the web
// view does, at (100, 100) with 620×560.
class WindowFrame : public testing::Test {
protected:
    void SetUp() override {
        win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* page = gtk_event_box_new();
        g_signal_connect(page, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             ++static_cast<WindowFrame*>(self)->presses;
                             return TRUE;
                         }),
                         this);
        g_signal_connect(page, "button-release-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             ++static_cast<WindowFrame*>(self)->releases;
                             return TRUE;
                         }),
                         this);
        gtk_container_add(GTK_CONTAINER(win), page);
        gtk_window_set_default_size(GTK_WINDOW(win), 620, 560);
        gtk_window_move(GTK_WINDOW(win), 100, 100);
    }

    void TearDown() override {
        wintest::run({"xdotool", "mouseup", "1"});
        if (win != nullptr) gtk_widget_destroy(win);
        wintest::pump();
    }

    void showAndSettle(Bounds want = {100, 100, 620, 560}) {
        gtk_widget_show_all(win);
        ASSERT_TRUE(pumpUntil([&] { return window::windowBounds(win) == want; }))
            << "bounds " << describe(window::windowBounds(win));
    }

    std::uint32_t xid() { return static_cast<std::uint32_t>(gdk_x11_window_get_xid(gtk_widget_get_window(win))); }

    static std::string describe(std::optional<Bounds> b) { return testing::PrintToString(b); }

    GtkWidget* win = nullptr;
    int presses = 0;
    int releases = 0;
};

TEST_F(WindowFrame, TakenOverWindowIsUndecoratedWithinItsLimits) {
    enum class When { BeforeRealize, RealizedHidden, Shown };
    for (When when : {When::BeforeRealize, When::RealizedHidden, When::Shown}) {
        SCOPED_TRACE(static_cast<int>(when));
        if (when == When::RealizedHidden) gtk_widget_realize(win);
        if (when == When::Shown) {
            gtk_widget_show_all(win);
            ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(win) && wintest::mapState(xid()) == 2; }));
        }
        window::takeOverFrame(win);
        if (when == When::Shown) {
            // Already on the screen: the bounds are known without waiting for a change.
            EXPECT_EQ(window::windowBounds(win), (Bounds{100, 100, 620, 560}));
        }
        showAndSettle();

        EXPECT_TRUE(pumpUntil([&] { return wintest::motifDecorations(xid()) == 0u; }));
        std::optional<wintest::SizeHints> hints;
        EXPECT_TRUE(pumpUntil([&] { return (hints = wintest::normalHints(xid())) && hints->hasMin && hints->hasMax; }));
        if (hints) {
            EXPECT_EQ(hints->minWidth, 560);
            EXPECT_EQ(hints->minHeight, 520);
            EXPECT_EQ(hints->maxWidth, 1100);
            EXPECT_EQ(hints->maxHeight, 820);
        }

        gtk_window_resize(GTK_WINDOW(win), 2000, 2000);
        EXPECT_TRUE(pumpUntil([&] { return window::windowBounds(win) == Bounds{100, 100, 1100, 820}; }))
            << describe(window::windowBounds(win));
        gtk_window_resize(GTK_WINDOW(win), 100, 100);
        EXPECT_TRUE(pumpUntil([&] { return window::windowBounds(win) == Bounds{100, 100, 560, 520}; }))
            << describe(window::windowBounds(win));

        gtk_widget_destroy(win);
        wintest::pump();
        SetUp();
    }
}

TEST_F(WindowFrame, BoundsReachAnotherThread) {
    window::takeOverFrame(win);
    gtk_widget_realize(win);
    pumpFor(200ms);
    EXPECT_EQ(window::windowBounds(win), std::nullopt) << "not on the screen yet";
    EXPECT_EQ(window::windowBounds(nullptr), std::nullopt);
    showAndSettle();

    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    EXPECT_EQ(window::windowBounds(other), std::nullopt) << "only the frame window is tracked";
    gtk_widget_destroy(other);

    std::atomic<bool> seen = false;
    std::thread reader([&] {
        seen = wintest::waitFor([&] { return window::windowBounds(win) == Bounds{300, 150, 700, 600}; }, 5s);
    });
    gtk_window_move(GTK_WINDOW(win), 300, 150);
    gtk_window_resize(GTK_WINDOW(win), 700, 600);
    pumpUntil([&] { return seen.load(); });
    reader.join();
    EXPECT_TRUE(seen);

    // Hidden (while the game runs), the window keeps the bounds it had on the screen.
    gtk_widget_hide(win);
    pumpFor(200ms);
    EXPECT_EQ(window::windowBounds(win), (Bounds{300, 150, 700, 600}));

    gtk_widget_destroy(win);
    win = nullptr;
    EXPECT_EQ(window::windowBounds(win), std::nullopt);
}

TEST_F(WindowFrame, CentresOnThePrimaryMonitor) {
    EXPECT_EQ(window::virtualScreen(), (Bounds{0, 0, 1366, 768}));
    EXPECT_EQ(window::primaryMonitor(), (Bounds{0, 0, 1366, 768}));
    EXPECT_TRUE(window::onScreen(1246, 648));
    EXPECT_FALSE(window::onScreen(1247, 648));

    window::takeOverFrame(win);
    window::centerWindow(win, 620, 560);
    showAndSettle({373, 104, 620, 560});
}

// A press in the page, then the page's request through the queue, then the pointer moves.
struct PointerCase {
    const char* name;
    std::function<void()> action;
    int pressX, pressY;
    bool stillHeld;  // false: the button came up before the request ran
    int toX, toY;
    std::optional<Bounds> want;  // nothing: the window stays as it was
};

TEST_F(WindowFrame, DragAndResizeRequestedThroughTheQueue) {
    const PointerCase cases[] = {
        {"drag", window::dragWindow, 300, 120, true, 400, 200, Bounds{200, 180, 620, 560}},
        {"drag after the press ended", window::dragWindow, 300, 120, false, 400, 200, std::nullopt},
        {"resize left", [] { window::startResize("left"); }, 102, 400, true, 52, 380, Bounds{50, 100, 670, 560}},
        {"resize bottomright past the maximum", [] { window::startResize("bottomright"); }, 717, 657, true, 1360, 760,
         Bounds{100, 100, 1100, 663}},
        {"resize bottomright below the minimum", [] { window::startResize("bottomright"); }, 717, 657, true, 150, 150,
         Bounds{100, 100, 560, 520}},
        {"resize with an unknown edge", [] { window::startResize("middle"); }, 717, 657, true, 900, 700, std::nullopt},
        {"resize after the press ended", [] { window::startResize("top"); }, 400, 102, false, 400, 50, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window::takeOverFrame(win);
        showAndSettle();

        const int pressesBefore = presses, releasesBefore = releases;
        wintest::run({"xdotool", "mousemove", num(c.pressX), num(c.pressY), "mousedown", "1"});
        ASSERT_TRUE(pumpUntil([&] { return presses > pressesBefore; }));
        if (!c.stillHeld) {
            wintest::run({"xdotool", "mouseup", "1"});
            ASSERT_TRUE(pumpUntil([&] { return releases > releasesBefore; }));
        }

        wintest::runQueued(c.action);
        wintest::run({"xdotool", "mousemove", num(c.toX), num(c.toY)});
        if (c.want) {
            EXPECT_TRUE(pumpUntil([&] { return window::windowBounds(win) == *c.want; }))
                << describe(window::windowBounds(win));
        } else {
            pumpFor(500ms);
            EXPECT_EQ(window::windowBounds(win), (Bounds{100, 100, 620, 560}));
        }
        wintest::run({"xdotool", "mouseup", "1"});
        pumpFor(50ms);

        gtk_widget_destroy(win);
        wintest::pump();
        SetUp();
    }
}

TEST_F(WindowFrame, MinimisingWithoutWindowManagerLeavesTheWindow) {
    window::takeOverFrame(win);
    showAndSettle();
    window::minimizeWindow();
    pumpFor(300ms);
    EXPECT_EQ(wintest::mapState(xid()), 2);
    EXPECT_TRUE(gtk_widget_get_mapped(win));

    // Once the frame window is gone, the page's frame requests have nothing to act on.
    gtk_widget_destroy(win);
    win = nullptr;
    wintest::pump();
    window::dragWindow();
    window::startResize("left");
    window::minimizeWindow();
}

const std::vector<std::string> kScaledApp = {"GDK_SCALE=2", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"};

// GDK takes geometry in its own units and scales them itself: at scale factor 2 the window system
// must see the limits doubled, not quadrupled or unscaled. On a screen that has room for them (an
// X server of this test's own, for the test's part).
TEST(WindowFrameScale, LimitsFollowTheScaleFactor) {
    const std::string display = std::getenv("DISPLAY");
    wintest::Child large = wintest::startXvfb("2560x1600x24");
    struct Restore {
        std::string display;
        ~Restore() { setenv("DISPLAY", display.c_str(), 1); }
    } restore{display};
    wintest::Child app = wintest::Child::spawn({WINDOW_TEST_APP, "frame"},
                                               {.env = kScaledApp, .captureStdout = true});
    const auto line = app.readLine(20s);
    ASSERT_TRUE(line);
    const auto id = static_cast<std::uint32_t>(std::stoul(*line));
    const auto hints = wintest::normalHints(id);
    ASSERT_TRUE(hints && hints->hasMin && hints->hasMax);
    EXPECT_EQ(hints->minWidth, 1120);
    EXPECT_EQ(hints->minHeight, 1040);
    EXPECT_EQ(hints->maxWidth, 2200);
    EXPECT_EQ(hints->maxHeight, 1640);
    EXPECT_EQ(wintest::motifDecorations(id), 0u);
}

// Scale 2 on 1366×768: the window's smallest size, 1120×1040, is taller than the screen. The window
// is fitted to the screen and the page zoomed out so that its smallest layout (520 high) fits in
// the 384 units the screen has: 384 / 520, cut to a thousandth.
TEST(WindowFrameScale, SmallScreenFitsTheWindowAndZoomsThePage) {
    wintest::Child app = wintest::Child::spawn({WINDOW_TEST_APP, "launcher"}, {.env = kScaledApp, .captureStdout = true});
    const auto line = app.readLine(20s);
    ASSERT_TRUE(line);
    std::istringstream fields(*line);
    std::uint32_t id = 0;
    double zoom = 0;
    ASSERT_TRUE(fields >> id >> zoom) << *line;
    EXPECT_DOUBLE_EQ(zoom, 0.738);

    // In device pixels: on the screen, as tall as it is, and no taller than the hints allow.
    std::optional<wintest::Geometry> g;
    ASSERT_TRUE(wintest::waitFor([&] { return (g = wintest::geometry(id)) && g->height == 768; }, 5s))
        << (g ? std::to_string(g->width) + "x" + std::to_string(g->height) : "no geometry");
    EXPECT_GE(g->x, 0);
    EXPECT_EQ(g->y, 0);
    EXPECT_LE(g->x + g->width, 1366);
    EXPECT_EQ(g->width, 1240);
    const auto hints = wintest::normalHints(id);
    ASSERT_TRUE(hints && hints->hasMin);
    EXPECT_EQ(hints->minWidth, 1120);
    EXPECT_LE(hints->minHeight, 768);
    // The page's smallest layout at that zoom: 520 × 0.738 × 2 = 767.5 device pixels.
    EXPECT_LE(520 * zoom * 2, g->height);
}

// The real GTK file chooser in folder mode, driven as the player would drive it: it comes up over
// the launcher's window, starts in the folder asked for, and gives back the folder the player went
// to; a cancel gives nothing.
TEST_F(WindowFrame, TheFolderPickerGivesThePlayersFolderBack) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(testing::TempDir()) / ("picker_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "Игры");
    gtk_widget_show_all(win);
    wintest::pump();
    struct Drive {
        GtkWidget* parent;
        std::string start, target;
        bool accept;
        int ticks = 0;
        bool seenOver = false, startedThere = false;
        std::string title;
    };
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        Drive drive{win, dir.string(), (dir / "Игры").string(), accept, 0, false, false, ""};
        const guint timer = g_timeout_add(50, +[](gpointer data) -> gboolean {
            auto* d = static_cast<Drive*>(data);
            GtkWidget* dialog = testsupport::shownFileChooser();
            if (dialog == nullptr) return G_SOURCE_CONTINUE;
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            std::unique_ptr<char, decltype(&g_free)> now(gtk_file_chooser_get_current_folder(chooser), &g_free);
            if (d->ticks++ == 0) {
                d->seenOver = gtk_window_get_transient_for(GTK_WINDOW(dialog)) == GTK_WINDOW(d->parent) &&
                              gtk_window_get_modal(GTK_WINDOW(dialog));
                d->title = gtk_window_get_title(GTK_WINDOW(dialog)) ?: "";
                return G_SOURCE_CONTINUE;
            }
            if (d->ticks == 2) {
                d->startedThere = now && d->start == now.get();
                gtk_file_chooser_set_current_folder(chooser, d->target.c_str());
                return G_SOURCE_CONTINUE;
            }
            // Once the chooser stands in the folder (it loads it first), the player presses.
            if (!(now && d->target == now.get()) && d->ticks < 100) return G_SOURCE_CONTINUE;
            gtk_dialog_response(GTK_DIALOG(dialog), d->accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
            return G_SOURCE_REMOVE;
        }, &drive);
        const auto picked = window::pickFolder(win, "Куда скачивать игру?", dir.string());
        g_source_remove_by_user_data(&drive);
        (void)timer;
        EXPECT_TRUE(drive.seenOver);
        EXPECT_EQ(drive.title, "Куда скачивать игру?");
        EXPECT_TRUE(drive.startedThere);
        if (accept) EXPECT_EQ(picked, std::optional<std::string>((dir / "Игры").string()));
        else EXPECT_EQ(picked, std::nullopt);
    }
    fs::remove_all(dir);
}

}  // namespace
