/*
 * Wraps a WebKitGTK web view and the GtkOverlay that contains it, and connects GTK signals to
 * both. Focus changes and dropped files go from the web view to its controller, while the overlay
 * paints the background, swallows keys that come back from the page and reports its own removal.
 * Signal handlers get the C++ object as bare user data, so each destructor disconnects them before
 * it touches the widget. For keys the order matters: an event has to be marked before it is handed
 * to the page, because the mark is matched when the event travels back up.
 */
#include "sorrel/webkit/SxWKWebView.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "sorrel/webkit/SxFileDrop.h"

namespace {

// Where a web view made here keeps its wrapper object, for the engine's callbacks.
constexpr const char* kWebViewObjectKey = "sx-wk-web-view";

// Runs ahead of the overlay's default draw handler, so the fill lands behind the children. The web
// view's own background is transparent, which lets the colour show wherever the page paints
// nothing.
gboolean paintBackground(GtkWidget* widget, cairo_t* cr, gpointer data) {
    const auto* wrapper = static_cast<const SxWKWebViewWrapper_SX_2_3*>(data);
    const SxWKWebViewWrapper_SX_2_3::Color& color = wrapper->bgColor();
    if (color.set) {
        cairo_set_source_rgb(cr, color.red, color.green, color.blue);
        cairo_paint(cr);
    }
    return FALSE;  // the children draw on top
}

// Serves both press and release, since a mark records the event type. TRUE ends the key's way up
// through the parent widgets; FALSE lets it go on to them.
gboolean dropForwardedKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    return static_cast<SxWKWebViewWrapper_SX_2_3*>(data)->takePreventNextKeyEvent(event) ? TRUE
                                                                                         : FALSE;
}

// Null once the web view object has been destroyed, even if someone still holds a reference to the
// widget.
SxWKWebView_SX_2_3* webViewObjectOf(GtkWidget* widget) {
    return static_cast<SxWKWebView_SX_2_3*>(g_object_get_data(G_OBJECT(widget), kWebViewObjectKey));
}

// The engine's own context menu never shows; the inspector opens through showDevTools.
gboolean suppressContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             gpointer) {
    return TRUE;
}

gboolean focusIn(GtkWidget* widget, GdkEventFocus*, gpointer) {
    if (SxWKWebView_SX_2_3* view = webViewObjectOf(widget)) {
        if (SX_2_3::SxWKWebViewListener* controller = view->controllerToNotify()) {
            controller->webViewBecameFirstResponder();
        }
    }
    // FALSE lets the engine's own focus handling run as well.
    return FALSE;
}

gboolean focusOut(GtkWidget* widget, GdkEventFocus*, gpointer) {
    if (SxWKWebView_SX_2_3* view = webViewObjectOf(widget)) {
        if (SX_2_3::SxWKWebViewListener* controller = view->controllerToNotify()) {
            controller->webViewResignedFirstResponder();
        }
    }
    return FALSE;
}

}  // namespace

// Drags over the web view: with file drops accepted every drag is offered a copy and the drop's
// URI list goes to performDragOperation; without, the engine answers the motion but the drop is
// refused. Handlers run before the engine's own, and a handled drop stops there.
struct SxWKWebViewDrag {
    static gboolean motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                           gpointer data) {
        auto* view = static_cast<SxWKWebView_SX_2_3*>(data);
        if (!view->_acceptFileDrop) {
            return FALSE;
        }
        // A motion handler that returns TRUE has to answer the drag source itself. The data is not
        // read at this point, so a drag without files is also offered a copy and is judged after
        // the drop.
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        return TRUE;
    }
    static gboolean drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                         gpointer data) {
        auto* view = static_cast<SxWKWebView_SX_2_3*>(data);
        if (!view->_acceptFileDrop) {
            // The drop is finished as failed here, and TRUE keeps the engine from handling it too.
            gtk_drag_finish(context, FALSE, FALSE, time);
            return TRUE;
        }
        // Set before the data is requested, so that received() can tell this answer from data the
        // engine asked for.
        view->_dropPending = true;
        gtk_drag_get_data(widget, context,
                          gdk_atom_intern_static_string(SX_2_3::SxFileDrop::kUriListTarget), time);
        return TRUE;
    }
    static void received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                         GtkSelectionData* selection, guint, guint time, gpointer data) {
        auto* view = static_cast<SxWKWebView_SX_2_3*>(data);
        if (!view->_dropPending) {
            return;  // the engine's own request
        }
        // Cleared at once: one drop accounts for one delivery of data.
        view->_dropPending = false;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        std::string uriList;
        if (gchar** uris = gtk_selection_data_get_uris(selection)) {
            for (gchar** uri = uris; *uri != nullptr; ++uri) {
                uriList.append(*uri).append("\r\n");
            }
            g_strfreev(uris);
        }
        // The second flag is FALSE because the drag was a copy: the source must not delete its
        // data.
        gtk_drag_finish(context, view->performDragOperation(uriList) ? TRUE : FALSE, FALSE, time);
    }
};

