// The frame and other processes' windows under a real window manager (openbox), which puts each
// client into a frame of its own and answers minimise, activation and move requests.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <string>

#include "launcher/window/frame.h"
#include "launcher/window/process_window.h"
#include "tests/window/gtk_env.h"
#include "tests/window/printers.h"

// Xlib's macros (None, Bool, …) come last, after gtest has been read.
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;
using window::Bounds;
using window::WindowId;
using wintest::pumpFor;
using wintest::pumpUntil;

testing::Environment* const display = testing::AddGlobalTestEnvironment(new wintest::GtkDisplay(true));

std::uint32_t xidOf(GtkWidget* w) {
    return static_cast<std::uint32_t>(gdk_x11_window_get_xid(gtk_widget_get_window(w)));
}

bool iconified(GtkWidget* w) {
    return (gdk_window_get_state(gtk_widget_get_window(w)) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

struct App {
    wintest::Child child;
    WindowId window = 0;
};

App openApp(const char* mode) {
    App app{wintest::Child::spawn({WINDOW_TEST_APP, mode},
                                  {.env = {"NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"}, .captureStdout = true}),
            0};
    const auto line = app.child.readLine(20s);
    EXPECT_TRUE(line) << mode << " opened no window";
    if (line) app.window = std::stoul(*line);
    return app;
}

std::optional<WindowId> searchInBackground(std::int64_t pid) {
    return std::async(std::launch::async, [pid] { return window::processWindow(pid); }).get();
}

TEST(UnderWindowManager, FindsClientWindowsInsideFrames) {
    App main = openApp("main");
    App dialog = openApp("dialog");
    ASSERT_NE(wintest::topLevelOf(main.window), main.window) << "openbox did not reparent the window";
    EXPECT_EQ(searchInBackground(main.child.pid()), main.window);
    EXPECT_EQ(searchInBackground(dialog.child.pid()), std::nullopt);
}

TEST(UnderWindowManager, FocusRestoresAndActivatesAMinimisedWindow) {
    App app = openApp("main");
    const auto id = static_cast<std::uint32_t>(app.window);
    ASSERT_EQ(wintest::run({"xdotool", "windowminimize", std::to_string(id)}), 0);
    ASSERT_TRUE(wintest::waitFor([&] { return wintest::mapState(id) != 2; }, 5s));
    EXPECT_EQ(searchInBackground(app.child.pid()), std::nullopt) << "a minimised window is not viewable";

    window::focusWindow(app.window);
    EXPECT_TRUE(wintest::waitFor([&] { return wintest::mapState(id) == 2 && wintest::activeWindow() == id; }, 5s));
    EXPECT_EQ(searchInBackground(app.child.pid()), app.window);
}

// A second launcher start looks for the first one's window minimised too (the window manager keeps
// it unmapped, in IconicState), never for one its process hid itself or one owned by another.
TEST(UnderWindowManager, LauncherWindowIsFoundMinimisedAndRestored) {
    App app = openApp("main");
    App hidden = openApp("hidden");
    App dialog = openApp("dialog");
    const auto id = static_cast<std::uint32_t>(app.window);
    auto launcherInBackground = [](std::int64_t pid) {
        return std::async(std::launch::async, [pid] { return window::launcherWindow(pid); }).get();
    };
    EXPECT_EQ(launcherInBackground(app.child.pid()), app.window) << "a shown window, as processWindow finds it";
    ASSERT_EQ(wintest::run({"xdotool", "windowminimize", std::to_string(id)}), 0);
    ASSERT_TRUE(wintest::waitFor([&] { return wintest::mapState(id) != 2; }, 5s));
    EXPECT_EQ(searchInBackground(app.child.pid()), std::nullopt);
    EXPECT_EQ(launcherInBackground(app.child.pid()), app.window);
    EXPECT_EQ(launcherInBackground(hidden.child.pid()), std::nullopt);
    EXPECT_EQ(launcherInBackground(dialog.child.pid()), std::nullopt);

    window::focusWindow(*launcherInBackground(app.child.pid()));
    EXPECT_TRUE(wintest::waitFor([&] { return wintest::mapState(id) == 2 && wintest::activeWindow() == id; }, 5s));
}

class ManagedFrame : public testing::Test {
protected:
    void SetUp() override {
        win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* page = gtk_event_box_new();
        g_signal_connect(page, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             ++static_cast<ManagedFrame*>(self)->presses;
                             return TRUE;
                         }),
                         this);
        gtk_container_add(GTK_CONTAINER(win), page);
        gtk_window_set_default_size(GTK_WINDOW(win), 620, 560);
        gtk_window_move(GTK_WINDOW(win), 100, 100);
        window::takeOverFrame(win);
        gtk_widget_show_all(win);
        ASSERT_TRUE(pumpUntil([&] { return window::windowBounds(win) && wintest::mapState(xidOf(win)) == 2; }));
        // Let the window manager finish placing the window.
        pumpFor(300ms);
        start = *window::windowBounds(win);
    }
    void TearDown() override {
        wintest::run({"xdotool", "mouseup", "1"});
        gtk_widget_destroy(win);
        wintest::pump();
    }

    GtkWidget* win = nullptr;
    int presses = 0;
    Bounds start;
};

