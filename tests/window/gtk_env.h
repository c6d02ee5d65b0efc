// A GTK test process of its own X server (and, when asked, a window manager): every test process
// gets a display of its own, so ctest can run them side by side.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "tests/support/x_fixture.h"

namespace wintest {

class GtkDisplay : public testing::Environment {
public:
    explicit GtkDisplay(bool withWindowManager) : withWindowManager_(withWindowManager) {}

    void SetUp() override {
        server_ = startXvfb();
        if (withWindowManager_) wm_ = startOpenbox();
        setenv("GDK_BACKEND", "x11", 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // A misused GTK call is a failure, not a line on the console.
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
    }

private:
    bool withWindowManager_;
    Child server_;
    Child wm_;
};

// Runs GTK's pending work.
inline void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Keeps GTK running until `done` holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    return waitFor(done, timeout, pump);
}

// Keeps GTK running for a while.
inline void pumpFor(std::chrono::milliseconds time) {
    pumpUntil([] { return false; }, time);
}

// Runs `action` from the main loop's idle queue, the way the web view host runs a page's request:
// outside any event handler.
inline void runQueued(std::function<void()> action) {
    bool ran = false;
    struct Call {
        std::function<void()> action;
        bool* ran;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* call = static_cast<Call*>(p);
            EXPECT_EQ(gtk_get_current_event_time(), static_cast<guint32>(GDK_CURRENT_TIME));
            call->action();
            *call->ran = true;
            return G_SOURCE_REMOVE;
        },
        new Call{std::move(action), &ran}, [](gpointer p) { delete static_cast<Call*>(p); });
    pumpUntil([&] { return ran; });
}

}  // namespace wintest
