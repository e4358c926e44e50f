/*
 * Shows a renderer's frames in a GtkDrawingArea and turns toolkit signals into calls on two
 * borrowed listeners. The constructor connects the widget's signals to static trampolines, which
 * cast their data back to the view and call its handlers; window signals are connected later, once
 * the widget sits in a window. setDrawImage stores a frame and queues a redraw, and draw paints it
 * afterwards. The router feeds keys and motion into the same handlers as the signals. A listener
 * must be cleared, by its setter or by onSxViewRemoved, before it dies, as the handlers only test
 * for null.
 */
#include "sorrel/view/SxViewCocoaX_SX_2_3.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sorrel/view/SxDisplayListener.h"
#include "sorrel/view/SxInteractionListener.h"
#include "sorrel/view/SxNativeUtils.h"

using SX_2_3::SxInteractionListener;
using SX_2_3::SxNativeUtils;
using SX_2_3::SxRect;

namespace {

// A drawing area gets no pointer or key events unless its mask asks for them. The smooth-scroll
// bit brings the fine deltas and the stop events that scrollEvent works with.
constexpr gint kViewEvents = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                             GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
                             GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK |
                             GDK_STRUCTURE_MASK;

bool isPress(GdkEventType type) {
    return type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS;
}

}  // namespace

// Signal trampolines: the data of every connection is the view.
struct SxViewCocoaX_SX_2_3::Signals {
    static gboolean draw(GtkWidget*, cairo_t* cr, gpointer view) {
        return static_cast<SxViewCocoaX_SX_2_3*>(view)->draw(cr);
    }
    static gboolean button(GtkWidget*, GdkEventButton* event, gpointer view) {
        return static_cast<SxViewCocoaX_SX_2_3*>(view)->buttonEvent(
            reinterpret_cast<GdkEvent*>(event));
    }
    static gboolean motion(GtkWidget*, GdkEventMotion* event, gpointer view) {
        return static_cast<SxViewCocoaX_SX_2_3*>(view)->motionEvent(
            reinterpret_cast<GdkEvent*>(event));
    }
    static gboolean scroll(GtkWidget*, GdkEventScroll* event, gpointer view) {
        return static_cast<SxViewCocoaX_SX_2_3*>(view)->scrollEvent(
            reinterpret_cast<GdkEvent*>(event));
    }
    static gboolean keyPress(GtkWidget*, GdkEventKey* event, gpointer view) {
        return static_cast<SxViewCocoaX_SX_2_3*>(view)->keyEvent(event, true);
    }
    static gboolean keyRelease(GtkWidget*, GdkEventKey* event, gpointer view) {
        return static_cast<SxViewCocoaX_SX_2_3*>(view)->keyEvent(event, false);
    }
    static gboolean focusIn(GtkWidget*, GdkEventFocus*, gpointer view) {
        static_cast<SxViewCocoaX_SX_2_3*>(view)->focusChanged(true);
        // Not marked as handled, so the widget's other focus handlers still run.
        return FALSE;
    }
    static gboolean focusOut(GtkWidget*, GdkEventFocus*, gpointer view) {
        static_cast<SxViewCocoaX_SX_2_3*>(view)->focusChanged(false);
        return FALSE;
    }
    static void sizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer view) {
        static_cast<SxViewCocoaX_SX_2_3*>(view)->sizeAllocated(allocation->width,
                                                               allocation->height);
    }
    static void scaleFactor(GObject*, GParamSpec*, gpointer view) {
        static_cast<SxViewCocoaX_SX_2_3*>(view)->scaleChanged();
    }
    static void hierarchy(GtkWidget*, GtkWidget*, gpointer view) {
        static_cast<SxViewCocoaX_SX_2_3*>(view)->hierarchyChanged();
    }
    static void parent(GtkWidget*, GtkWidget*, gpointer view) {
        static_cast<SxViewCocoaX_SX_2_3*>(view)->parentSet();
    }
    static gboolean configure(GtkWidget*, GdkEventConfigure*, gpointer view) {
        static_cast<SxViewCocoaX_SX_2_3*>(view)->positionChanged();
        // The window's own handling of the event has to go on, so this only listens in.
        return FALSE;
    }
    static void isActive(GObject* window, GParamSpec*, gpointer view) {
        auto* self = static_cast<SxViewCocoaX_SX_2_3*>(view);
        // Activation concerns this view only while its widget holds the focus inside the window;
        // without the test, a view beside the focused one would report a gain too.
        if (self->_isFirstResponder) {
            self->focusChanged(gtk_window_is_active(GTK_WINDOW(window)));
        }
    }
};

