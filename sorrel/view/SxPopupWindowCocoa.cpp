/*
 * Shows a renderer's popup in a GTK window and reports when something outside should close it. Two
 * signals lead to doExternalDismiss: the popup's own loss of focus, and the host window's loss of
 * activity once a short timer has confirmed that no window of the program is active. Dismissal
 * only notifies the listener; the popup counts as open until hidePopup. The private class owns the
 * window and the handlers, and its open flag decides whether a dismissal is passed on.
 */
#include "sorrel/view/SxPopupWindowCocoa.h"

#include <gtk/gtk.h>

#include "sorrel/view/SxInteractionListener.h"
#include "sorrel/view/SxPositionSourceNative.h"

namespace SX_2_3 {

namespace {
constexpr int kInitialSide = 100;
}  // namespace

// The window and its signal handlers. The handlers are disconnected before the display goes, so
// no signal reaches a freed owner.
class SxPopupWindowCocoaPvt {
  public:
    SxPopupWindowCocoaPvt(SxPopupWindowCocoa* owner, SxInteractionListener* listener,
                          SxPositionSource* positionSource)
        : owner(owner), listener(listener), positionSource(positionSource) {
        // createWindow also sets canBecomeKey and focusOutHandler, so it runs in the body, after
        // their default initializers, which would otherwise overwrite them.
        window = createWindow(true);
    }

    ~SxPopupWindowCocoaPvt() {
        open = false;
        stopObservingHost();
        // A pending timer holds this object's address and would fire after it is freed.
        if (settleSource != 0) {
            g_source_remove(settleSource);
        }
        destroyWindow();
    }

    // A toplevel window is handled by the window manager and can take the keyboard; a popup window
    // bypasses the manager on X11 and is not given the focus. The result stays hidden until
    // show().
    GtkWidget* createWindow(bool keyCapable) {
        GtkWidget* made = gtk_window_new(keyCapable ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP);
        canBecomeKey = keyCapable;
        GtkWindow* asWindow = GTK_WINDOW(made);
        gtk_window_set_decorated(asWindow, FALSE);
        gtk_window_set_type_hint(asWindow, GDK_WINDOW_TYPE_HINT_POPUP_MENU);
        gtk_window_set_skip_taskbar_hint(asWindow, TRUE);
        gtk_window_set_skip_pager_hint(asWindow, TRUE);
        gtk_window_set_accept_focus(asWindow, keyCapable);
        gtk_window_set_focus_on_map(asWindow, keyCapable);
        gtk_window_set_default_size(asWindow, kInitialSide, kInitialSide);
        // Not opaque: where nothing is painted the host shows through, when the screen can.
        GdkScreen* screen = gtk_widget_get_screen(made);
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        if (rgba != nullptr && gdk_screen_is_composited(screen)) {
            // The visual has to be set before the window is realized, and app-paintable stops the
            // toolkit from drawing its own background over the transparency.
            gtk_widget_set_visual(made, rgba);
            gtk_widget_set_app_paintable(made, TRUE);
        }
        focusOutHandler = g_signal_connect(made, "focus-out-event", G_CALLBACK(onFocusOut), this);
        // The toolkit holds its own reference to a toplevel and drops it on destroy; this one
        // keeps the pointer valid until destroyWindow releases it.
        g_object_ref_sink(made);
        return made;
    }

    void destroyWindow() {
        if (window == nullptr) {
            return;
        }
        // Destroying a focused window can emit focus-out, which would be reported as a dismissal,
        // for instance when setCanBecomeKey swaps the windows of an open popup.
        g_signal_handler_disconnect(window, focusOutHandler);
        gtk_widget_destroy(window);
        g_object_unref(window);
        window = nullptr;
    }

    // The toolkit cannot change a window's kind: a new window takes over the content.
    void setCanBecomeKey(bool keyCapable) {
        if (keyCapable == canBecomeKey) {
            return;
        }
        GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
        if (content != nullptr) {
            // Removal drops the container's reference, which may be the last; this one keeps the
            // content alive until the new window has it.
            g_object_ref(content);
            gtk_container_remove(GTK_CONTAINER(window), content);
        }
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(window), &width, &height);
        destroyWindow();
        window = createWindow(keyCapable);
        if (content != nullptr) {
            gtk_container_add(GTK_CONTAINER(window), content);
            g_object_unref(content);
        }
        gtk_window_move(GTK_WINDOW(window), x, y);
        gtk_window_resize(GTK_WINDOW(window), width, height);
        if (open) {
            show();
        }
    }

    void show() {
        GtkWindow* host = hostWindow();
        if (host != nullptr && canBecomeKey) {
            gtk_window_set_transient_for(GTK_WINDOW(window), host);
        }
        observeHost(host);
        // The main menu's level: above the host and its menus.
        gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
        gtk_widget_show_all(window);
        if (canBecomeKey) {
            gtk_window_present(GTK_WINDOW(window));
        }
    }

