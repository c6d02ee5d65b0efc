// The Linux backend: a GTK 3 window with a WebKitGTK web view filling it, served by gtk_main.
//
// Page to host: window.external.invoke raises an event on the top document, which a script of
// the host's own script world (injected into the top frame only) forwards to the script message
// handler "external", registered in that world alone: a frame, or any other script world, finds no
// handler to post to. Host to page: webkit_web_view_evaluate_javascript. Document-creation scripts:
// user scripts injected at document start into the top frame. Wake-ups: one idle source per Post on
// the default main context, which gtk_main serves, and which every loop GTK runs on its own (a
// nested loop of a dialog, a drag) serves too, so no wake-up waits for Run to come back.
//
// Only the launcher's own document lives in the view: every navigation the host did not ask for
// (links, forms, script, new windows, frames, drops) is refused, the view takes no drops, and a
// message is served only while the view shows the page given to NavigateToString.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "launcher/core/log.h"
#include "launcher/core/process.h"
#include "launcher/webview/browser.h"
#include "launcher/webview/host.h"
#include "launcher/webview/levers.h"

namespace webview {

namespace {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};

// The script world of the host's own bridge script, apart from the page's scripts.
constexpr const char* kBridgeWorld = "ferrowyn-bridge";
constexpr const char* kMessageHandler = "external";
constexpr const char* kReadyHandler = "ferrowynReady";

// Defines the page's way to the host; runs before every other document-creation script. The text
// travels as the detail of an event on the page's own document, which no other document can raise.
constexpr const char* kExternalScript =
    "window.external={invoke:function(s){"
    "document.dispatchEvent(new CustomEvent('ferrowyn-invoke',{detail:String(s)}));}}";

// In the bridge world: hands the page's calls to the host and tells it when the document has run its
// own scripts (DOMContentLoaded fires after every script of the document that is not async has run,
// and does not wait for pictures or fonts).
constexpr const char* kBridgeScript =
    "document.addEventListener('ferrowyn-invoke',function(e){"
    "if(typeof e.detail==='string')window.webkit.messageHandlers.external.postMessage(e.detail);});"
    "document.addEventListener('DOMContentLoaded',function(){"
    "window.webkit.messageHandlers.ferrowynReady.postMessage('');});";

// Where the web process starts to give memory back (the page itself needs about a third of it).
constexpr guint kWebProcessMemoryMiB = 96;

// The address of a document loaded from a string without a base address.
constexpr std::string_view kOwnDocument = "about:blank";

// Half of what the screen has beyond the window, rounded down (also when the window is larger).
int centreOffset(int screen, int window) {
    int d = screen - window;
    return d >= 0 ? d / 2 : -((-d + 1) / 2);
}

// Gives back what this process holds but does not need while its window is hidden for a long
// time: the heap's free memory goes to the system, and the pages of every mapping leave this
// process's working set (they come back from the page cache or the file when used again; private
// memory stays where there is no swap). The same as the system does for a minimised window on
// Windows.
void trimWorkingSet() {
    malloc_trim(0);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r') continue;
        if (line.find("[v") != std::string::npos) continue;  // [vvar], [vdso], [vsyscall]
        (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_PAGEOUT);
    }
}

// The running executable's file name, for the browser's default data folders.
std::string executableName() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.filename().empty()) return exe.filename().string();
    const char* prg = g_get_prgname();
    return prg && *prg ? prg : "ferrowyn";
}

class GtkBrowser final : public Browser {
public:
    static std::unique_ptr<GtkBrowser> create(const ViewOptions& o, core::Error* why);
    ~GtkBrowser() override;
    GtkBrowser(const GtkBrowser&) = delete;
    GtkBrowser& operator=(const GtkBrowser&) = delete;