SxViewCocoaX_SX_2_3::SxViewCocoaX_SX_2_3() : _widget(gtk_drawing_area_new()) {
    // Turns the new widget's floating reference into one of our own, so the widget survives being
    // taken out of a container until the destructor lets go.
    g_object_ref_sink(_widget);
    // Needed for the focus grab in buttonEvent to work, and so for key events to arrive.
    gtk_widget_set_can_focus(_widget, TRUE);
    gtk_widget_add_events(_widget, kViewEvents);
    gtk_widget_set_hexpand(_widget, TRUE);
    gtk_widget_set_vexpand(_widget, TRUE);
    g_signal_connect(_widget, "draw", G_CALLBACK(Signals::draw), this);
    g_signal_connect(_widget, "button-press-event", G_CALLBACK(Signals::button), this);
    g_signal_connect(_widget, "button-release-event", G_CALLBACK(Signals::button), this);
    g_signal_connect(_widget, "motion-notify-event", G_CALLBACK(Signals::motion), this);
    g_signal_connect(_widget, "scroll-event", G_CALLBACK(Signals::scroll), this);
    g_signal_connect(_widget, "key-press-event", G_CALLBACK(Signals::keyPress), this);
    g_signal_connect(_widget, "key-release-event", G_CALLBACK(Signals::keyRelease), this);
    g_signal_connect(_widget, "focus-in-event", G_CALLBACK(Signals::focusIn), this);
    g_signal_connect(_widget, "focus-out-event", G_CALLBACK(Signals::focusOut), this);
    g_signal_connect(_widget, "size-allocate", G_CALLBACK(Signals::sizeAllocate), this);
    g_signal_connect(_widget, "notify::scale-factor", G_CALLBACK(Signals::scaleFactor), this);
    g_signal_connect(_widget, "hierarchy-changed", G_CALLBACK(Signals::hierarchy), this);
    g_signal_connect(_widget, "parent-set", G_CALLBACK(Signals::parent), this);
}

SxViewCocoaX_SX_2_3::~SxViewCocoaX_SX_2_3() {
    onSxViewRemoved();
    // A container may keep the widget alive after us, so its signals must stop pointing here
    // first. Being ahead of the unref, this also keeps the removal listener from being called by
    // the widget's end.
    g_signal_handlers_disconnect_by_data(_widget, this);
    if (_img != nullptr) {
        cairo_surface_destroy(_img);
    }
    g_object_unref(_widget);
}

// The listeners go first, so an event that still arrives finds null and sends nothing. The wheel
// monitor's callback captures this view and must not outlive it. The destructor runs all of this
// again, so each step has to bear a repeat.
void SxViewCocoaX_SX_2_3::onSxViewRemoved() {
    _interactionListener = nullptr;
    _displayListener = nullptr;
    stopObservingWindow();
    removeWheelMonitor();
    SX_2_3::SxKeyEventPreCaptureRouterMac::Get().removeView(this);
}

void SxViewCocoaX_SX_2_3::setShouldFillBackground(bool fill, double red, double green,
                                                  double blue) {
    // Only stored: no redraw is queued, so a new colour shows at the next draw.
    _fillBackgroundWhenEmpty = fill;
    _background[0] = red;
    _background[1] = green;
    _background[2] = blue;
}

void SxViewCocoaX_SX_2_3::setPreKeyCodes(const std::set<int32_t>& codes) {
    // Stays on even for an empty set: no key matches then, but sxWantsPreMouseEvents still answers
    // true.
    _preKeyCodes = codes;
    _wantsPreKeyEvents = true;
}

// There is one slot, so a second listener replaces the first. The context is handed back as given
// and is not owned.
void SxViewCocoaX_SX_2_3::addViewRemovalListener(RemovalFunction function, void* context) {
    _removedFromSuperviewFn = function;
    _removedFromSuperviewFnContext = context;
}

void SxViewCocoaX_SX_2_3::clearViewRemovalListener() {
    _removedFromSuperviewFn = nullptr;
    _removedFromSuperviewFnContext = nullptr;
}

