/*
 * Keeps one process-wide pointer to the menu bar without owning it; a GObject weak reference
 * resets it when the widget goes away.
 */
#include "sorrel/window/SxApplicationMenu.h"

#include <gtk/gtk.h>

namespace SX_2_3 {

namespace {

GtkWidget* g_menuBar = nullptr;

void forgetMenuBar(gpointer, GObject* gone) {
    if (reinterpret_cast<GObject*>(g_menuBar) == gone) {
        g_menuBar = nullptr;
    }
}

}  // namespace

void SxApplicationMenu::setMenuBar(void* menuShell) {
    // Anything that is not a menu shell counts as none.
    GtkWidget* next =
        menuShell != nullptr && GTK_IS_MENU_SHELL(menuShell) ? GTK_WIDGET(menuShell) : nullptr;
    if (next == g_menuBar) {
        return;
    }
    // Otherwise the old bar would keep a stale callback.
    if (g_menuBar != nullptr) {
        g_object_weak_unref(G_OBJECT(g_menuBar), forgetMenuBar, nullptr);
    }
    g_menuBar = next;
    if (g_menuBar != nullptr) {
        g_object_weak_ref(G_OBJECT(g_menuBar), forgetMenuBar, nullptr);
    }
}

void* SxApplicationMenu::getMenuBar() {
    return g_menuBar;
}

}  // namespace SX_2_3
