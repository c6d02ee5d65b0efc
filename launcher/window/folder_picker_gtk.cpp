// The folder picker on Linux: GtkFileChooserDialog in folder mode, run modal on the GTK thread.
#include <gtk/gtk.h>

#include <memory>

#include "launcher/window/folder_picker.h"

namespace window {

std::optional<std::string> pickFolder(void* window, const std::string& title, const std::string& start) {
    if (gdk_display_get_default() == nullptr) return std::nullopt;
    GtkWindow* parent = window != nullptr && GTK_IS_WINDOW(window) ? GTK_WINDOW(window) : nullptr;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                    "_Отмена", GTK_RESPONSE_CANCEL, "_Продолжить",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // About the launcher's own size, over it, rather than what the chooser would take by itself.
    gtk_window_set_default_size(GTK_WINDOW(dialog), 720, 520);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    if (!start.empty() && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
    std::optional<std::string> picked;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        std::unique_ptr<char, decltype(&g_free)> name(gtk_file_chooser_get_filename(chooser), &g_free);
        if (name) picked = std::string(name.get());
    }
    gtk_widget_destroy(dialog);
    return picked;
}

}  // namespace window
