// The Windows host's own window: class, placement, the window procedure's answers, and the dispatch
// queue through the thread's real message loop, with wake-ups from other threads. The browser
// control is left out (NewBareWindow), so no WebView2 runtime is needed.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/webview/w32/bare.h"
#include "launcher/webview/webview.h"

namespace {

using namespace std::chrono_literals;

// Each test process puts its windows on a desktop of its own, so that processes running side by
// side (under Wine, each on an X server of its own) never share one.
class OwnDesktop : public ::testing::Environment {
public:
    void SetUp() override {
        std::wstring name = L"ferrowyn-webview-test-" + std::to_wstring(GetCurrentProcessId());
        desktop_ = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        ASSERT_NE(desktop_, nullptr) << "CreateDesktopW: " << GetLastError();
        ASSERT_TRUE(SetThreadDesktop(desktop_)) << "SetThreadDesktop: " << GetLastError();
    }

private:
    HDESK desktop_ = nullptr;  // the process's until it ends
};
const auto* const ownDesktop = ::testing::AddGlobalTestEnvironment(new OwnDesktop);

std::unique_ptr<webview::WebView> makeWindow(webview::WindowOptions w) {
    webview::ViewOptions o;
    o.window = std::move(w);
    core::Error why;
    auto view = webview::w32::NewBareWindow(o, &why);
    EXPECT_NE(view, nullptr) << why.text();
    return view;
}

HWND hwndOf(webview::WebView& v) { return static_cast<HWND>(v.Window()); }

// Runs the loop; should it never end, a watchdog ends it after a generous while and the test fails.
void runGuarded(webview::WebView& view) {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false, timedOut = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, 30s, [&] { return finished; })) {
            timedOut = true;
            view.Dispatch([&view] { view.Terminate(); });
        }
    });
    view.Run();
    {
        std::lock_guard lock(m);
        finished = true;
    }
    cv.notify_all();
    watchdog.join();
    EXPECT_FALSE(timedOut) << "the loop did not end by itself";
}

TEST(Win32Window, ClassStyleTitleAndPlacement) {
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    struct Case {
        const char* name;
        webview::WindowOptions options;
        RECT want;
    };
    const Case cases[] = {
        {"given position", {.title = "Лаунчер", .width = 620, .height = 560, .usePosition = true, .x = 40, .y = 30},
         {40, 30, 660, 590}},
        {"position at zero", {.title = "x", .width = 500, .height = 400, .usePosition = true}, {0, 0, 500, 400}},
        {"negative position", {.title = "x", .width = 300, .height = 200, .usePosition = true, .x = -32000, .y = -5},
         {-32000, -5, -31700, 195}},
        {"centred", {.title = "x", .width = 621, .height = 561, .center = true},
         {(sw - 621) / 2, (sh - 561) / 2, (sw - 621) / 2 + 621, (sh - 561) / 2 + 561}},
        {"default size", {.title = "x", .usePosition = true, .x = 10, .y = 20}, {10, 20, 650, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = c.options;
        o.startHidden = true;
        o.background = 0x000D1013;
        auto view = makeWindow(o);
        ASSERT_NE(view, nullptr);
        HWND h = hwndOf(*view);
        wchar_t cls[32] = {};
        GetClassNameW(h, cls, 32);
        EXPECT_STREQ(cls, L"webview");
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)) & WS_OVERLAPPEDWINDOW,
                  static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
        EXPECT_FALSE(IsWindowVisible(h)) << "nothing is shown before Show";
        wchar_t title[64] = {};
        GetWindowTextW(h, title, 64);
        EXPECT_EQ(std::wstring(title), c.options.title == std::string("x") ? L"x" : L"Лаунчер");
        RECT r{};
        GetWindowRect(h, &r);
        EXPECT_EQ(r.left, c.want.left);
        EXPECT_EQ(r.top, c.want.top);
        EXPECT_EQ(r.right, c.want.right);
        EXPECT_EQ(r.bottom, c.want.bottom);
    }
}

TEST(Win32Window, ShowAndHide) {
    auto view = makeWindow({.title = "x", .width = 300, .height = 200, .usePosition = true, .startHidden = true});
    ASSERT_NE(view, nullptr);
    HWND h = hwndOf(*view);
    view->Show();
    EXPECT_TRUE(IsWindowVisible(h));
    view->Hide();
    EXPECT_FALSE(IsWindowVisible(h));
    auto shown = makeWindow({.title = "x", .width = 300, .height = 200, .usePosition = true});
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(IsWindowVisible(hwndOf(*shown))) << "without startHidden the window is shown at once";
}