    void Embed(BrowserEvents events) override { events_ = std::move(events); }
    void Eval(const std::string& script) override;
    void Focus() override {
        if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
    }
    void Hide() override {
        if (window_) gtk_widget_hide(GTK_WIDGET(window_));
    }
    void Init(const std::string& script) override;
    void Navigate(const std::string& url) override;
    void NavigateToString(const std::string& html) override;
    void SetSize(int width, int height, Hint hint) override;
    void SetTitle(const std::string& title) override {
        if (window_) gtk_window_set_title(window_, title.c_str());
    }
    void SetZoom(double factor) override {
        if (view_) webkit_web_view_set_zoom_level(view_, factor);
    }
    void Show() override;
    void* Window() override { return window_; }
    void Close() override {
        if (!window_) return;
        // A window that was never shown has nobody to send it a close request: it goes at once.
        if (gtk_widget_get_realized(GTK_WIDGET(window_))) gtk_window_close(window_);
        else gtk_widget_destroy(GTK_WIDGET(window_));
    }
    void Run() override;
    void Quit() override;
    void Post(std::function<void()> f) override;
    // Takes the page's picture, then ends the web process: its memory goes back at once, and the
    // page is loaded again when the window is shown (a new web process starts for it). Until the
    // page loaded again has drawn itself, the picture stands in for it.
    void Suspend() override;
    bool Resume() override;

private:
    GtkBrowser() = default;

    void applyGeometry();
    void pageReady();

    static void onDestroy(GtkWidget*, gpointer self);
    static void onActive(GObject*, GParamSpec*, gpointer self);
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static void onReady(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static void onEvaluated(GObject* source, GAsyncResult* result, gpointer);
    static void onPicture(GObject* source, GAsyncResult* result, gpointer self);
    static void onDrawn(GObject* source, GAsyncResult* result, gpointer self);
    static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer self);
    void dropPicture();
    bool makeView();
    void dropView();
    void scheduleTrim();

    GtkWindow* window_ = nullptr;    // owned by GTK as a top-level; null once destroyed
    WebKitWebView* view_ = nullptr;  // inside window_, gone with it
    GRef<WebKitUserContentManager> scripts_;
    BrowserEvents events_;
    // Readiness of the page given to NavigateToString: `loading_` until its document is committed,
    // then `committed_` until it reports ready. A ready message or a finished load from the document
    // before is ignored.
    bool loading_ = false;
    bool committed_ = false;
    bool quitPending_ = false;  // Quit or a closed window before Run
    // The address of the load the host asked for last (NavigateToString, Navigate) until it commits:
    // the only navigation let through.
    std::optional<std::string> expected_;
    bool expectedOwn_ = false;  // that load is the launcher's page
    bool ownDocument_ = false;  // the committed document is the page given to NavigateToString
    bool refusalLogged_ = false, dropLogged_ = false;
    int minW_ = 0, minH_ = 0, maxW_ = 0, maxH_ = 0;
    // Suspend: taking the picture, then the web process ended for it.
    enum class Rest { Awake, Picturing, Ended } rest_ = Rest::Awake;
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> picture_{nullptr, cairo_surface_destroy};
    bool showingPicture_ = false;
    guint pictureTimeout_ = 0, dropIdle_ = 0, trimTimeout_ = 0;
    size_t trims_ = 0;
    // What a view made again is made with.
    std::string dataDir_, cacheDir_;
    bool devTools_ = false;
    std::optional<GdkRGBA> background_;
    GRef<WebKitSettings> settings_;
    // Ends the picture and the drawing round trip when the backend goes.
    GRef<GCancellable> cancel_{g_cancellable_new()};
};

