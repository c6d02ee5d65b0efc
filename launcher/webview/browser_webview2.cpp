// The Windows backend: a top-level Win32 window of class "webview" with the WebView2 browser
// control filling its client area, served by the thread's own message loop.
//
// Page to host: window.external.invoke posts through window.chrome.webview.postMessage
// (WebMessageReceived); the handler copies the text into the queue and returns, and the call is
// served from there. Host to page: ExecuteScript. Document-creation scripts:
// AddScriptToExecuteOnDocumentCreated. Wake-ups: a locked queue of functions and one WM_APP message
// per Post to a message-only window of the host, whose procedure runs the queue. Any loop that
// dispatches messages delivers them: Run, and the modal loops of Windows (the move and size loops
// every drag of the page's title bar enters, message boxes), which drop thread messages.
//
// Only the launcher's own document lives in the control: drops from other programs are off
// (AllowExternalDrop), every navigation the host did not ask for is cancelled (NavigationStarting,
// FrameNavigationStarting), new windows open nothing (NewWindowRequested), and a message is served
// only when its source is the document made from the page given to NavigateToString.
//
// The launcher is one executable: no WebView2 loader library sits beside it. The runtime is found
// in the folder WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names, through its EdgeUpdate registration, or in
// its install folders (w32/runtime.h), and its embedded browser library is asked for the
// environment directly, as a loader would.
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "launcher/core/log.h"
#include "launcher/core/win32.h"
#include "launcher/webview/browser.h"
#include "launcher/webview/host.h"
#include "launcher/webview/w32/bare.h"
#include "launcher/webview/w32/runtime.h"
#include "launcher/webview/w32/suspend.h"
#include "launcher/webview/w32/webview2.h"

