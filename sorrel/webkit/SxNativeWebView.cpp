/*
 * Shows a bridge view in one of two ways, chosen on each call by asking the current view's adapter
 * whether it renders directly. Painted mode passes calls on to SxViewNative; direct mode uses the
 * adapter's own widget and its direct-render API. Without a view directMode() is false, so calls
 * such as setAcceptsFirstMouse take the painted path. installInParent may come before setSxView,
 * which then completes the install.
 */
#include "sorrel/webkit/SxNativeWebView.h"

#include <gtk/gtk.h>

#include <stdexcept>

#include "sorrel/view/SxContextMenuDisplayNative.h"
#include "sorrel/view/SxKeyEventPreCaptureRouterMac.h"
#include "sorrel/view/SxPositionSourceNative.h"
#include "sorrel/view/SxViewAdapter.h"
#include "sorrel/view/menu/Menu.h"

namespace SX_2_3 {

namespace {

// A null view, or one without an adapter, counts as painted.
bool rendersDirectly(const RefPtr<SxView>& view) {
    return view && view->getViewAdapter() != nullptr && view->getViewAdapter()->rendersDirectly();
}

}  // namespace

SxNativeWebView::SxNativeWebView(int32_t width, int32_t height)
    : SxViewNative(std::string()),
      _width(width),
      _height(height),
      _positionSource(new SxPositionSourceNative()) {}

// A weak pointer left registered would make GLib write null into this freed object when the parent
// goes.
SxNativeWebView::~SxNativeWebView() {
    if (_pendingParent != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(_pendingParent),
                                     reinterpret_cast<gpointer*>(&_pendingParent));
    }
}

bool SxNativeWebView::directMode() const {
    return rendersDirectly(_sxView);
}

// The adapter is used unchecked, so a view that is set must have one, as it does whenever
// directMode() is true.
GtkWidget* SxNativeWebView::directPart() const {
    return _sxView ? _sxView->getViewAdapter()->getDirectRenderNativePart() : nullptr;
}

// Null is accepted in either mode. Clearing a direct view passes the mode check, takes the plain
// assignment and leaves the position source without a widget.
void SxNativeWebView::setSxView(const RefPtr<SxView>& view) {
    const bool newDirect = rendersDirectly(view);
    const bool oldDirect = rendersDirectly(_sxView);
    // Checked before anything changes, so a throw leaves the old view in place.
    if (_sxView && view && newDirect != oldDirect) {
        throw std::runtime_error(kCannotChangeModes);
    }
    if (!newDirect && !oldDirect) {
        _createSxViewPvt(_width, _height);
        SxViewNative::setSxView(view);
    } else {
        _sxView = view;
    }
    // An install asked for before the first view is carried out now, in either mode.
    if (_pendingParent != nullptr && view) {
        GtkWidget* parent = _pendingParent;
        // The weak pointer is removed while the member still holds the parent, since GLib needs
        // the object to unregister from. The local copy then serves the install.
        g_object_remove_weak_pointer(G_OBJECT(_pendingParent),
                                     reinterpret_cast<gpointer*>(&_pendingParent));
        _pendingParent = nullptr;
        installInParent(parent);
    }
    if (newDirect || oldDirect) {
        _positionSource->setNativeView(directPart());
    }
}

// A listener may be set before any view arrives, so the private part is requested here too, at the
// constructor's size.
void SxNativeWebView::setInteractionListener(SxInteractionListener* listener) {
    _createSxViewPvt(_width, _height);
    SxViewNative::setInteractionListener(listener);
}

void SxNativeWebView::setDisplayListener(SxDisplayListener* listener) {
    _createSxViewPvt(_width, _height);
    SxViewNative::setDisplayListener(listener);
}

SxPaintListener* SxNativeWebView::getPaintListener() {
    _createSxViewPvt(_width, _height);
    return SxViewNative::getPaintListener();
}

GtkWidget* SxNativeWebView::getNativeViewPart() {
    return directMode() ? directPart() : SxViewNative::getNativeViewPart();
}

void SxNativeWebView::installInParent(GtkWidget* parent) {
    if (parent == nullptr) {
        return;
    }
    if (!_sxView) {
        // Only one parent is tracked. Without unregistering the old one, its destruction would
        // clear the member even though it now holds the new parent.
        if (_pendingParent != nullptr) {
            g_object_remove_weak_pointer(G_OBJECT(_pendingParent),
                                         reinterpret_cast<gpointer*>(&_pendingParent));
        }
        _pendingParent = parent;
        g_object_add_weak_pointer(G_OBJECT(_pendingParent),
                                  reinterpret_cast<gpointer*>(&_pendingParent));
        return;
    }
    if (!directMode()) {
        SxViewNative::installInParent(parent);
        return;
    }
    GtkWidget* part = directPart();
    // The adapter may have no widget to give, in which case nothing is installed.
    if (part != nullptr) {
        _sizeView(part, _width, _height);
        _installView(part, parent);
    }
}

void SxNativeWebView::setAcceptsFirstMouse(bool accept) {
    if (!directMode()) {
        SxViewNative::setAcceptsFirstMouse(accept);
    }
}

// In direct mode the adapter's API takes the listener; if the adapter offers no such API, the
// listener is not registered.
void SxNativeWebView::addViewRemovalListener(ViewRemovalFunction function, void* context) {
    if (!directMode()) {
        SxViewNative::addViewRemovalListener(function, context);
        return;
    }
    if (_sxView) {
        if (SxDirectRenderNativeApi* api = _sxView->getViewAdapter()->getDirectRenderNativeApi()) {
            api->addViewRemovalListener(function, context);
        }
    }
}

void SxNativeWebView::clearViewRemovalListener() {
    if (!directMode()) {
        SxViewNative::clearViewRemovalListener();
        return;
    }
    if (_sxView) {
        if (SxDirectRenderNativeApi* api = _sxView->getViewAdapter()->getDirectRenderNativeApi()) {
            api->clearViewRemovalListener();
        }
    }
}

// The editing state goes to the router that Get() returns, not to this view, so onEndEditing has
// to follow to clear it.
void SxNativeWebView::onBeginEditing() {
    SxKeyEventPreCaptureRouterMac::Get().setEditing(true);
}

void SxNativeWebView::onEndEditing() {
    SxKeyEventPreCaptureRouterMac::Get().setEditing(false);
}

// The direct-mode display is made on first use and kept. It takes its positions from the same
// source that setSxView points at the adapter's widget.
RefPtr<ZT::ContextMenuDisplay> SxNativeWebView::getContextMenuDisplay() {
    if (!directMode()) {
        return SxViewNative::getContextMenuDisplay();
    }
    if (!_contextMenuDisplay) {
        _contextMenuDisplay =
            RefPtr<ZT::ContextMenuDisplay>(new SxContextMenuDisplayNative(_positionSource.get()));
    }
    return _contextMenuDisplay;
}

void SxNativeWebView::resizeView(int width, int height) {
    if (directMode()) {
        _sizeView(directPart(), width, height);
    }
}

// Does nothing in painted mode or when the adapter has no direct-render API.
void SxNativeWebView::focusNativeViewPart() {
    if (!directMode() || !_sxView) {
        return;
    }
    if (SxDirectRenderNativeApi* api = _sxView->getViewAdapter()->getDirectRenderNativeApi()) {
        api->focusNativeView();
    }
}

}  // namespace SX_2_3
