/*
 * Puts the widget of a bridge view's adapter into a GTK window and takes the API root from the
 * same view. Installing again into the same parent changes nothing.
 */
#include "sorrel/window/SxWindowViewContent.h"

#include <gtk/gtk.h>

#include "sorrel/api/SxApiRoot.h"
#include "sorrel/view/SxView.h"
#include "sorrel/view/SxViewAdapter.h"

namespace SX_2_3 {

SxWindowViewContent::SxWindowViewContent(const RefPtr<SxView>& view) : _view(view) {}

SxWindowViewContent::~SxWindowViewContent() = default;

RefPtr<SxApiRoot> SxWindowViewContent::getSxApiRoot() {
    return _view ? _view->getSxApiRoot() : RefPtr<SxApiRoot>();
}

void SxWindowViewContent::installInParent(void* parent) {
    if (parent == nullptr || !GTK_IS_BIN(parent) || !_view || _view->getViewAdapter() == nullptr) {
        return;
    }
    GtkWidget* widget = _view->getViewAdapter()->getDirectRenderNativePart();
    if (widget == nullptr) {
        return;
    }
    GtkWidget* current = gtk_bin_get_child(GTK_BIN(parent));
    if (current == widget) {
        return;
    }
    // A GtkBin holds one child, so the old one must leave before the new one is added.
    if (current != nullptr) {
        gtk_container_remove(GTK_CONTAINER(parent), current);
    }
    if (GtkWidget* oldParent = gtk_widget_get_parent(widget)) {
        // The old container's reference may be the last one, and removal drops it. The extra
        // reference keeps the widget alive until the new parent holds its own.
        g_object_ref(widget);
        gtk_container_remove(GTK_CONTAINER(oldParent), widget);
        gtk_container_add(GTK_CONTAINER(parent), widget);
        g_object_unref(widget);
    } else {
        gtk_container_add(GTK_CONTAINER(parent), widget);
    }
    // The web view inside the adapter's container is shown with it.
    gtk_widget_show_all(widget);
}

}  // namespace SX_2_3
