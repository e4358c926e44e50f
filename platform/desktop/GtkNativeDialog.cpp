/*
 * Builds GTK alerts and file choosers, runs them modally and turns their responses into booleans
 * and paths. Each public dialog method creates its widget without a parent and hands it to
 * runDialog, which finds the parent, runs the modal loop, lets a reader callback collect the
 * result and then destroys the widget. Results must therefore be read in that callback, not after
 * runDialog returns. The only shared state is the shown hook, kept under its own mutex.
 */
#include "platform/desktop/GtkNativeDialog.h"

#include <gtk/gtk.h>

#include <cctype>
#include <mutex>

#include "platform/desktop/GtkActiveWindow.h"

namespace ZT {

namespace {

std::mutex g_hookMutex;
GtkNativeDialog::ShownHook g_hook;  // guarded by g_hookMutex

// The window the dialog belongs over: the one whose click or key asked for it, else the active
// one. The active window alone can be another (a window manager reports focus late, or not at
// all without one).
GtkWindow* dialogParent() {
    GtkWindow* parent = nullptr;
    // GTK hands out a copy of the event, or null when none is being handled, so the copy is freed
    // below.
    if (GdkEvent* event = gtk_get_current_event()) {
        GdkWindow* where = event->any.window;
        if (where != nullptr) {
            gpointer owner = nullptr;
            // The event may belong to a child GDK window inside the toplevel, so the lookup climbs
            // to the toplevel first. A GDK window's user data is the widget that owns it.
            gdk_window_get_user_data(gdk_window_get_toplevel(where), &owner);
            // A menu's popup window is no parent: it goes as the dialog comes.
            if (owner != nullptr && GTK_IS_WINDOW(owner) &&
                gtk_window_get_window_type(GTK_WINDOW(owner)) == GTK_WINDOW_TOPLEVEL) {
                parent = GTK_WINDOW(owner);
            }
        }
        gdk_event_free(event);
    }
    return parent != nullptr ? parent : ActiveGtkWindow();
}

// Runs the dialog modally and destroys it; the reader sees it before it goes.
gint runDialog(GtkWidget* dialog, const std::function<void(GtkWidget*, gint)>& read = nullptr) {
    // Looked up before the modal loop starts, while the event that asked for the dialog is still
    // the current one.
    GtkWindow* parent = dialogParent();
    if (parent != nullptr && parent != GTK_WINDOW(dialog)) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The hook is copied under the lock and called outside it, so a hook may itself call
    // setShownHook without deadlocking.
    GtkNativeDialog::ShownHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook) {
        struct Call {
            GtkNativeDialog::ShownHook hook;
            GtkWidget* dialog;
        };
        // Queued before gtk_dialog_run, the idle callback fires once that call has shown the
        // dialog and entered its loop. Call owns a copy of the hook; returning G_SOURCE_REMOVE
        // makes it run once, and the destroy notify then deletes the Call.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                auto* call = static_cast<Call*>(data);
                call->hook(call->dialog);
                return G_SOURCE_REMOVE;
            },
            new Call{hook, dialog}, [](gpointer data) { delete static_cast<Call*>(data); });
    }
    // Blocks in a nested main loop until there is a response. GTK hides nothing and destroys
    // nothing on its own here, so the reader can still query the widget before it is destroyed
    // below.
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (read) {
        read(dialog, response);
    }
    gtk_widget_destroy(dialog);
    return response;
}

// "png" matches any case of the extension: "*.[pP][nN][gG]".
std::string caseBlindPattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        // The character functions are undefined for negative values, which a plain char above 127
        // can have.
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // Brackets make a glob character literal, so "a*" gives "*.[aA][*]" and matches a real
            // asterisk.
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// Puts all extensions into a single filter, named by joining them: "png" and "jpg" show as "png,
// jpg". An empty list adds no filter, which leaves every file visible.
void applyFilter(GtkWidget* chooser, const std::vector<std::string>& extensions) {
    if (extensions.empty()) {
        return;
    }
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string name;
    for (const std::string& extension : extensions) {
        gtk_file_filter_add_pattern(filter, caseBlindPattern(extension).c_str());
        name += (name.empty() ? "" : ", ") + extension;
    }
    gtk_file_filter_set_name(filter, name.c_str());
    // The new filter has a floating reference that the chooser takes over, so it is not released
    // here. Adding it only offers it; the next call makes it the selected one.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
}

