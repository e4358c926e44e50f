/*
 * Builds a GTK menu from a menu model and pops it up in a window. A call from another thread is
 * packed into a ContextMenuDisplayJob, which repeats it on the main thread. The mouse variant only
 * finds the pointer and passes window coordinates to showMenuAtPoint, which shifts view points by
 * the view's offset, moves the menu left if asked and needed, and opens it with a made-up click. A
 * fresh widget is built for each showing and destroyed from an idle callback after it closes.
 */
#include "sorrel/view/menu/ContextMenuDisplay.h"

#include <gtk/gtk.h>

#include "foundation/JobManager.h"
#include "sorrel/view/menu/Menu.h"

namespace ZT {

namespace {

GdkDevice* pointerDevice(GdkWindow* window) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

gboolean destroyMenuLater(gpointer menu) {
    // The reference taken in onMenuDeactivate keeps the pointer valid even if the menu was
    // destroyed in the meantime.
    gtk_widget_destroy(GTK_WIDGET(menu));
    g_object_unref(menu);
    return G_SOURCE_REMOVE;
}

// A closed context menu is destroyed once the activation that closed it has run.
void onMenuDeactivate(GtkMenuShell* menu, gpointer) {
    g_idle_add(destroyMenuLater, g_object_ref(menu));
}

bool onMainThread() {
    return JobManager::getInstance().isCallerOnUIThread();
}

}  // namespace

ContextMenuDisplay::ContextMenuDisplay(GtkWindow* window)
    : _window(window), _holder(new ResourceHolder<ContextMenuDisplay>(this)) {}

ContextMenuDisplay::~ContextMenuDisplay() {
    // From here on a lease on the holder yields null, so a job still waiting fails instead of
    // using a dead display.
    _holder->remove();
}

GtkWindow* ContextMenuDisplay::_getWindow() {
    return _window;
}

void ContextMenuDisplay::_getViewOffsetFromWindow(int64_t& x, int64_t& y) {
    x = 0;
    y = 0;
}

int64_t ContextMenuDisplay::keepInsideWorkArea(int64_t windowX, int64_t screenX, int64_t menuWidth,
                                               int64_t workAreaRight) {
    // With windowX 700, screenX 1800, a menu 200 wide and a work area ending at 1920, the menu
    // would reach 2000; the result is 700 + 1920 - 2010 = 610, which puts its right edge at 1910.
    // A menu that ends exactly at the edge stays put, so the margin applies only to menus that are
    // moved.
    if (workAreaRight < screenX + menuWidth) {
        return windowX + workAreaRight - (screenX + menuWidth + kScreenEdgeMargin);
    }
    return windowX;
}

void ContextMenuDisplay::showMenuAtMouse(const RefPtr<Menu>& menu) {
    if (!onMainThread()) {
        // The pointer is read when the job runs, not now, so the menu opens where the mouse is by
        // then.
        JobManager::getInstance().submitJob(RefPtr<Job>(new ContextMenuDisplayJob(this, menu)),
                                            JobManager::kUIPool, 0);
        return;
    }
    int64_t x = 0;
    int64_t y = 0;
    if (getMousePosition(x, y)) {
        showMenuAtPoint(menu, x, y, eNoAdjustment, eWindowCoordinates);
    }
}

bool ContextMenuDisplay::getMousePosition(int64_t& x, int64_t& y) {
    GtkWindow* window = _getWindow();
    GdkWindow* gdkWindow = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    GdkDevice* pointer = gdkWindow != nullptr ? pointerDevice(gdkWindow) : nullptr;
    if (pointer == nullptr) {
        return false;
    }
    int mouseX = 0;
    int mouseY = 0;
    gdk_window_get_device_position(gdkWindow, pointer, &mouseX, &mouseY, nullptr);
    x = mouseX;
    y = mouseY;
    return true;
}

void ContextMenuDisplay::showMenuAtPoint(const RefPtr<Menu>& menu, int64_t x, int64_t y,
                                         ePosAdjustMode adjustment, eCoordOrigin origin) {
    if (!onMainThread()) {
        JobManager::getInstance().submitJob(
            RefPtr<Job>(new ContextMenuDisplayJob(this, menu, x, y, adjustment, origin)),
            JobManager::kUIPool, 0);
        return;
    }
    GtkWindow* window = _getWindow();
    if (window == nullptr || !menu) {
        return;
    }
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdkWindow == nullptr) {
        return;  // not realized: nowhere to anchor the menu
    }
    // Holds the model beyond the caller's own reference, and is set even when no GTK menu can be
    // built from it.
    _lastShownMenu = menu;
    // A context menu stays usable while a modal window is up.
    menu->setStateRecursive(kMenuItemEnabledWhenModal);
    GtkWidget* gtkMenu = menu->createGtkMenu();
    if (gtkMenu == nullptr) {
        return;
    }
    if (origin == eViewCoordinates) {
        int64_t offsetX = 0;
        int64_t offsetY = 0;
        _getViewOffsetFromWindow(offsetX, offsetY);
        // A view at 40, 60 in its window turns the view point 10, 5 into 50, 65.
        x += offsetX;
        y += offsetY;
    }
    int64_t windowX = x;
    const int64_t windowY = y;

