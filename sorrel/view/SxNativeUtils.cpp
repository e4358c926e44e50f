#include "sorrel/view/SxNativeUtils.h"

#include <gtk/gtk.h>

#include <cctype>
#include <cmath>
#include <string>

namespace SX_2_3 {

namespace {

constexpr uint32_t kButton1Bit = 1u << 1;
constexpr uint32_t kButton3Bit = 1u << 3;

}  // namespace

bool SxNativeUtils::GetPointInView(double windowX, double windowY, GtkWidget* view, int32_t& x,
                                   int32_t& y) {
    x = 0;
    y = 0;
    if (view == nullptr) {
        return false;
    }
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    int viewX = 0;
    int viewY = 0;
    if (!gtk_widget_translate_coordinates(toplevel, view, 0, 0, &viewX, &viewY)) {
        return false;
    }
    x = static_cast<int32_t>(std::trunc(windowX + viewX));
    y = static_cast<int32_t>(std::trunc(windowY + viewY));
    return true;
}

bool SxNativeUtils::GetPointFromEvent(const GdkEvent* event, GtkWidget* view, int32_t& x,
                                      int32_t& y) {
    x = 0;
    y = 0;
    if (event == nullptr || view == nullptr || gtk_widget_get_window(view) == nullptr) {
        return false;
    }
    double rootX = 0;
    double rootY = 0;
    if (!gdk_event_get_root_coords(event, &rootX, &rootY)) {
        return false;
    }
    // The widget's top-left corner on the screen: its toplevel's origin and its place in it.
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    GdkWindow* toplevelWindow = gtk_widget_get_window(toplevel);
    int inToplevelX = 0;
    int inToplevelY = 0;
    if (toplevelWindow == nullptr ||
        !gtk_widget_translate_coordinates(view, toplevel, 0, 0, &inToplevelX, &inToplevelY)) {
        return false;
    }
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(toplevelWindow, &originX, &originY);
    x = static_cast<int32_t>(std::trunc(rootX - originX - inToplevelX));
    y = static_cast<int32_t>(std::trunc(rootY - originY - inToplevelY));
    return true;
}

bool SxNativeUtils::GetModifiersFromNSEventData(uint32_t state, uint32_t pressedButtons,
                                                int32_t& mods) {
    mods = 0;
    if (state & GDK_SHIFT_MASK)
        mods |= SxInteractionListener::kModShift;
    if (state & GDK_CONTROL_MASK)
        mods |= SxInteractionListener::kModControl;
    if (state & GDK_MOD1_MASK)
        mods |= SxInteractionListener::kModAlt;
    if ((state & GDK_BUTTON1_MASK) || (pressedButtons & kButton1Bit)) {
        mods |= SxInteractionListener::kModLeftButton;
    }
    if ((state & GDK_BUTTON3_MASK) || (pressedButtons & kButton3Bit)) {
        mods |= SxInteractionListener::kModRightButton;
    }
    if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK))
        mods |= SxInteractionListener::kModSuper;
    return true;
}

bool SxNativeUtils::GetModifiersFromEvent(const GdkEvent* event, int32_t& mods) {
    mods = 0;
    if (event == nullptr) {
        return false;
    }
    GdkModifierType state = GdkModifierType(0);
    gdk_event_get_state(event, &state);
    uint32_t held = 0;
    // The state is the one before the event: a press adds its button, a release takes it away.
    const GdkEventType type = gdk_event_get_event_type(event);
    guint button = 0;
    if (gdk_event_get_button(event, &button) && (button == 1 || button == 3)) {
        const uint32_t bit = button == 1 ? kButton1Bit : kButton3Bit;
        const uint32_t mask = button == 1 ? GDK_BUTTON1_MASK : GDK_BUTTON3_MASK;
        if (type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS) {
            held |= bit;
        } else if (type == GDK_BUTTON_RELEASE) {
            state = GdkModifierType(state & ~mask);
        }
    }
    return GetModifiersFromNSEventData(state, held, mods);
}

void SxNativeUtils::GetKeyCharacter(uint32_t keyval, int32_t& utf16Unit, size_t& count) {
    utf16Unit = 0;
    count = 0;
    uint32_t character = 0;
    switch (keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            character = '\r';
            break;
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab:
            character = '\t';
            break;
        case GDK_KEY_BackSpace:
            character = 0x08;
            break;
        case GDK_KEY_Escape:
            character = 0x1b;
            break;
        case GDK_KEY_Delete:
        case GDK_KEY_KP_Delete:
            character = 0x7f;
            break;
        default:
            character = gdk_keyval_to_unicode(keyval);
            break;
    }
    if (character == 0 || character > 0xffff || (character >= 0xd800 && character <= 0xdfff)) {
        return;
    }
    utf16Unit = static_cast<int32_t>(character);
    count = 1;
}

bool SxNativeUtils::GetSxKeyFromEvent(const GdkEventKey* event, bool isKeyDown,
                                      SxInteractionListener::KeyEvent& record) {
    if (event == nullptr) {
        return false;
    }
    record.type = isKeyDown ? SxInteractionListener::KeyEvent::kKeyDown
                            : SxInteractionListener::KeyEvent::kKeyUp;
    GetModifiersFromEvent(reinterpret_cast<const GdkEvent*>(event), record.mods);
    int32_t unit = 0;
    size_t count = 0;
    GetKeyCharacter(event->keyval, unit, count);
    if (count != 1) {
        return false;
    }
    record.c = unit;
    // Renderers read the first byte of the lower-cased UTF-8 form, sign-extended.
    char utf8[8] = {0};
    g_unichar_to_utf8(static_cast<gunichar>(unit), utf8);
    const unsigned char first = static_cast<unsigned char>(utf8[0]);
    const unsigned char lowered = first < 0x80 ? std::tolower(first) : first;
    record.cUn = static_cast<int32_t>(static_cast<int8_t>(lowered));
    record.natCode = event->hardware_keycode;
    record.winCode = unit;
    return true;
}

bool SxNativeUtils::GetWheelDeltas(const GdkEvent* event, int32_t& dx, int32_t& dy) {
    dx = 0;
    dy = 0;
    if (event == nullptr || gdk_event_get_event_type(event) != GDK_SCROLL) {
        return false;
    }
    GdkScrollDirection direction = GDK_SCROLL_SMOOTH;
    if (gdk_event_get_scroll_direction(event, &direction)) {
        switch (direction) {
            case GDK_SCROLL_UP:
                dy = kWheelStepPixels;
                return true;
            case GDK_SCROLL_DOWN:
                dy = -kWheelStepPixels;
                return true;
            case GDK_SCROLL_LEFT:
                dx = kWheelStepPixels;
                return true;
            case GDK_SCROLL_RIGHT:
                dx = -kWheelStepPixels;
                return true;
            default:
                break;
        }
    }
    double deltaX = 0;
    double deltaY = 0;
    if (!gdk_event_get_scroll_deltas(event, &deltaX, &deltaY)) {
        return false;
    }
    // Smooth deltas are in steps, positive down or right.
    dx = static_cast<int32_t>(std::lround(-deltaX * kWheelStepPixels));
    dy = static_cast<int32_t>(std::lround(-deltaY * kWheelStepPixels));
    return true;
}

}  // namespace SX_2_3
