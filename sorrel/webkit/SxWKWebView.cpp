#include "sorrel/webkit/SxWKWebView.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// Where a web view made here keeps its wrapper object, for the engine's callbacks.
constexpr const char* kWebViewObjectKey = "sx-wk-web-view";

gboolean paintBackground(GtkWidget* widget, cairo_t* cr, gpointer data) {
    const auto* wrapper = static_cast<const SxWKWebViewWrapper_SX_2_3*>(data);
    const SxWKWebViewWrapper_SX_2_3::Color& color = wrapper->bgColor();
    if (color.set) {
        cairo_set_source_rgb(cr, color.red, color.green, color.blue);
        cairo_paint(cr);
    }
    return FALSE;  // the children draw on top
}

gboolean dropForwardedKey(GtkWidget*, GdkEventKey*, gpointer data) {
    return static_cast<SxWKWebViewWrapper_SX_2_3*>(data)->takePreventNextKeyEvent() ? TRUE : FALSE;
}

}  // namespace

SxWKWebView_SX_2_3::SxWKWebView_SX_2_3(WebKitUserContentManager* contentManager,
                                       bool developerExtras) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, developerExtras ? TRUE : FALSE);
    _webView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                            contentManager, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(_webView);
    g_object_set_data(G_OBJECT(_webView), kWebViewObjectKey, this);
    // The wrapper paints the view's background colour behind the page.
    const GdkRGBA transparent = {0, 0, 0, 0};
    webkit_web_view_set_background_color(_webView, &transparent);
}

SxWKWebView_SX_2_3::~SxWKWebView_SX_2_3() {
    g_object_set_data(G_OBJECT(_webView), kWebViewObjectKey, nullptr);
    GtkWidget* widget = GTK_WIDGET(_webView);
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
        gtk_container_remove(GTK_CONTAINER(parent), widget);
    }
    gtk_widget_destroy(widget);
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

SxWKController_SX_2_3* SxWKWebView_SX_2_3::ControllerOf(WebKitWebView* webView) {
    if (webView == nullptr) {
        return nullptr;
    }
    auto* object =
        static_cast<SxWKWebView_SX_2_3*>(g_object_get_data(G_OBJECT(webView), kWebViewObjectKey));
    return object != nullptr ? object->controllerToNotify() : nullptr;
}

SxWKWebViewWrapper_SX_2_3::SxWKWebViewWrapper_SX_2_3() {
    _widget = gtk_event_box_new();
    g_object_ref_sink(_widget);
    gtk_widget_set_app_paintable(_widget, TRUE);
    g_signal_connect(_widget, "draw", G_CALLBACK(paintBackground), this);
    g_signal_connect(_widget, "key-press-event", G_CALLBACK(dropForwardedKey), this);
    g_signal_connect(_widget, "key-release-event", G_CALLBACK(dropForwardedKey), this);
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
    g_signal_handlers_disconnect_by_data(_widget, this);
    if (GtkWidget* parent = gtk_widget_get_parent(_widget)) {
        gtk_container_remove(GTK_CONTAINER(parent), _widget);
    }
    gtk_widget_destroy(_widget);
    g_object_unref(_widget);
}

void SxWKWebViewWrapper_SX_2_3::setBgColor(double red, double green, double blue) {
    _bgColor = Color{red, green, blue, true};
    gtk_widget_queue_draw(_widget);
}

void SxWKWebViewWrapper_SX_2_3::addSubview(GtkWidget* child) {
    gtk_container_add(GTK_CONTAINER(_widget), child);
}

void SxWKWebViewWrapper_SX_2_3::addViewRemovalListener(RemovalFunction function, void* context) {
    _removedFromSuperviewFn = function;
    _removedFromSuperviewFnContext = context;
}

void SxWKWebViewWrapper_SX_2_3::clearViewRemovalListener() {
    _removedFromSuperviewFn = nullptr;
    _removedFromSuperviewFnContext = nullptr;
}

bool SxWKWebViewWrapper_SX_2_3::takePreventNextKeyEvent() {
    const bool prevent = _preventNextKeyEvent;
    _preventNextKeyEvent = false;
    return prevent;
}