SxWKWebView_SX_2_3::SxWKWebView_SX_2_3(WebKitUserContentManager* contentManager,
                                       bool developerExtras) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, developerExtras ? TRUE : FALSE);
    // The content manager can be given only at construction, hence g_object_new with properties
    // rather than a setter afterwards.
    _webView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                            contentManager, "settings", settings, nullptr));
    g_object_unref(settings);
    // Turns the floating reference into our own, so the view outlives removal from a container.
    g_object_ref_sink(_webView);
    g_object_set_data(G_OBJECT(_webView), kWebViewObjectKey, this);
    // The wrapper paints the view's background colour behind the page.
    const GdkRGBA transparent = {0, 0, 0, 0};
    webkit_web_view_set_background_color(_webView, &transparent);
    g_signal_connect(_webView, "context-menu", G_CALLBACK(suppressContextMenu), this);
    g_signal_connect(_webView, "focus-in-event", G_CALLBACK(focusIn), this);
    g_signal_connect(_webView, "focus-out-event", G_CALLBACK(focusOut), this);
    g_signal_connect(_webView, "drag-motion", G_CALLBACK(SxWKWebViewDrag::motion), this);
    g_signal_connect(_webView, "drag-drop", G_CALLBACK(SxWKWebViewDrag::drop), this);
    g_signal_connect(_webView, "drag-data-received", G_CALLBACK(SxWKWebViewDrag::received), this);
}

bool SxWKWebView_SX_2_3::performDragOperation(const std::string& uriList) {
    // Checked again although drop() did so: the data arrives later, and acceptance or the
    // controller may have changed meanwhile.
    if (!_acceptFileDrop || _controllerToNotify == nullptr) {
        return false;
    }
    return _controllerToNotify->onFileDrop(SX_2_3::SxFileDrop::PathsFromUriList(uriList));
}

SxWKWebView_SX_2_3::~SxWKWebView_SX_2_3() {
    // Comes first, because removing and destroying the widget can emit focus and other signals
    // that would reach a half-destroyed object.
    g_signal_handlers_disconnect_by_data(_webView, this);
    g_object_set_data(G_OBJECT(_webView), kWebViewObjectKey, nullptr);
    GtkWidget* widget = GTK_WIDGET(_webView);
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
        gtk_container_remove(GTK_CONTAINER(parent), widget);
    }
    gtk_widget_destroy(widget);
    // Our reference goes last; it keeps the pointer valid through the removal and destruction
    // above.
    g_object_unref(_webView);
}

GtkWidget* SxWKWebView_SX_2_3::widget() const {
    return GTK_WIDGET(_webView);
}

void SxWKWebView_SX_2_3::showDevTools() {
    _doShowDevTools = true;
    if (WebKitWebInspector* inspector = webkit_web_view_get_inspector(_webView)) {
        webkit_web_inspector_show(inspector);
        _doShowDevTools = false;
    }
}

