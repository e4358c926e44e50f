/*
 * Tells whether the active window is the main one and passes edit commands to the active window's
 * focused widget. Both methods do their GTK work through runOnMainThread and bring the result back
 * in a captured local, whose starting value is the answer if that work can't run. The main window
 * pointer can be set from another thread, so it is atomic.
 */
#include "platform/desktop/GtkKeyWindowFocus.h"

#include <gtk/gtk.h>

#include "platform/desktop/GtkActiveWindow.h"
#include "platform/desktop/MainThread.h"

namespace ZT {

namespace {

// The lookup also finds signals inherited from parent classes. It comes first because GLib warns
// when asked to emit a name the type lacks. True means the signal was sent, not that any text
// moved.
bool emitIfSupported(GtkWidget* widget, const char* signal) {
    if (g_signal_lookup(signal, G_OBJECT_TYPE(widget)) == 0) {
        return false;
    }
    g_signal_emit_by_name(widget, signal);
    return true;
}

// An end of -1 reaches to the end of the text. A GtkTextView is not a GtkEditable, so it gets its
// own signal, where TRUE selects and FALSE would unselect.
bool selectAll(GtkWidget* widget) {
    if (GTK_IS_EDITABLE(widget)) {
        gtk_editable_select_region(GTK_EDITABLE(widget), 0, -1);
        return true;
    }
    if (GTK_IS_TEXT_VIEW(widget)) {
        g_signal_emit_by_name(widget, "select-all", TRUE);
        return true;
    }
    if (GTK_IS_LABEL(widget) && gtk_label_get_selectable(GTK_LABEL(widget))) {
        gtk_label_select_region(GTK_LABEL(widget), 0, -1);
        return true;
    }
    return false;
}

}  // namespace

// The stored pointer is only compared, never dereferenced. With no active window and no main
// window, null equals null and gives true.
bool GtkKeyWindowFocus::isKeyWindowMain() {
    bool isMain = true;
    void* mainWindow = _mainWindow.load();
    runOnMainThread([&] { isMain = static_cast<void*>(ActiveGtkWindow()) == mainWindow; });
    return isMain;
}

bool GtkKeyWindowFocus::sendEditAction(EditAction action) {
    bool sent = false;
    runOnMainThread([&] {
        GtkWindow* window = ActiveGtkWindow();
        GtkWidget* widget = window != nullptr ? gtk_window_get_focus(window) : nullptr;
        if (widget == nullptr) {
            return;
        }
        switch (action) {
            case EditAction::Copy:
                sent = emitIfSupported(widget, "copy-clipboard");
                break;
            case EditAction::Cut:
                sent = emitIfSupported(widget, "cut-clipboard");
                break;
            case EditAction::Paste:
                sent = emitIfSupported(widget, "paste-clipboard");
                break;
            case EditAction::SelectAll:
                sent = selectAll(widget);
                break;
        }
    });
    return sent;
}

}  // namespace ZT