std::unique_ptr<GtkBrowser> GtkBrowser::create(const ViewOptions& o, core::Error* why) {
    auto failWith = [&](std::string text) {
        if (why) *why = core::Error(std::move(text));
        return nullptr;
    };
    if (gettid() != getpid()) return failWith("окно можно создать только в главном потоке");
    // The page is drawn without the graphics card (see the acceleration policy below): the plain
    // shared-memory way of handing its pictures to this process starts sooner and keeps less than
    // the DMA-BUF one. Read by WebKit when the first view is made; a value the user set wins.
    // The game and every other child get the environment as the launcher was given it.
    core::setOwnVariable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        std::string text = display && *display ? fmt::format("не удалось открыть дисплей (DISPLAY={})", display)
                                               : std::string("не удалось открыть дисплей (DISPLAY не задан)");
        if (wayland && *wayland) text += fmt::format(", WAYLAND_DISPLAY={}", wayland);
        return failWith(text);
    }

    std::unique_ptr<GtkBrowser> b(new GtkBrowser());

    // The browser's data: the given folder, else folders named after the executable in the user's
    // data and cache folders (as the Windows build keeps it under AppData).
    std::string dataDir, cacheDir;
    if (!o.dataFolder.empty()) {
        dataDir = o.dataFolder;
        cacheDir = (std::filesystem::path(o.dataFolder) / "cache").string();
    } else {
        std::string exe = executableName();
        dataDir = (std::filesystem::path(g_get_user_data_dir()) / exe).string();
        cacheDir = (std::filesystem::path(g_get_user_cache_dir()) / exe).string();
    }
    b->dataDir_ = dataDir;
    b->cacheDir_ = cacheDir;
    b->devTools_ = o.devTools;

    b->settings_.reset(webkit_settings_new());
    WebKitSettings* settings = b->settings_.get();
    webkit_settings_set_enable_developer_extras(settings, o.devTools);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Compositing costs about 60 MiB and buys the page nothing.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    b->scripts_.reset(webkit_user_content_manager_new());
    auto* ucm = b->scripts_.get();
    // Each handler is connected before its name is registered, so no message can go unheard.
    g_signal_connect(ucm, "script-message-received::external", G_CALLBACK(onMessage), b.get());
    g_signal_connect(ucm, "script-message-received::ferrowynReady", G_CALLBACK(onReady), b.get());
    if (!webkit_user_content_manager_register_script_message_handler_in_world(ucm, kMessageHandler, kBridgeWorld) ||
        !webkit_user_content_manager_register_script_message_handler_in_world(ucm, kReadyHandler, kBridgeWorld))
        return failWith("не удалось создать веб-представление (обработчик сообщений страницы)");
    WebKitUserScript* bridge = webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, bridge);
    webkit_user_script_unref(bridge);
    b->Init(kExternalScript);

    const WindowOptions& w = o.window;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    b->window_ = GTK_WINDOW(window);
    gtk_window_set_title(b->window_, w.title.c_str());
    int width = w.width > 0 ? w.width : 640;
    int height = w.height > 0 ? w.height : 480;
    gtk_window_set_default_size(b->window_, width, height);
    if (w.usePosition) {
        gtk_window_move(b->window_, w.x, w.y);
    } else if (w.center) {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (monitor) {
            GdkRectangle geo;
            gdk_monitor_get_geometry(monitor, &geo);
            gtk_window_move(b->window_, geo.x + centreOffset(geo.width, width), geo.y + centreOffset(geo.height, height));
        }
    }
    // The icon (iconID) is a Windows resource; on Linux the desktop entry names the icon.
    if (w.background != 0) {
        unsigned r = w.background & 0xFF, g = (w.background >> 8) & 0xFF, bl = (w.background >> 16) & 0xFF;
        // The window and the web view both get the page's colour, so nothing light shows before it.
        b->background_ = GdkRGBA{r / 255.0, g / 255.0, bl / 255.0, 1.0};
        GRef<GtkCssProvider> css(gtk_css_provider_new());
        std::string rule = fmt::format("window {{ background-color: #{:02x}{:02x}{:02x}; }}", r, g, bl);
        gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), b.get());
    g_signal_connect(window, "notify::is-active", G_CALLBACK(onActive), b.get());
    if (!b->makeView()) return failWith("не удалось создать веб-представление WebKitGTK");
    return b;
}

// The web view with a browser context of its own, in the window. Its network process lives as long
// as the context, which only the view holds.
bool GtkBrowser::makeView() {
    // The page keeps nothing (no storage, no cache worth a disk): without folders of its own the
    // browser starts fewer threads and maps less.
    GRef<WebKitWebsiteDataManager> data(
        (kLauncherLevers & kLeverEphemeral)
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-data-directory", dataDir_.c_str(), "base-cache-directory",
                                              cacheDir_.c_str(), nullptr));
    // One page that never navigates: no cache of other documents or of earlier pages, and a web
    // process that gives memory back early instead of growing towards the machine's size.
    std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)> pressure(
        webkit_memory_pressure_settings_new(), webkit_memory_pressure_settings_free);
    webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kWebProcessMemoryMiB);
    GRef<WebKitWebContext> context(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                                   data.get(), "memory-pressure-settings",
                                                                   pressure.get(), nullptr)));
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings",
                                              settings_.get(), "user-content-manager", scripts_.get(), nullptr));
    if (!view || !WEBKIT_IS_WEB_VIEW(view)) return false;
    view_ = WEBKIT_WEB_VIEW(view);
    if (background_) webkit_web_view_set_background_color(view_, &*background_);
    gtk_container_add(GTK_CONTAINER(window_), view);
    gtk_widget_show(view);
    // Nothing dragged from another program lands in the page: no link, text or file.
    gtk_drag_dest_unset(view);
    if (!devTools_) g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onProcessTerminated), this);
    g_signal_connect_after(view, "draw", G_CALLBACK(onDraw), this);
    return true;
}

