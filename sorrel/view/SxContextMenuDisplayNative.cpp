/*
 * Supplies the base menu display with a window and an offset, both asked from the position source
 * at each call and not stored. A view that moves to another window, or a source that is swapped,
 * therefore takes effect at the next query.
 */
#include "sorrel/view/SxContextMenuDisplayNative.h"

#include <gtk/gtk.h>

#include "sorrel/view/SxPositionSourceNative.h"
#include "sorrel/view/menu/Menu.h"

namespace SX_2_3 {

SxContextMenuDisplayNative::SxContextMenuDisplayNative(SxPositionSourceNative* positionSource)
    : ZT::ContextMenuDisplay(nullptr), _positionSource(positionSource) {}

SxContextMenuDisplayNative::~SxContextMenuDisplayNative() = default;

GtkWindow* SxContextMenuDisplayNative::_getWindow() {
    GtkWidget* view = _positionSource != nullptr ? _positionSource->getNativeView() : nullptr;
    if (view == nullptr) {
        return nullptr;
    }
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    // For a view not yet in a window, GTK returns the topmost widget it finds, possibly the view
    // itself, so the result has to be tested before the cast.
    return gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel)
                                                                       : nullptr;
}

void SxContextMenuDisplayNative::_getViewOffsetFromWindow(int64_t& x, int64_t& y) {
    x = 0;
    y = 0;
    if (_positionSource == nullptr) {
        return;
    }
    int offsetX = 0;
    int offsetY = 0;
    _positionSource->getViewWindowOffset(offsetX, offsetY);
    x = offsetX;
    y = offsetY;
}

void SxContextMenuDisplayNative::setPositionSource(SxPositionSourceNative* positionSource) {
    _positionSource = positionSource;
}

}  // namespace SX_2_3
