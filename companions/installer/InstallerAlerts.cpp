/*
 * Queues message dialogs and puts them on screen one by one. A request opens at once when
 * `_dialog` is null and otherwise waits; GTK's "response" signal leads to answer(), which closes
 * the dialog, runs the alert's callback and opens the next one.
 */
#include "companions/installer/InstallerAlerts.h"

#include <gtk/gtk.h>

namespace ZT {

InstallerAlerts::~InstallerAlerts() {
    // Waiting alerts are dropped and no callback runs. The pointer is cleared before the destroy,
    // so an answer() arriving meanwhile returns at once.
    _queue.clear();
    if (_dialog != nullptr) {
        GtkWidget* dialog = _dialog;
        _dialog = nullptr;
        gtk_widget_destroy(dialog);
    }
}

void InstallerAlerts::show(Alert alert) {
    _queue.push_back(std::move(alert));
    if (_dialog == nullptr) {
        showNext();
    }
}

void InstallerAlerts::showNext() {
    if (_dialog != nullptr || _queue.empty()) {
        return;
    }
    _shown = std::move(_queue.front());
    _queue.pop_front();
    const GtkMessageType type =
        _shown.style == Style::kCritical ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    _dialog = gtk_message_dialog_new(
        _parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type, GTK_BUTTONS_NONE, "%s", _shown.message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(_dialog), "%s",
                                             _shown.text.c_str());
    // Untitled, a window manager names only the program's user ("(as superuser)").
    const std::string& title = _shown.title.empty() ? _shown.message : _shown.title;
    gtk_window_set_title(GTK_WINDOW(_dialog), title.c_str());
    gtk_window_set_position(GTK_WINDOW(_dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    for (size_t i = 0; i < _shown.buttons.size(); ++i) {
        // The index serves as the response id, so answer() receives it directly. GTK's own ids,
        // such as the one for a closed window, are negative.
        gtk_dialog_add_button(GTK_DIALOG(_dialog), _shown.buttons[i].c_str(), static_cast<int>(i));
    }
    g_signal_connect(_dialog, "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer self) {
                         static_cast<InstallerAlerts*>(self)->answer(response);
                     }),
                     this);
    gtk_widget_show(_dialog);
}

void InstallerAlerts::answer(int button) {
    if (_dialog == nullptr) {
        return;
    }
    GtkWidget* dialog = _dialog;
    // The state is cleared before the callback so that `done` may call show(): that opens the
    // oldest waiting alert, and the showNext() at the end then finds a dialog and returns.
    _dialog = nullptr;
    Alert answered = std::move(_shown);
    _shown = Alert();
    gtk_widget_destroy(dialog);
    // Closing the dialog by the window manager counts as the first button.
    if (button < 0 || static_cast<size_t>(button) >= answered.buttons.size()) {
        button = 0;
    }
    if (answered.done) {
        answered.done(button);
    }
    showNext();
}

}  // namespace ZT
