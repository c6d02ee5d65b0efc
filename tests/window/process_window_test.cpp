// Finding other processes' windows and bringing them to the front, on a real X server without a
// window manager. The searches run on background threads, as the game supervision runs them.
#include "launcher/window/process_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/x_fixture.h"

namespace {

using namespace std::chrono_literals;
using window::WindowId;

class XServer : public testing::Environment {
public:
    void SetUp() override { server_ = wintest::startXvfb(); }

private:
    wintest::Child server_;
};
testing::Environment* const display = testing::AddGlobalTestEnvironment(new XServer);

// The test program in one of its modes, with the X ids of the windows it opened.
struct App {
    wintest::Child child;
    std::vector<WindowId> windows;
};

App openApp(const char* mode) {
    App app{wintest::Child::spawn({WINDOW_TEST_APP, mode},
                                  {.env = {"NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"}, .captureStdout = true}),
            {}};
    const auto line = app.child.readLine(20s);
    EXPECT_TRUE(line) << mode << " opened no window";
    std::istringstream in(line.value_or(""));
    for (WindowId id; in >> id;) app.windows.push_back(id);
    return app;
}

std::optional<WindowId> searchInBackground(std::int64_t pid) {
    return std::async(std::launch::async, [pid] { return window::processWindow(pid); }).get();
}

TEST(ProcessWindow, FindsTheMainWindowOnly) {
    struct Case {
        const char* mode;
        bool found;  // the window the program reported, or nothing
    };
    const Case cases[] = {
        {"main", true},     // and not the unmapped leader window GTK makes with the same _NET_WM_PID
        {"bare", true},     // no _NET_WM_PID: the X server knows the client's process
        {"dialog", false},  // the only visible window has an owner
        {"hidden", false},  // realized, never shown
    };
    // All programs run at once, so each search also passes the others' windows.
    std::vector<App> apps;
    for (const auto& c : cases) apps.push_back(openApp(c.mode));

    std::vector<std::future<std::optional<WindowId>>> searches;
    for (const auto& app : apps)
        searches.push_back(std::async(std::launch::async, [pid = app.child.pid()] { return window::processWindow(pid); }));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].mode);
        ASSERT_EQ(apps[i].windows.size(), 1u);
        const auto found = searches[i].get();
        if (cases[i].found) EXPECT_EQ(found, apps[i].windows[0]);
        else EXPECT_EQ(found, std::nullopt);
    }

    wintest::Child noWindows = wintest::Child::spawn({"sleep", "30"});
    EXPECT_EQ(searchInBackground(noWindows.pid()), std::nullopt);
    EXPECT_EQ(searchInBackground(0), std::nullopt);
    EXPECT_EQ(searchInBackground(-1), std::nullopt);
}

TEST(ProcessWindow, NothingWithoutAnXDisplay) {
    App app = openApp("main");
    ASSERT_EQ(searchInBackground(app.child.pid()), app.windows.at(0));
    const std::string saved = getenv("DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_EQ(searchInBackground(app.child.pid()), std::nullopt);
    setenv("DISPLAY", saved.c_str(), 1);
}

// Without a window manager, focusWindow maps and raises: the window it is given ends on top, and
// the search, which takes the topmost window first, follows.
TEST(FocusWindow, RaisesWithoutWindowManager) {
    App app = openApp("two");
    ASSERT_EQ(app.windows.size(), 2u);
    const WindowId first = app.windows[0], second = app.windows[1];
    auto topmostOfApp = [&] {
        for (auto w : wintest::topLevelsTopFirst())
            if (w == first || w == second) return std::optional<WindowId>(w);
        return std::optional<WindowId>();
    };

    for (WindowId target : {first, second, first}) {
        std::async(std::launch::async, [target] { window::focusWindow(target); }).get();
        EXPECT_EQ(topmostOfApp(), target);
        EXPECT_EQ(searchInBackground(app.child.pid()), target);
    }

    // Windows that are not there are ignored.
    window::focusWindow(0);
    window::focusWindow(0x7fffff);
    EXPECT_EQ(topmostOfApp(), first);
}

}  // namespace