// Suspended, the view goes with its context: the network process ends too. Then, once the
// browser's processes are gone, this process's own working set is trimmed.
void GtkBrowser::dropView() {
    if (!view_) return;
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(std::exchange(view_, nullptr)));
    trims_ = 0;
    scheduleTrim();
}

// Soon after the view went (on a busy machine its processes may take a few seconds to end, and
// until then they share this process's pages), then now and again while suspended, since the
// loop's own work brings a few pages back.
void GtkBrowser::scheduleTrim() {
    constexpr guint kAfterMs[] = {1000, 5000, 30000};
    const guint ms = kAfterMs[std::min<size_t>(trims_, std::size(kAfterMs) - 1)];
    trimTimeout_ = g_timeout_add(ms, [](gpointer self) -> gboolean {
        auto* b = static_cast<GtkBrowser*>(self);
        trimWorkingSet();
        ++b->trims_;
        b->scheduleTrim();
        return G_SOURCE_REMOVE;
    }, this);
}

GtkBrowser::~GtkBrowser() {
    g_cancellable_cancel(cancel_.get());
    for (guint source : {pictureTimeout_, dropIdle_, trimTimeout_})
        if (source) g_source_remove(source);
    if (scripts_) g_signal_handlers_disconnect_by_data(scripts_.get(), this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

void GtkBrowser::Eval(const std::string& script) {
    if (!view_) return;
    // The value of the last statement is thrown away; "void 0" keeps WebKit from trying to convert
    // a promise or a DOM node (which it reports as an unsupported result). On its own line, so a
    // trailing line comment in the script cannot swallow it.
    std::string s = script + "\n;void 0";
    // No user data: the callback may run after this backend is gone.
    webkit_web_view_evaluate_javascript(view_, s.data(), static_cast<gssize>(s.size()), nullptr, nullptr, nullptr,
                                        onEvaluated, nullptr);
}

void GtkBrowser::onEvaluated(GObject* source, GAsyncResult* result, gpointer) {
    GError* err = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err);
    if (value) g_object_unref(value);
    if (err) {
        // Only an exception in the page says something about the script. With "void 0" at its end a
        // result that cannot be returned means the view went away before the script ran.
        if (g_error_matches(err, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED))
            core::log("webview: script failed: {}", err->message);
        g_error_free(err);
    }
}

void GtkBrowser::Init(const std::string& script) {
    WebKitUserScript* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts_.get(), s);
    webkit_user_script_unref(s);
}

void GtkBrowser::NavigateToString(const std::string& html) {
    if (!view_) return;
    loading_ = true;
    committed_ = false;
    expected_ = std::string(kOwnDocument);
    expectedOwn_ = true;
    webkit_web_view_load_html(view_, html.c_str(), nullptr);
}

// The host may load another address; that document is not the launcher's page and is not served.
void GtkBrowser::Navigate(const std::string& url) {
    if (!view_) return;
    expected_ = url;
    expectedOwn_ = false;
    webkit_web_view_load_uri(view_, url.c_str());
}

// Lets through only the load the host asked for; every other navigation of the top document or of a
// frame, and every new window, is refused.
gboolean GtkBrowser::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
    auto* b = static_cast<GtkBrowser*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;  // responses of the loads let through
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && b->expected_ && *b->expected_ == uri) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (!std::exchange(b->refusalLogged_, true))
        core::log("webview: refused to leave the launcher's page for {}", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkBrowser::onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no window besides the launcher's
}