// --- Painting ---------------------------------------------------------------------------------

void SxViewCocoaX_SX_2_3::setDrawImage(cairo_surface_t* image, const std::vector<SxRect>& rects) {
    // Frames are told apart by address, so a change shows only when another surface is passed. The
    // test also keeps the code below from releasing the very surface it is about to reference.
    if (image == _img) {
        return;
    }
    if (_img != nullptr) {
        cairo_surface_destroy(_img);
    }
    _img = image != nullptr ? cairo_surface_reference(image) : nullptr;
    // Counts once per accepted frame, however many rectangles it has.
    ++_redrawRequests;
    _lastRedrawRects.clear();
    // A null image takes this way too: the old frame must be cleared from the whole view.
    if (rects.empty() || _img == nullptr) {
        gtk_widget_queue_draw(_widget);
        return;
    }
    // Frame pixels to view pixels: the toolkit's origin is top-left as the frame's is.
    const double scale = std::max(1, gtk_widget_get_scale_factor(_widget));
    for (const SxRect& rect : rects) {
        // Rounds outwards so that a partly touched view pixel is redrawn. At scale 2, x 3 and w 4
        // cover view positions 1.5 to 3.5, which gives left 1, right 4 and a width of 3. The sum
        // is made in double so it cannot overflow an integer.
        const int left = static_cast<int>(std::floor(rect.x / scale));
        const int top = static_cast<int>(std::floor(rect.y / scale));
        const int right = static_cast<int>(std::ceil((double(rect.x) + rect.w) / scale));
        const int bottom = static_cast<int>(std::ceil((double(rect.y) + rect.h) / scale));
        // Nothing to redraw: at scale 2, x 4 and w 0 give 2 for both edges.
        if (right <= left || bottom <= top) {
            continue;
        }
        _lastRedrawRects.push_back(SxRect{left, top, right - left, bottom - top});
        gtk_widget_queue_draw_area(_widget, left, top, right - left, bottom - top);
    }
}

