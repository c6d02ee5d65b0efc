// The real host: a GTK window with WebKitGTK on a private Xvfb display, pages that call bound
// functions and report back through them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "launcher/core/error.h"
#include "launcher/webview/webview.h"
#include "tests/support/x_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One Xvfb per test process (ctest runs processes in parallel), on a display number the server
// picks itself. It is never stopped here: the display connection stays open until the very end, and
// the server dies with the process.
class Xvfb : public ::testing::Environment {
public:
    void SetUp() override {
        try {
            server = new wintest::Child(wintest::startXvfb("1280x800x24"));
        } catch (const std::exception& e) {
            problem = e.what();
            return;
        }
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("GDK_BACKEND", "x11", 1);
    }

    static inline std::string problem;
    // volatile: never read, but kept so the leak check sees the server as still in use.
    static inline wintest::Child* volatile server = nullptr;
};

[[maybe_unused]] auto* const xvfb = ::testing::AddGlobalTestEnvironment(new Xvfb);

class WebKit : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Xvfb::problem.empty()) GTEST_SKIP() << Xvfb::problem;
        std::string tmpl = (fs::temp_directory_path() / "ferrowyn-webview-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        view.reset();
        std::error_code ec;  // the browser's own processes may still be writing there
        if (!dir.empty()) fs::remove_all(dir, ec);
    }

    void open(bool hidden = true, const std::function<void(webview::WindowOptions&)>& tweak = {}) {
        webview::ViewOptions o;
        o.dataFolder = dir;
        o.autofocus = true;
        o.window.title = "test";
        o.window.width = 400, o.window.height = 300;
        o.window.center = true;
        o.window.startHidden = hidden;
        o.window.background = 0x000D1013;
        if (tweak) tweak(o.window);
        core::Error why;
        view = webview::NewWithOptions(o, &why);
        ASSERT_TRUE(view) << why.text();
        ASSERT_NE(view->Window(), nullptr);
    }

    // Runs the loop until something ends it; false when it had to be ended after a long wait.
    bool run(std::chrono::seconds limit = 30s) {
        std::mutex m;
        std::condition_variable cv;
        bool finished = false, timedOut = false;
        std::thread watchdog([&] {
            std::unique_lock lock(m);
            if (cv.wait_for(lock, limit, [&] { return finished; })) return;
            timedOut = true;
            view->Dispatch([v = view.get()] { v->Terminate(); });
        });
        view->Run();
        {
            std::lock_guard lock(m);
            finished = true;
        }
        cv.notify_all();
        watchdog.join();
        return !timedOut;
    }

    std::string dir;
    std::unique_ptr<webview::WebView> view;
};

// Calls from a real page: ids shared by all names and counted from 1 again on a new page, each
// promise settled with its own answer (rejections as plain strings), entries of window._rpc cleared.
TEST_F(WebKit, PageCallsBoundFunctions) {
    open();
    std::vector<std::string> reports;
    view->Bind("add", [](int a, int b) { return a + b; });
    view->Bind("fail", []() -> core::Result<int> { return core::fail("нет"); });
    view->Bind("report", [&](std::string s) {
        reports.push_back(s);
        view->Terminate();
    });
    view->SetHtml(R"(<!doctype html><html><body><script>
        var p = [window.add(2, 3), window.fail(), window.add(1), window.add(20, 22)];
        var ids = Object.keys(window._rpc).filter(function(k) { return k !== 'nextSeq'; });
        Promise.allSettled(p).then(function(r) {
          var left = ids.filter(function(k) { return window._rpc[k] !== undefined; });
          window.report(JSON.stringify({ids: ids, left: left, next: window._rpc.nextSeq,
            r: r.map(function(x) { return x.status === 'fulfilled' ? x.value : typeof x.reason + ':' + x.reason; })}));
        });
        </script></body></html>)");
    ASSERT_TRUE(run());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], R"({"ids":["1","2","3","4"],"left":[],"next":5,)"
                          R"("r":[5,"string:нет","string:function arguments mismatch",42]})");

    view->SetHtml(R"(<!doctype html><script>window.report('next ' + window._rpc.nextSeq);</script>)");
    ASSERT_TRUE(run());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], "next 1");
}

// A loopback port that takes connections and never answers: a picture from it never loads.
class SilentPort {
public:
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Scripts pushed right after SetHtml, before the loop runs and with the window hidden (as at
// start-up), arrive in order after the page's own scripts have defined what they call, and do not
// wait for a picture that never finishes loading.
TEST_F(WebKit, EvalAfterSetHtmlWaitsForThePage) {
    SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    open(/*hidden=*/true);
    std::vector<std::string> got;
    view->Bind("report", [&](std::string s) {
        got.push_back(s);
        if (got.size() == 3) view->Terminate();
    });
    view->SetHtml(R"(<!doctype html><html><head><script>
        window.initState = function(s) { window.report(s + ' ' + (window.bodyDone === true)); };
        </script></head><body><img src="http://127.0.0.1:)" +
                  std::to_string(silent.port()) + R"(/never.jpg"><script>window.bodyDone = true;</script></body></html>)");
    view->Eval("window.initState('first')");
    view->Eval("window.initState('second')");
    view->Dispatch([&] { view->Eval("window.initState('queued')"); });
    ASSERT_TRUE(run(20s));
    EXPECT_EQ(got, (std::vector<std::string>{"first true", "second true", "queued true"}));
}

// Functions queued from another thread wake the loop and keep their order; the last one reaches the page.
TEST_F(WebKit, DispatchFromAnotherThreadLands) {
    open(/*hidden=*/false);
    int count = 0;
    bool outOfOrder = false;
    std::string heard;
    view->Bind("back", [&](std::string s) {
        heard = s;
        view->Terminate();
    });
    view->SetHtml("<!doctype html><p>page</p>");
    std::thread worker([&] {
        for (int i = 1; i <= 500; ++i) {
            view->Dispatch([&, i] {
                if (++count != i) outOfOrder = true;
                if (i == 500) view->Eval("window.back('all ' + 500)");
            });
        }
    });
    bool finished = run();
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(count, 500);
    EXPECT_FALSE(outOfOrder);
    EXPECT_EQ(heard, "all 500");
}

// Destroy, like the system's close button, ends Run, for a shown window and for one never shown.
TEST_F(WebKit, ClosingTheWindowEndsRun) {
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden" : "shown");
        open(hidden);
        view->Dispatch([&] { view->Destroy(); });
        ASSERT_TRUE(run());
        EXPECT_EQ(view->Window(), nullptr);
        view->Destroy();  // harmless once the window is gone
        view->Eval("1");
    }
}

// Where the window appears on the screen (Xvfb has no window manager to move it): at the given
// position, or centred on the 1280×800 screen with the halves rounded down.
TEST_F(WebKit, WindowPlacement) {
    struct Case {
        const char* name;
        std::function<void(webview::WindowOptions&)> tweak;
        int x, y;
    };
    const Case cases[] = {
        {"position", [](auto& w) { w.center = false, w.usePosition = true, w.x = 50, w.y = 60; }, 50, 60},
        {"centre", [](auto& w) { w.width = 401, w.height = 301; }, 439, 249},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(/*hidden=*/false, c.tweak);
        int x = -1, y = -1;
        // Checked from the loop once the window is on the screen.
        std::function<void()> look = [&] {
            auto* w = static_cast<GtkWidget*>(view->Window());
            if (!gtk_widget_get_mapped(w)) return view->Dispatch(look);
            gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
            view->Terminate();
        };
        view->Dispatch(look);
        ASSERT_TRUE(run());
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

}  // namespace