// The page given to NavigateToString is ready when its document says so (DOMContentLoaded, through
// the ready handler) or, should that message never come, when its load has finished. Both count only
// after the new load has committed its document, so the page before cannot release the scripts
// meant for the new one. (Two SetHtml calls in a row, the second before the first has committed,
// share one readiness: the launcher sets its page once.)
void GtkBrowser::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* b = static_cast<GtkBrowser*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) {
        b->ownDocument_ = b->expected_.has_value() && b->expectedOwn_;
        b->expected_.reset();
    }
    if (event == WEBKIT_LOAD_COMMITTED && b->loading_) {
        b->loading_ = false;
        b->committed_ = true;
    } else if (event == WEBKIT_LOAD_FINISHED && b->committed_) {
        b->pageReady();
    }
}

void GtkBrowser::onReady(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
    auto* b = static_cast<GtkBrowser*>(self);
    if (b->committed_ && b->ownDocument_) b->pageReady();
}

void GtkBrowser::pageReady() {
    committed_ = false;
    if (events_.pageReady) events_.pageReady();
    // The scripts the host runs at readiness (a rebuild's among them) went to the page before this
    // one: once the page has drawn two frames after them, it shows what the picture showed.
    if (showingPicture_ && view_) {
        constexpr const char* kTwoFrames =
            "await new Promise(function(r){requestAnimationFrame(function(){requestAnimationFrame(r);});});";
        webkit_web_view_call_async_javascript_function(view_, kTwoFrames, -1, nullptr, nullptr, nullptr, cancel_.get(),
                                                       onDrawn, this);
    }
}

void GtkBrowser::Suspend() {
    if (!view_ || rest_ != Rest::Awake) return;
    rest_ = Rest::Picturing;
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, cancel_.get(),
                                 onPicture, this);
}

void GtkBrowser::onPicture(GObject* source, GAsyncResult* result, gpointer self) {
    GError* err = nullptr;
    cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &err);
    if (err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {  // the backend is gone
        g_error_free(err);
        if (picture) cairo_surface_destroy(picture);
        return;
    }
    auto* b = static_cast<GtkBrowser*>(self);
    if (err) {
        core::log("webview: no picture of the page: {}", err->message);
        g_error_free(err);
    }
    b->picture_.reset(picture);
    if (b->rest_ != Rest::Picturing) {  // shown again meanwhile: the page is still there
        b->picture_.reset();
        return;
    }
    b->rest_ = Rest::Ended;
    webkit_web_view_terminate_web_process(b->view_);
}

bool GtkBrowser::Resume() {
    const bool ended = rest_ == Rest::Ended;
    rest_ = Rest::Awake;
    if (trimTimeout_) g_source_remove(std::exchange(trimTimeout_, 0));
    if (!view_ && window_ && !makeView()) core::log("webview: the web view could not be made again");
    if (!ended || !picture_ || !view_) {
        picture_.reset();
        return false;
    }
    showingPicture_ = true;
    gtk_widget_queue_draw(GTK_WIDGET(view_));
    // Should the page never draw itself, the picture does not stay.
    pictureTimeout_ = g_timeout_add_seconds(5, [](gpointer self) -> gboolean {
        auto* b = static_cast<GtkBrowser*>(self);
        b->pictureTimeout_ = 0;
        b->dropPicture();
        return G_SOURCE_REMOVE;
    }, this);
    return true;
}

void GtkBrowser::onDrawn(GObject* source, GAsyncResult* result, gpointer self) {
    GError* err = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
    if (value) g_object_unref(value);
    const bool cancelled = err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (err) g_error_free(err);
    if (!cancelled) static_cast<GtkBrowser*>(self)->dropPicture();
}

void GtkBrowser::dropPicture() {
    if (pictureTimeout_) g_source_remove(std::exchange(pictureTimeout_, 0));
    showingPicture_ = false;
    picture_.reset();
    if (view_) gtk_widget_queue_draw(GTK_WIDGET(view_));
}

// Over the view, while the page is loaded again: its picture from before.
gboolean GtkBrowser::onDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* b = static_cast<GtkBrowser*>(self);
    if (b->showingPicture_ && b->picture_) {
        cairo_set_source_surface(cr, b->picture_.get(), 0, 0);
        cairo_paint(cr);
    }
    return FALSE;
}

