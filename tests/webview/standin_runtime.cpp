// A stand-in for the WebView2 runtime's embedded browser library (EmbeddedBrowserWebView.dll), for
// tests of the real launcher under Wine. It holds no browser: it keeps the document it was given,
// runs no script, and instead keeps a record and plays a script, so that a test plays the page.
//
// Laid out as a runtime folder (FOLDER\EBWebView\x64\EmbeddedBrowserWebView.dll) and named by
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=FOLDER. It exports the entry point the launcher calls and
// answers the interfaces of Microsoft's WebView2.h that the launcher uses: the environment, the
// controller (up to ICoreWebView2Controller4), the web view (with ICoreWebView2_3's suspend and
// ICoreWebView2_19's memory target), its settings (up to ICoreWebView2Settings3) and the arguments
// of the events it raises. Every other slot of those
// interfaces exists, records its call and answers E_NOTIMPL.
//
// FERROWYN_STANDIN_LOG names a file that gets one JSON object per line, in order:
//   {"call": METHOD, "arg": ARGUMENT}  for every call the launcher makes on the stand-in; a
//        document as {"bytes": N}, a rectangle as {"left","top","right","bottom"} (put_Bounds's record
//        also holds "window", the launcher's window rectangle, and "minimized"); a call on a
//        control whose browser process has failed also carries "dead": true
//   {"event": NAME, "uri": ..., "cancel": ..., "handled": ...}  for every event raised, with what
//        the launcher's handlers left in its arguments
//   {"completed": "TrySuspend", "isSuccessful": B}  a suspend's answer, as its handler gets it;
//   {"completed": "AddScriptToExecuteOnDocumentCreated"}  a script's completion, as its handler gets
//        it (NavigateToString's record holds "pendingScripts": the scripts not completed then)
//   {"answered": ..., "hr": ...}  an environment refused as busy (FERROWYN_STANDIN_BUSY)
//   {"timeout": TEXT}  a waitFor that ran out; {"error": TEXT}  a script line it could not play
// FERROWYN_STANDIN_SCRIPT names a file of JSON lines, played in order once the launcher has given
// the control a document:
//   {"post": TEXT}                 WebMessageReceived with the text, from the current document
//   {"navigate": URI, "user": B}   NavigationStarting for URI; carried out unless cancelled
//   {"newWindow": URI}             NewWindowRequested
//   {"processFailed": KIND}        ProcessFailed (COREWEBVIEW2_PROCESS_FAILED_KIND without its
//                                  prefix); the browser process's failure leaves the control dead,
//                                  the render process's leaves an error page; either way the next
//                                  step waits for a document again (up to 20 s)
//   {"waitFor": TEXT, "ms": N}     waits until the launcher has executed a script holding TEXT
//                                  (after the one the last waitFor matched)
//   {"wait": N}                    sleeps N ms
//   {"hold": FOLDER, "create": N, "ms": M}  makes N files in FOLDER and holds them open, without
//                                  delete sharing, for M ms (as a virus scanner does); {"held": N}
//   {"pingWindow": MS}             sends WM_NULL to the launcher's window again and again for MS ms
//                                  and records the longest reply as {"stall": MS, "pings": N}
//   {"answerBox": true, "ms": N}   waits for a message box of the launcher, records it as
//                                  {"box": TEXT, "title": TITLE} and presses its OK
//   {"close": true}                asks the launcher's window to close as the system does
// FERROWYN_STANDIN_VERSION is the browser version it reports (by default a current one).
// Events are raised on the thread that created the controller (the window's thread), as the real
// control raises them: the player thread hands each step to a message-only window of that thread.
#include <windows.h>
#include <objbase.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

// ---- Text ----------------------------------------------------------------------------------------

std::string utf8(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring wide(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::wstring env(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring v(n, L'\0');
    v.resize(GetEnvironmentVariableW(name, v.data(), n));
    return v;
}

// A string the caller frees with CoTaskMemFree, as the interfaces' getters return them.
LPWSTR taskString(std::wstring_view s) {
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    if (!p) return nullptr;
    std::copy(s.begin(), s.end(), p);
    p[s.size()] = L'\0';
    return p;
}

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}
std::string quote(std::wstring_view s) { return quote(utf8(s)); }
std::string jsonBool(bool b) { return b ? "true" : "false"; }

// One JSON value of a script line: a string, a number, a boolean or null.
struct Value {
    enum Kind { Null, String, Number, Bool } kind = Null;
    std::string text;
    double number = 0;
    bool flag = false;
};

// A script line: one flat JSON object. False when the line is not one.
bool parseLine(std::string_view s, std::map<std::string, Value>& out) {
    size_t i = 0;
    auto space = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    };
    auto string = [&](std::string& v) -> bool {
        if (i >= s.size() || s[i] != '"') return false;
        ++i;
        std::wstring w;
        std::string run;
        auto flush = [&] {
            w += wide(run);
            run.clear();
        };
        while (i < s.size() && s[i] != '"') {
            if (s[i] != '\\') {
                run += s[i++];
                continue;
            }
            if (++i >= s.size()) return false;
            char e = s[i++];
            switch (e) {
            case 'n': run += '\n'; break;
            case 't': run += '\t'; break;
            case 'r': run += '\r'; break;
            case 'b': run += '\b'; break;
            case 'f': run += '\f'; break;
            case 'u': {
                if (i + 4 > s.size()) return false;
                flush();
                w += static_cast<wchar_t>(std::stoul(std::string(s.substr(i, 4)), nullptr, 16));
                i += 4;
                break;
            }
            default: run += e;
            }
        }
        if (i >= s.size()) return false;
        ++i;
        flush();
        v = utf8(w);
        return true;
    };
    space();
    if (i >= s.size() || s[i++] != '{') return false;
    for (;;) {
        space();
        if (i < s.size() && s[i] == '}') return true;
        std::string key;
        if (!string(key)) return false;
        space();
        if (i >= s.size() || s[i++] != ':') return false;
        space();
        Value v;
        if (i < s.size() && s[i] == '"') {
            v.kind = Value::String;
            if (!string(v.text)) return false;
        } else if (s.substr(i, 4) == "true" || s.substr(i, 5) == "false") {
            v.kind = Value::Bool;
            v.flag = s[i] == 't';
            i += v.flag ? 4 : 5;
        } else if (s.substr(i, 4) == "null") {
            i += 4;
        } else {
            size_t end = i;
            while (end < s.size() && (std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == '-' || s[end] == '.'))
                ++end;
            if (end == i) return false;
            v.kind = Value::Number;
            v.number = std::stod(std::string(s.substr(i, end - i)));
            i = end;
        }
        out[key] = std::move(v);
        space();
        if (i < s.size() && s[i] == ',') ++i;
    }
}

// ---- The record ----------------------------------------------------------------------------------

std::mutex recordMu;

void record(const std::string& line) {
    static const std::wstring path = env(L"FERROWYN_STANDIN_LOG");
    if (path.empty()) return;
    std::lock_guard lock(recordMu);
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string text = line + "\n";
    DWORD n = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(h);
}

void recordCall(std::string_view method, const std::string& arg = "null", bool dead = false) {
    std::string line = "{\"call\": " + quote(method) + ", \"arg\": " + arg;
    if (dead) line += ", \"dead\": true";
    record(line + "}");
}

// ---- COM plumbing --------------------------------------------------------------------------------

using Fn = void (*)();