TEST(Win32Window, SizeLimitsAnswerGetMinMaxInfo) {
    struct Case {
        const char* name;
        POINT min, max;  // given to SetSize; a zero or negative value means none
        POINT wantMinTrack, wantMaxTrack, wantMaxSize;
    };
    const POINT kMin{11, 12}, kMaxTrack{9001, 9002}, kMaxSize{8001, 8002};  // what the system proposed
    const Case cases[] = {
        {"none", {0, 0}, {0, 0}, kMin, kMaxTrack, kMaxSize},
        {"both", {560, 520}, {1100, 820}, {560, 520}, {1100, 820}, {1100, 820}},
        {"half a limit is none", {560, 0}, {0, 820}, kMin, kMaxTrack, kMaxSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = makeWindow({.title = "x", .width = 300, .height = 200, .usePosition = true, .startHidden = true});
        ASSERT_NE(view, nullptr);
        view->SetSize(c.min.x, c.min.y, webview::Hint::Min);
        view->SetSize(c.max.x, c.max.y, webview::Hint::Max);
        MINMAXINFO info{};
        info.ptMinTrackSize = kMin;
        info.ptMaxTrackSize = kMaxTrack;
        info.ptMaxSize = kMaxSize;
        EXPECT_EQ(SendMessageW(hwndOf(*view), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
        EXPECT_EQ(info.ptMinTrackSize.x, c.wantMinTrack.x);
        EXPECT_EQ(info.ptMinTrackSize.y, c.wantMinTrack.y);
        EXPECT_EQ(info.ptMaxTrackSize.x, c.wantMaxTrack.x);
        EXPECT_EQ(info.ptMaxTrackSize.y, c.wantMaxTrack.y);
        EXPECT_EQ(info.ptMaxSize.x, c.wantMaxSize.x);
        EXPECT_EQ(info.ptMaxSize.y, c.wantMaxSize.y);
    }
}

// Closing the window (Destroy posts WM_CLOSE) destroys it, and its destruction ends the loop.
TEST(Win32Loop, ClosingTheWindowEndsRun) {
    auto view = makeWindow({.title = "x", .width = 300, .height = 200, .usePosition = true, .startHidden = true});
    ASSERT_NE(view, nullptr);
    HWND h = hwndOf(*view);
    view->Dispatch([&] { view->Destroy(); });
    runGuarded(*view);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(view->Window(), nullptr);
}

TEST(Win32Loop, TerminateBeforeRunMakesRunReturn) {
    auto view = makeWindow({.title = "x", .width = 300, .height = 200, .usePosition = true, .startHidden = true});
    ASSERT_NE(view, nullptr);
    view->Terminate();
    runGuarded(*view);
    EXPECT_TRUE(IsWindow(hwndOf(*view)));
}

// Wake-ups from several threads, beyond what a thread's message queue holds at once: nothing is
// lost and each thread's functions run in its order.
TEST(Win32Loop, SeveralThreadsLoseNothingAndKeepEachThreadsOrder) {
    constexpr int kThreads = 4, kEach = 4000;
    auto view = makeWindow({.title = "x", .width = 300, .height = 200, .usePosition = true, .startHidden = true});
    ASSERT_NE(view, nullptr);
    DWORD windowThread = GetCurrentThreadId();
    std::vector<std::vector<int>> seen(kThreads);  // only the window thread touches it
    int total = 0;
    bool offThread = false;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i) {
                view->Dispatch([&, t, i] {
                    if (GetCurrentThreadId() != windowThread) offThread = true;
                    seen[t].push_back(i);
                    if (++total == kThreads * kEach) view->Terminate();
                });
            }
        });
    }
    go = true;
    runGuarded(*view);
    for (auto& th : threads) th.join();

    EXPECT_FALSE(offThread);
    EXPECT_EQ(total, kThreads * kEach);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach)) << "thread " << t;
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

// A nested loop of Windows (the system's move or size loop while the player drags the window) takes
// the wake-ups meant for Run and drops them; the functions they stood for still run, in order, at
// the next wake-up Run sees. A function that dispatches runs the new one at a later wake-up.
TEST(Win32Loop, WakeUpsTakenByANestedLoopLoseNothing) {
    auto view = makeWindow({.title = "x", .width = 300, .height = 200, .usePosition = true, .startHidden = true});
    ASSERT_NE(view, nullptr);
    std::vector<std::string> order;
    view->Dispatch([&] {
        order.push_back("drag starts");
        std::thread other([&] {
            view->Dispatch([&] { order.push_back("from another thread"); });
            view->Dispatch([&] { order.push_back("second from another thread"); });
        });
        other.join();
        view->Dispatch([&] { order.push_back("queued by the first"); });
        // The nested loop: everything the thread has is taken and dispatched to no window.
        MSG msg;
        int woken = 0;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_APP) ++woken;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        EXPECT_EQ(woken, 3);
        order.push_back("drag ends");
        view->Dispatch([&] {
            order.push_back("later");
            view->Terminate();
        });
    });
    runGuarded(*view);
    EXPECT_EQ(order, (std::vector<std::string>{"drag starts", "drag ends", "from another thread",
                                               "second from another thread", "queued by the first", "later"}));
}

}  // namespace
