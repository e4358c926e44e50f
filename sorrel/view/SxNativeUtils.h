#pragma once

#include <cstddef>
#include <cstdint>

#include "sorrel/view/SxInteractionListener.h"

typedef union _GdkEvent GdkEvent;
typedef struct _GdkEventKey GdkEventKey;
typedef struct _GtkWidget GtkWidget;

namespace SX_2_3 {

// Turns toolkit events into the records of SxInteractionListener. Points are in the widget's
// own pixels, origin top-left. Null events or widgets give false and zeros.
class SxNativeUtils {
  public:
    // One wheel notch of a device without smooth scrolling, in pixels.
    static constexpr int32_t kWheelStepPixels = 40;

    // A point in the coordinates of the widget's toplevel window, in the widget's coordinates
    // (truncated).
    static bool GetPointInView(double windowX, double windowY, GtkWidget* view, int32_t& x,
                               int32_t& y);
    static bool GetPointFromEvent(const GdkEvent* event, GtkWidget* view, int32_t& x, int32_t& y);
    // The modifier mask of an event: keys, and the left and right buttons held once the event
    // has happened (a press counts its own button, a release no longer does).
    static bool GetModifiersFromEvent(const GdkEvent* event, int32_t& mods);
    // The same from a raw toolkit state (GdkModifierType) and extra held buttons (1 and 3 as
    // the bits 1 << 1 and 1 << 3); always true.
    static bool GetModifiersFromNSEventData(uint32_t state, uint32_t pressedButtons, int32_t& mods);
    // A key record of type 0 (down) or 2 (up) carrying the first UTF-16 unit of the key's
    // character; false for a key that types nothing (a modifier alone), which sends nothing.
    static bool GetSxKeyFromEvent(const GdkEventKey* event, bool isKeyDown,
                                  SxInteractionListener::KeyEvent& record);
    // The UTF-16 units of what a key types: 1 for a character of the BMP and for a key that types
    // no character but has a code of its own (arrows, function keys, Home, End, Page Up and
    // Down: private-use units from 0xF700), 2 for a character beyond the BMP (a surrogate pair),
    // 0 for none. Return, Tab, BackSpace, Escape and Delete give their control codes.
    static size_t GetKeyUnits(uint32_t keyval, int32_t units[2]);
    // The first of those units and their count.
    static void GetKeyCharacter(uint32_t keyval, int32_t& utf16Unit, size_t& count);
    // The wheel deltas of a scroll event in pixels, positive scrolling up or left (a touchpad
    // gesture's stop event gives 0, 0); false for other events.
    static bool GetWheelDeltas(const GdkEvent* event, int32_t& dx, int32_t& dy);
};

}  // namespace SX_2_3
