/*
 * Implements the general pasteboard on GTK's clipboard, handing every GTK call to runOnMainThread
 * so that other threads can use it. Only the declared types are kept here, under the mutex; the
 * text itself lives in the clipboard, and plain text is the one type that can be set or read.
 */
#include "platform/desktop/GtkGeneralPasteboard.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/desktop/MainThread.h"

namespace ZT {

namespace {

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Owning the selection with no targets leaves nothing to read, whoever owned it before.
void takeEmptySelection() {
    // The count passed below is 0, so this entry is never offered; it only supplies a non-null
    // array.
    static GtkTargetEntry none = {const_cast<gchar*>("none"), 0, 0};
    gtk_clipboard_set_with_data(
        clipboard(), &none, 0, [](GtkClipboard*, GtkSelectionData*, guint, gpointer) {},
        [](GtkClipboard*, gpointer) {}, nullptr);
}

}  // namespace

void GtkGeneralPasteboard::declareTypes(const std::vector<std::string>& types) {
    {
        // The lock ends with this block, so it isn't held while the main thread does its part.
        ScopedLock lock(_mutex);
        _declared = types;
    }
    runOnMainThread(takeEmptySelection);
}

bool GtkGeneralPasteboard::setString(const std::string& text, const std::string& type) {
    {
        ScopedLock lock(_mutex);
        if (type != kPlainTextType ||
            std::find(_declared.begin(), _declared.end(), type) == _declared.end()) {
            return false;
        }
    }
    // The text is captured by reference, which relies on the work being finished when
    // runOnMainThread returns.
    return runOnMainThread([&text] {
        gtk_clipboard_set_text(clipboard(), text.data(), static_cast<gint>(text.size()));
    });
}

// Reads whatever the clipboard holds, without asking _declared, so text copied in another program
// is found too. If there is none, text is left unchanged.
bool GtkGeneralPasteboard::getString(const std::string& type, std::string& text) {
    if (type != kPlainTextType) {
        return false;
    }
    bool found = false;
    runOnMainThread([&] {
        gchar* held = gtk_clipboard_wait_for_text(clipboard());
        if (held != nullptr) {
            text = held;
            found = true;
            g_free(held);
        }
    });
    return found;
}

std::vector<std::string> GtkGeneralPasteboard::getTypes() {
    std::vector<std::string> types;
    runOnMainThread([&types] {
        GdkAtom* targets = nullptr;
        gint count = 0;
        if (!gtk_clipboard_wait_for_targets(clipboard(), &targets, &count)) {
            return;
        }
        if (gtk_targets_include_text(targets, count)) {
            types.push_back(kPlainTextType);
        }
        // With the targets UTF8_STRING, TEXT and image/png, the result is the plain-text type
        // once, followed by image/png.
        for (gint i = 0; i < count; ++i) {
            gchar* name = gdk_atom_name(targets[i]);
            // Text comes under many target names; they are all the one plain-text type.
            if (name != nullptr && !gtk_targets_include_text(&targets[i], 1)) {
                types.push_back(name);
            }
            g_free(name);
        }
        g_free(targets);
    });
    return types;
}

}  // namespace ZT
