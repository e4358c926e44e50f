/*
 * Takes the place of GTK's handler for GDK events and passes on what it does not use. Scroll
 * events are shown to the wheel monitors and still go to GTK; key events go to the focused
 * registered view's routing and stop here if taken. Presses sent to an edit command or to the
 * parents are remembered by hardware key code until their release, which routeKeyUp() treats
 * accordingly. Views and wheel monitors can each require the hook, so updateHook() decides from
 * both.
 */
#include "sorrel/view/SxKeyEventPreCaptureRouterMac.h"

#include <gtk/gtk.h>

#include <utility>
#include <vector>

#include "sorrel/view/SxNativeUtils.h"

namespace SX_2_3 {

namespace {

bool isKeypadZero(guint keyval) {
    // Compared by key value because as a character it is the same "0" as on the digit row, which
    // must not be diverted.
    return keyval == GDK_KEY_KP_0;
}

GtkWindow* activeToplevelOf(GtkWidget* widget) {
    if (widget == nullptr) {
        return nullptr;
    }
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    // gtk_widget_get_toplevel() returns the topmost ancestor even when that is no toplevel, as for
    // a widget not yet placed in a window, so the result has to be checked.
    if (!gtk_widget_is_toplevel(toplevel) || !GTK_IS_WINDOW(toplevel) ||
        !gtk_window_is_active(GTK_WINDOW(toplevel))) {
        return nullptr;
    }
    return GTK_WINDOW(toplevel);
}

}  // namespace

SxKeyEventPreCaptureRouterMac& SxKeyEventPreCaptureRouterMac::Get() {
    // Kept for the rest of the process: the hook may still point at it during shutdown.
    static SxKeyEventPreCaptureRouterMac* s_instance = new SxKeyEventPreCaptureRouterMac();
    return *s_instance;
}

void SxKeyEventPreCaptureRouterMac::addView(SxCocoaViewProtocol_SX_2_3* view) {
    if (view == nullptr) {
        return;
    }
    // The views form a set: adding one twice keeps a single entry, and one removal drops it.
    _views.insert(view);
    if (!_captureInstalled) {
        initCapture();
    }
}

void SxKeyEventPreCaptureRouterMac::removeView(SxCocoaViewProtocol_SX_2_3* view) {
    _views.erase(view);
    if (_views.empty() && _captureInstalled) {
        stopCapture();
    }
}

void SxKeyEventPreCaptureRouterMac::initCapture() {
    _captureInstalled = true;
    updateHook();
}

void SxKeyEventPreCaptureRouterMac::stopCapture() {
    _captureInstalled = false;
    // Releases no longer arrive here once capture stops; an entry left behind would swallow a
    // release of the same key after a later start.
    _divertedKeys.clear();
    updateHook();
}

void SxKeyEventPreCaptureRouterMac::addWheelMonitor(const void* owner, WheelMonitor monitor) {
    // A second monitor from the same owner replaces the first.
    _wheelMonitors[owner] = std::move(monitor);
    updateHook();
}

void SxKeyEventPreCaptureRouterMac::removeWheelMonitor(const void* owner) {
    _wheelMonitors.erase(owner);
    updateHook();
}

void SxKeyEventPreCaptureRouterMac::updateHook() {
    const bool wanted = _captureInstalled || !_wheelMonitors.empty();
    // Acts only on a change, so adding a second view or monitor does not install the handler
    // again.
    if (wanted == _hookInstalled) {
        return;
    }
    if (wanted) {
        gdk_event_handler_set(&SxKeyEventPreCaptureRouterMac::eventHook, this, nullptr);
    } else {
        // GDK has a single event handler, so GTK's own must be put back or widgets would get no
        // more events.
        gdk_event_handler_set(reinterpret_cast<GdkEventFunc>(gtk_main_do_event), nullptr, nullptr);
    }
    _hookInstalled = wanted;
}

SxCocoaViewProtocol_SX_2_3* SxKeyEventPreCaptureRouterMac::getFocusedSxCocoaView() const {
    for (SxCocoaViewProtocol_SX_2_3* view : _views) {
        GtkWidget* nativeView = view->sxGetNativeView();
        GtkWindow* window = activeToplevelOf(nativeView);
        // A view without a widget has no window here, so its null cannot match a window in which
        // nothing has the focus.
        if (window != nullptr && gtk_window_get_focus(window) == nativeView) {
            return view;
        }
    }
    return nullptr;
}

bool SxKeyEventPreCaptureRouterMac::routeKeyDown(SxCocoaViewProtocol_SX_2_3* view,
                                                 GdkEventKey* event) {
    if (view == nullptr || event == nullptr) {
        return false;
    }
    if (view->sxWantsLocalCaptureEditEvents() && (event->state & GDK_CONTROL_MASK)) {
        bool edit = true;
        // Lower-casing makes Control+A match when Shift or Caps Lock turns the key value into a
        // capital.
        switch (gdk_keyval_to_lower(event->keyval)) {
            case GDK_KEY_a:
                view->sxDoSelectAll();
                break;
            case GDK_KEY_x:
                view->sxDoCut();
                break;
            case GDK_KEY_c:
                view->sxDoCopy();
                break;
            case GDK_KEY_v:
                view->sxDoPaste();
                break;
            default:
                edit = false;
                break;
        }
        if (edit) {
            // False means that the release is swallowed; neither the view nor its parents get it.
            _divertedKeys[event->hardware_keycode] = false;
            return true;
        }
    }
    int32_t unit = 0;
    size_t count = 0;
    SxNativeUtils::GetKeyCharacter(event->keyval, unit, count);
    // Not noted in _divertedKeys: routeKeyUp() asks the view again for the release and forwards it
    // there.
    if (view->sxWantsPreKeyEvent(unit, count)) {
        view->sxForwardKeyDown(event);
        return true;
    }
    GtkWidget* nativeView = view->sxGetNativeView();
    // A space has unit 32 and count 1 and is found in _forwardedCodes; keypad 0 is caught by its
    // key value instead. While a field is being edited both are left alone, so that they can be
    // typed.
    if (view->sxForwardsKeyEvents() && nativeView != nullptr && count == 1 &&
        (_forwardedCodes.count(unit) != 0 || isKeypadZero(event->keyval)) && !_editing) {
        sendToNextResponder(nativeView, event);
        // Noted whether or not a parent used the press, since the press counts as taken either
        // way.
        _divertedKeys[event->hardware_keycode] = true;
        return true;
    }
    return false;
}

bool SxKeyEventPreCaptureRouterMac::routeKeyUp(SxCocoaViewProtocol_SX_2_3* view,
                                               GdkEventKey* event) {
    if (event == nullptr) {
        return false;
    }
    // Matched by hardware code because the key value can change between press and release, for
    // example when Shift is let go first. The editing state is not asked again, so a change in
    // between cannot split the pair.
    const auto diverted = _divertedKeys.find(event->hardware_keycode);
    if (diverted != _divertedKeys.end()) {
        // Copied out first, because erasing the entry invalidates the iterator.
        const bool toParents = diverted->second;
        _divertedKeys.erase(diverted);
        if (toParents && view != nullptr && view->sxGetNativeView() != nullptr) {
            sendToNextResponder(view->sxGetNativeView(), event);
        }
        // Taken even when no view has the focus any more: GTK did not see the press, so it must
        // not see the release.
        return true;
    }
    if (view == nullptr) {
        return false;
    }
    int32_t unit = 0;
    size_t count = 0;
    SxNativeUtils::GetKeyCharacter(event->keyval, unit, count);
    if (view->sxWantsPreKeyEvent(unit, count)) {
        view->sxForwardKeyUp(event);
        return true;
    }
    return false;
}

void SxKeyEventPreCaptureRouterMac::sendToNextResponder(GtkWidget* nativeView, GdkEventKey* event) {
    for (GtkWidget* parent = gtk_widget_get_parent(nativeView); parent != nullptr;
         parent = gtk_widget_get_parent(parent)) {
        // The window does not get the event through gtk_widget_event(), since its key handling
        // would offer the key to the focused widget again. Only a press activates accelerators, so
        // one keystroke does not trigger them twice.
        if (gtk_widget_is_toplevel(parent)) {
            if (GTK_IS_WINDOW(parent) && event->type == GDK_KEY_PRESS) {
                gtk_window_activate_key(GTK_WINDOW(parent), event);
            }
            return;
        }
        // gtk_widget_event() needs a realized widget, so others are skipped; the first parent that
        // reports the event as handled ends the walk.
        if (gtk_widget_get_realized(parent) &&
            gtk_widget_event(parent, reinterpret_cast<GdkEvent*>(event))) {
            return;
        }
    }
}

void SxKeyEventPreCaptureRouterMac::eventHook(GdkEvent* event, void* data) {
    auto* router = static_cast<SxKeyEventPreCaptureRouterMac*>(data);
    const GdkEventType type = gdk_event_get_event_type(event);
    if (type == GDK_SCROLL && !router->_wheelMonitors.empty()) {
        // A monitor may remove itself (or another) while it runs.
        std::vector<WheelMonitor> monitors;
        // Since copies are called, a monitor removed by an earlier one in this round still gets
        // this event.
        for (const auto& entry : router->_wheelMonitors) {
            monitors.push_back(entry.second);
        }
        for (const WheelMonitor& monitor : monitors) {
            monitor(event);
        }
    }
    if (router->_captureInstalled && (type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE)) {
        SxCocoaViewProtocol_SX_2_3* view = router->getFocusedSxCocoaView();
        // Called even when view is null, so that a release can still clear its entry after the
        // focus has moved.
        const bool taken = type == GDK_KEY_PRESS ? router->routeKeyDown(view, &event->key)
                                                 : router->routeKeyUp(view, &event->key);
        if (taken) {
            // Skipping gtk_main_do_event() is what keeps a taken key from the window.
            return;
        }
    }
    gtk_main_do_event(event);
}

// Works from root coordinates, which do not depend on the window the event was for. With the
// window's origin at (100, 50), the view at (20, 30) inside it and the pointer at (150, 100), the
// window position is (50, 50) and the view position (30, 20).
GdkEvent* SxKeyEventPreCaptureRouterMac::_getTranslatedPreMouseEvent(
    SxCocoaViewProtocol_SX_2_3* view, GdkEvent* event) {
    if (view == nullptr || event == nullptr) {
        return nullptr;
    }
    GtkWidget* nativeView = view->sxGetNativeView();
    if (nativeView == nullptr || !gtk_widget_get_realized(nativeView)) {
        return nullptr;
    }
    GtkWidget* toplevel = gtk_widget_get_toplevel(nativeView);
    GdkWindow* viewWindow = gtk_widget_get_window(toplevel);
    double rootX = 0;
    double rootY = 0;
    int inToplevelX = 0;
    int inToplevelY = 0;
    if (viewWindow == nullptr || !gdk_event_get_root_coords(event, &rootX, &rootY) ||
        !gtk_widget_translate_coordinates(nativeView, toplevel, 0, 0, &inToplevelX, &inToplevelY)) {
        return nullptr;
    }
    // The location in the view's window, whichever window the event was for.
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(viewWindow, &originX, &originY);
    const double windowX = rootX - originX;
    const double windowY = rootY - originY;
    GtkAllocation allocation;
    gtk_widget_get_allocation(nativeView, &allocation);
    const double inViewX = windowX - inToplevelX;
    const double inViewY = windowY - inToplevelY;
    // The right and bottom edges are outside: in a view 200 wide, 199.5 is a hit and 200 is not.
    if (inViewX < 0 || inViewY < 0 || inViewX >= allocation.width || inViewY >= allocation.height) {
        return nullptr;
    }
    // The result is a copy even when nothing is changed, so the caller has to free it each time.
    GdkEvent* translated = gdk_event_copy(event);
    if (gdk_event_get_event_type(translated) == GDK_MOTION_NOTIFY) {
        GdkEventMotion& motion = translated->motion;
        // The copied event owns a reference to its window, which gdk_event_free() releases. The
        // old one is therefore dropped and a new one taken when the window is exchanged, and x and
        // y must change with it because they are relative to that window.
        if (motion.window != viewWindow) {
            if (motion.window != nullptr) {
                g_object_unref(motion.window);
            }
            motion.window = GDK_WINDOW(g_object_ref(viewWindow));
            motion.x = windowX;
            motion.y = windowY;
        }
    }
    return translated;
}

}  // namespace SX_2_3