// Common setup for the three panels. The accept button carries GTK_RESPONSE_ACCEPT, the one
// response their readers take as a choice; Cancel, Escape or closing the window gives another and
// leaves the result false.
GtkWidget* newChooser(const std::string& title, GtkFileChooserAction action, const char* accept,
                      const std::string& startFolder) {
    GtkWidget* chooser = gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, "_Cancel",
                                                     GTK_RESPONSE_CANCEL, accept,
                                                     GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    // The readers ask for file names rather than URIs, and GTK has a file name only for files with
    // a local path.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!startFolder.empty()) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), startFolder.c_str());
    }
    return chooser;
}

// Takes ownership of a GLib string and frees it. Null becomes an empty string, which the callers
// treat as nothing chosen.
std::string takeString(gchar* text) {
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

}  // namespace

// The hook applies to every later dialog until it is replaced; an empty function turns it off. A
// dialog already running keeps the copy it took.
void GtkNativeDialog::setShownHook(ShownHook hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}

// Texts go through "%s" here and in the question, so a percent sign in them, as in "50% done", is
// shown rather than read as a format.
void GtkNativeDialog::showWarning(const LocPair& texts) {
    // The body is the prominent message here; the title explains it.
    GtkWidget* alert = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                              GTK_BUTTONS_OK, "%s", texts.getText().c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s",
                                             texts.getTitle().c_str());
    // The title bar names it too: a window manager shows nothing useful for an untitled alert.
    gtk_window_set_title(GTK_WINDOW(alert), texts.getTitle().c_str());
    runDialog(alert);
}

// Here the title is the prominent message and the body the explanation, the reverse of
// showWarning.
bool GtkNativeDialog::promptOkayCancel(const LocPair& texts) {
    GtkWidget* alert = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                              GTK_BUTTONS_NONE, "%s", texts.getTitle().c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s",
                                             texts.getText().c_str());
    gtk_window_set_title(GTK_WINDOW(alert), texts.getTitle().c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(alert), "Cancel", GTK_RESPONSE_CANCEL, "OK", GTK_RESPONSE_OK,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(alert), GTK_RESPONSE_OK);
    // Escape and the window's close button give responses other than GTK_RESPONSE_OK, so they
    // count as a refusal.
    return runDialog(alert) == GTK_RESPONSE_OK;
}

// Paths are appended, and success is judged by the whole list, so the caller passes an empty one,
// as OpenFileDialog does.
bool GtkNativeDialog::openFiles(const std::string& title, const std::string& startFolder,
                                bool multipleSelection, const std::vector<std::string>& extensions,
                                bool canChooseFolders, std::vector<std::string>& paths) {
    // GTK's open chooser takes files only; a panel that may also take folders selects folders,
    // with the files shown.
    GtkWidget* chooser = newChooser(
        title, canChooseFolders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        "_Open", startFolder);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multipleSelection);
    applyFilter(chooser, extensions);
    bool chosen = false;
    // Capturing locals by reference works because runDialog calls the reader before it returns.
    runDialog(chooser, [&](GtkWidget* dialog, gint response) {
        if (response != GTK_RESPONSE_ACCEPT) {
            return;
        }
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item != nullptr; item = item->next) {
            paths.push_back(static_cast<const char*>(item->data));
        }
        // Both the list and its strings belong to the caller; the loop above has already copied
        // each name.
        g_slist_free_full(files, g_free);
        chosen = !paths.empty();
    });
    return chosen;
}

// The filter only limits which files are listed: a name typed without an extension is returned
// without one.
bool GtkNativeDialog::saveFile(const std::string& title, const std::string& suggestedName,
                               const std::string& startFolder,
                               const std::vector<std::string>& extensions, std::string& path) {
    GtkWidget* chooser = newChooser(title, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", startFolder);
    // GTK asks about an existing file before it gives the accept response, so no second check
    // follows in the reader.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!suggestedName.empty()) {
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggestedName.c_str());
    }
    applyFilter(chooser, extensions);
    bool chosen = false;
    runDialog(chooser, [&](GtkWidget* dialog, gint response) {
        if (response == GTK_RESPONSE_ACCEPT) {
            path = takeString(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
            chosen = !path.empty();
        }
    });
    return chosen;
}

// No filter is applied, since the panel picks folders. canCreateFolders decides whether the panel
// offers to make a new one.
bool GtkNativeDialog::chooseFolder(const std::string& title, const std::string& startFolder,
                                   bool canCreateFolders, std::string& path) {
    GtkWidget* chooser =
        newChooser(title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", startFolder);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), canCreateFolders);
    bool chosen = false;
    runDialog(chooser, [&](GtkWidget* dialog, gint response) {
        if (response == GTK_RESPONSE_ACCEPT) {
            path = takeString(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
            chosen = !path.empty();
        }
    });
    return chosen;
}

}  // namespace ZT
