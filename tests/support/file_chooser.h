// The GTK folder chooser that the launcher has on screen, for tests that play the player's hand on it.
#pragma once

#include <gtk/gtk.h>

namespace testsupport {

// The file chooser dialog now mapped, or null while none is.
inline GtkWidget* shownFileChooser() {
    GtkWidget* dialog = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w != nullptr; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
    g_list_free(all);
    return dialog;
}

}  // namespace testsupport
