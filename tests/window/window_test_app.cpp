// A program that opens windows for the window tests and then waits to be killed. Once its windows
// are in place it prints their X ids on one line. Modes:
//   main    one ordinary GTK window
//   closes  one ordinary GTK window that its player closes 1.5 s after it is shown (exit status 0)
//   fails   one ordinary GTK window; 1.5 s after it is shown the program fails (exit status 1)
//   killed  one ordinary GTK window; 1.5 s after it is shown the program is killed (SIGKILL)
//   two     two ordinary GTK windows, the later one on top
//   dialog  a hidden GTK window and a visible dialog owned by it (WM_TRANSIENT_FOR)
//   hidden  a GTK window that is realized but never shown
//   frame   a GTK window taken over as the launcher's frame
//   launcher  the launcher's window as start-up makes it: 620×560, taken over, centred; prints its
//           X id and the last zoom the frame asked the page for
//   bare    a plain X window without _NET_WM_PID, made without GTK
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include "launcher/window/frame.h"

namespace {

std::vector<GtkWidget*> waiting;  // shown windows not yet mapped
std::vector<GtkWidget*> reported;

unsigned long xid(GtkWidget* w) { return gdk_x11_window_get_xid(gtk_widget_get_window(w)); }

std::string extra;  // printed after the ids

void report() {
    gdk_display_sync(gdk_display_get_default());
    for (std::size_t i = 0; i < reported.size(); ++i) std::printf(i ? " %lu" : "%lu", xid(reported[i]));
    std::printf("%s\n", extra.c_str());
    std::fflush(stdout);
}

gboolean onMapped(GtkWidget* w, GdkEvent*, gpointer) {
    std::erase(waiting, w);
    if (waiting.empty()) report();
    return FALSE;
}

GtkWidget* newWindow(const char* title) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), title);
    gtk_window_set_default_size(GTK_WINDOW(w), 300, 200);
    return w;
}

void showAndReport(GtkWidget* w) {
    waiting.push_back(w);
    reported.push_back(w);
    g_signal_connect(w, "map-event", G_CALLBACK(onMapped), nullptr);
    gtk_widget_show_all(w);
}

int bare() {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(c) != 0) return 1;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, it.data->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, it.data->root_visual, 0, nullptr);
    xcb_map_window(c, w);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the server has done it all
    std::printf("%u\n", w);
    std::fflush(stdout);
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "main";
    if (mode == "bare") return bare();
    gtk_init(&argc, &argv);

    if (mode == "main") {
        showAndReport(newWindow("main"));
    } else if (mode == "closes") {
        showAndReport(newWindow("main"));
        g_timeout_add(1500, [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
        gtk_main();
        return 0;
    } else if (mode == "fails" || mode == "killed") {
        showAndReport(newWindow("main"));
        static bool kill = mode == "killed";
        g_timeout_add(1500, [](gpointer) -> gboolean {
            if (kill) ::raise(SIGKILL);
            std::_Exit(1);
        }, nullptr);
        gtk_main();
        return 0;
    } else if (mode == "two") {
        showAndReport(newWindow("first"));
        showAndReport(newWindow("second"));
    } else if (mode == "dialog") {
        GtkWidget* owner = newWindow("owner");
        gtk_widget_realize(owner);
        GtkWidget* dialog = newWindow("dialog");
        gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(owner));
        showAndReport(dialog);
    } else if (mode == "hidden") {
        GtkWidget* w = newWindow("hidden");
        gtk_widget_realize(w);
        reported.push_back(w);
        report();
    } else if (mode == "frame") {
        GtkWidget* w = newWindow("frame");
        window::takeOverFrame(w);
        showAndReport(w);
    } else if (mode == "launcher") {
        GtkWidget* w = newWindow("launcher");
        gtk_window_set_default_size(GTK_WINDOW(w), 620, 560);
        window::setPageZoomHandler([](double zoom) { extra = " " + std::to_string(zoom); });
        window::takeOverFrame(w);
        window::centerWindow(w, window::pageLength(w, 620), window::pageLength(w, 560));
        showAndReport(w);
    } else {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }
    gtk_main();
}