// Paints the background where it is wanted, then the frame over it, in view pixels. With no frame,
// the background alone fills the view if filling is on; otherwise nothing is painted.
bool SxViewCocoaX_SX_2_3::draw(cairo_t* cr) {
    const int width = gtk_widget_get_allocated_width(_widget);
    const int height = gtk_widget_get_allocated_height(_widget);
    bool fillBackground = _fillBackgroundWhenEmpty;
    double imageWidth = 0;
    double imageHeight = 0;
    const double scale = std::max(1, gtk_widget_get_scale_factor(_widget));
    if (_img != nullptr) {
        // The frame is in device pixels and the allocation in view pixels: at scale 2, an 800
        // pixel wide frame fills a view 400 wide. The frame must be an image surface, as cairo
        // reports a size of 0 for other kinds.
        imageWidth = cairo_image_surface_get_width(_img) / scale;
        imageHeight = cairo_image_surface_get_height(_img) / scale;
        // A frame of another size than the view (after a resize, before the next frame) sits
        // at the top-left with the background around it.
        fillBackground = fillBackground && (imageWidth != width || imageHeight != height);
    }
    if (fillBackground) {
        cairo_set_source_rgb(cr, _background[0], _background[1], _background[2]);
        cairo_paint(cr);
    }
    if (_img != nullptr) {
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, imageWidth, imageHeight);
        cairo_clip(cr);
        // Undoes the scale the toolkit has already put on the context, so one frame pixel lands on
        // one device pixel. The clip comes before this because its rectangle is in view pixels.
        cairo_scale(cr, 1 / scale, 1 / scale);
        cairo_set_source_surface(cr, _img, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    return true;
}

// --- Input ------------------------------------------------------------------------------------

bool SxViewCocoaX_SX_2_3::buttonEvent(GdkEvent* event) {
    const GdkEventType type = gdk_event_get_event_type(event);
    if (type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS) {
        return true;  // the plain presses before them were counted already
    }
    const GdkEventButton& button = event->button;
    // Other buttons are left unhandled, for the widgets further up.
    if (button.button != GDK_BUTTON_PRIMARY && button.button != GDK_BUTTON_SECONDARY) {
        return false;
    }
    if (isPress(type)) {
        GtkWidget* toplevel = gtk_widget_get_toplevel(_widget);
        const bool windowActive =
            GTK_IS_WINDOW(toplevel) && gtk_window_is_active(GTK_WINDOW(toplevel));
        // The focus is taken even if the click is then dropped.
        gtk_widget_grab_focus(_widget);
        // A click that only brings an inactive window forward goes no further, unless asked.
        _pressDropped = !windowActive && !_acceptFirstMouse;
        if (_pressDropped) {
            return true;
        }
        gint doubleClickTime = 400;
        gint doubleClickDistance = 5;
        g_object_get(gtk_widget_get_settings(_widget), "gtk-double-click-time", &doubleClickTime,
                     "gtk-double-click-distance", &doubleClickDistance, nullptr);
        // A press continues the count if it has the same button and is close enough in time and
        // place to the press before it, not to the first. With a limit of 400 ms, presses on one
        // spot at 1000, 1300 and 1600 count 1, 2 and 3. The unsigned time difference stays right
        // when the event clock wraps.
        const bool again = _clickCount > 0 && button.button == _lastPressButton &&
                           button.time - _lastPressTime <= uint32_t(doubleClickTime) &&
                           std::abs(button.x - _lastPressX) <= doubleClickDistance &&
                           std::abs(button.y - _lastPressY) <= doubleClickDistance;
        _clickCount = again ? _clickCount + 1 : 1;
        _lastPressTime = button.time;
        _lastPressButton = button.button;
        _lastPressX = button.x;
        _lastPressY = button.y;
    } else if (_pressDropped) {
        // The listener never saw this press, so its release is swallowed too; otherwise an up
        // would arrive without a down.
        _pressDropped = false;
        return true;
    }
    if (_interactionListener == nullptr) {
        return false;
    }
    SxInteractionListener::MouseClickEvent click;
    SxNativeUtils::GetPointFromEvent(event, _widget, click.x, click.y);
    SxNativeUtils::GetModifiersFromEvent(event, click.mods);
    click.button = button.button == GDK_BUTTON_PRIMARY
                       ? SxInteractionListener::MouseClickEvent::kButtonLeft
                       : SxInteractionListener::MouseClickEvent::kButtonRight;
    click.up = !isPress(type);
    // A release carries the count of its press: a double click sends 1 down, 1 up, 2 down, 2 up.
    click.count = _clickCount;
    _interactionListener->onMouseClickEvent(click);
    return true;
}

bool SxViewCocoaX_SX_2_3::motionEvent(GdkEvent* event) {
    double x = 0;
    double y = 0;
    gdk_event_get_coords(event, &x, &y);
    // The first motion has nothing to be measured from, so its delta is 0. The position is kept
    // even without a listener, so one set later does not start with a jump.
    const float dx = _hasLastMotion ? float(x - _lastMotionX) : 0.0f;
    const float dy = _hasLastMotion ? float(y - _lastMotionY) : 0.0f;
    _lastMotionX = x;
    _lastMotionY = y;
    _hasLastMotion = true;
    if (_interactionListener == nullptr) {
        return false;
    }
    SxInteractionListener::MouseMoveEvent move;
    SxNativeUtils::GetPointFromEvent(event, _widget, move.x, move.y);
    SxNativeUtils::GetModifiersFromEvent(event, move.mods);
    GdkModifierType state = GdkModifierType(0);
    gdk_event_get_state(event, &state);
    move.dragging = (state & (GDK_BUTTON1_MASK | GDK_BUTTON3_MASK)) != 0;
    // The left button wins when both are held: 2 is sent only for the right button alone, and 0
    // also when none is held, so dragging has to be read with it.
    move.button = (state & GDK_BUTTON3_MASK) && !(state & GDK_BUTTON1_MASK) ? 2 : 0;
    move.dx = dx;
    move.dy = dy;
    _interactionListener->onMouseMoveEvent(move);
    return true;
}

bool SxViewCocoaX_SX_2_3::scrollEvent(GdkEvent* event) {
    GdkScrollDirection direction = GDK_SCROLL_SMOOTH;
    // No reported direction counts as smooth as well. Wheel notches, which do report one, have no
    // stop event to wait for, so they start no monitor.
    const bool smooth =
        !gdk_event_get_scroll_direction(event, &direction) || direction == GDK_SCROLL_SMOOTH;
    auto& router = SX_2_3::SxKeyEventPreCaptureRouterMac::Get();
    if (smooth && !gdk_event_is_scroll_stop_event(event) && !router.hasWheelMonitor(this)) {
        // The gesture's end is watched for wherever the pointer goes meanwhile.
        router.addWheelMonitor(this,
                               [this](GdkEvent* seen) { shortCircuitScrollWheelEvent(seen); });
    }
    sendScrollWheelEvent(event);
    if (gdk_event_is_scroll_stop_event(event)) {
        removeWheelMonitor();
    }
    return _interactionListener != nullptr;
}

// Called by the router's monitor for the events it sees; all but a stop over another window are
// ignored, as the view's own events would otherwise be sent twice. The stop ends the monitoring
// just as in scrollEvent.
void SxViewCocoaX_SX_2_3::shortCircuitScrollWheelEvent(GdkEvent* event) {
    // A stop over the view itself comes through scrollEvent; this one is for the stop elsewhere.
    if (!gdk_event_is_scroll_stop_event(event) ||
        gdk_event_get_window(event) == gtk_widget_get_window(_widget)) {
        return;
    }
    sendScrollWheelEvent(event);
    removeWheelMonitor();
}

void SxViewCocoaX_SX_2_3::sendScrollWheelEvent(GdkEvent* event) {
    if (_interactionListener == nullptr) {
        return;
    }
    SxInteractionListener::MouseWheelEvent wheel;
    // An event that yields no deltas produces no record.
    if (!SxNativeUtils::GetWheelDeltas(event, wheel.dx, wheel.dy)) {
        return;
    }
    SxNativeUtils::GetPointFromEvent(event, _widget, wheel.x, wheel.y);
    wheel.mods = 0;  // renderers expect none on wheel events
    _interactionListener->onMouseWheelEvent(wheel);
}

void SxViewCocoaX_SX_2_3::removeWheelMonitor() {
    SX_2_3::SxKeyEventPreCaptureRouterMac::Get().removeWheelMonitor(this);
}

// With a listener set, the key counts as handled even when it has no record, so it does not travel
// on to other widgets. Without one it is left to them.
bool SxViewCocoaX_SX_2_3::keyEvent(GdkEventKey* event, bool down) {
    if (_interactionListener == nullptr) {
        return false;
    }
    SxInteractionListener::KeyEvent record;
    if (SxNativeUtils::GetSxKeyFromEvent(event, down, record)) {
        _interactionListener->onKeyEvent(record);
        if (down) {
            // The character follows the key down, one record per UTF-16 unit: a character
            // beyond the BMP comes as its surrogate pair.
            int32_t units[2];
            // The key-down record is reused, so its other fields, modifiers among them, carry
            // over. For U+1F600 the units are D83D and DE00, sent as two records; a count of 0
            // sends none. The array has room for two units at most.
            const size_t count = SxNativeUtils::GetKeyUnits(event->keyval, units);
            record.type = SxInteractionListener::KeyEvent::kChar;
            for (size_t i = 0; i < count; ++i) {
                record.c = units[i];
                record.winCode = units[i];
                _interactionListener->onKeyEvent(record);
            }
        }
    }
    return true;
}

void SxViewCocoaX_SX_2_3::focusChanged(bool gained) {
    // Asks for the focus within the window, which stays with the widget when only the window turns
    // inactive. That lets the isActive trampoline report the gain when the window comes back.
    _isFirstResponder = gtk_widget_is_focus(_widget);
    if (gained == _focusReported) {
        return;  // the focus event and the window's activation both tell of one change
    }
    // Noted before the listener is looked at, so a listener set later hears of the next change,
    // not of the focus already held.
    _focusReported = gained;
    if (_interactionListener == nullptr) {
        return;
    }
    if (gained) {
        _interactionListener->onWindowGainFocus();
    } else {
        _interactionListener->onWindowLostFocus();
    }
}

void SxViewCocoaX_SX_2_3::sizeAllocated(int width, int height) {
    // The stored size starts at -1, so the first allocation always counts as a resize.
    const bool resized = width != _allocatedWidth || height != _allocatedHeight;
    _allocatedWidth = width;
    _allocatedHeight = height;
    if (_displayListener != nullptr) {
        if (resized) {
            _displayListener->onViewSizeChanged();
        }
        // Told even at an unchanged size, since the parent may have moved the widget.
        _displayListener->onViewScreenPositionChanged();
    }
}

void SxViewCocoaX_SX_2_3::scaleChanged() {
    if (_displayListener != nullptr) {
        _displayListener->onScreenInfoChanged();
        _displayListener->onViewScreenPositionChanged();
    }
}

void SxViewCocoaX_SX_2_3::positionChanged() {
    if (_displayListener != nullptr) {
        _displayListener->onViewScreenPositionChanged();
    }
}

// Runs whenever the chain of ancestors changes, and moves the window signals to the window the
// widget is now in. Outside a window the topmost ancestor is some plain widget, or the view's own,
// which the test turns into null.
void SxViewCocoaX_SX_2_3::hierarchyChanged() {
    GtkWidget* toplevel = gtk_widget_get_toplevel(_widget);
    if (!gtk_widget_is_toplevel(toplevel) || !GTK_IS_WINDOW(toplevel)) {
        toplevel = nullptr;
    }
    if (toplevel == _observedToplevel) {
        return;
    }
    stopObservingWindow();
    if (toplevel != nullptr) {
        _observedToplevel = toplevel;
        // Clears the pointer if the window is destroyed first, so stopObservingWindow does not
        // touch a dead object.
        g_object_add_weak_pointer(G_OBJECT(toplevel),
                                  reinterpret_cast<gpointer*>(&_observedToplevel));
        g_signal_connect(toplevel, "configure-event", G_CALLBACK(Signals::configure), this);
        g_signal_connect(toplevel, "notify::is-active", G_CALLBACK(Signals::isActive), this);
    }
}

void SxViewCocoaX_SX_2_3::stopObservingWindow() {
    if (_observedToplevel == nullptr) {
        return;
    }
    g_signal_handlers_disconnect_by_data(_observedToplevel, this);
    // Must come before the field is reset or given another window; a registration left behind
    // would later write null into it.
    g_object_remove_weak_pointer(G_OBJECT(_observedToplevel),
                                 reinterpret_cast<gpointer*>(&_observedToplevel));
    _observedToplevel = nullptr;
}

void SxViewCocoaX_SX_2_3::parentSet() {
    // The signal comes for both adding and removing, with the parent already changed, so null
    // means removal. The listener stays set and is called again at a later removal.
    if (gtk_widget_get_parent(_widget) == nullptr && _removedFromSuperviewFn != nullptr) {
        _removedFromSuperviewFn(_removedFromSuperviewFnContext);
    }
}

// --- Router protocol --------------------------------------------------------------------------

bool SxViewCocoaX_SX_2_3::sxWantsPreKeyEvent(int32_t utf16Unit, size_t characterCount) const {
    // Only a key that yields exactly one UTF-16 unit can match, so a character sent as a surrogate
    // pair never does.
    return _wantsPreKeyEvents && characterCount == 1 && _preKeyCodes.count(utf16Unit) != 0;
}

// This and the other edit commands are dropped silently when no listener is set.
void SxViewCocoaX_SX_2_3::sxDoCut() {
    if (_interactionListener != nullptr) {
        _interactionListener->doCut();
    }
}

void SxViewCocoaX_SX_2_3::sxDoCopy() {
    if (_interactionListener != nullptr) {
        _interactionListener->doCopy();
    }
}

void SxViewCocoaX_SX_2_3::sxDoPaste() {
    if (_interactionListener != nullptr) {
        _interactionListener->doPaste();
    }
}

void SxViewCocoaX_SX_2_3::sxDoSelectAll() {
    if (_interactionListener != nullptr) {
        _interactionListener->doSelectAll();
    }
}

void SxViewCocoaX_SX_2_3::sxForwardKeyDown(GdkEventKey* event) {
    // Takes the same path as the widget's signal, so the listener gets the same records; whether
    // the key was handled is not passed back.
    keyEvent(event, true);
}

void SxViewCocoaX_SX_2_3::sxForwardKeyUp(GdkEventKey* event) {
    keyEvent(event, false);
}

void SxViewCocoaX_SX_2_3::sxForwardMouseMoved(GdkEventMotion* event) {
    // Shares the last position with the signal path, so the next delta is measured from this
    // event.
    motionEvent(reinterpret_cast<GdkEvent*>(event));
}
