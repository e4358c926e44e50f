/*
 * Searches the GTK toplevels on the main thread for one that is both modal and visible; the answer
 * stays false if that work can't run.
 */
#include "platform/desktop/GtkModalWindows.h"

#include <gtk/gtk.h>

#include "platform/desktop/MainThread.h"

namespace ZT {

namespace {

bool anyVisibleModalToplevel() {
    bool found = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr && !found; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        found = gtk_window_get_modal(window) && gtk_widget_get_visible(GTK_WIDGET(window));
    }
    // Frees only the list: the windows in it still belong to GTK.
    g_list_free(windows);
    return found;
}

}  // namespace

bool GtkModalWindows::isModalWindowUp() {
    bool found = false;
    runOnMainThread([&found] { found = anyVisibleModalToplevel(); });
    return found;
}

}  // namespace ZT
