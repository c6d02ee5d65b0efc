// The floor of the launcher's memory and first paint: a bare GTK 3 window with one WebKitGTK view
// showing the launcher's own page (the same bytes, the same picture), with the launcher's
// rendering settings and the levers given, and nothing else: no bindings, no host, no network.
// It shows its window when the page has loaded, as the launcher does when the page says so.
//
//   bench-floor-window [--levers N] [--blank] [--work]
//
// N is a set of the levers in launcher/webview/levers.h as a number (default: the launcher's);
// --blank shows an empty page instead. --work times the page's own busiest work once it is shown
// (the log of a whole installation and a download's progress and status, through the page's own
// functions, each followed by a layout), prints the milliseconds and ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "launcher/page/assets.h"
#include "launcher/webview/levers.h"

namespace {

// Read by WebKit when the first view is made, as the launcher sets it.
constexpr const char* kNoDmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";

// The page's load event calls its "pageReady" binding; here that binding shows the window.
constexpr const char* kReadyScript =
    "window.pageReady=function(){window.webkit.messageHandlers.shown.postMessage('');"
    "return Promise.resolve();};";

std::string base64(std::string_view bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

std::string pageText(bool blank) {
    if (blank) return "<!doctype html><html><body style=\"background:#0d1013\">"
                      "<script>window.addEventListener('load',()=>pageReady())</script></body></html>";
    std::string text(page::indexHtml());
    constexpr std::string_view marker = "__BACKGROUND__";
    if (size_t at = text.find(marker); at != std::string::npos)
        text.replace(at, marker.size(), "data:image/jpeg;base64," + base64(page::backgroundJpeg()));
    return text;
}

// What an installation asks of the page: 5,000 log lines and 2,000 progress and status updates
// (the download lists report five times a second), with a layout after each hundred.
constexpr const char* kWorkScript =
    "(() => { const t0 = performance.now();"
    " for (let i = 0; i < 5000; ++i) { appendLog('Скачиваю объект ' + i + ' из 5000: ' + 'a'.repeat(i % 60));"
    "  if (i % 100 === 0) document.body.offsetHeight; }"
    " for (let i = 0; i < 2000; ++i) { setProgress(i / 20);"
    "  setStatus('Ресурсы игры: ' + i + ' из 2000 · ' + (i / 10).toFixed(1) + ' МБ');"
    "  if (i % 100 === 0) document.body.offsetHeight; }"
    " document.body.offsetHeight;"
    " window.webkit.messageHandlers.worked.postMessage(String(performance.now() - t0)); })()";

bool work = false;
WebKitWebView* theView = nullptr;

void onShown(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer window) {
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(GTK_WINDOW(window));
    if (work)
        webkit_web_view_evaluate_javascript(theView, kWorkScript, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void onWorked(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* ms = jsc_value_to_string(value);
    std::printf("%s\n", ms);
    std::fflush(stdout);
    g_free(ms);
    gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    unsigned levers = webview::kLauncherLevers;
    bool blank = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--levers") == 0 && i + 1 < argc) levers = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--blank") == 0) blank = true;
        else if (std::strcmp(argv[i], "--work") == 0) work = true;
    }
    webview::applyProcessLevers(levers);
    g_setenv(kNoDmabuf, "1", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) return 1;

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    WebKitWebsiteDataManager* data =
        (levers & webview::kLeverEphemeral) ? webkit_website_data_manager_new_ephemeral()
                                             : webkit_website_data_manager_new(nullptr);
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 96);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 620, 560);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::shown", G_CALLBACK(onShown), window);
    webkit_user_content_manager_register_script_message_handler(ucm, "shown");
    g_signal_connect(ucm, "script-message-received::worked", G_CALLBACK(onWorked), nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, "worked");
    WebKitUserScript* ready = webkit_user_script_new(kReadyScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, ready);
    webkit_user_script_unref(ready);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "user-content-manager", ucm, nullptr));
    GdkRGBA background{0x0D / 255.0, 0x10 / 255.0, 0x13 / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    theView = WEBKIT_WEB_VIEW(view);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), pageText(blank).c_str(), nullptr);
    gtk_main();
    return 0;
}