namespace webview {

namespace {

using core::win32::narrow;
using core::win32::widen;

// What the player reads when the control failed three times within a minute.
constexpr const char* kBrowserGone =
    "Встроенный браузер перестал работать. Перезапустите лаунчер; если не поможет, переустановите Microsoft Edge "
    "WebView2";

// What start-up shows when the window cannot be opened, after its own first line.
constexpr const char* kMissingRuntime =
    "Вероятно, не установлен Microsoft Edge WebView2.\n"
    "Скачайте его: https://developer.microsoft.com/microsoft-edge/webview2/";

constexpr const wchar_t* kWindowClass = L"webview";
// The message-only window that receives the wake-ups, and its one message.
constexpr const wchar_t* kWakeClass = L"ferrowyn-webview-wake";
constexpr UINT kWake = WM_APP;

// Defines the page's way to the host; runs before every other document-creation script.
constexpr const char* kExternalScript = "window.external={invoke:s=>window.chrome.webview.postMessage(s)}";

// Tells the host that the document has run its own scripts: DOMContentLoaded fires after every
// script of the document that is not async has run. The page's own messages are strings; this one
// is an object, so it can never be mistaken for a call.
constexpr const char* kReadyScript =
    "document.addEventListener('DOMContentLoaded',function(){"
    "window.chrome.webview.postMessage({ferrowynReady:true});});";
constexpr std::wstring_view kReadyJson = L"{\"ferrowynReady\":true}";

// A document made from a string has no address of its own: the control reports it as about:blank
// or as the data: address that carries the text.
bool isStringDocument(std::wstring_view uri) {
    return uri == L"about:blank" || uri.starts_with(L"data:text/html");
}

std::string hresultText(HRESULT hr) {
    return fmt::format("{} (0x{:08X})", core::win32::systemText(static_cast<uint32_t>(hr)), static_cast<uint32_t>(hr));
}

// An owned COM interface pointer.
template <class T>
class Com {
public:
    Com() = default;
    explicit Com(T* p) : p_(p) {}  // takes over one reference
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Com& operator=(Com&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~Com() { reset(); }

    // Adds a reference of its own to p.
    static Com share(T* p) {
        if (p) p->AddRef();
        return Com(p);
    }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    T** out() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// A string the control allocated for the caller (CoTaskMemAlloc).
struct CoTaskString {
    LPWSTR p = nullptr;
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() {
        if (p) CoTaskMemFree(p);
    }
};

// The IUnknown of an object of ours that the control holds: reference counted, answering for
// IUnknown and `I` (the IID given at construction); Self is the class that implements the rest.
template <class I, class Self>
class ComObject : public I {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete static_cast<Self*>(this);
        return n;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *object = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

protected:
    explicit ComObject(const GUID& iid) : iid_(iid) {}
    ~ComObject() = default;

private:
    GUID iid_;
    std::atomic<ULONG> refs_{1};
};

// A handler object the control calls, forwarding Invoke to a function.
template <class I, class Sig = decltype(&I::Invoke)>
class Handler;

template <class I, class... A>
class Handler<I, HRESULT (I::*)(A...)> final : public ComObject<I, Handler<I, HRESULT (I::*)(A...)>> {
public:
    static Com<I> make(const GUID& iid, std::function<HRESULT(A...)> f) {
        return Com<I>(new Handler(iid, std::move(f)));
    }

    HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
        // Exceptions stay on this side of the control.
        try {
            return f_(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    friend class ComObject<I, Handler>;
    Handler(const GUID& iid, std::function<HRESULT(A...)> f) : ComObject<I, Handler>(iid), f_(std::move(f)) {}
    ~Handler() = default;

    std::function<HRESULT(A...)> f_;
};

// A copy the caller frees with CoTaskMemFree, as the getters of the control's interfaces give them.
HRESULT taskCopy(std::wstring_view text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!*out) return E_OUTOFMEMORY;
    std::copy(text.begin(), text.end(), *out);
    (*out)[text.size()] = L'\0';
    return S_OK;
}

// The environment options, as the runtime receives them from Microsoft's loader when the program
// gives the loader none: the options' documentation (ICoreWebView2EnvironmentOptions and
// CoreWebView2EnvironmentOptions on learn.microsoft.com) gives the defaults of the implementation
// the SDK ships (WebView2EnvironmentOptions.h): no additional browser arguments, no language (the
// system's), no single sign-on, and a TargetCompatibleBrowserVersion that "defaults to the WebView2
// Runtime version that corresponds with the version of the SDK the app is using". The SDK of the
// interfaces this launcher uses is the one of w32::kMinimumRuntime.
class EnvironmentOptions final : public ComObject<w32::EnvironmentOptions, EnvironmentOptions> {
public:
    static Com<EnvironmentOptions> make() { return Com<EnvironmentOptions>(new EnvironmentOptions()); }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return taskCopy(L"", value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return taskCopy(L"", value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return taskCopy(w32::kMinimumRuntime, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

private:
    friend class ComObject<w32::EnvironmentOptions, EnvironmentOptions>;
    EnvironmentOptions() : ComObject(w32::IID_EnvironmentOptions) {}
    ~EnvironmentOptions() = default;
};

// Why the environment's runtime cannot be used: the runtime that answered is older than the
// interfaces the launcher asks for. The runtime "may be different from the specified
// TargetCompatibleBrowserVersion" (the property's documentation), whose actual version is its
// BrowserVersionString: so it is checked here. Empty when the runtime will do.
std::string refusedRuntime(w32::Environment* env) {
    CoTaskString version;
    if (FAILED(env->get_BrowserVersionString(&version.p)) || !version.p) {
        core::log("webview: the runtime does not say its version");
        return {};
    }
    auto atLeast = w32::runtimeAtLeast(version.p, w32::kMinimumRuntime);
    if (!atLeast) {
        core::log("webview: the runtime's version {} names no version", narrow(version.p));
        return {};
    }
    if (*atLeast) return {};
    return fmt::format("the WebView2 runtime {} is older than {}, the oldest the launcher works with",
                       narrow(version.p), narrow(std::wstring(w32::kMinimumRuntime)));
}

// ---- The installed runtime -------------------------------------------------------------------

std::wstring envVar(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring v(n, L'\0');
    n = GetEnvironmentVariableW(name, v.data(), n);
    v.resize(n);
    return v;
}

std::optional<std::wstring> regString(HKEY root, REGSAM view, const wchar_t* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, w32::kRuntimeClientsKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::wstring> out;
    DWORD bytes = 0;
    if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) == ERROR_SUCCESS && bytes > 0) {
        std::wstring s(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(s.size() * sizeof(wchar_t));
        if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, s.data(), &bytes) == ERROR_SUCCESS) {
            s.resize(wcsnlen(s.c_str(), s.size()));
            out = std::move(s);
        }
    }
    RegCloseKey(key);
    return out;
}

bool isFile(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring joinPath(std::wstring a, std::wstring_view b) {
    if (!a.empty() && a.back() != L'\\' && a.back() != L'/') a.push_back(L'\\');
    a.append(b);
    return a;
}

std::vector<std::wstring> subfolders(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileExW(joinPath(folder, L"*").c_str(), FindExInfoBasic, &data, FindExSearchLimitToDirectories,
                                nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        // A link or junction is never entered.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            names.emplace_back(data.cFileName);
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return names;
}

// The embedded browser library of the WebView2 runtime (see w32/runtime.h for the order), with the
// place it came from in the log.
std::optional<std::wstring> findRuntimeLibrary() {
    w32::RuntimeInputs in;
#if defined(__aarch64__)
    in.arch = L"arm64";
#elif defined(__x86_64__)
    in.arch = L"x64";
#else
    in.arch = L"x86";
#endif
    in.browserFolder = envVar(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
    // EdgeUpdate keeps the per-machine registration in the 32-bit view; the 64-bit one is asked too.
    struct Key {
        HKEY root;
        REGSAM view;
    };
    for (Key k : {Key{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, Key{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
                  Key{HKEY_CURRENT_USER, 0}}) {
        auto version = regString(k.root, k.view, L"pv");
        if (!version) continue;
        in.registrations.push_back({.perMachine = k.root == HKEY_LOCAL_MACHINE,
                                    .version = *version,
                                    .location = regString(k.root, k.view, L"location").value_or(L"")});
    }
    constexpr std::wstring_view kFolder = L"Microsoft\\EdgeWebView\\Application";
    for (const wchar_t* var : {L"ProgramFiles(x86)", L"ProgramFiles"}) {
        std::wstring base = envVar(var);
        if (base.empty()) continue;
        std::wstring folder = joinPath(base, kFolder);
        if (std::ranges::find(in.machineFolders, folder) == in.machineFolders.end()) in.machineFolders.push_back(folder);
    }
    if (std::wstring local = envVar(L"LOCALAPPDATA"); !local.empty()) in.userFolder = joinPath(local, kFolder);
    in.isFile = isFile;
    in.subfolders = subfolders;

    auto choice = w32::chooseRuntime(in);
    if (!in.browserFolder.empty() && (!choice || choice->source != w32::RuntimeSource::BrowserFolder))
        core::log("webview: WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names {}, which holds no runtime for {}",
                  narrow(in.browserFolder), narrow(in.arch));
    if (!choice) return std::nullopt;  // start-up's fatal message says it
    core::log("webview: runtime from {}: {}", w32::describe(choice->source), narrow(choice->library));
    return choice->library;
}

// The control's user data: the given folder, else AppData joined with the executable's file name.
std::wstring userDataFolder(const std::string& dataFolder) {
    if (!dataFolder.empty()) return widen(dataFolder);
    std::wstring appData = envVar(L"AppData");
    if (appData.empty()) return {};
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) return {};
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    size_t slash = exe.find_last_of(L"\\/");
    return joinPath(appData, slash == std::wstring::npos ? exe : exe.substr(slash + 1));
}

// ---- The window context table ----------------------------------------------------------------

class Win32Browser;

std::shared_mutex contextMu;
std::map<HWND, Win32Browser*> contexts;

void setWindowContext(HWND hwnd, Win32Browser* b) {
    std::unique_lock lock(contextMu);
    if (b) contexts[hwnd] = b;
    else contexts.erase(hwnd);
}

Win32Browser* getWindowContext(HWND hwnd) {
    std::shared_lock lock(contextMu);
    auto it = contexts.find(hwnd);
    return it == contexts.end() ? nullptr : it->second;
}

// ---- The backend -----------------------------------------------------------------------------

class Win32Browser final : public Browser {
public:
    // The window, and with `embed` the browser control in it.
    static std::unique_ptr<Win32Browser> create(const ViewOptions& o, bool embed, core::Error* why);
    ~Win32Browser() override;
    Win32Browser(const Win32Browser&) = delete;
    Win32Browser& operator=(const Win32Browser&) = delete;

    void Embed(BrowserEvents events) override { events_ = std::move(events); }
    void Eval(const std::string& script) override {
        if (webview_) webview_->ExecuteScript(widen(script).c_str(), nullptr);
    }
    // The control takes the keyboard; a window without one (NewBareWindow) takes it itself.
    void Focus() override {
        if (controller_) controller_->MoveFocus(w32::MoveFocusProgrammatic);
        else if (hwnd_) SetFocus(hwnd_);
    }
    void Hide() override {
        if (controller_) controller_->put_IsVisible(FALSE);
        if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
    }
    void Init(const std::string& script) override {
        initScripts_.push_back(widen(script));
        if (webview_) addScript(initScripts_.back());
    }
    void Navigate(const std::string& url) override {
        if (!webview_) return;
        expected_ = widen(url);
        expectedOwn_ = false;
        webview_->Navigate(expected_->c_str());
    }
    void NavigateToString(const std::string& html) override;
    void SetSize(int width, int height, Hint hint) override;
    void SetTitle(const std::string& title) override {
        if (hwnd_) SetWindowTextW(hwnd_, widen(title).c_str());
    }
    void SetZoom(double factor) override {
        zoom_ = factor;
        if (controller_) controller_->put_ZoomFactor(factor);
    }
    void Show() override;
    void* Window() override { return hwnd_; }
    void Close() override {
        if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    }
    void Run() override;
    // The control is closed and let go before the loop ends: a launcher started next (the new
    // version of a self-update) then finds the control's user data folder free sooner.
    void Quit() override {
        closeControl(true);
        PostQuitMessage(0);
    }
    void Post(std::function<void()> f) override;
    // Hidden for a game: the page is frozen and asked to keep little; shown again: the normal level
    // and the page thawed. The page stays, so nothing needs to be rebuilt.
    void Suspend() override;
    bool Resume() override;

private:
    Win32Browser() = default;

    bool createWindow(const WindowOptions& w, core::Error* why);
    bool createWakeWindow();
    // Loads the runtime's library and finds its entry point. False, with the reason logged, when
    // it cannot be used.
    bool loadRuntime(const std::wstring& library);
    // Creates the environment and the controller, handling the thread's messages until the
    // controller exists. False, with the reason logged, when the control could not be created.
    bool embed();
    // One try of embed. `busy` is set when it failed because the control's user data folder is
    // still held by the browser processes of another launcher (one that is ending).
    bool embedOnce(bool& busy);
    // Handles the thread's messages for `ms`, or until `done` holds (wake-ups held back as in
    // embed). False when the thread was told to quit meanwhile.
    bool pause(DWORD ms, const std::function<bool()>& done = {});
    // Closes the control and lets go of it and of its environment. With `waitForBrowser` (the
    // launcher ends) the browser's processes are given a moment to end and free the user data
    // folder first, so that a launcher started next (a self-update's) finds it free.
    void closeControl(bool waitForBrowser = false);
    // Gives the control a document-creation script; the page waits until every one has completed.
    void addScript(const std::wstring& script);
    void navigatePage();
    // The control made ready for the page: its events handled, every document-creation script
    // given so far, its settings, drops refused, its bounds. False as embed and subscribe.
    bool attach();
    bool subscribe();
    // After a failure of the control's browser process: the control is created again and given the
    // page; after a failure of its render process the page is given again. Either way the page
    // starts afresh and announces itself, as at start-up.
    void recreate();
    void reload(const char* why);
    // Counts a failure of the control's processes: false, after the player has been told, when it
    // is the third within a minute.
    bool bearFailure();
    void pageGone();
    void refuseDrops();
    bool allowNavigation(std::wstring_view uri);
    void applySettings(bool devTools);
    void resize();
    void setMemoryTarget(w32::MemoryUsageTargetLevel level);
    void runQueued();
    void pageReady();

    static LRESULT CALLBACK wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK wakeproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

    HWND hwnd_ = nullptr;
    HWND wake_ = nullptr;  // the message-only window Post wakes; lives as long as this object
    POINT maxsz_{0, 0};
    POINT minsz_{0, 0};
    Com<w32::Environment> environment_;
    Com<w32::Controller> controller_;
    Com<w32::CoreWebView2> webview_;
    // The document-creation scripts given to the current control and not completed yet, and whether
    // the page given meanwhile waits for them: a script is certain to run only in the documents of
    // navigations that start after its completion.
    unsigned pendingScripts_ = 0;
    bool pageWaiting_ = false;
    std::string lastFailure_;  // why the control could not be created, for the fatal message
    BrowserEvents events_;
    // What it takes to bring a failed control back: the runtime's entry point, the control's user
    // data, the developer tools' setting, every document-creation script in order, and the page
    // last given as a string. `generation_` counts the controls created; a handler of an earlier
    // one ignores what its control still reports.
    w32::CreateEnvironmentInternal createEnvironment_ = nullptr;
    std::wstring dataFolder_;
    bool devTools_ = false;
    std::vector<std::wstring> initScripts_;
    std::optional<std::string> html_;
    bool minimized_ = false;  // the window is minimised: the control is not shown meanwhile
    double zoom_ = 1.0;  // the page's zoom the frame asked for last; a re-created control gets it too
    unsigned generation_ = 0;
    std::deque<std::chrono::steady_clock::time_point> recreated_;  // the latest re-creations
    // Set by NavigateToString, cleared when that page reports ready (its DOMContentLoaded, or the
    // successful end of its navigation should that message never come).
    bool loading_ = false;
    // The navigation the host asked for last (NavigateToString, Navigate) until it starts: the only
    // one let through. For the page given as a string its address is the control's choice.
    std::optional<std::wstring> expected_;
    bool expectedOwn_ = false;
    // The id of the navigation the host asked for last, from its start: only its completion counts.
    std::optional<uint64_t> ownNavigation_;
    bool ownDocument_ = false;  // the last navigation let through was the launcher's page
    bool refusalLogged_ = false, dropLogged_ = false;

    std::mutex queueMu_;  // guards queue_
    std::deque<std::function<void()>> queue_;
    // Taken from queue_ by runQueued and not run yet: a function that enters a modal loop leaves the
    // rest here for the wake-ups that loop delivers, so they still run before anything queued later.
    // Window thread only.
    std::deque<std::function<void()>> running_;
    // While the control is being created wake-ups are held back and handed on to Run as one.
    bool holdWakes_ = false, heldWake_ = false;
};

std::unique_ptr<Win32Browser> Win32Browser::create(const ViewOptions& o, bool embedControl, core::Error* why) {
    std::unique_ptr<Win32Browser> b(new Win32Browser());
    // The wake-up window exists before any Post can aim at it.
    if (!b->createWakeWindow()) {
        if (why) *why = core::Error(kMissingRuntime);
        return nullptr;
    }

    // The runtime first: without it there is no point in a window.
    std::wstring library;
    if (embedControl) {
        auto found = findRuntimeLibrary();
        if (!found) {
            if (why) *why = core::Error(kMissingRuntime);
            return nullptr;
        }
        library = *found;
    }
    if (!b->createWindow(o.window, why)) return nullptr;
    if (!embedControl) return b;

    b->dataFolder_ = userDataFolder(o.dataFolder);
    b->devTools_ = o.devTools;
    b->Init(kExternalScript);
    b->Init(kReadyScript);
    if (!b->loadRuntime(library) || !b->attach()) {
        if (why)
            *why = core::Error(b->lastFailure_.empty() ? std::string(kMissingRuntime)
                                                       : fmt::format("{}\n({})", kMissingRuntime, b->lastFailure_));
        return nullptr;
    }
    return b;
}

bool Win32Browser::attach() {
    if (!embed() || !subscribe()) return false;
    pendingScripts_ = 0;
    pageWaiting_ = false;
    for (const auto& script : initScripts_) addScript(script);
    applySettings(devTools_);
    refuseDrops();
    resize();
    return true;
}

// A control that cannot stay up is not brought back for ever: after the third failure of its
// processes within a minute the player is told and the launcher closes (its lock goes with it, so
// the next start opens a window).
bool Win32Browser::bearFailure() {
    const auto now = std::chrono::steady_clock::now();
    while (!recreated_.empty() && now - recreated_.front() > std::chrono::minutes(1)) recreated_.pop_front();
    if (recreated_.size() < 2) {
        recreated_.push_back(now);
        return true;
    }
    core::log("webview: the browser control failed three times within a minute; the launcher closes");
    closeControl();
    // Owned by the window when it is seen; on its own, in front, while the window is hidden.
    HWND owner = hwnd_ && IsWindowVisible(hwnd_) ? hwnd_ : nullptr;
    std::wstring title(256, L'\0');
    title.resize(hwnd_ ? static_cast<size_t>(GetWindowTextW(hwnd_, title.data(), static_cast<int>(title.size()))) : 0);
    MessageBoxW(owner, widen(kBrowserGone).c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    Quit();
    return false;
}

void Win32Browser::recreate() {
    if (!bearFailure()) return;
    core::log("webview: the browser process failed; creating the browser control again");
    ++generation_;
    closeControl();
    if (!attach()) {
        core::log("webview: the browser control could not be created again; the launcher closes");
        Quit();
        return;
    }
    // A new control is visible; the window may be hidden (while the game runs).
    controller_->put_IsVisible(hwnd_ && IsWindowVisible(hwnd_) && !IsIconic(hwnd_) ? TRUE : FALSE);
    // A new control starts at its own size; the frame asked for another only where the screen is small.
    if (zoom_ != 1.0) controller_->put_ZoomFactor(zoom_);
    if (hwnd_ && GetForegroundWindow() == hwnd_) Focus();
    pageGone();
}

void Win32Browser::reload(const char* why) {
    if (!bearFailure()) return;
    core::log("webview: the page's render process {}; giving the page again", why);
    pageGone();
}

// How long the end of the launcher waits for the browser's processes to end.
constexpr DWORD kBrowserExitWaitMs = 3000;

void Win32Browser::closeControl(bool waitForBrowser) {
    // Told on this thread, through its messages, once every process of the browser has ended.
    auto exited = std::make_shared<bool>(false);
    Com<w32::Environment5> environment5;
    w32::EventToken token{};
    if (waitForBrowser && controller_ && environment_ &&
        SUCCEEDED(environment_->QueryInterface(w32::IID_Environment5, reinterpret_cast<void**>(environment5.out()))) &&
        environment5) {
        auto onExited = Handler<w32::BrowserProcessExitedHandler>::make(
            w32::IID_BrowserProcessExitedHandler, [exited](w32::Environment*, IUnknown*) -> HRESULT {
                *exited = true;
                return S_OK;
            });
        if (FAILED(environment5->add_BrowserProcessExited(onExited.get(), &token))) environment5.reset();
    }
    if (controller_) {
        if (HRESULT hr = controller_->Close(); FAILED(hr)) core::log("webview: Close: {}", hresultText(hr));
        else core::log("webview: the browser control is closed");
    }
    webview_.reset();
    controller_.reset();
    pendingScripts_ = 0;
    pageWaiting_ = false;
    if (environment5) {
        (void)pause(kBrowserExitWaitMs, [exited] { return *exited; });
        if (*exited) core::log("webview: the browser's processes have ended");
        else core::log("webview: the browser's processes did not end within 3 s");
        environment5->remove_BrowserProcessExited(token);
        environment5.reset();
    }
    environment_.reset();
}

void Win32Browser::addScript(const std::wstring& script) {
    auto done = Handler<w32::AddScriptCompletedHandler>::make(
        w32::IID_AddScriptCompletedHandler, [this, generation = generation_](HRESULT hr, LPCWSTR) -> HRESULT {
            if (generation != generation_ || pendingScripts_ == 0) return S_OK;
            if (FAILED(hr)) core::log("webview: a document-creation script was refused: {}", hresultText(hr));
            if (--pendingScripts_ == 0 && std::exchange(pageWaiting_, false)) navigatePage();
            return S_OK;
        });
    ++pendingScripts_;
    if (HRESULT hr = webview_->AddScriptToExecuteOnDocumentCreated(script.c_str(), done.get()); FAILED(hr)) {
        // No completion will come for it.
        --pendingScripts_;
        core::log("webview: AddScriptToExecuteOnDocumentCreated: {}", hresultText(hr));
    }
}

// The page is gone with the process that ran it: the host gives the control the page again and
// rebuilds its state. Given again rather than reloaded: the control's own reload is a navigation the
// launcher did not ask for, which the navigation filter refuses.
void Win32Browser::pageGone() {
    if (events_.pageLost) events_.pageLost();
    else if (html_) NavigateToString(*html_);
}

bool Win32Browser::createWindow(const WindowOptions& w, core::Error* why) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    auto icon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(w.iconID), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wndproc;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hIconSm = icon;
    if (w.background != 0) wc.hbrBackground = CreateSolidBrush(w.background);
    wc.lpszClassName = kWindowClass;
    // A second window of the process finds the class registered already.
    if (!RegisterClassExW(&wc)) {
        DWORD err = GetLastError();
        if (wc.hbrBackground) DeleteObject(wc.hbrBackground);
        if (err != ERROR_CLASS_ALREADY_EXISTS) {
            core::log("webview: RegisterClassExW: {}", core::win32::systemText(err));
            if (why) *why = core::Error(kMissingRuntime);
            return false;
        }
    }

    int width = w.width != 0 ? w.width : 640;
    int height = w.height != 0 ? w.height : 480;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (w.usePosition) {
        x = static_cast<int32_t>(w.x);
        y = static_cast<int32_t>(w.y);
    } else if (w.center) {
        // Half of what the screen has beyond the window, rounded down (also when it is negative).
        auto half = [](int d) { return d >= 0 ? d / 2 : -((-d + 1) / 2); };
        x = half(GetSystemMetrics(SM_CXSCREEN) - width);
        y = half(GetSystemMetrics(SM_CYSCREEN) - height);
    }
    hwnd_ = CreateWindowExW(0, kWindowClass, widen(w.title).c_str(), WS_OVERLAPPEDWINDOW, x, y, width, height,
                            nullptr, nullptr, instance, nullptr);
    if (!hwnd_) {
        core::log("webview: CreateWindowExW: {}", core::win32::systemText(GetLastError()));
        if (why) *why = core::Error(kMissingRuntime);
        return false;
    }
    setWindowContext(hwnd_, this);
    if (!w.startHidden) Show();
    return true;
}

bool Win32Browser::createWakeWindow() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wakeproc;
    wc.hInstance = instance;
    wc.lpszClassName = kWakeClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        core::log("webview: RegisterClassExW (wake-ups): {}", core::win32::systemText(GetLastError()));
        return false;
    }
    wake_ = CreateWindowExW(0, kWakeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!wake_) {
        core::log("webview: CreateWindowExW (wake-ups): {}", core::win32::systemText(GetLastError()));
        return false;
    }
    SetWindowLongPtrW(wake_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

LRESULT CALLBACK Win32Browser::wakeproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != kWake) return DefWindowProcW(hwnd, msg, wp, lp);
    auto* b = reinterpret_cast<Win32Browser*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!b) return 0;
    if (b->holdWakes_) b->heldWake_ = true;
    else b->runQueued();
    return 0;
}

bool Win32Browser::loadRuntime(const std::wstring& library) {
    // The runtime's library stays loaded for the life of the process: its threads outlive any
    // object of ours.
    HMODULE dll = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!dll) {
        core::log("webview: LoadLibraryExW {}: {}", narrow(library), core::win32::systemText(GetLastError()));
        return false;
    }
    // Through void*: GetProcAddress's type says nothing of the function's real one.
    createEnvironment_ = reinterpret_cast<w32::CreateEnvironmentInternal>(
        reinterpret_cast<void*>(GetProcAddress(dll, w32::kCreateEnvironmentInternal)));
    if (!createEnvironment_) {
        core::log("webview: {} has no {}", narrow(library), w32::kCreateEnvironmentInternal);
        return false;
    }
    return true;
}

// The answers of a control whose user data folder the browser processes of another launcher still
// hold: that launcher is ending (the one a self-update replaces), and a moment later the folder is
// free. HRESULT_FROM_WIN32(ERROR_INVALID_STATE) is 0x8007139F.
bool userDataBusy(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_BUSY) || hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

// How long a busy user data folder is waited for, and the pause between the tries.
constexpr auto kBusyWait = std::chrono::seconds(10);
constexpr DWORD kBusyPauseMs = 500;

bool Win32Browser::embed() {
    const auto until = std::chrono::steady_clock::now() + kBusyWait;
    for (int attempt = 1;; ++attempt) {
        bool busy = false;
        if (embedOnce(busy)) {
            lastFailure_.clear();
            return true;
        }
        if (!busy || std::chrono::steady_clock::now() >= until) return false;
        core::log("webview: the browser's user data folder is still in use (try {}); trying again", attempt);
        if (!pause(kBusyPauseMs)) return false;
    }
}

bool Win32Browser::pause(DWORD ms, const std::function<bool()>& done) {
    const ULONGLONG end = GetTickCount64() + ms;
    holdWakes_ = true;
    bool quit = false;
    for (ULONGLONG now; !quit && !(done && done()) && (now = GetTickCount64()) < end;) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that comes later
                quit = true;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    holdWakes_ = false;
    if (std::exchange(heldWake_, false)) PostMessageW(wake_, kWake, 0, 0);
    if (quit) lastFailure_ = "the thread was told to quit while the browser control was being created";
    return !quit;
}

bool Win32Browser::embedOnce(bool& busy) {
    const std::wstring& dataFolder = dataFolder_;

    // Shared with the handlers, which the control may still hold when this function has returned.
    struct State {
        bool done = false;
        std::string failure;
        HRESULT code = S_OK;
        Com<w32::Environment> environment;
        Com<w32::Controller> controller;
    };
    auto state = std::make_shared<State>();
    HWND hwnd = hwnd_;
    using ControllerHandler = Handler<w32::ControllerCompletedHandler>;
    auto onController = std::make_shared<Com<w32::ControllerCompletedHandler>>(ControllerHandler::make(
        w32::IID_ControllerCompletedHandler, [state](HRESULT hr, w32::Controller* controller) -> HRESULT {
            if (state->done) return S_OK;
            state->done = true;
            state->code = hr;
            if (FAILED(hr) || !controller) state->failure = "CreateCoreWebView2Controller: " + hresultText(hr);
            else state->controller = Com<w32::Controller>::share(controller);
            return S_OK;
        }));
    auto onEnvironment = Handler<w32::EnvironmentCompletedHandler>::make(
        w32::IID_EnvironmentCompletedHandler,
        [state, hwnd, onController](HRESULT hr, w32::Environment* env) -> HRESULT {
            if (state->done) return S_OK;
            if (FAILED(hr) || !env) {
                state->done = true;
                state->code = hr;
                state->failure = "CreateCoreWebView2EnvironmentWithOptions: " + hresultText(hr);
                return S_OK;
            }
            state->environment = Com<w32::Environment>::share(env);
            if (std::string why = refusedRuntime(env); !why.empty()) {
                state->done = true;
                state->failure = std::move(why);
                return S_OK;
            }
            if (HRESULT r = env->CreateCoreWebView2Controller(hwnd, onController->get()); FAILED(r)) {
                state->done = true;
                state->code = r;
                state->failure = "CreateCoreWebView2Controller: " + hresultText(r);
            }
            return S_OK;
        });

    // As a loader calls it: joining a browser process already running for the data folder, of an
    // installed runtime, with the options above (the loader's side is what Microsoft publishes;
    // the first two arguments are as the runtime's library takes them).
    auto options = EnvironmentOptions::make();
    HRESULT hr = createEnvironment_(true, w32::kRuntimeInstalled, dataFolder.empty() ? nullptr : dataFolder.c_str(),
                                   options.get(), onEnvironment.get());
    if (FAILED(hr)) {
        lastFailure_ = "CreateCoreWebView2EnvironmentWithOptions: " + hresultText(hr);
        core::log("webview: {}", lastFailure_);
        busy = userDataBusy(hr);
        return false;
    }
    // The control answers through this thread's messages. Wake-ups that arrive meanwhile are handed
    // on to Run as one.
    holdWakes_ = true;
    while (!state->done) {
        MSG msg;
        BOOL r = GetMessageW(&msg, nullptr, 0, 0);
        if (r == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that comes later
            state->failure = "the thread was told to quit while the browser control was being created";
            break;
        }
        if (r == -1) {
            state->failure = "GetMessageW: " + core::win32::systemText(GetLastError());
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    state->done = true;
    holdWakes_ = false;
    if (std::exchange(heldWake_, false)) PostMessageW(wake_, kWake, 0, 0);
    if (!state->failure.empty() || !state->controller) {
        lastFailure_ = state->failure.empty() ? std::string("no controller") : state->failure;
        core::log("webview: {}", lastFailure_);
        busy = userDataBusy(state->code);
        return false;
    }
    environment_ = std::move(state->environment);
    controller_ = std::move(state->controller);
    if (HRESULT r = controller_->get_CoreWebView2(webview_.out()); FAILED(r) || !webview_) {
        core::log("webview: get_CoreWebView2: {}", hresultText(r));
        return false;
    }
    return true;
}

bool Win32Browser::subscribe() {
    w32::EventToken token{};
    auto onMessage = Handler<w32::WebMessageReceivedHandler>::make(
        w32::IID_WebMessageReceivedHandler, [this](w32::CoreWebView2*, w32::WebMessageReceivedArgs* args) -> HRESULT {
            CoTaskString source;
            if (FAILED(args->get_Source(&source.p)) || !source.p || !ownDocument_ || !isStringDocument(source.p)) {
                if (!std::exchange(dropLogged_, true))
                    core::log("webview: dropped a message from a document other than the launcher's page ({})",
                              source.p ? narrow(source.p) : std::string());
                return S_OK;
            }
            // Served from the queue once this handler has returned, in the order the messages came: a
            // page call may run a loop of its own (the move loop of a drag, a message box), and the
            // control allows none inside its events.
            CoTaskString text;
            if (SUCCEEDED(args->TryGetWebMessageAsString(&text.p)) && text.p) {
                Post([this, message = narrow(text.p)] {
                    if (events_.message) events_.message(message);
                });
                return S_OK;
            }
            CoTaskString json;
            if (SUCCEEDED(args->get_WebMessageAsJson(&json.p)) && json.p && kReadyJson == json.p) {
                Post([this] {
                    if (loading_) pageReady();
                });
            }
            return S_OK;
        });
    auto onPermission = Handler<w32::PermissionRequestedHandler>::make(
        w32::IID_PermissionRequestedHandler, [](w32::CoreWebView2*, w32::PermissionRequestedArgs* args) -> HRESULT {
            w32::PermissionKind kind = w32::PermissionUnknown;
            if (SUCCEEDED(args->get_PermissionKind(&kind)) && kind == w32::PermissionClipboardRead)
                args->put_State(w32::PermissionAllow);
            return S_OK;
        });
    // The end of the host's own latest navigation, when it succeeded, makes the page ready should its
    // own message never come; the late end of an earlier one, or a failure, does not.
    auto onNavigated = Handler<w32::NavigationCompletedHandler>::make(
        w32::IID_NavigationCompletedHandler, [this](w32::CoreWebView2*, w32::NavigationCompletedArgs* args) -> HRESULT {
            uint64_t id = 0;
            BOOL success = FALSE;
            if (FAILED(args->get_NavigationId(&id)) || id != ownNavigation_) return S_OK;
            if (FAILED(args->get_IsSuccess(&success)) || !success) {
                int32_t status = 0;
                args->get_WebErrorStatus(&status);
                core::log("webview: the launcher's page did not load (web error status {})", status);
                return S_OK;
            }
            Post([this] {
                if (loading_) pageReady();
            });
            return S_OK;
        });
    auto onNavigating = Handler<w32::NavigationStartingHandler>::make(
        w32::IID_NavigationStartingHandler, [this](w32::CoreWebView2*, w32::NavigationStartingArgs* args) -> HRESULT {
            CoTaskString uri;
            if (SUCCEEDED(args->get_Uri(&uri.p)) && uri.p && allowNavigation(uri.p)) {
                uint64_t id = 0;
                if (SUCCEEDED(args->get_NavigationId(&id))) ownNavigation_ = id;
                else ownNavigation_.reset();
                return S_OK;
            }
            if (!std::exchange(refusalLogged_, true))
                core::log("webview: refused to leave the launcher's page for {}", uri.p ? narrow(uri.p) : std::string());
            args->put_Cancel(TRUE);
            return S_OK;
        });
    // The launcher's page has no frames: none may load anything.
    auto onFrameNavigating = Handler<w32::NavigationStartingHandler>::make(
        w32::IID_NavigationStartingHandler, [this](w32::CoreWebView2*, w32::NavigationStartingArgs* args) -> HRESULT {
            if (!std::exchange(refusalLogged_, true)) {
                CoTaskString uri;
                args->get_Uri(&uri.p);
                core::log("webview: refused a frame of {}", uri.p ? narrow(uri.p) : std::string());
            }
            args->put_Cancel(TRUE);
            return S_OK;
        });
    // Handled without a window of ours: nothing opens, neither here nor in a browser window.
    auto onNewWindow = Handler<w32::NewWindowRequestedHandler>::make(
        w32::IID_NewWindowRequestedHandler, [this](w32::CoreWebView2*, w32::NewWindowRequestedArgs* args) -> HRESULT {
            args->put_Handled(TRUE);
            if (!std::exchange(refusalLogged_, true)) {
                CoTaskString uri;
                args->get_Uri(&uri.p);
                core::log("webview: refused a new window for {}", uri.p ? narrow(uri.p) : std::string());
            }
            return S_OK;
        });
    // The browser process takes the whole control with it; the render process only the page.
    auto onFailed = Handler<w32::ProcessFailedHandler>::make(
        w32::IID_ProcessFailedHandler,
        [this, generation = generation_](w32::CoreWebView2*, w32::ProcessFailedArgs* args) -> HRESULT {
            w32::ProcessFailedKind kind{};
            if (generation != generation_ || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            // After this handler has returned: the control allows no loop of its own inside its events.
            if (kind == w32::BrowserProcessExited) Post([this, generation] {
                    if (generation == generation_) recreate();
                });
            else if (kind == w32::RenderProcessExited) Post([this, generation] {
                    if (generation == generation_) reload("failed");
                });
            // A page that stopped answering is given again as a failed one is (its render process
            // goes and a new one takes the new document).
            else if (kind == w32::RenderProcessUnresponsive) Post([this, generation] {
                    if (generation == generation_) reload("stopped answering");
                });
            return S_OK;
        });
    HRESULT hr = webview_->add_WebMessageReceived(onMessage.get(), &token);
    if (SUCCEEDED(hr)) hr = webview_->add_PermissionRequested(onPermission.get(), &token);
    if (SUCCEEDED(hr)) hr = webview_->add_NavigationCompleted(onNavigated.get(), &token);
    if (SUCCEEDED(hr)) hr = webview_->add_NavigationStarting(onNavigating.get(), &token);
    if (SUCCEEDED(hr)) hr = webview_->add_FrameNavigationStarting(onFrameNavigating.get(), &token);
    if (SUCCEEDED(hr)) hr = webview_->add_NewWindowRequested(onNewWindow.get(), &token);
    if (SUCCEEDED(hr)) hr = webview_->add_ProcessFailed(onFailed.get(), &token);
    if (FAILED(hr)) {
        core::log("webview: subscribing to the browser control's events: {}", hresultText(hr));
        return false;
    }
    return true;
}

// Lets through the navigation the host asked for last, once: the page given as a string (whatever
// address the control gives it) or the address given to Navigate.
bool Win32Browser::allowNavigation(std::wstring_view uri) {
    if (!expected_) return false;
    bool own = expectedOwn_ && isStringDocument(uri);
    if (!own && (expectedOwn_ || uri != *expected_)) return false;
    ownDocument_ = own;
    expected_.reset();
    return true;
}

// Nothing dragged from another program lands in the page. A runtime too old to know the setting
// still navigates nowhere on a drop: the navigation is refused like any other.
void Win32Browser::refuseDrops() {
    Com<w32::Controller4> controller4;
    HRESULT hr = controller_->QueryInterface(w32::IID_Controller4, reinterpret_cast<void**>(controller4.out()));
    if (SUCCEEDED(hr) && controller4) hr = controller4->put_AllowExternalDrop(FALSE);
    if (FAILED(hr)) core::log("webview: put_AllowExternalDrop: {}", hresultText(hr));
}

// Settings the launcher depends on: a control that refuses them cannot be used, and the process
// ends with the reason in the log. Besides the context menus and the developer tools, the browser's
// own keys (print, find, reload, zoom), its zoom by wheel and pinch (which would scale the
// page-drawn frame out of line with the window's own resize band) and its status bar are off.
void Win32Browser::applySettings(bool devTools) {
    const BOOL dev = devTools ? TRUE : FALSE;
    Com<w32::Settings> settings;
    HRESULT hr = webview_->get_Settings(settings.out());
    const char* step = "get_Settings";
    if (SUCCEEDED(hr) && !settings) hr = E_POINTER;
    auto set = [&](const char* name, auto&& call) {
        if (FAILED(hr)) return;
        step = name;
        hr = call();
    };
    set("put_AreDefaultContextMenusEnabled", [&] { return settings->put_AreDefaultContextMenusEnabled(dev); });
    set("put_AreDevToolsEnabled", [&] { return settings->put_AreDevToolsEnabled(dev); });
    set("put_IsZoomControlEnabled", [&] { return settings->put_IsZoomControlEnabled(FALSE); });
    set("put_IsStatusBarEnabled", [&] { return settings->put_IsStatusBarEnabled(FALSE); });
    Com<w32::Settings3> settings3;
    set("QueryInterface(ICoreWebView2Settings3)", [&] {
        HRESULT r = settings->QueryInterface(w32::IID_Settings3, reinterpret_cast<void**>(settings3.out()));
        return SUCCEEDED(r) && !settings3 ? E_NOINTERFACE : r;
    });
    // The developer's keys (F12, Ctrl+Shift+I) stay with the developer tools.
    set("put_AreBrowserAcceleratorKeysEnabled", [&] { return settings3->put_AreBrowserAcceleratorKeysEnabled(dev); });
    Com<w32::Settings5> settings5;
    set("QueryInterface(ICoreWebView2Settings5)", [&] {
        HRESULT r = settings->QueryInterface(w32::IID_Settings5, reinterpret_cast<void**>(settings5.out()));
        return SUCCEEDED(r) && !settings5 ? E_NOINTERFACE : r;
    });
    set("put_IsPinchZoomEnabled", [&] { return settings5->put_IsPinchZoomEnabled(FALSE); });
    if (FAILED(hr)) {
        core::log("webview: {}: {}", step, hresultText(hr));
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

Win32Browser::~Win32Browser() {
    if (hwnd_) setWindowContext(hwnd_, nullptr);  // destroying the window below ends no loop
    if (controller_) controller_->Close();
    webview_.reset();
    controller_.reset();
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
    if (wake_) DestroyWindow(wake_);  // wake-ups still pending go with it
}

void Win32Browser::NavigateToString(const std::string& html) {
    if (!html_ || &html != &*html_) html_ = html;  // recreate gives the kept page itself
    if (!webview_) return;
    loading_ = true;
    // Given once every document-creation script has completed: without them the page has no way
    // to the host and no bindings.
    if (pendingScripts_ > 0) {
        pageWaiting_ = true;
        return;
    }
    navigatePage();
}

void Win32Browser::navigatePage() {
    if (!webview_ || !html_) return;
    expected_ = std::wstring();
    expectedOwn_ = true;
    if (HRESULT hr = webview_->NavigateToString(widen(*html_).c_str()); FAILED(hr)) {
        core::log("webview: NavigateToString: {}", hresultText(hr));
        pageReady();  // nothing will load: the held scripts go to the page there is
    }
}

void Win32Browser::pageReady() {
    loading_ = false;
    if (events_.pageReady) events_.pageReady();
}

void Win32Browser::resize() {
    // A minimised window's client area is the task bar button's: the control keeps the last size.
    if (!controller_ || !hwnd_ || IsIconic(hwnd_)) return;
    RECT r{};
    GetClientRect(hwnd_, &r);
    controller_->put_Bounds(r);
}

void Win32Browser::Show() {
    if (!hwnd_) return;
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    SetFocus(hwnd_);
    if (controller_ && !IsIconic(hwnd_)) controller_->put_IsVisible(TRUE);
    resize();
}

void Win32Browser::SetSize(int width, int height, Hint hint) {
    if (!hwnd_) return;
    switch (hint) {
    case Hint::Min:
        minsz_ = {width, height};
        return;
    case Hint::Max:
        maxsz_ = {width, height};
        return;
    case Hint::Fixed:
    case Hint::None: {
        LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
        if (hint == Hint::Fixed) style &= ~static_cast<LONG_PTR>(WS_THICKFRAME | WS_MAXIMIZEBOX);
        else style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
        SetWindowLongPtrW(hwnd_, GWL_STYLE, style);
        SetWindowPos(hwnd_, nullptr, 0, 0, width, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        resize();
        return;
    }
    }
}

void Win32Browser::Post(std::function<void()> f) {
    {
        std::lock_guard lock(queueMu_);
        queue_.push_back(std::move(f));
    }
    // Should the wake-up be lost (a full message queue), the function runs at the next one.
    PostMessageW(wake_, kWake, 0, 0);
}

// Runs what an earlier call took and has not run yet (it entered a modal loop, whose wake-ups
// brought us here), then takes the queue once and runs it. A function that posts again runs at a
// later wake-up.
void Win32Browser::runQueued() {
    bool took = false;
    for (;;) {
        if (running_.empty()) {
            if (took) return;
            took = true;
            std::lock_guard lock(queueMu_);
            running_.swap(queue_);
            if (running_.empty()) return;
        }
        auto f = std::move(running_.front());
        running_.pop_front();
        f();
    }
}

void Win32Browser::Run() {
    for (;;) {
        MSG msg;
        BOOL r = GetMessageW(&msg, nullptr, 0, 0);
        if (r == -1) {
            core::log("webview: GetMessageW: {}", core::win32::systemText(GetLastError()));
            return;
        }
        if (msg.message == WM_QUIT) return;
        HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (root && IsDialogMessageW(root, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

LRESULT CALLBACK Win32Browser::wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Win32Browser* b = getWindowContext(hwnd);
    if (!b) return DefWindowProcW(hwnd, msg, wp, lp);
    return b->handle(msg, wp, lp);
}

LRESULT Win32Browser::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_DESTROY:
        closeControl();
        PostQuitMessage(0);
        return 0;
    case WM_MOVE:
    case WM_MOVING:
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        return 0;
    case WM_SIZE:
        // Minimised, the control is told it is not seen (the page draws nothing meanwhile); restored,
        // it is seen again.
        // Minimised, the control is also asked to keep little, as while hidden for a game.
        if (wp == SIZE_MINIMIZED) {
            minimized_ = true;
            if (controller_) controller_->put_IsVisible(FALSE);
            setMemoryTarget(w32::MemoryUsageTargetLow);
            return 0;
        }
        if (std::exchange(minimized_, false) && controller_ && IsWindowVisible(hwnd_)) {
            controller_->put_IsVisible(TRUE);
            setMemoryTarget(w32::MemoryUsageTargetNormal);
        }
        resize();
        return 0;
    case WM_ACTIVATE:
        // Whatever the activation (a click, Alt-Tab, the task bar), the keyboard goes back to the page
        // (the host's Focus: the controller's MoveFocus). The high word only says whether the
        // window is minimised: a minimised window that loses activation is not being activated.
        if (LOWORD(wp) != WA_INACTIVE && events_.activated) events_.activated();
        return 0;
    case WM_CLOSE:
        // The control goes before the window it lives in, and the launcher ends after it.
        closeControl(true);
        DestroyWindow(hwnd_);
        return 0;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        if (maxsz_.x > 0 && maxsz_.y > 0) {
            info->ptMaxSize = maxsz_;
            info->ptMaxTrackSize = maxsz_;
        }
        if (minsz_.x > 0 && minsz_.y > 0) info->ptMinTrackSize = minsz_;
        return 0;
    }
    case WM_NCLBUTTONDOWN:
        SetFocus(hwnd_);
        return DefWindowProcW(hwnd_, msg, wp, lp);
    case WM_NCDESTROY: {
        // The handle is about to be reused by Windows: the window leaves the table.
        HWND hwnd = std::exchange(hwnd_, nullptr);
        setWindowContext(hwnd, nullptr);
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    default:
        return DefWindowProcW(hwnd_, msg, wp, lp);
    }
}

// The window's thread is a single-threaded COM apartment, as the browser control requires.
bool initCom(core::Error* why) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(hr)) return true;  // S_FALSE: already initialised so on this thread
    core::log("webview: CoInitializeEx: {}", hresultText(hr));
    if (why) *why = core::Error(kMissingRuntime);
    return false;
}

core::Result<std::unique_ptr<WebView>> newWindow(const ViewOptions& options, bool embedControl) {
    core::Error why;
    if (!initCom(&why)) return core::fail(std::move(why));
    auto browser = Win32Browser::create(options, embedControl, &why);
    if (!browser) return core::fail(std::move(why));
    return std::unique_ptr<WebView>(std::make_unique<Host>(std::move(browser), options.autofocus));
}

// The memory target is set first, so that a runtime that cannot freeze the page still trims it. A
// runtime older than either interface keeps the page as it is; a refusal goes to the log.
void Win32Browser::setMemoryTarget(w32::MemoryUsageTargetLevel target) {
    if (!webview_) return;
    Com<w32::CoreWebView2_19> level;
    if (SUCCEEDED(webview_->QueryInterface(w32::IID_CoreWebView2_19, reinterpret_cast<void**>(level.out()))) && level) {
        if (HRESULT hr = level->put_MemoryUsageTargetLevel(target); FAILED(hr))
            core::log("webview: put_MemoryUsageTargetLevel: {}", hresultText(hr));
    }
}

void Win32Browser::Suspend() {
    if (!webview_) return;
    setMemoryTarget(w32::MemoryUsageTargetLow);
    Com<w32::CoreWebView2_3> frozen;
    if (FAILED(webview_->QueryInterface(w32::IID_CoreWebView2_3, reinterpret_cast<void**>(frozen.out()))) || !frozen)
        return;
    auto done = Handler<w32::TrySuspendCompletedHandler>::make(w32::IID_TrySuspendCompletedHandler,
                                                               [](HRESULT hr, BOOL suspended) -> HRESULT {
                                                                   if (FAILED(hr) || !suspended)
                                                                       core::log("webview: the page was not suspended: {}",
                                                                                 hresultText(hr));
                                                                   return S_OK;
                                                               });
    if (HRESULT hr = frozen->TrySuspend(done.get()); FAILED(hr)) core::log("webview: TrySuspend: {}", hresultText(hr));
}

bool Win32Browser::Resume() {
    if (!webview_) return false;
    Com<w32::CoreWebView2_3> frozen;
    if (SUCCEEDED(webview_->QueryInterface(w32::IID_CoreWebView2_3, reinterpret_cast<void**>(frozen.out()))) && frozen) {
        if (HRESULT hr = frozen->Resume(); FAILED(hr)) core::log("webview: Resume: {}", hresultText(hr));
    }
    setMemoryTarget(w32::MemoryUsageTargetNormal);
    return false;
}

}  // namespace

core::Result<std::unique_ptr<WebView>> NewWithOptions(const ViewOptions& options) { return newWindow(options, true); }

namespace w32 {

core::Result<std::unique_ptr<WebView>> NewBareWindow(const ViewOptions& options) { return newWindow(options, false); }

}  // namespace w32

}  // namespace webview
