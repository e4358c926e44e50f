/*
 * Computes where a GTK widget lies relative to the work area of its monitor, for code that places
 * something beside it. Each query starts from the weakly held widget, finds its realised toplevel
 * and from there the monitor; no position is cached, so a moved window is seen on the next call.
 * When a step of an offset query fails, the outputs stay at zero. Subclasses can shift both
 * offsets by overriding getViewInnerOffset.
 */
#include "sorrel/view/SxPositionSourceNative.h"

#include <gtk/gtk.h>

namespace SX_2_3 {

// Holds the widget through a weak pointer, which GObject clears when the widget goes.
class SxPositionSourceNativePvt {
  public:
    explicit SxPositionSourceNativePvt(SxPositionSourceNative* owner) : _owner(owner) {}
    ~SxPositionSourceNativePvt() { setView(nullptr); }

    // The old weak pointer has to go before _view is overwritten. GObject holds the address of
    // _view itself, so the death of the old widget would otherwise null the field while it names a
    // new one. Passing null only detaches, which the destructor uses so that GObject keeps no
    // address inside a deleted object.
    void setView(GtkWidget* view) {
        if (_view != nullptr) {
            g_object_remove_weak_pointer(G_OBJECT(_view), reinterpret_cast<gpointer*>(&_view));
        }
        _view = view;
        if (_view != nullptr) {
            g_object_add_weak_pointer(G_OBJECT(_view), reinterpret_cast<gpointer*>(&_view));
        }
    }
    GtkWidget* view() const { return _view; }

    // The toplevel window of a realised widget, or null.
    GtkWindow* window() const {
        if (_view == nullptr || !gtk_widget_get_realized(_view)) {
            return nullptr;
        }
        GtkWidget* toplevel = gtk_widget_get_toplevel(_view);
        // gtk_widget_get_toplevel returns the topmost ancestor even when that is not a window, so
        // a widget that was never put in one is caught here.
        if (!gtk_widget_is_toplevel(toplevel) || !GTK_IS_WINDOW(toplevel) ||
            gtk_widget_get_window(toplevel) == nullptr) {
            return nullptr;
        }
        return GTK_WINDOW(toplevel);
    }

    bool offsetInWindow(int& x, int& y) const {
        GtkWindow* window = this->window();
        return window != nullptr &&
               gtk_widget_translate_coordinates(_view, GTK_WIDGET(window), 0, 0, &x, &y);
    }

    bool workArea(GdkRectangle& area) const {
        GtkWindow* window = this->window();
        if (window == nullptr) {
            return false;
        }
        GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
        GdkMonitor* monitor =
            gdk_display_get_monitor_at_window(gdk_window_get_display(gdkWindow), gdkWindow);
        if (monitor == nullptr) {
            return false;
        }
        gdk_monitor_get_workarea(monitor, &area);
        return true;
    }

    SxPositionSourceNative* owner() const { return _owner; }

  private:
    SxPositionSourceNative* _owner;
    GtkWidget* _view = nullptr;
};

SxPositionSourceNative::SxPositionSourceNative(GtkWidget* nativeView)
    : _pvt(new SxPositionSourceNativePvt(this)) {
    _pvt->setView(nativeView);
}

SxPositionSourceNative::~SxPositionSourceNative() = default;

void SxPositionSourceNative::setNativeView(GtkWidget* nativeView) {
    _pvt->setView(nativeView);
}

GtkWidget* SxPositionSourceNative::getNativeView() const {
    return _pvt->view();
}

void SxPositionSourceNative::getViewScreenOffset(int& x, int& y) {
    x = 0;
    y = 0;
    int inWindowX = 0;
    int inWindowY = 0;
    GdkRectangle area;
    if (!_pvt->offsetInWindow(inWindowX, inWindowY) || !_pvt->workArea(area)) {
        return;
    }
    int windowX = 0;
    int windowY = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(_pvt->window())), &windowX, &windowY);
    int innerX = 0;
    int innerY = 0;
    getViewInnerOffset(innerX, innerY);
    // The origin is in root coordinates, so the work area's own origin is taken off. A window at x
    // 1930 on a monitor whose area starts at 1920, with the widget 15 pixels in and no inner
    // offset, gives 1930 - 1920 + 15 = 25.
    x = windowX - area.x + inWindowX + innerX;
    y = windowY - area.y + inWindowY + innerY;
}

bool SxPositionSourceNative::getViewScreenRect(int& x, int& y, int& width, int& height) {
    x = y = width = height = 0;
    GdkRectangle area;
    if (!_pvt->workArea(area)) {
        return false;
    }
    x = area.x;
    y = area.y;
    width = area.width;
    height = area.height;
    // A work area without any surface counts as none to report.
    return width > 0 && height > 0;
}

void SxPositionSourceNative::getViewWindowOffset(int& x, int& y) {
    x = 0;
    y = 0;
    int inWindowX = 0;
    int inWindowY = 0;
    if (!_pvt->offsetInWindow(inWindowX, inWindowY)) {
        return;
    }
    int innerX = 0;
    int innerY = 0;
    getViewInnerOffset(innerX, innerY);
    x = inWindowX + innerX;
    y = inWindowY + innerY;
}

void SxPositionSourceNative::getViewInnerOffset(int& x, int& y) {
    x = 0;
    y = 0;
}

}  // namespace SX_2_3