SxWKWebViewWrapper_SX_2_3::SxWKWebViewWrapper_SX_2_3() {
    // An overlay: the page is its main child, native views of the application sit over it.
    _widget = gtk_overlay_new();
    g_object_ref_sink(_widget);
    gtk_widget_set_app_paintable(_widget, TRUE);
    g_signal_connect(_widget, "draw", G_CALLBACK(paintBackground), this);
    g_signal_connect(_widget, "key-press-event", G_CALLBACK(dropForwardedKey), this);
    g_signal_connect(_widget, "key-release-event", G_CALLBACK(dropForwardedKey), this);
    // The signal fires on attaching as well as on detaching, so the current parent is checked: the
    // listener is called when there is none left.
    g_signal_connect(_widget, "parent-set",
                     G_CALLBACK(+[](GtkWidget* widget, GtkWidget*, gpointer data) {
                         auto* self = static_cast<SxWKWebViewWrapper_SX_2_3*>(data);
                         if (gtk_widget_get_parent(widget) == nullptr &&
                             self->_removedFromSuperviewFn != nullptr) {
                             self->_removedFromSuperviewFn(self->_removedFromSuperviewFnContext);
                         }
                     }),
                     this);
}

SxWKWebViewWrapper_SX_2_3::~SxWKWebViewWrapper_SX_2_3() {
    // Disconnecting before the removal below also means that destroying the wrapper does not call
    // the removal listener.
    g_signal_handlers_disconnect_by_data(_widget, this);
    if (GtkWidget* parent = gtk_widget_get_parent(_widget)) {
        gtk_container_remove(GTK_CONTAINER(parent), _widget);
    }
    gtk_widget_destroy(_widget);
    g_object_unref(_widget);
}

void SxWKWebViewWrapper_SX_2_3::setBgColor(double red, double green, double blue) {
    // The last member marks the colour as set, so black (0, 0, 0) is painted while an untouched
    // colour is not.
    _bgColor = Color{red, green, blue, true};
    gtk_widget_queue_draw(_widget);
}

void SxWKWebViewWrapper_SX_2_3::addSubview(GtkWidget* child) {
    // On a GtkOverlay this fills the single main child's place, beneath whatever is added as an
    // overlay.
    gtk_container_add(GTK_CONTAINER(_widget), child);
    // Shown with its container, as a subview is: a window that shows its content shows the page.
    gtk_widget_show(child);
}

// There is one slot: a second call replaces the first listener. The context is handed back as it
// came and is not owned.
void SxWKWebViewWrapper_SX_2_3::addViewRemovalListener(RemovalFunction function, void* context) {
    _removedFromSuperviewFn = function;
    _removedFromSuperviewFnContext = context;
}

void SxWKWebViewWrapper_SX_2_3::clearViewRemovalListener() {
    _removedFromSuperviewFn = nullptr;
    _removedFromSuperviewFnContext = nullptr;
}

void SxWKWebViewWrapper_SX_2_3::preventNextKeyEventForwarding(const GdkEventKey* event) {
    if (event == nullptr) {
        return;
    }
    // At eight marks the oldest makes room, so keys that the page consumed cannot pile up.
    if (_preventedKeys.size() >= kMaxPreventedKeys) {
        _preventedKeys.erase(_preventedKeys.begin());
    }
    // The identifying fields are copied, so the event itself need not outlive this call.
    _preventedKeys.push_back(
        KeyMark{event->type, event->keyval, event->hardware_keycode, event->time});
}

// Example: with a press marked at time 100 and its release at 180, the release coming back erases
// both marks and returns true. The press mark is merely outdated and does not count as a match.
// Marks with a later time stay, as do those of another key at the same time.
bool SxWKWebViewWrapper_SX_2_3::takePreventNextKeyEvent(const GdkEventKey* event) {
    if (event == nullptr) {
        return false;
    }
    bool prevent = false;
    for (auto mark = _preventedKeys.begin(); mark != _preventedKeys.end();) {
        const bool same = mark->type == event->type && mark->keyval == event->keyval &&
                          mark->keycode == event->hardware_keycode && mark->time == event->time;
        // A mark older than this event will not come back: the page took that key.
        if (same || mark->time < event->time) {
            prevent = prevent || same;
            mark = _preventedKeys.erase(mark);
        } else {
            ++mark;
        }
    }
    return prevent;
}
