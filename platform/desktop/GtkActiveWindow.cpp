/*
 * Walks GTK's list of toplevels and stops at the first active one, freeing the list but not the
 * windows, which GTK owns.
 */
#include "platform/desktop/GtkActiveWindow.h"

#include <gtk/gtk.h>

namespace ZT {

GtkWindow* ActiveGtkWindow() {
    GtkWindow* active = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (gtk_window_is_active(GTK_WINDOW(item->data))) {
            active = GTK_WINDOW(item->data);
            break;
        }
    }
    g_list_free(windows);
    return active;
}

}  // namespace ZT
