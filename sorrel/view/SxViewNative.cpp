/*
 * Binds a bridge view to the GTK widgets that show it. setSxView is the hub: it cuts the old
 * view's listeners, hands the new view the private part as paint and affordance listener, and
 * gives the drawing view the new view's interaction and display listeners. Either half may be
 * missing, _sxView until one is set and _pvt after the name constructor, so the forwarding methods
 * test the half they use. Installing and sizing are static helpers that work on plain widgets and
 * need neither.
 */
#include "sorrel/view/SxViewNative.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <iostream>

#include "foundation/Promise.h"
#include "foundation/Url.h"
#include "sorrel/view/SxKeyEventPreCaptureRouterMac.h"
#include "sorrel/view/SxPopup.h"
#include "sorrel/view/SxViewAdapter.h"
#include "sorrel/view/SxViewCocoaX_SX_2_3.h"
#include "sorrel/view/SxViewNativePvt.h"
#include "sorrel/view/menu/ContextMenuDisplay.h"
#include "sorrel/view/menu/Menu.h"

namespace SX_2_3 {

SxViewNative::SxViewNative(int width, int height) {
    _createSxViewPvt(width, height);
    std::cout << kDeprecationWarning << std::endl;
}

SxViewNative::SxViewNative(const std::string&) {}

SxViewNative::~SxViewNative() {
    // The view is counted by reference and may live on elsewhere, so it must let go of its
    // pointers into _pvt before _pvt is deleted.
    detachViewListeners();
    _pvt.reset();
    _sxView.reset();
}

void SxViewNative::_createSxViewPvt(int width, int height) {
    if (!_pvt) {
        _pvt.reset(new SxViewNativePvt(width, height));
    }
}

void SxViewNative::detachViewListeners() {
    if (_sxView) {
        _sxView->setPaintListener(nullptr);
        _sxView->setPopupListener(nullptr);
        _sxView->setAffordanceListener(nullptr);
    }
}

void SxViewNative::createSxView(const SxView::Config& config,
                                const SxView::AdapterFactory& factory) {
    setSxView(RefPtr<SxView>(new SxView(config, factory)));
}

void SxViewNative::setSxView(const RefPtr<SxView>& view) {
    detachViewListeners();
    _sxView = view;
    if (!_sxView) {
        // With no view to report to, the drawing view and any popup must drop the listeners they
        // took from the last one.
        setInteractionListener(nullptr);
        setDisplayListener(nullptr);
        return;
    }
    if (_pvt) {
        _pvt->processConfig(_sxView->getConfig());
        _sxView->setPaintListener(_pvt.get());
        _sxView->setAffordanceListener(_pvt.get());
        if (_sxView->getViewAdapter()->supportsSxApi()) {
            _sxView->setPopupListener(_pvt->getPopupListener());
        }
    }
    // Comes after the popup listener, because a popup made there starts with the drawing view's
    // current listener, which can still be the previous view's; this call replaces it in both.
    setInteractionListener(_sxView->getInteractionListener());
    setDisplayListener(_sxView->getDisplayListener());
}

RefPtr<SxView> SxViewNative::getSxView() {
    return _sxView;
}

void SxViewNative::loadUrl(const std::string& url) {
    if (_sxView) {
        _sxView->loadUrl(url);
    }
}

void SxViewNative::loadContent(const std::string& path) {
    if (_sxView) {
        _sxView->loadContent(path);
    }
}

void SxViewNative::loadSxTestContent(eSxTestContent which) {
    if (_sxView) {
        _sxView->loadSxTestContent(which);
    }
}

RefPtr<ZT::Promise<ZT::Url>> SxViewNative::getCurrentUrl() {
    if (!_sxView) {
        return ZT::Promise<ZT::Url>::Rejected(kSxViewNotSet);
    }
    return _sxView->getCurrentUrl();
}

void SxViewNative::setInteractionListener(SxInteractionListener* listener) {
    // A popup, once made, takes the same listener.
    if (_pvt) {
        _pvt->drawingView()->setInteractionListener(listener);
        if (SxPopup* popup = _pvt->popup()) {
            popup->setInteractionListener(listener);
        }
    }
}

void SxViewNative::setDisplayListener(SxDisplayListener* listener) {
    if (_pvt) {
        _pvt->drawingView()->setDisplayListener(listener);
    }
}

SxPaintListener* SxViewNative::getPaintListener() {
    return _pvt.get();
}

GtkWidget* SxViewNative::getNativeViewPart() {
    return _pvt ? _pvt->getNativeViewPart() : nullptr;
}

void SxViewNative::installInParent(GtkWidget* parent) {
    if (_pvt) {
        _installView(_pvt->getNativeViewPart(), parent);
    }
}

void SxViewNative::setAcceptsFirstMouse(bool accept) {
    if (_pvt) {
        _pvt->setAcceptsFirstMouse(accept);
    }
}

void SxViewNative::addViewRemovalListener(ViewRemovalFunction function, void* context) {
    if (_pvt) {
        _pvt->drawingView()->addViewRemovalListener(function, context);
    }
}

void SxViewNative::clearViewRemovalListener() {
    if (_pvt) {
        _pvt->drawingView()->clearViewRemovalListener();
    }
}

void SxViewNative::onBeginEditing() {
    // The flag goes to the router that processConfig registers capturing views with; the call
    // names no view.
    SxKeyEventPreCaptureRouterMac::Get().setEditing(true);
}

void SxViewNative::onEndEditing() {
    SxKeyEventPreCaptureRouterMac::Get().setEditing(false);
}

RefPtr<ZT::ContextMenuDisplay> SxViewNative::getContextMenuDisplay() {
    return _pvt ? _pvt->getContextMenuDisplay() : RefPtr<ZT::ContextMenuDisplay>();
}

void SxViewNative::resizeView(int, int) {}

void SxViewNative::focusNativeViewPart() {}

void SxViewNative::_installView(GtkWidget* view, GtkWidget* parent) {
    if (view == nullptr || parent == nullptr || !GTK_IS_CONTAINER(parent) || view == parent) {
        return;
    }
    // Removing the widget from its old parent drops that parent's reference, which may be the last
    // one. This extra reference keeps the widget alive until the new parent holds it, and each way
    // out below gives it back.
    g_object_ref(view);
    if (GtkWidget* old = gtk_widget_get_parent(view)) {
        if (old == parent) {
            g_object_unref(view);
            return;
        }
        gtk_container_remove(GTK_CONTAINER(old), view);
    }
    if (GTK_IS_WINDOW(parent)) {
        // The window's content: it replaces what was there, and the window takes its size.
        if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(parent))) {
            gtk_container_remove(GTK_CONTAINER(parent), content);
        }
        int width = -1;
        int height = -1;
        // Read before the request is cleared below. A view made at 800 x 600 gives a window of 800
        // x 600, and setting the request to -1 lets the window shrink below that again. If either
        // side is unset or 0, the window's size is left alone.
        gtk_widget_get_size_request(view, &width, &height);
        gtk_container_add(GTK_CONTAINER(parent), view);
        if (width > 0 && height > 0) {
            gtk_widget_set_size_request(view, -1, -1);
            gtk_window_set_default_size(GTK_WINDOW(parent), width, height);
            gtk_window_resize(GTK_WINDOW(parent), width, height);
        }
    } else if (GTK_IS_OVERLAY(parent) && gtk_bin_get_child(GTK_BIN(parent)) != nullptr) {
        // A filled overlay keeps its main child and takes the view as a layer above it; an empty
        // one falls to the next branch, where the view becomes the main child.
        gtk_overlay_add_overlay(GTK_OVERLAY(parent), view);
    } else if (!GTK_IS_BIN(parent) || gtk_bin_get_child(GTK_BIN(parent)) == nullptr) {
        gtk_container_add(GTK_CONTAINER(parent), view);
    }
    gtk_widget_show(view);
    g_object_unref(view);
}

void SxViewNative::_sizeView(GtkWidget* view, int width, int height) {
    // Zero passes, but negatives are turned away, as GTK reads -1 in a size request as no request
    // at all.
    if (view == nullptr || width < 0 || height < 0) {
        return;
    }
    GtkWidget* parent = gtk_widget_get_parent(view);
    if (parent != nullptr && GTK_IS_WINDOW(parent)) {
        // GTK windows need sides of at least 1, so 0 x 300 becomes 1 x 300.
        gtk_window_resize(GTK_WINDOW(parent), std::max(width, 1), std::max(height, 1));
    } else {
        gtk_widget_set_size_request(view, width, height);
    }
}

}  // namespace SX_2_3
