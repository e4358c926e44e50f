/*
 * Connects the process to the desktop by initialising GTK and installing the GTK versions of the
 * services the rest of the program reaches through general interfaces. A single atomic flag
 * records success: open() sets it after the last installation, and the other methods only read it.
 * If no display can be opened, nothing is installed and a later call may try again.
 */
#include "platform/desktop/DesktopSession.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "foundation/JobManager.h"
#include "foundation/UIJobHelper.h"
#include "platform/desktop/GeneralPasteboard.h"
#include "platform/desktop/GtkGeneralPasteboard.h"
#include "platform/desktop/GtkKeyWindowFocus.h"
#include "platform/desktop/GtkModalWindows.h"
#include "platform/desktop/GtkNativeDialog.h"
#include "platform/desktop/X11PointerDevice.h"

namespace ZT {

namespace {
std::atomic<bool> g_open{false};

// A variable that is set but empty counts as not set.
bool hasDisplayVariable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}
}  // namespace

bool DesktopSession::open() {
    if (g_open.load()) {
        return true;
    }
    // The cheap check comes first, so GTK isn't touched without a display variable. gtk_init_check
    // reports failure, where gtk_init would end the process.
    if (!hasDisplayVariable() || !gtk_init_check(nullptr, nullptr)) {
        return false;
    }
    JobManager::getInstance().setUIJobHelper(std::unique_ptr<UIJobHelper>(new GLibUIJobHelper()));
    GeneralPasteboard::installGeneral(std::unique_ptr<GeneralPasteboard>(new GtkGeneralPasteboard()));
    KeyWindowFocus::install(std::unique_ptr<KeyWindowFocus>(new GtkKeyWindowFocus()));
    ModalWindows::install(std::unique_ptr<ModalWindows>(new GtkModalWindows()));
    NativeDialog::setBackend(std::make_shared<GtkNativeDialog>());
    // The pointer needs X11; a Wayland session alone has none to move.
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        PointerDevice::install(std::unique_ptr<PointerDevice>(new X11PointerDevice()));
    }
    // Stored last, so that a thread that sees isOpen() return true also sees the services
    // installed above.
    g_open.store(true);
    return true;
}

bool DesktopSession::isOpen() { return g_open.load(); }

void DesktopSession::dismissDialogs() {
    if (!g_open.load()) {
        return;
    }
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(window)) {
            // The dialog receives the same response as when its window is closed, and hidden
            // dialogs are passed over.
            gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_DELETE_EVENT);
        }
    }
    // Only the list belongs to the caller; the windows stay with GTK.
    g_list_free(windows);
}

}  // namespace ZT