// The window manager places the window inside a frame of its own, and may move that frame after the
// window's last configure event; the bounds must follow the frame.
TEST_F(ManagedFrame, BoundsAreWhereTheWindowManagerPutTheWindow) {
    const std::uint32_t client = xidOf(win);
    auto frameBounds = [&]() -> std::optional<Bounds> {
        const auto frame = wintest::topLevelOf(client);
        const auto outer = frame ? wintest::geometry(*frame) : std::nullopt;
        const auto inner = wintest::geometry(client);
        if (!outer || !inner) return std::nullopt;
        return Bounds{outer->x, outer->y, inner->width, inner->height};
    };
    EXPECT_EQ(window::windowBounds(win), frameBounds());
    EXPECT_EQ(start.left, 100);
    EXPECT_EQ(start.top, 100);

    ASSERT_EQ(wintest::run({"xdotool", "windowmove", std::to_string(client), "300", "200"}), 0);
    EXPECT_TRUE(pumpUntil([&] {
        const auto now = frameBounds();
        return now && now->left != start.left && window::windowBounds(win) == now;
    })) << testing::PrintToString(window::windowBounds(win)) << " frame " << testing::PrintToString(frameBounds());
}

// Maximised (or full screen) by the window manager, the window keeps its own bounds for the position
// tracker, and has them again once restored.
TEST_F(ManagedFrame, MaximisedWindowKeepsItsRestoredBounds) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full screen" : "maximised");
        const std::uint32_t client = xidOf(win);
        if (full) gtk_window_fullscreen(GTK_WINDOW(win));
        else gtk_window_maximize(GTK_WINDOW(win));
        ASSERT_TRUE(pumpUntil([&] {
            const auto g = wintest::geometry(client);
            return g && (g->width != start.width || g->height != start.height);
        })) << "the window manager did not resize the window";
        pumpFor(300ms);
        EXPECT_EQ(window::windowBounds(win), start);

        if (full) gtk_window_unfullscreen(GTK_WINDOW(win));
        else gtk_window_unmaximize(GTK_WINDOW(win));
        EXPECT_TRUE(pumpUntil([&] {
            const auto g = wintest::geometry(client);
            return g && g->width == start.width && g->height == start.height;
        }));
        pumpFor(300ms);
        EXPECT_EQ(window::windowBounds(win), start);
    }
}

TEST_F(ManagedFrame, MinimiseAndPresent) {
    window::minimizeWindow();
    EXPECT_TRUE(pumpUntil([&] { return iconified(win); }));
    EXPECT_NE(wintest::mapState(xidOf(win)), 2);

    wintest::runQueued([&] { window::presentWindow(win); });
    EXPECT_TRUE(pumpUntil([&] { return !iconified(win) && wintest::mapState(xidOf(win)) == 2; }));
}

// With a window manager GTK hands the move to it (_NET_WM_MOVERESIZE), with the press's position.
TEST_F(ManagedFrame, DragRequestedThroughTheQueue) {
    const int px = start.left + 200, py = start.top + 20;
    wintest::run({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "mousedown", "1"});
    ASSERT_TRUE(pumpUntil([&] { return presses == 1; }));
    wintest::runQueued(window::dragWindow);
    // Window managers start a move after the pointer has travelled a little; go in steps.
    for (int step = 1; step <= 10; ++step) {
        wintest::run({"xdotool", "mousemove", std::to_string(px + 10 * step), std::to_string(py + 8 * step)});
        pumpFor(20ms);
    }
    wintest::run({"xdotool", "mouseup", "1"});
    const Bounds want{start.left + 100, start.top + 80, start.width, start.height};
    EXPECT_TRUE(pumpUntil([&] { return window::windowBounds(win) == want; }))
        << testing::PrintToString(window::windowBounds(win));
}

}  // namespace