// Only the top frame of the view runs the bridge world's script, so a message comes from the top
// document; it is served while that document is the launcher's page.
void GtkBrowser::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* b = static_cast<GtkBrowser*>(self);
    const char* uri = b->view_ ? webkit_web_view_get_uri(b->view_) : nullptr;
    if (!b->ownDocument_ || !uri || uri != kOwnDocument) {
        if (!std::exchange(b->dropLogged_, true))
            core::log("webview: dropped a message from a document other than the launcher's page ({})",
                      uri ? uri : "");
        return;
    }
    std::unique_ptr<char, GFree> text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
    if (b->events_.message) b->events_.message(text ? text.get() : "");
}

void GtkBrowser::Show() {
    if (!window_) return;
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
    Focus();
}

void GtkBrowser::SetSize(int width, int height, Hint hint) {
    if (!window_) return;
    switch (hint) {
    case Hint::Min:
        minW_ = width, minH_ = height;
        applyGeometry();
        break;
    case Hint::Max:
        maxW_ = width, maxH_ = height;
        applyGeometry();
        break;
    case Hint::Fixed:
        // A window that cannot be resized takes its size request.
        gtk_widget_set_size_request(GTK_WIDGET(window_), width, height);
        gtk_window_set_resizable(window_, FALSE);
        break;
    case Hint::None:
        gtk_widget_set_size_request(GTK_WIDGET(window_), -1, -1);
        gtk_window_set_resizable(window_, TRUE);
        gtk_window_resize(window_, width, height);
        break;
    }
}

// Size limits apply only when both of their values are positive.
void GtkBrowser::applyGeometry() {
    GdkGeometry geo{};
    int mask = 0;
    if (minW_ > 0 && minH_ > 0) {
        geo.min_width = minW_, geo.min_height = minH_;
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (maxW_ > 0 && maxH_ > 0) {
        geo.max_width = maxW_, geo.max_height = maxH_;
        mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &geo, static_cast<GdkWindowHints>(mask));
}

void GtkBrowser::Run() {
    if (std::exchange(quitPending_, false)) return;
    gtk_main();
}

void GtkBrowser::Quit() {
    if (gtk_main_level() > 0) gtk_main_quit();
    else quitPending_ = true;
}

void GtkBrowser::Post(std::function<void()> f) {
    // Default priority, like the window's own events, so a stream of events cannot starve it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The window was closed by the system (delete-event's default) or destroyed: the loop ends.
void GtkBrowser::onDestroy(GtkWidget*, gpointer self) {
    auto* b = static_cast<GtkBrowser*>(self);
    b->window_ = nullptr;
    b->view_ = nullptr;
    b->Quit();
}

void GtkBrowser::onActive(GObject* window, GParamSpec*, gpointer self) {
    auto* b = static_cast<GtkBrowser*>(self);
    if (gtk_window_is_active(GTK_WINDOW(window)) && b->events_.activated) b->events_.activated();
}

gboolean GtkBrowser::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // no browser menu without developer tools
}

// Reading the clipboard is allowed; every other request gets WebKit's default answer.
gboolean GtkBrowser::onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
    webkit_permission_request_allow(request);
    return TRUE;
}

// The page went with its web process; the host loads it again (at once, or when the window is
// shown again after a suspend). The next load starts a new web process.
void GtkBrowser::onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* b = static_cast<GtkBrowser*>(self);
    core::log("webview: the web process ended ({})",
              reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
              : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                   : "ended to give its memory back");
    b->loading_ = b->committed_ = b->ownDocument_ = false;
    if (b->events_.pageLost) b->events_.pageLost();
    // Not inside the view's own signal.
    if (b->rest_ == Rest::Ended && !b->dropIdle_) {
        b->dropIdle_ = g_idle_add([](gpointer self) -> gboolean {
            auto* b = static_cast<GtkBrowser*>(self);
            b->dropIdle_ = 0;
            if (b->rest_ == Rest::Ended) b->dropView();
            return G_SOURCE_REMOVE;
        }, b);
    }
}

}  // namespace

core::Result<std::unique_ptr<WebView>> NewWithOptions(const ViewOptions& options) {
    core::Error why;
    auto browser = GtkBrowser::create(options, &why);
    if (!browser) return core::fail(std::move(why));
    auto host = std::make_unique<Host>(std::move(browser), options.autofocus);
    if (!options.window.startHidden) host->Show();
    return std::unique_ptr<WebView>(std::move(host));
}

}  // namespace webview