constexpr GUID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The interface ids of Microsoft's WebView2.h.
constexpr GUID kEnvironment = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
constexpr GUID kEnvironment5 = {0x319e423d, 0xe0d7, 0x4b8d, {0x92, 0x54, 0xae, 0x94, 0x75, 0xde, 0x9b, 0x17}};
constexpr GUID kEnvironmentOptions = {0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
constexpr GUID kController = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
constexpr GUID kController2 = {0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
constexpr GUID kController3 = {0xf9614724, 0x5d2b, 0x41dc, {0xae, 0xf7, 0x73, 0xd6, 0x2b, 0x51, 0x54, 0x3b}};
constexpr GUID kController4 = {0x97d418d5, 0xa426, 0x4e49, {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};
constexpr GUID kWebView = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
constexpr GUID kWebView3 = {0xa0d6df20, 0x3b92, 0x416d, {0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72, 0x78, 0x57}};
constexpr GUID kWebView19 = {0x6921f954, 0x79b0, 0x437f, {0xa9, 0x97, 0xc8, 0x58, 0x11, 0x89, 0x7c, 0x68}};
constexpr GUID kSettings = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
constexpr GUID kSettings3 = {0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
constexpr GUID kSettings4 = {0xcb56846c, 0x4168, 0x4d53, {0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2}};
constexpr GUID kSettings5 = {0x183e7052, 0x1d03, 0x43a0, {0xab, 0x99, 0x98, 0xe0, 0x43, 0xb6, 0x6b, 0x39}};
constexpr GUID kMessageArgs = {0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
constexpr GUID kStartingArgs = {0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
constexpr GUID kCompletedArgs = {0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
constexpr GUID kNewWindowArgs = {0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
constexpr GUID kFailedArgs = {0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};

// Every slot of each interface, in the order of its C vtable in WebView2.h, the bases' first.
template <size_t N>
using Names = std::array<const char*, N>;
#define FERROWYN_UNKNOWN "QueryInterface", "AddRef", "Release"
constexpr Names<14> kEnvironmentSlots = {FERROWYN_UNKNOWN, "CreateCoreWebView2Controller", "CreateWebResourceResponse",
                                          "get_BrowserVersionString", "add_NewBrowserVersionAvailable",
                                          "remove_NewBrowserVersionAvailable",
                                          // ICoreWebView2Environment2 to 5
                                          "CreateWebResourceRequest", "CreateCoreWebView2CompositionController",
                                          "CreateCoreWebView2PointerInfo", "GetAutomationProviderForWindow",
                                          "add_BrowserProcessExited", "remove_BrowserProcessExited"};
constexpr Names<38> kControllerSlots = {
    FERROWYN_UNKNOWN, "get_IsVisible", "put_IsVisible", "get_Bounds", "put_Bounds", "get_ZoomFactor",
    "put_ZoomFactor", "add_ZoomFactorChanged", "remove_ZoomFactorChanged", "SetBoundsAndZoomFactor", "MoveFocus",
    "add_MoveFocusRequested", "remove_MoveFocusRequested", "add_GotFocus", "remove_GotFocus", "add_LostFocus",
    "remove_LostFocus", "add_AcceleratorKeyPressed", "remove_AcceleratorKeyPressed", "get_ParentWindow",
    "put_ParentWindow", "NotifyParentWindowPositionChanged", "Close", "get_CoreWebView2",
    // ICoreWebView2Controller2
    "get_DefaultBackgroundColor", "put_DefaultBackgroundColor",
    // ICoreWebView2Controller3
    "get_RasterizationScale", "put_RasterizationScale", "get_ShouldDetectMonitorScaleChanges",
    "put_ShouldDetectMonitorScaleChanges", "add_RasterizationScaleChanged", "remove_RasterizationScaleChanged",
    "get_BoundsMode", "put_BoundsMode",
    // ICoreWebView2Controller4
    "get_AllowExternalDrop", "put_AllowExternalDrop"};
constexpr Names<61> kWebView1Slots = {
    FERROWYN_UNKNOWN, "get_Settings", "get_Source", "Navigate", "NavigateToString", "add_NavigationStarting",
    "remove_NavigationStarting", "add_ContentLoading", "remove_ContentLoading", "add_SourceChanged",
    "remove_SourceChanged", "add_HistoryChanged", "remove_HistoryChanged", "add_NavigationCompleted",
    "remove_NavigationCompleted", "add_FrameNavigationStarting", "remove_FrameNavigationStarting",
    "add_FrameNavigationCompleted", "remove_FrameNavigationCompleted", "add_ScriptDialogOpening",
    "remove_ScriptDialogOpening", "add_PermissionRequested", "remove_PermissionRequested", "add_ProcessFailed",
    "remove_ProcessFailed", "AddScriptToExecuteOnDocumentCreated", "RemoveScriptToExecuteOnDocumentCreated",
    "ExecuteScript", "CapturePreview", "Reload", "PostWebMessageAsJson", "PostWebMessageAsString",
    "add_WebMessageReceived", "remove_WebMessageReceived", "CallDevToolsProtocolMethod", "get_BrowserProcessId",
    "get_CanGoBack", "get_CanGoForward", "GoBack", "GoForward", "GetDevToolsProtocolEventReceiver", "Stop",
    "add_NewWindowRequested", "remove_NewWindowRequested", "add_DocumentTitleChanged", "remove_DocumentTitleChanged",
    "get_DocumentTitle", "AddHostObjectToScript", "RemoveHostObjectFromScript", "OpenDevToolsWindow",
    "add_ContainsFullScreenElementChanged", "remove_ContainsFullScreenElementChanged",
    "get_ContainsFullScreenElement", "add_WebResourceRequested", "remove_WebResourceRequested",
    "AddWebResourceRequestedFilter", "RemoveWebResourceRequestedFilter", "add_WindowCloseRequested",
    "remove_WindowCloseRequested"};
// ICoreWebView2_3 and ICoreWebView2_19 extend it: the same object answers them, with one table of
// the whole chain up to _19. The methods of _2 and _4 to _18 are only counted (7, then 4 2 1 1 7 9
// 2 3 3 1 3 4 3 1 2); _3's and _19's are named.
constexpr size_t kWebView3Slot = 61 + 7;     // TrySuspend
constexpr size_t kWebView19Slot = 121 - 2;   // get_MemoryUsageTargetLevel
constexpr Names<121> kWebViewSlots = [] {
    Names<121> a{};
    for (size_t i = 0; i < kWebView1Slots.size(); ++i) a[i] = kWebView1Slots[i];
    for (size_t i = kWebView1Slots.size(); i < kWebView3Slot; ++i) a[i] = "(a method of ICoreWebView2_2)";
    const char* own3[] = {"TrySuspend", "Resume", "get_IsSuspended", "SetVirtualHostNameToFolderMapping",
                          "ClearVirtualHostNameToFolderMapping"};
    for (size_t i = 0; i < 5; ++i) a[kWebView3Slot + i] = own3[i];
    for (size_t i = kWebView3Slot + 5; i < kWebView19Slot; ++i) a[i] = "(a method of ICoreWebView2_4 to _18)";
    a[kWebView19Slot] = "get_MemoryUsageTargetLevel";
    a[kWebView19Slot + 1] = "put_MemoryUsageTargetLevel";
    return a;
}();
static_assert(kWebViewSlots[68] == std::string_view("TrySuspend") && kWebViewSlots[69] == std::string_view("Resume"));
static_assert(kWebViewSlots[120] == std::string_view("put_MemoryUsageTargetLevel"));
constexpr Names<31> kSettingsSlots = {
    FERROWYN_UNKNOWN, "get_IsScriptEnabled", "put_IsScriptEnabled", "get_IsWebMessageEnabled",
    "put_IsWebMessageEnabled", "get_AreDefaultScriptDialogsEnabled", "put_AreDefaultScriptDialogsEnabled",
    "get_IsStatusBarEnabled", "put_IsStatusBarEnabled", "get_AreDevToolsEnabled", "put_AreDevToolsEnabled",
    "get_AreDefaultContextMenusEnabled", "put_AreDefaultContextMenusEnabled", "get_AreHostObjectsAllowed",
    "put_AreHostObjectsAllowed", "get_IsZoomControlEnabled", "put_IsZoomControlEnabled",
    "get_IsBuiltInErrorPageEnabled", "put_IsBuiltInErrorPageEnabled",
    // ICoreWebView2Settings2
    "get_UserAgent", "put_UserAgent",
    // ICoreWebView2Settings3
    "get_AreBrowserAcceleratorKeysEnabled", "put_AreBrowserAcceleratorKeysEnabled",
    // ICoreWebView2Settings4
    "get_IsPasswordAutosaveEnabled", "put_IsPasswordAutosaveEnabled", "get_IsGeneralAutofillEnabled",
    "put_IsGeneralAutofillEnabled",
    // ICoreWebView2Settings5
    "get_IsPinchZoomEnabled", "put_IsPinchZoomEnabled"};
constexpr Names<6> kMessageArgsSlots = {FERROWYN_UNKNOWN, "get_Source", "get_WebMessageAsJson",
                                         "TryGetWebMessageAsString"};
constexpr Names<10> kStartingArgsSlots = {FERROWYN_UNKNOWN, "get_Uri", "get_IsUserInitiated", "get_IsRedirected",
                                           "get_RequestHeaders", "get_Cancel", "put_Cancel", "get_NavigationId"};
constexpr Names<6> kCompletedArgsSlots = {FERROWYN_UNKNOWN, "get_IsSuccess", "get_WebErrorStatus",
                                           "get_NavigationId"};
constexpr Names<11> kNewWindowArgsSlots = {FERROWYN_UNKNOWN, "get_Uri", "put_NewWindow", "get_NewWindow",
                                            "put_Handled", "get_Handled", "get_IsUserInitiated", "GetDeferral",
                                            "get_WindowFeatures"};
constexpr Names<4> kFailedArgsSlots = {FERROWYN_UNKNOWN, "get_ProcessFailedKind"};
#undef FERROWYN_UNKNOWN

// The slot of a method by its name; a name not in the list does not compile.
template <size_t N>
consteval size_t slot(const Names<N>& names, std::string_view method) {
    for (size_t i = 0; i < N; ++i)
        if (names[i] == method) return i;
    throw "no such method";
}

// A slot the stand-in does not implement: recorded, and answered with E_NOTIMPL. (On x64 every
// method shares one calling convention, and the caller cleans up its arguments.)
template <auto& names, size_t I>
HRESULT STDMETHODCALLTYPE missing(void*) {
    recordCall(names[I]);
    return E_NOTIMPL;
}

template <auto& names, size_t... I>
std::array<Fn, sizeof...(I)> missingSlots(std::index_sequence<I...>) {
    return {reinterpret_cast<Fn>(&missing<names, I>)...};
}

template <class F>
Fn fn(F f) {
    return reinterpret_cast<Fn>(f);
}

// The object kinds, each a C-layout COM object: its first word points at its vtable. Objects live
// as long as the process (the reference counts are kept, nothing is freed).
template <class Self>
struct Object {
    const Fn* vtbl;
    std::atomic<ULONG> refs{1};

    static HRESULT STDMETHODCALLTYPE QueryInterface(Self* self, REFIID iid, void** out) {
        if (!out) return E_POINTER;
        if (IsEqualGUID(iid, kIUnknown) || Self::answers(iid)) {
            *out = self;
            ++self->refs;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    static ULONG STDMETHODCALLTYPE AddRef(Self* self) { return ++self->refs; }
    static ULONG STDMETHODCALLTYPE Release(Self* self) { return --self->refs; }

    // The vtable: every slot recorded and unimplemented, then the given ones set.
    template <auto& names>
    static const Fn* table(std::initializer_list<std::pair<size_t, Fn>> implemented) {
        static std::array<Fn, names.size()> t = [&] {
            auto a = missingSlots<names>(std::make_index_sequence<names.size()>());
            a[0] = fn(&Self::QueryInterface);
            a[1] = fn(&Self::AddRef);
            a[2] = fn(&Self::Release);
            for (auto [i, f] : implemented) a[i] = f;
            return a;
        }();
        return t.data();
    }
};

// Calls slot `index` of a COM object the launcher gave: its handlers' Invoke is slot 3.
template <class... A>
HRESULT callSlot(void* object, size_t index, A... args) {
    auto f = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, A...)>((*static_cast<Fn**>(object))[index]);
    return f(object, args...);
}
ULONG addRef(void* object) {
    return reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(void*)>((*static_cast<Fn**>(object))[1])(object);
}

// ---- The window's thread -------------------------------------------------------------------------

constexpr UINT kRun = WM_APP + 0x51;
HWND runWindow = nullptr;  // message-only, on the thread that created the first environment

LRESULT CALLBACK runProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != kRun) return DefWindowProcW(hwnd, msg, wp, lp);
    auto* f = reinterpret_cast<std::function<void()>*>(lp);
    (*f)();
    if (wp) delete f;
    return 0;
}

void ensureRunWindow() {
    if (runWindow) return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = runProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ferrowyn-standin-runtime";
    RegisterClassW(&wc);
    runWindow = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

// Runs f later on the window's thread, from its messages, as the control's asynchronous answers come.
void later(std::function<void()> f) {
    PostMessageW(runWindow, kRun, 1, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(f))));
}
// Runs f on the window's thread and waits for it (from the player's thread).
void onWindowThread(std::function<void()> f) { SendMessageW(runWindow, kRun, 0, reinterpret_cast<LPARAM>(&f)); }

// ---- Shared state --------------------------------------------------------------------------------

struct WebView;

std::mutex stateMu;  // guards the four below
std::condition_variable stateCv;
std::vector<std::string> executed;  // every script the launcher executed, in order
int documents = 0;                  // documents given and loaded so far
WebView* current = nullptr;         // the web view of the latest controller
bool playing = false;

// Which start of a launcher this process is, counted over every process that writes the same record
// (the new version a self-update starts is the second): 1 without a record.
int startNumber() {
    static const int number = [] {
        const std::wstring log = env(L"FERROWYN_STANDIN_LOG");
        if (log.empty()) return 1;
        for (int k = 1; k < 100; ++k) {
            HANDLE h = CreateFileW((log + L".start" + std::to_wstring(k)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) continue;
            CloseHandle(h);
            return k;
        }
        return 100;
    }();
    return number;
}

std::wstring browserVersion() {
    std::wstring v = env(L"FERROWYN_STANDIN_VERSION");
    return v.empty() ? L"131.0.2903.70" : v;
}

// ---- Objects -------------------------------------------------------------------------------------

struct Settings : Object<Settings> {
    std::map<std::string, BOOL> values;

    static bool answers(REFIID iid) {
        return IsEqualGUID(iid, kSettings) || IsEqualGUID(iid, kSettings3) || IsEqualGUID(iid, kSettings4) ||
               IsEqualGUID(iid, kSettings5);
    }

    template <size_t I>
    static HRESULT STDMETHODCALLTYPE put(Settings* self, BOOL v) {
        recordCall(kSettingsSlots[I], jsonBool(v));
        self->values[kSettingsSlots[I] + 4] = v;
        return S_OK;
    }
    template <size_t I>
    static HRESULT STDMETHODCALLTYPE get(Settings* self, BOOL* v) {
        recordCall(kSettingsSlots[I]);
        if (!v) return E_POINTER;
        auto it = self->values.find(kSettingsSlots[I] + 4);
        *v = it == self->values.end() ? TRUE : it->second;
        return S_OK;
    }
    Settings() {
        // Every boolean property: the getters and setters at slots 3..20 and 23..30, alternating.
        static const Fn* t = [] {
            static std::array<Fn, kSettingsSlots.size()> a = [] {
                auto s = missingSlots<kSettingsSlots>(std::make_index_sequence<kSettingsSlots.size()>());
                s[0] = fn(&QueryInterface);
                s[1] = fn(&AddRef);
                s[2] = fn(&Release);
                fill<3>(s);
                s[slot(kSettingsSlots, "get_AreBrowserAcceleratorKeysEnabled")] =
                    fn(&get<slot(kSettingsSlots, "get_AreBrowserAcceleratorKeysEnabled")>);
                s[slot(kSettingsSlots, "put_AreBrowserAcceleratorKeysEnabled")] =
                    fn(&put<slot(kSettingsSlots, "put_AreBrowserAcceleratorKeysEnabled")>);
                fill<slot(kSettingsSlots, "get_IsPasswordAutosaveEnabled"), kSettingsSlots.size()>(s);
                return s;
            }();
            return a.data();
        }();
        vtbl = t;
    }
    // Slots I and I+1 are a getter and a setter, pair by pair up to End (by default up to
    // get_IsBuiltInErrorPageEnabled's pair).
    template <size_t I, size_t End = slot(kSettingsSlots, "get_IsBuiltInErrorPageEnabled") + 2>
    static void fill(std::array<Fn, kSettingsSlots.size()>& s) {
        if constexpr (I + 1 < End) {
            s[I] = fn(&get<I>);
            s[I + 1] = fn(&put<I + 1>);
            fill<I + 2, End>(s);
        }
    }
};

struct Controller;

struct WebView : Object<WebView> {
    Controller* controller = nullptr;
    Settings* settings = new Settings();
    bool dead = false;
    bool suspended = false;
    int32_t memoryLevel = 0;
    std::wstring source = L"about:blank";
    uint64_t navigations = 0;
    int64_t tokens = 0;
    // Document-creation scripts given and not completed yet: one given without a completion
    // handler never is, as the launcher cannot know when it takes effect.
    int pendingScripts = 0;
    std::map<std::string, std::vector<void*>> handlers;  // by event name

    static bool answers(REFIID iid) {
        return IsEqualGUID(iid, kWebView) || IsEqualGUID(iid, kWebView3) || IsEqualGUID(iid, kWebView19);
    }
    WebView();

    static HRESULT subscribe(WebView* self, const char* event, const char* method, void* handler, int64_t* token) {
        recordCall(method, "null", self->dead);
        if (!handler || !token) return E_POINTER;
        addRef(handler);
        self->handlers[event].push_back(handler);
        *token = ++self->tokens;
        return S_OK;
    }
    template <size_t I>
    static HRESULT STDMETHODCALLTYPE add(WebView* self, void* handler, int64_t* token) {
        // "add_NavigationStarting" → "NavigationStarting"
        return subscribe(self, kWebViewSlots[I] + 4, kWebViewSlots[I], handler, token);
    }
    static HRESULT STDMETHODCALLTYPE getSettings(WebView* self, Settings** out) {
        recordCall("get_Settings", "null", self->dead);
        if (!out) return E_POINTER;
        if (self->dead) return RPC_E_DISCONNECTED;
        ++self->settings->refs;
        *out = self->settings;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getSource(WebView* self, LPWSTR* out) {
        recordCall("get_Source", "null", self->dead);
        if (!out) return E_POINTER;
        *out = taskString(self->source);
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE navigate(WebView* self, LPCWSTR uri) {
        recordCall("Navigate", quote(uri ? uri : L""), self->dead);
        if (self->dead) return RPC_E_DISCONNECTED;
        later([self, u = std::wstring(uri ? uri : L"")] { self->load(u, false); });
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE navigateToString(WebView* self, LPCWSTR html) {
        std::string text = utf8(html ? html : L"");
        recordCall("NavigateToString",
                   "{\"bytes\": " + std::to_string(text.size()) +
                       ", \"pendingScripts\": " + std::to_string(self->pendingScripts) + "}",
                   self->dead);
        if (self->dead) return RPC_E_DISCONNECTED;
        later([self] { self->load(L"about:blank", false); });
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE addScript(WebView* self, LPCWSTR script, void* handler) {
        recordCall("AddScriptToExecuteOnDocumentCreated", quote(script ? script : L""), self->dead);
        if (self->dead) return RPC_E_DISCONNECTED;
        ++self->pendingScripts;
        if (handler) {
            addRef(handler);
            later([self, handler] {
                --self->pendingScripts;
                record("{\"completed\": \"AddScriptToExecuteOnDocumentCreated\"}");
                callSlot(handler, 3, S_OK, static_cast<LPCWSTR>(L"standin-script"));
            });
        }
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE executeScript(WebView* self, LPCWSTR script, void* handler) {
        std::string text = utf8(script ? script : L"");
        if (self->suspended) {
            // Microsoft documents no answer for a script given to a suspended page: it is noted.
            record("{\"call\": \"ExecuteScript\", \"arg\": " + quote(text) + ", \"suspended\": true}");
        } else {
            recordCall("ExecuteScript", quote(text), self->dead);
        }
        if (self->dead) return RPC_E_DISCONNECTED;
        {
            std::lock_guard lock(stateMu);
            executed.push_back(text);
        }
        stateCv.notify_all();
        if (handler) {
            addRef(handler);
            later([handler] { callSlot(handler, 3, S_OK, static_cast<LPCWSTR>(L"null")); });
        }
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE reload(WebView* self) {
        recordCall("Reload", "null", self->dead);
        if (self->dead) return RPC_E_DISCONNECTED;
        later([self] { self->load(self->source, false); });
        return S_OK;
    }
    // ICoreWebView2_3: a suspend asks for a hidden control (ERROR_INVALID_STATE otherwise), as
    // Microsoft documents, and completes later on the window's thread; showing the control
    // resumes the page as Resume does.
    static HRESULT STDMETHODCALLTYPE trySuspend(WebView* self, void* handler);
    static HRESULT STDMETHODCALLTYPE resume(WebView* self) {
        recordCall("Resume", "null", self->dead);
        if (self->dead) return RPC_E_DISCONNECTED;
        self->suspended = false;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE isSuspended(WebView* self, BOOL* out) {
        recordCall("get_IsSuspended", "null", self->dead);
        if (!out) return E_POINTER;
        *out = self->suspended;
        return S_OK;
    }
    // ICoreWebView2_19: COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL, recorded by its name.
    static HRESULT STDMETHODCALLTYPE putMemoryLevel(WebView* self, int32_t level) {
        recordCall("put_MemoryUsageTargetLevel",
                   level == 0 ? "\"NORMAL\"" : level == 1 ? "\"LOW\"" : std::to_string(level), self->dead);
        if (self->dead) return RPC_E_DISCONNECTED;
        if (level != 0 && level != 1) return E_INVALIDARG;
        self->memoryLevel = level;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getMemoryLevel(WebView* self, int32_t* out) {
        recordCall("get_MemoryUsageTargetLevel", "null", self->dead);
        if (!out) return E_POINTER;
        *out = self->memoryLevel;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE postString(WebView* self, LPCWSTR text) {
        recordCall("PostWebMessageAsString", quote(text ? text : L""), self->dead);
        return S_OK;
    }

    // A navigation, as the control runs one: NavigationStarting, then, unless a handler cancelled
    // it, the document and NavigationCompleted.
    void load(const std::wstring& uri, bool user);
    // Raises `event` with `args` to every handler, then records what they left in the arguments.
    template <class Args>
    void raise(const char* event, Args* args) {
        auto list = handlers[event];
        for (void* h : list) callSlot(h, 3, static_cast<void*>(this), static_cast<void*>(args));
        record("{\"event\": " + quote(event) + args->describe() + "}");
    }
};

struct Environment;
void browserExited(Environment* environment);

struct Controller : Object<Controller> {
    WebView* webview = nullptr;
    Environment* environment = nullptr;
    HWND parent = nullptr;
    BOOL visible = TRUE;
    RECT bounds{};
    double zoom = 1.0;

    static bool answers(REFIID iid) {
        return IsEqualGUID(iid, kController) || IsEqualGUID(iid, kController2) || IsEqualGUID(iid, kController3) ||
               IsEqualGUID(iid, kController4);
    }
    bool dead() const { return webview->dead; }

    static HRESULT STDMETHODCALLTYPE putIsVisible(Controller* self, BOOL v) {
        recordCall("put_IsVisible", jsonBool(v), self->dead());
        self->visible = v;
        if (v) self->webview->suspended = false;
        return self->dead() ? RPC_E_DISCONNECTED : S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getIsVisible(Controller* self, BOOL* v) {
        recordCall("get_IsVisible", "null", self->dead());
        if (!v) return E_POINTER;
        *v = self->visible;
        return S_OK;
    }
    // With the bounds, where the launcher's window is on the screen then (its window rectangle),
    // recorded beside the argument.
    static HRESULT STDMETHODCALLTYPE putBounds(Controller* self, RECT r) {
        auto text = [](const RECT& x) {
            return "{\"left\": " + std::to_string(x.left) + ", \"top\": " + std::to_string(x.top) +
                   ", \"right\": " + std::to_string(x.right) + ", \"bottom\": " + std::to_string(x.bottom) + "}";
        };
        RECT window{};
        std::string arg = text(r);
        if (self->parent && GetWindowRect(self->parent, &window))
            arg += ", \"window\": " + text(window) + ", \"minimized\": " + jsonBool(IsIconic(self->parent));
        recordCall("put_Bounds", arg, self->dead());
        self->bounds = r;
        return self->dead() ? RPC_E_DISCONNECTED : S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getBounds(Controller* self, RECT* r) {
        recordCall("get_Bounds", "null", self->dead());
        if (!r) return E_POINTER;
        *r = self->bounds;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE putZoomFactor(Controller* self, double z) {
        recordCall("put_ZoomFactor", std::to_string(z), self->dead());
        self->zoom = z;
        return self->dead() ? RPC_E_DISCONNECTED : S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getZoomFactor(Controller* self, double* z) {
        recordCall("get_ZoomFactor", "null", self->dead());
        if (!z) return E_POINTER;
        *z = self->zoom;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE moveFocus(Controller* self, int reason) {
        recordCall("MoveFocus", std::to_string(reason), self->dead());
        return self->dead() ? RPC_E_DISCONNECTED : S_OK;
    }
    static HRESULT STDMETHODCALLTYPE notifyMoved(Controller* self) {
        recordCall("NotifyParentWindowPositionChanged", "null", self->dead());
        return self->dead() ? RPC_E_DISCONNECTED : S_OK;
    }
    // The browser's processes end a moment after the control has been closed, as they do once every
    // control of the environment is.
    static HRESULT STDMETHODCALLTYPE close(Controller* self) {
        recordCall("Close", "null", self->dead());
        self->webview->dead = true;
        if (self->environment) browserExited(self->environment);
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getWebView(Controller* self, WebView** out) {
        recordCall("get_CoreWebView2", "null", self->dead());
        if (!out) return E_POINTER;
        ++self->webview->refs;
        *out = self->webview;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getParentWindow(Controller* self, HWND* out) {
        recordCall("get_ParentWindow", "null", self->dead());
        if (!out) return E_POINTER;
        *out = self->parent;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE putRasterizationScale(Controller* self, double scale) {
        recordCall("put_RasterizationScale", std::to_string(scale), self->dead());
        return self->dead() ? RPC_E_DISCONNECTED : S_OK;
    }
    template <size_t I>
    static HRESULT STDMETHODCALLTYPE putFlag(Controller* self, BOOL v) {
        recordCall(kControllerSlots[I], jsonBool(v), self->dead());
        return self->dead() ? RPC_E_DISCONNECTED : S_OK;
    }

    Controller() {
        constexpr auto& n = kControllerSlots;
        vtbl = table<kControllerSlots>({
            {slot(n, "get_IsVisible"), fn(&getIsVisible)},
            {slot(n, "put_IsVisible"), fn(&putIsVisible)},
            {slot(n, "get_Bounds"), fn(&getBounds)},
            {slot(n, "put_Bounds"), fn(&putBounds)},
            {slot(n, "get_ZoomFactor"), fn(&getZoomFactor)},
            {slot(n, "put_ZoomFactor"), fn(&putZoomFactor)},
            {slot(n, "MoveFocus"), fn(&moveFocus)},
            {slot(n, "get_ParentWindow"), fn(&getParentWindow)},
            {slot(n, "NotifyParentWindowPositionChanged"), fn(&notifyMoved)},
            {slot(n, "Close"), fn(&close)},
            {slot(n, "get_CoreWebView2"), fn(&getWebView)},
            {slot(n, "put_RasterizationScale"), fn(&putRasterizationScale)},
            {slot(n, "put_ShouldDetectMonitorScaleChanges"), fn(&putFlag<slot(n, "put_ShouldDetectMonitorScaleChanges")>)},
            {slot(n, "put_AllowExternalDrop"), fn(&putFlag<slot(n, "put_AllowExternalDrop")>)},
        });
    }
};

WebView::WebView() {
    constexpr auto& n = kWebViewSlots;
    vtbl = table<kWebViewSlots>({
        {slot(n, "get_Settings"), fn(&getSettings)},
        {slot(n, "get_Source"), fn(&getSource)},
        {slot(n, "Navigate"), fn(&navigate)},
        {slot(n, "NavigateToString"), fn(&navigateToString)},
        {slot(n, "add_NavigationStarting"), fn(&add<slot(n, "add_NavigationStarting")>)},
        {slot(n, "add_ContentLoading"), fn(&add<slot(n, "add_ContentLoading")>)},
        {slot(n, "add_NavigationCompleted"), fn(&add<slot(n, "add_NavigationCompleted")>)},
        {slot(n, "add_FrameNavigationStarting"), fn(&add<slot(n, "add_FrameNavigationStarting")>)},
        {slot(n, "add_PermissionRequested"), fn(&add<slot(n, "add_PermissionRequested")>)},
        {slot(n, "add_ProcessFailed"), fn(&add<slot(n, "add_ProcessFailed")>)},
        {slot(n, "AddScriptToExecuteOnDocumentCreated"), fn(&addScript)},
        {slot(n, "ExecuteScript"), fn(&executeScript)},
        {slot(n, "Reload"), fn(&reload)},
        {slot(n, "PostWebMessageAsString"), fn(&postString)},
        {slot(n, "add_WebMessageReceived"), fn(&add<slot(n, "add_WebMessageReceived")>)},
        {slot(n, "add_NewWindowRequested"), fn(&add<slot(n, "add_NewWindowRequested")>)},
        {slot(n, "add_DocumentTitleChanged"), fn(&add<slot(n, "add_DocumentTitleChanged")>)},
        {slot(n, "add_WindowCloseRequested"), fn(&add<slot(n, "add_WindowCloseRequested")>)},
        {slot(n, "TrySuspend"), fn(&trySuspend)},
        {slot(n, "Resume"), fn(&resume)},
        {slot(n, "get_IsSuspended"), fn(&isSuspended)},
        {slot(n, "get_MemoryUsageTargetLevel"), fn(&getMemoryLevel)},
        {slot(n, "put_MemoryUsageTargetLevel"), fn(&putMemoryLevel)},
    });
}

HRESULT STDMETHODCALLTYPE WebView::trySuspend(WebView* self, void* handler) {
    recordCall("TrySuspend", "null", self->dead);
    if (self->dead) return RPC_E_DISCONNECTED;
    if (self->controller->visible) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!handler) return E_POINTER;
    addRef(handler);
    later([self, handler] {
        // Shown or resumed meanwhile: the request came to nothing.
        const bool done = !self->controller->visible;
        self->suspended = done;
        record("{\"completed\": \"TrySuspend\", \"isSuccessful\": " + jsonBool(done) + "}");
        callSlot(handler, 3, S_OK, static_cast<BOOL>(done));
    });
    return S_OK;
}

// ---- Event arguments -----------------------------------------------------------------------------

struct StartingArgs : Object<StartingArgs> {
    std::wstring uri;
    bool user = false;
    uint64_t id = 0;
    BOOL cancel = FALSE;

    static bool answers(REFIID iid) { return IsEqualGUID(iid, kStartingArgs); }
    static HRESULT STDMETHODCALLTYPE getUri(StartingArgs* self, LPWSTR* out) {
        if (!out) return E_POINTER;
        *out = taskString(self->uri);
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getUser(StartingArgs* self, BOOL* out) {
        if (!out) return E_POINTER;
        *out = self->user;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getRedirected(StartingArgs*, BOOL* out) {
        if (!out) return E_POINTER;
        *out = FALSE;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getCancel(StartingArgs* self, BOOL* out) {
        if (!out) return E_POINTER;
        *out = self->cancel;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE putCancel(StartingArgs* self, BOOL v) {
        self->cancel = v;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getId(StartingArgs* self, uint64_t* out) {
        if (!out) return E_POINTER;
        *out = self->id;
        return S_OK;
    }
    StartingArgs() {
        constexpr auto& n = kStartingArgsSlots;
        vtbl = table<kStartingArgsSlots>({{slot(n, "get_Uri"), fn(&getUri)},
                                          {slot(n, "get_IsUserInitiated"), fn(&getUser)},
                                          {slot(n, "get_IsRedirected"), fn(&getRedirected)},
                                          {slot(n, "get_Cancel"), fn(&getCancel)},
                                          {slot(n, "put_Cancel"), fn(&putCancel)},
                                          {slot(n, "get_NavigationId"), fn(&getId)}});
    }
    std::string describe() const {
        return ", \"uri\": " + quote(uri) + ", \"user\": " + jsonBool(user) + ", \"cancel\": " + jsonBool(cancel) +
               ", \"handled\": false";
    }
};

struct CompletedArgs : Object<CompletedArgs> {
    uint64_t id = 0;
    BOOL success = TRUE;
    std::wstring uri;

    static bool answers(REFIID iid) { return IsEqualGUID(iid, kCompletedArgs); }
    static HRESULT STDMETHODCALLTYPE getSuccess(CompletedArgs* self, BOOL* out) {
        if (!out) return E_POINTER;
        *out = self->success;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getStatus(CompletedArgs*, int32_t* out) {
        if (!out) return E_POINTER;
        *out = 0;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getId(CompletedArgs* self, uint64_t* out) {
        if (!out) return E_POINTER;
        *out = self->id;
        return S_OK;
    }
    CompletedArgs() {
        constexpr auto& n = kCompletedArgsSlots;
        vtbl = table<kCompletedArgsSlots>({{slot(n, "get_IsSuccess"), fn(&getSuccess)},
                                           {slot(n, "get_WebErrorStatus"), fn(&getStatus)},
                                           {slot(n, "get_NavigationId"), fn(&getId)}});
    }
    std::string describe() const {
        return ", \"uri\": " + quote(uri) + ", \"cancel\": false, \"handled\": false";
    }
};

struct MessageArgs : Object<MessageArgs> {
    std::wstring source, text;

    static bool answers(REFIID iid) { return IsEqualGUID(iid, kMessageArgs); }
    static HRESULT STDMETHODCALLTYPE getSource(MessageArgs* self, LPWSTR* out) {
        if (!out) return E_POINTER;
        *out = taskString(self->source);
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getJson(MessageArgs* self, LPWSTR* out) {
        if (!out) return E_POINTER;
        *out = taskString(wide(quote(self->text)));
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE tryString(MessageArgs* self, LPWSTR* out) {
        if (!out) return E_POINTER;
        *out = taskString(self->text);
        return S_OK;
    }
    MessageArgs() {
        constexpr auto& n = kMessageArgsSlots;
        vtbl = table<kMessageArgsSlots>({{slot(n, "get_Source"), fn(&getSource)},
                                         {slot(n, "get_WebMessageAsJson"), fn(&getJson)},
                                         {slot(n, "TryGetWebMessageAsString"), fn(&tryString)}});
    }
    std::string describe() const { return ", \"uri\": " + quote(source) + ", \"cancel\": false, \"handled\": false"; }
};

struct NewWindowArgs : Object<NewWindowArgs> {
    std::wstring uri;
    BOOL handled = FALSE;

    static bool answers(REFIID iid) { return IsEqualGUID(iid, kNewWindowArgs); }
    static HRESULT STDMETHODCALLTYPE getUri(NewWindowArgs* self, LPWSTR* out) {
        if (!out) return E_POINTER;
        *out = taskString(self->uri);
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE putHandled(NewWindowArgs* self, BOOL v) {
        self->handled = v;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getHandled(NewWindowArgs* self, BOOL* out) {
        if (!out) return E_POINTER;
        *out = self->handled;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE getUser(NewWindowArgs*, BOOL* out) {
        if (!out) return E_POINTER;
        *out = TRUE;
        return S_OK;
    }
    NewWindowArgs() {
        constexpr auto& n = kNewWindowArgsSlots;
        vtbl = table<kNewWindowArgsSlots>({{slot(n, "get_Uri"), fn(&getUri)},
                                           {slot(n, "put_Handled"), fn(&putHandled)},
                                           {slot(n, "get_Handled"), fn(&getHandled)},
                                           {slot(n, "get_IsUserInitiated"), fn(&getUser)}});
    }
    std::string describe() const {
        return ", \"uri\": " + quote(uri) + ", \"cancel\": false, \"handled\": " + jsonBool(handled);
    }
};

// COREWEBVIEW2_PROCESS_FAILED_KIND, in the order (and so with the values) Microsoft documents.
constexpr std::array<const char*, 10> kFailedKinds = {
    "BROWSER_PROCESS_EXITED", "RENDER_PROCESS_EXITED",         "RENDER_PROCESS_UNRESPONSIVE",
    "FRAME_RENDER_PROCESS_EXITED", "UTILITY_PROCESS_EXITED",   "SANDBOX_HELPER_PROCESS_EXITED",
    "GPU_PROCESS_EXITED",     "PPAPI_PLUGIN_PROCESS_EXITED", "PPAPI_BROKER_PROCESS_EXITED",
    "UNKNOWN_PROCESS_EXITED"};

struct FailedArgs : Object<FailedArgs> {
    int32_t kind = 0;

    static bool answers(REFIID iid) { return IsEqualGUID(iid, kFailedArgs); }
    static HRESULT STDMETHODCALLTYPE getKind(FailedArgs* self, int32_t* out) {
        if (!out) return E_POINTER;
        *out = self->kind;
        return S_OK;
    }
    FailedArgs() { vtbl = table<kFailedArgsSlots>({{slot(kFailedArgsSlots, "get_ProcessFailedKind"), fn(&getKind)}}); }
    std::string describe() const {
        return ", \"kind\": " + quote(kFailedKinds[static_cast<size_t>(kind)]) + ", \"cancel\": false, \"handled\": false";
    }
};

void WebView::load(const std::wstring& uri, bool user) {
    if (dead) return;
    auto* starting = new StartingArgs();
    starting->uri = uri;
    starting->user = user;
    starting->id = ++navigations;
    raise("NavigationStarting", starting);
    if (starting->cancel) return;
    source = uri;
    auto* completed = new CompletedArgs();
    completed->id = starting->id;
    completed->uri = uri;
    raise("NavigationCompleted", completed);
    {
        std::lock_guard lock(stateMu);
        ++documents;
    }
    stateCv.notify_all();
}

// ---- The environment -----------------------------------------------------------------------------

void startPlayer();

struct Environment : Object<Environment> {
    std::vector<std::pair<int64_t, void*>> exitedHandlers;  // BrowserProcessExited, by token
    int64_t tokens = 0;

    static bool answers(REFIID iid) { return IsEqualGUID(iid, kEnvironment) || IsEqualGUID(iid, kEnvironment5); }

    static HRESULT STDMETHODCALLTYPE addExited(Environment* self, void* handler, int64_t* token) {
        recordCall("add_BrowserProcessExited");
        if (!handler || !token) return E_POINTER;
        addRef(handler);
        *token = ++self->tokens;
        self->exitedHandlers.emplace_back(*token, handler);
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE removeExited(Environment* self, int64_t token) {
        recordCall("remove_BrowserProcessExited");
        std::erase_if(self->exitedHandlers, [token](const auto& h) { return h.first == token; });
        return S_OK;
    }

    static HRESULT STDMETHODCALLTYPE createController(Environment* self, HWND parent, void* handler) {
        recordCall("CreateCoreWebView2Controller");
        if (!handler) return E_POINTER;
        addRef(handler);
        auto* c = new Controller();
        c->environment = self;
        c->parent = parent;
        c->webview = new WebView();
        c->webview->controller = c;
        later([c, handler] {
            {
                std::lock_guard lock(stateMu);
                current = c->webview;
            }
            callSlot(handler, 3, S_OK, static_cast<void*>(c));
            startPlayer();
        });
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE version(Environment*, LPWSTR* out) {
        recordCall("get_BrowserVersionString");
        if (!out) return E_POINTER;
        *out = taskString(browserVersion());
        return S_OK;
    }
    Environment() {
        constexpr auto& n = kEnvironmentSlots;
        vtbl = table<kEnvironmentSlots>({{slot(n, "CreateCoreWebView2Controller"), fn(&createController)},
                                         {slot(n, "get_BrowserVersionString"), fn(&version)},
                                         {slot(n, "add_BrowserProcessExited"), fn(&addExited)},
                                         {slot(n, "remove_BrowserProcessExited"), fn(&removeExited)}});
    }
};

// BrowserProcessExited, 300 ms later, from the window's thread's messages (the arguments are not
// given: the launcher does not read them).
void browserExited(Environment* environment) {
    std::thread([environment] {
        Sleep(300);
        later([environment] {
            auto handlers = environment->exitedHandlers;
            if (handlers.empty()) return;  // nobody is told: nothing to record
            record("{\"event\": \"BrowserProcessExited\"}");
            for (auto& [token, h] : handlers) callSlot(h, 3, static_cast<void*>(environment), static_cast<void*>(nullptr));
        });
    }).detach();
}

// ---- The script ----------------------------------------------------------------------------------

WebView* currentWebView() {
    std::lock_guard lock(stateMu);
    return current;
}

// Waits until `done` holds (under stateMu) or `ms` have passed.
template <class F>
bool waitUntil(int ms, F done) {
    std::unique_lock lock(stateMu);
    return stateCv.wait_for(lock, std::chrono::milliseconds(ms), done);
}

void play() {
    // The first document first.
    waitUntil(60000, [] { return documents > 0; });
    std::wstring path = env(L"FERROWYN_STANDIN_SCRIPT");
    if (path.empty()) return;
    std::string all;
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
        std::fclose(f);
    }
    size_t cursor = 0;  // scripts before it were matched by an earlier waitFor
    size_t start = 0;
    // {"start": K} lines divide the script among the starts: this process plays its own part.
    const bool divided = all.find("{\"start\":") != std::string::npos;
    int part = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::map<std::string, Value> step;
        if (!parseLine(line, step)) {
            record("{\"error\": " + quote("not a script line: " + line) + "}");
            continue;
        }
        if (step.count("start")) {
            part = static_cast<int>(step["start"].number);
            continue;
        }
        if (divided && part != startNumber()) continue;
        auto text = [&](const char* key) { return step.count(key) ? step[key].text : std::string(); };
        if (step.count("post")) {
            std::wstring message = wide(text("post"));
            onWindowThread([message] {
                WebView* w = currentWebView();
                if (!w || w->dead) return record("{\"error\": \"no live web view for a message\"}");
                auto* args = new MessageArgs();
                args->source = w->source;
                args->text = message;
                w->raise("WebMessageReceived", args);
            });
        } else if (step.count("navigate")) {
            std::wstring uri = wide(text("navigate"));
            bool user = step.count("user") && step["user"].flag;
            onWindowThread([uri, user] {
                if (WebView* w = currentWebView()) w->load(uri, user);
            });
        } else if (step.count("newWindow")) {
            std::wstring uri = wide(text("newWindow"));
            onWindowThread([uri] {
                WebView* w = currentWebView();
                if (!w || w->dead) return;
                auto* args = new NewWindowArgs();
                args->uri = uri;
                w->raise("NewWindowRequested", args);
            });
        } else if (step.count("processFailed")) {
            std::string kind = text("processFailed");
            int32_t value = -1;
            for (size_t i = 0; i < kFailedKinds.size(); ++i)
                if (kind == kFailedKinds[i]) value = static_cast<int32_t>(i);
            if (value < 0) {
                record("{\"error\": " + quote("no such process failure: " + kind) + "}");
                continue;
            }
            int before = 0;
            onWindowThread([value, &before] {
                WebView* w = currentWebView();
                if (!w) return;
                {
                    std::lock_guard lock(stateMu);
                    before = documents;
                }
                // The browser process takes the whole control with it; a render process its document.
                if (value == 0) w->dead = true;
                if (value == 1) w->source = L"about:blank#error";
                auto* args = new FailedArgs();
                args->kind = value;
                w->raise("ProcessFailed", args);
            });
            if (value <= 2 && !waitUntil(20000, [&] { return documents > before; }))
                record("{\"timeout\": \"a document after the process failure\"}");
        } else if (step.count("waitFor")) {
            std::string wanted = text("waitFor");
            int ms = step.count("ms") ? static_cast<int>(step["ms"].number) : 10000;
            bool found = waitUntil(ms, [&] {
                for (size_t i = cursor; i < executed.size(); ++i)
                    if (executed[i].find(wanted) != std::string::npos) {
                        cursor = i + 1;
                        return true;
                    }
                return false;
            });
            if (!found) record("{\"timeout\": " + quote(wanted) + "}");
        } else if (step.count("wait")) {
            Sleep(static_cast<DWORD>(step["wait"].number));
        } else if (step.count("hold")) {
            // As a virus scanner going through new files: `create` files made in the folder and
            // held open without delete sharing for `ms`, then let go.
            std::wstring folder = wide(text("hold"));
            int count = step.count("create") ? static_cast<int>(step["create"].number) : 1;
            DWORD ms = step.count("ms") ? static_cast<DWORD>(step["ms"].number) : 10000;
            CreateDirectoryW(folder.c_str(), nullptr);
            std::vector<HANDLE> handles;
            for (int i = 0; i < count; ++i) {
                std::wstring file = folder + L"\\held " + std::to_wstring(i) + L".bin";
                HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (h != INVALID_HANDLE_VALUE) handles.push_back(h);
            }
            record("{\"held\": " + std::to_string(handles.size()) + ", \"ms\": " + std::to_string(ms) + "}");
            std::thread([handles, ms] {
                Sleep(ms);
                for (HANDLE h : handles) CloseHandle(h);
            }).detach();
        } else if (step.count("pingWindow")) {
            // Whether the launcher's window answers meanwhile: WM_NULL sent to it again and again for
            // `pingWindow` ms, each reply timed; the longest wait goes to the record.
            WebView* w = currentWebView();
            HWND window = w && w->controller ? w->controller->parent : nullptr;
            const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(step["pingWindow"].number);
            ULONGLONG longest = 0;
            int pings = 0;
            for (ULONGLONG now; window && (now = GetTickCount64()) < end; ++pings) {
                DWORD_PTR result = 0;
                SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(end - now + 60000), &result);
                longest = std::max(longest, GetTickCount64() - now);
                Sleep(20);
            }
            record("{\"stall\": " + std::to_string(longest) + ", \"pings\": " + std::to_string(pings) + "}");
        } else if (step.count("answerBox")) {
            // A message box of the launcher's (a dialog of this process): its title and text go to
            // the record, and it is answered with OK.
            int ms = step.count("ms") ? static_cast<int>(step["ms"].number) : 20000;
            HWND box = nullptr;
            for (int waited = 0; !box && waited < ms; waited += 50) {
                // Looked for on the window's thread (the one the control's events come on), whose
                // modal loop still takes sent messages: the dialogs of that thread.
                onWindowThread([&box] {
                    EnumThreadWindows(
                        GetCurrentThreadId(),
                        [](HWND w, LPARAM out) -> BOOL {
                            wchar_t cls[16] = {};
                            GetClassNameW(w, cls, 16);
                            if (std::wstring_view(cls) != L"#32770") return TRUE;
                            *reinterpret_cast<HWND*>(out) = w;
                            return FALSE;
                        },
                        reinterpret_cast<LPARAM>(&box));
                });
                if (!box) Sleep(50);
            }
            if (!box) {
                // What the thread has instead, for the reader of the record.
                std::string seen;
                onWindowThread([&seen] {
                EnumThreadWindows(GetCurrentThreadId(), 
                    [](HWND w, LPARAM out) -> BOOL {
                        wchar_t cls[64] = {};
                        GetClassNameW(w, cls, 64);
                        *reinterpret_cast<std::string*>(out) += utf8(cls) + (IsWindowVisible(w) ? "+ " : "- ");
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(&seen));
                });
                record("{\"timeout\": \"a message box\", \"windows\": " + quote(seen) + "}");
                continue;
            }
            wchar_t title[256] = {}, text[2048] = {};
            GetWindowTextW(box, title, 256);
            // A message box's text is the static control with the id 0xFFFF.
            GetDlgItemTextW(box, 0xFFFF, text, 2048);
            record("{\"box\": " + quote(std::wstring_view(text)) + ", \"title\": " + quote(std::wstring_view(title)) + "}");
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        } else if (step.count("close")) {
            WebView* w = currentWebView();
            if (w && w->controller) PostMessageW(w->controller->parent, WM_SYSCOMMAND, SC_CLOSE, 0);
        } else {
            record("{\"error\": " + quote("unknown step: " + line) + "}");
        }
    }
}

// The player starts with the first controller and plays the whole script once.
void startPlayer() {
    {
        std::lock_guard lock(stateMu);
        if (playing) return;
        playing = true;
    }
    std::thread(play).detach();
}

}  // namespace

// The runtime's entry point, as the launcher calls it: whether to join a browser process already
// running for the data folder, the kind of runtime, the user-data folder, the environment options
// and the handler that receives the environment.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, LPCWSTR userDataFolder, IUnknown* options, IUnknown* handler) {
    std::string opts = "null";
    if (options) {
        void* o = nullptr;
        if (FAILED(options->QueryInterface(kEnvironmentOptions, &o)) || !o) {
            opts = "\"not ICoreWebView2EnvironmentOptions\"";
        } else {
            auto text = [o](size_t index) {
                LPWSTR s = nullptr;
                if (FAILED(callSlot(o, index, &s))) return std::string("null");
                std::string q = s ? quote(s) : "null";
                if (s) CoTaskMemFree(s);
                return q;
            };
            BOOL sso = FALSE;
            callSlot(o, 9, &sso);
            // ICoreWebView2EnvironmentOptions: 3 get_AdditionalBrowserArguments, 5 get_Language,
            // 7 get_TargetCompatibleBrowserVersion, 9 get_AllowSingleSignOnUsingOSPrimaryAccount.
            opts = "{\"AdditionalBrowserArguments\": " + text(3) + ", \"Language\": " + text(5) +
                   ", \"TargetCompatibleBrowserVersion\": " + text(7) +
                   ", \"AllowSingleSignOnUsingOSPrimaryAccount\": " + jsonBool(sso) + "}";
            reinterpret_cast<IUnknown*>(o)->Release();
        }
    }
    // With which start of a launcher this is (see startNumber).
    recordCall("CreateWebViewEnvironmentWithOptionsInternal",
               "{\"start\": " + std::to_string(startNumber()) + ", \"checkRunningInstance\": " + jsonBool(checkRunningInstance) +
                   ", \"runtimeType\": " + std::to_string(runtimeType) + ", \"userDataFolder\": " +
                   (userDataFolder ? quote(userDataFolder) : std::string("null")) + ", \"options\": " + opts + "}");
    if (!handler) return E_POINTER;
    ensureRunWindow();
    // FERROWYN_STANDIN_BUSY=N: the first N calls find the user data folder held by the browser
    // processes of a launcher that is ending, as Microsoft's runtime reports it: the odd ones
    // refuse at once with HRESULT_FROM_WIN32(ERROR_BUSY), the even ones complete with
    // HRESULT_FROM_WIN32(ERROR_INVALID_STATE).
    // "N@K": only in the K-th start (see startNumber).
    static std::atomic<int> entries{0};
    const int entry = ++entries;
    const std::wstring busyText = env(L"FERROWYN_STANDIN_BUSY");
    const size_t at = busyText.find(L'@');
    int busy = _wtoi(busyText.substr(0, at).c_str());
    if (at != std::wstring::npos && _wtoi(busyText.substr(at + 1).c_str()) != startNumber()) busy = 0;
    if (entry <= busy) {
        const HRESULT hr = entry % 2 ? HRESULT_FROM_WIN32(ERROR_BUSY) : HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        record(std::string("{\"answered\": \"CreateWebViewEnvironmentWithOptionsInternal\", \"hr\": \"") + code +
               "\", \"how\": \"" + (entry % 2 ? "returned" : "completed") + "\"}");
        if (entry % 2) return hr;
        handler->AddRef();
        later([handler, hr] { callSlot(handler, 3, hr, static_cast<void*>(nullptr)); });
        return S_OK;
    }
    handler->AddRef();
    auto* environment = new Environment();
    later([handler, environment] { callSlot(handler, 3, S_OK, static_cast<void*>(environment)); });
    return S_OK;
}