    if (adjustment == eKeepOnScreen) {
        int rootX = 0;
        int rootY = 0;
        gdk_window_get_origin(gdkWindow, &rootX, &rootY);
        // Monitors are laid out in root coordinates: a window at 1100 with the point at 700 gives
        // 1800. screenY only helps to pick the monitor, as the menu is not moved vertically.
        const int64_t screenX = rootX + windowX;
        const int64_t screenY = rootY + windowY;
        // A hidden widget asks for no room: show the menu (its window stays unmapped) first.
        gtk_widget_show(gtkMenu);
        int menuWidth = 0;
        gtk_widget_get_preferred_width(gtkMenu, nullptr, &menuWidth);
        GdkDisplay* display = gdk_window_get_display(gdkWindow);
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(screenX),
                                                               static_cast<int>(screenY));
        GdkRectangle frame{};
        if (monitor != nullptr) {
            gdk_monitor_get_geometry(monitor, &frame);
        }
        // Only a monitor that holds the point counts; the toolkit answers the nearest one.
        if (monitor != nullptr && screenX >= frame.x && screenX < frame.x + frame.width &&
            screenY >= frame.y && screenY < frame.y + frame.height) {
            GdkRectangle workArea{};
            gdk_monitor_get_workarea(monitor, &workArea);
            // The work area's x counts too: on a second monitor that starts at 1920 and is 1920
            // wide, the right edge is 3840.
            windowX = keepInsideWorkArea(windowX, screenX, menuWidth, workArea.x + workArea.width);
        }
    }

    gtk_menu_attach_to_widget(GTK_MENU(gtkMenu), GTK_WIDGET(window), nullptr);
    g_signal_connect(gtkMenu, "deactivate", G_CALLBACK(onMenuDeactivate), nullptr);
    // Placed exactly at the point: the toolkit's flipping and sliding would move it.
    g_object_set(gtkMenu, "anchor-hints", 0, nullptr);

    // A left button press at the point, standing for the click that opened the menu.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free below also releases the event's window, so the event must own a reference to
    // it.
    trigger->button.window = GDK_WINDOW(g_object_ref(gdkWindow));
    trigger->button.send_event = TRUE;
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.x = static_cast<gdouble>(windowX);
    trigger->button.y = static_cast<gdouble>(windowY);
    trigger->button.button = GDK_BUTTON_PRIMARY;
    GdkDevice* pointer = pointerDevice(gdkWindow);
    if (pointer != nullptr) {
        gdk_event_set_device(trigger, pointer);
    }
    // North-west gravity on both sides lays the menu's top-left corner on the top-left of this 1 x
    // 1 rectangle.
    const GdkRectangle anchor{static_cast<int>(windowX), static_cast<int>(windowY), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(gtkMenu), gdkWindow, &anchor, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
}

// _atMouse decides how the job runs, not the coordinates, since -1 is also a possible point;
// kNoCoordinate, the adjustment and the origin are only fillers here.
ContextMenuDisplayJob::ContextMenuDisplayJob(ContextMenuDisplay* display, const RefPtr<Menu>& menu)
    : _menu(menu),
      _x(kNoCoordinate),
      _y(kNoCoordinate),
      _atMouse(true),
      _adjustment(ContextMenuDisplay::eNoAdjustment),
      _origin(ContextMenuDisplay::eViewCoordinates) {
    if (display != nullptr) {
        _display = display->getHolder();
    }
}

ContextMenuDisplayJob::ContextMenuDisplayJob(ContextMenuDisplay* display, const RefPtr<Menu>& menu,
                                             int64_t x, int64_t y,
                                             ContextMenuDisplay::ePosAdjustMode adjustment,
                                             ContextMenuDisplay::eCoordOrigin origin)
    : _menu(menu), _x(x), _y(y), _atMouse(false), _adjustment(adjustment), _origin(origin) {
    if (display != nullptr) {
        _display = display->getHolder();
    }
}

ContextMenuDisplayJob::~ContextMenuDisplayJob() = default;

eJobResult ContextMenuDisplayJob::executeJob() {
    if (!_display || !_menu) {
        return eJobFailed;
    }
    const RefPtr<ResourceHolder<ContextMenuDisplay>::ResourceWrapper> lease =
        _display->getResource();
    ContextMenuDisplay* display = lease->get();
    if (display == nullptr) {
        return eJobFailed;  // the display went before the job ran
    }
    // Now on the main thread, these calls show the menu instead of posting another job; the lease
    // stays held until they return.
    if (_atMouse) {
        display->showMenuAtMouse(_menu);
    } else {
        display->showMenuAtPoint(_menu, _x, _y, _adjustment, _origin);
    }
    // Success means the display was still there; the show calls report nothing back, even when
    // they found no window.
    return eJobSuccess;
}

}  // namespace ZT