    // The host view's window, when the position source knows its view.
    GtkWindow* hostWindow() const {
        // The cast gives null for a null source or one of another kind, and the popup then has no
        // host to observe.
        auto* native = dynamic_cast<SxPositionSourceNative*>(positionSource);
        GtkWidget* view = native != nullptr ? native->getNativeView() : nullptr;
        if (view == nullptr) {
            return nullptr;
        }
        GtkWidget* toplevel = gtk_widget_get_toplevel(view);
        return gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel)
                                                                           : nullptr;
    }

    void observeHost(GtkWindow* host) {
        // Repeated shows with the same host must not connect the handler twice.
        if (host == observedHost) {
            return;
        }
        stopObservingHost();
        if (host == nullptr) {
            return;
        }
        observedHost = host;
        // When the host is finalized the toolkit sets observedHost to null, so stopObservingHost
        // returns early and does not touch a freed object.
        g_object_add_weak_pointer(G_OBJECT(host), reinterpret_cast<gpointer*>(&observedHost));
        hostActiveHandler =
            g_signal_connect(host, "notify::is-active", G_CALLBACK(onHostActiveChanged), this);
    }

    void stopObservingHost() {
        if (observedHost == nullptr) {
            return;
        }
        g_signal_handler_disconnect(observedHost, hostActiveHandler);
        g_object_remove_weak_pointer(G_OBJECT(observedHost),
                                     reinterpret_cast<gpointer*>(&observedHost));
        observedHost = nullptr;
    }

    static gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<SxPopupWindowCocoaPvt*>(self)->owner->doExternalDismiss();
        return FALSE;
    }

    // The host losing the keyboard is the program resigning active only when no other window of
    // it (its own key popup, say) took the keyboard over; that is known once focus has settled.
    static void onHostActiveChanged(GObject* host, GParamSpec*, gpointer self) {
        auto* pvt = static_cast<SxPopupWindowCocoaPvt*>(self);
        // One timer at a time: changes arriving while it runs are covered by its check at the end.
        if (gtk_window_is_active(GTK_WINDOW(host)) || pvt->settleSource != 0) {
            return;
        }
        pvt->settleSource =
            g_timeout_add(SxPopupWindowCocoa::kResignActiveSettleMilliseconds, onFocusSettled, pvt);
    }

    static gboolean onFocusSettled(gpointer self) {
        auto* pvt = static_cast<SxPopupWindowCocoaPvt*>(self);
        // Cleared first, because the source ends with this call and its id must not be removed
        // later. Nothing of pvt is used after the dismissal, so the listener's response cannot
        // leave this function with a stale pointer.
        pvt->settleSource = 0;
        if (!anyWindowActive()) {
            pvt->owner->doExternalDismiss();
        }
        return G_SOURCE_REMOVE;
    }

    static bool anyWindowActive() {
        bool active = false;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr && !active; item = item->next) {
            active = gtk_window_is_active(GTK_WINDOW(item->data));
        }
        g_list_free(windows);
        return active;
    }

    SxPopupWindowCocoa* const owner;
    SxInteractionListener* const listener;
    SxPositionSource* const positionSource;
    GtkWidget* window = nullptr;  // one reference, ours
    bool canBecomeKey = true;
    bool open = false;
    gulong focusOutHandler = 0;
    GtkWindow* observedHost = nullptr;  // weak
    gulong hostActiveHandler = 0;
    guint settleSource = 0;
};

SxPopupWindowCocoa::SxPopupWindowCocoa(SxInteractionListener* listener,
                                       SxPositionSource* positionSource)
    : _pvt(new SxPopupWindowCocoaPvt(this, listener, positionSource)) {}

SxPopupWindowCocoa::~SxPopupWindowCocoa() = default;

void SxPopupWindowCocoa::showPopup() {
    _pvt->open = true;
    _pvt->show();
}

void SxPopupWindowCocoa::hidePopup() {
    // Cleared before hiding, so a focus-out caused by hiding is not reported as a dismissal.
    _pvt->open = false;
    gtk_widget_hide(_pvt->window);
}

void SxPopupWindowCocoa::sizePopup(const SxRect& rect) {
    int x = rect.x;
    int y = rect.y;
    int screenX = 0;
    int screenY = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    if (_pvt->positionSource != nullptr &&
        _pvt->positionSource->getViewScreenRect(screenX, screenY, screenWidth, screenHeight)) {
        x += screenX;
        y += screenY;
    }
    GtkWindow* window = GTK_WINDOW(_pvt->window);
    gtk_window_move(window, x, y);
    // The toolkit requires sizes above 0, so an empty rectangle becomes 1 x 1.
    gtk_window_resize(window, rect.w > 0 ? rect.w : 1, rect.h > 0 ? rect.h : 1);
    gtk_widget_queue_draw(_pvt->window);
}

void SxPopupWindowCocoa::popupShouldBeKeyWindow(bool shouldBeKey) {
    // A change of kind replaces the window, so a pointer got earlier from getWindow becomes
    // invalid.
    _pvt->setCanBecomeKey(shouldBeKey);
}

bool SxPopupWindowCocoa::isPopupOpen() const {
    return _pvt->open;
}

GtkWindow* SxPopupWindowCocoa::getWindow() const {
    return GTK_WINDOW(_pvt->window);
}

void SxPopupWindowCocoa::setContentView(GtkWidget* view) {
    GtkWidget* previous = gtk_bin_get_child(GTK_BIN(_pvt->window));
    if (previous == view) {
        return;
    }
    // The window holds a single child, so the old one has to leave first. The window's reference
    // goes with it, and the widget is freed unless someone else holds one.
    if (previous != nullptr) {
        gtk_container_remove(GTK_CONTAINER(_pvt->window), previous);
    }
    if (view != nullptr) {
        gtk_container_add(GTK_CONTAINER(_pvt->window), view);
    }
}

void SxPopupWindowCocoa::doExternalDismiss() {
    if (_pvt->open && _pvt->listener != nullptr) {
        _pvt->listener->onExternalPopupDismissEvent();
    }
}

}  // namespace SX_2_3
