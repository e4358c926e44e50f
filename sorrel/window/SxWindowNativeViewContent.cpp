/*
 * Lets a native view fill a window by forwarding both requests: the API root comes from the view's
 * bridge view, and the parent goes on as a widget. With either view absent the root is empty.
 */
#include "sorrel/window/SxWindowNativeViewContent.h"

#include <gtk/gtk.h>

#include "sorrel/api/SxApiRoot.h"
#include "sorrel/view/SxView.h"
#include "sorrel/view/SxViewNative.h"

namespace SX_2_3 {

SxWindowNativeViewContent::SxWindowNativeViewContent(const RefPtr<SxViewNative>& viewNative)
    : _viewNative(viewNative) {}

SxWindowNativeViewContent::~SxWindowNativeViewContent() = default;

RefPtr<SxApiRoot> SxWindowNativeViewContent::getSxApiRoot() {
    RefPtr<SxView> view = _viewNative ? _viewNative->getSxView() : RefPtr<SxView>();
    return view ? view->getSxApiRoot() : RefPtr<SxApiRoot>();
}

void SxWindowNativeViewContent::installInParent(void* parent) {
    if (_viewNative && parent != nullptr && GTK_IS_WIDGET(parent)) {
        _viewNative->installInParent(GTK_WIDGET(parent));
    }
}

}  // namespace SX_2_3
