#include "app/resources/NativeViewHost.h"

#include <gtk/gtk.h>

namespace ZT {

namespace {

GtkWidget* g_defaultOwnerView = nullptr;

void trackWeakly(GtkWidget*& slot, GtkWidget* widget) {
    if (slot != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
    }
    slot = widget;
    if (slot != nullptr) {
        g_object_add_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
    }
}

}  // namespace

NativeViewHost::NativeViewHost(GtkWidget* ownerView) {
    trackWeakly(_ownerView, ownerView);
}

NativeViewHost::~NativeViewHost() {
    trackWeakly(_ownerView, nullptr);
    trackWeakly(_customView, nullptr);
}

void NativeViewHost::SetDefaultOwnerView(GtkWidget* ownerView) {
    trackWeakly(g_defaultOwnerView, ownerView);
}

void NativeViewHost::initView(const Placement& placement) {
    if (_ownerView == nullptr) {
        trackWeakly(_ownerView, g_defaultOwnerView);
    }
    if (_ownerView == nullptr) {
        return;
    }
    if (_customView == nullptr) {
        GtkWidget* created = _createCustomView(placement, _ownerView);
        if (created == nullptr) {
            return;
        }
        trackWeakly(_customView, created);
        _installCustomView(placement, _ownerView, created);
        if (_customView == nullptr) {
            return;
        }
    }
    _onCustomViewReinitialized(placement, _ownerView);
    updatePlacement(placement);
    show();
}

void NativeViewHost::updatePlacement(const Placement& placement) {
    if (_ownerView == nullptr || _customView == nullptr) {
        return;
    }
    GtkWidget* parent = gtk_widget_get_parent(_customView);
    if (parent == nullptr || !GTK_IS_OVERLAY(parent)) {
        return;
    }
    gtk_widget_set_halign(_customView, GTK_ALIGN_START);
    gtk_widget_set_valign(_customView, GTK_ALIGN_START);
    gtk_widget_set_margin_start(_customView, placement.x);
    gtk_widget_set_margin_top(_customView, placement.y);
    gtk_widget_set_size_request(_customView, placement.w, placement.h);
}

void NativeViewHost::show() {
    if (_customView != nullptr) {
        gtk_widget_show(_customView);
    }
}

void NativeViewHost::hide() {
    if (_customView != nullptr) {
        gtk_widget_hide(_customView);
    }
}

void NativeViewHost::_onCustomViewReinitialized(const Placement&, GtkWidget*) {}

GtkWidget* NativeViewHost::_createCustomView(const Placement& placement, GtkWidget*) {
    GtkWidget* view = gtk_drawing_area_new();
    gtk_widget_set_size_request(view, placement.w, placement.h);
    return view;
}

void NativeViewHost::_installCustomView(const Placement&, GtkWidget* ownerView,
                                        GtkWidget* customView) {
    if (GTK_IS_OVERLAY(ownerView)) {
        gtk_overlay_add_overlay(GTK_OVERLAY(ownerView), customView);
    } else if (GTK_IS_CONTAINER(ownerView)) {
        gtk_container_add(GTK_CONTAINER(ownerView), customView);
    }
}

}  // namespace ZT
