/*
 * Converts GTK and GDK input into what a renderer's listener takes: points, modifier masks, key
 * records and wheel deltas. The functions share no state. Key handling runs in layers: a keyval
 * becomes one character or private-use code, GetKeyUnits splits that into UTF-16, and
 * GetSxKeyFromEvent builds the record from the units and the modifiers. Points reach widget
 * coordinates by one of two routes, through the toplevel window or through the screen.
 */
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
    // The toplevel's origin in the widget's coordinates is minus the widget's place: for a widget
    // at (10, 20) it is (-10, -20), so window point (50.7, 60.2) becomes (40, 40). The call fails
    // when either widget is not realized.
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
    // Screen coordinates do not depend on which window received the event, so events delivered to
    // a child window work too.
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
    // With the pointer at 500.6 on the screen, the toplevel at 300 and the widget 40 inside it, x
    // is 160.6, truncated to 160. Truncation goes toward zero, so -0.5 gives 0.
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
    // A button counts when either source has it, since the state alone misses a button that is
    // just being pressed.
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
    // A left press with Shift arrives with Shift alone in the state; the held bit adds the button.
    // On release the state still has GDK_BUTTON1_MASK, which is masked out, while a right button
    // still down stays in.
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

namespace {

// Keys that type no character carry the code renderers know for them, one unit of the private
// use area each, as the keyboards of the original platform report them.
struct FunctionKey {
    uint32_t keyval;
    int32_t code;
};

constexpr int32_t kUpArrowCode = 0xF700;
constexpr int32_t kF1Code = 0xF704;
// The codes run from 0xF704 for F1 to 0xF726 for F35, just below Insert at 0xF727, so a higher
// count would overlap the table.
constexpr int kFunctionKeyCount = 35;  // F1 to F35

// Keypad navigation keys share the code of their main-block twins. Delete has no entry because
// keyCharacter answers it with 0x7f before looking here.
constexpr FunctionKey kFunctionKeys[] = {
    {GDK_KEY_Up, kUpArrowCode},          {GDK_KEY_KP_Up, kUpArrowCode},
    {GDK_KEY_Down, 0xF701},              {GDK_KEY_KP_Down, 0xF701},
    {GDK_KEY_Left, 0xF702},              {GDK_KEY_KP_Left, 0xF702},
    {GDK_KEY_Right, 0xF703},             {GDK_KEY_KP_Right, 0xF703},
    {GDK_KEY_Insert, 0xF727},            {GDK_KEY_KP_Insert, 0xF727},
    {GDK_KEY_Home, 0xF729},              {GDK_KEY_KP_Home, 0xF729},
    {GDK_KEY_Begin, 0xF72A},             {GDK_KEY_KP_Begin, 0xF72A},
    {GDK_KEY_End, 0xF72B},               {GDK_KEY_KP_End, 0xF72B},
    {GDK_KEY_Page_Up, 0xF72C},           {GDK_KEY_KP_Page_Up, 0xF72C},
    {GDK_KEY_Page_Down, 0xF72D},         {GDK_KEY_KP_Page_Down, 0xF72D},
    {GDK_KEY_Print, 0xF72E},             {GDK_KEY_Scroll_Lock, 0xF72F},
    {GDK_KEY_Pause, 0xF730},             {GDK_KEY_Sys_Req, 0xF731},
    {GDK_KEY_Break, 0xF732},             {GDK_KEY_Menu, 0xF735},
    {GDK_KEY_Clear, 0xF739},             {GDK_KEY_Select, 0xF741},
    {GDK_KEY_Execute, 0xF742},           {GDK_KEY_Undo, 0xF743},
    {GDK_KEY_Redo, 0xF744},              {GDK_KEY_Find, 0xF745},
    {GDK_KEY_Help, 0xF746},              {GDK_KEY_Mode_switch, 0xF747},
};

// F1 to F35 have consecutive keyvals, so their codes are computed: F12 gives 0xF704 + 11 = 0xF70F.
// Other keys are searched for in the table, and 0 can mean "no entry" because no code is 0.
int32_t functionKeyCode(uint32_t keyval) {
    if (keyval >= GDK_KEY_F1 && keyval < GDK_KEY_F1 + kFunctionKeyCount) {
        return kF1Code + static_cast<int32_t>(keyval - GDK_KEY_F1);
    }
    for (const FunctionKey& key : kFunctionKeys) {
        if (key.keyval == keyval) {
            return key.code;
        }
    }
    return 0;
}

// The character a key types, or 0.
uint32_t keyCharacter(uint32_t keyval) {
    // These fixed answers take precedence over the table and the toolkit's mapping. Shift+Tab
    // usually arrives as ISO_Left_Tab and still gives a tab; Shift shows only in the modifiers.
    switch (keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            return '\r';
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab:
            return '\t';
        case GDK_KEY_BackSpace:
            return 0x08;
        case GDK_KEY_Escape:
            return 0x1b;
        case GDK_KEY_Delete:
        case GDK_KEY_KP_Delete:
            return 0x7f;
        default:
            break;
    }
    if (const int32_t code = functionKeyCode(keyval)) {
        return static_cast<uint32_t>(code);
    }
    return gdk_keyval_to_unicode(keyval);
}

constexpr uint32_t kLastBmpCharacter = 0xffff;
constexpr uint32_t kLastCharacter = 0x10ffff;

bool isSurrogate(uint32_t character) { return character >= 0xd800 && character <= 0xdfff; }

}  // namespace

size_t SxNativeUtils::GetKeyUnits(uint32_t keyval, int32_t units[2]) {
    units[0] = 0;
    units[1] = 0;
    const uint32_t character = keyCharacter(keyval);
    // Surrogate values are not characters by themselves, and values past 0x10ffff have no UTF-16
    // form.
    if (character == 0 || isSurrogate(character) || character > kLastCharacter) {
        return 0;
    }
    if (character <= kLastBmpCharacter) {
        units[0] = static_cast<int32_t>(character);
        return 1;
    }
    // For U+1F600 the offset is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00. The check above limits the offset to 20 bits, which keeps both units in
    // their surrogate ranges.
    const uint32_t offset = character - 0x10000;
    units[0] = static_cast<int32_t>(0xd800 + (offset >> 10));
    units[1] = static_cast<int32_t>(0xdc00 + (offset & 0x3ff));
    return 2;
}

// For a character beyond the BMP this yields only the high surrogate, with count 2 telling the
// caller that a second unit exists.
void SxNativeUtils::GetKeyCharacter(uint32_t keyval, int32_t& utf16Unit, size_t& count) {
    int32_t units[2];
    count = GetKeyUnits(keyval, units);
    utf16Unit = units[0];
}

// When the key types nothing, type and mods are already written while the other fields keep their
// old values, so a caller must not use the record after false.
bool SxNativeUtils::GetSxKeyFromEvent(const GdkEventKey* event, bool isKeyDown,
                                      SxInteractionListener::KeyEvent& record) {
    if (event == nullptr) {
        return false;
    }
    record.type = isKeyDown ? SxInteractionListener::KeyEvent::kKeyDown
                            : SxInteractionListener::KeyEvent::kKeyUp;
    GetModifiersFromEvent(reinterpret_cast<const GdkEvent*>(event), record.mods);
    int32_t units[2];
    if (GetKeyUnits(event->keyval, units) == 0) {
        return false;
    }
    record.c = units[0];
    // Renderers read the first byte of the lower-cased UTF-8 form of the whole character,
    // sign-extended.
    char utf8[8] = {0};
    // 'A' gives 0x41, lowered to 0x61, so cUn is 97; the left arrow's 0xF702 starts with 0xEF, so
    // cUn is -17. Only ASCII bytes are lowered, as the lead byte of a longer sequence is not a
    // letter.
    g_unichar_to_utf8(static_cast<gunichar>(keyCharacter(event->keyval)), utf8);
    const unsigned char first = static_cast<unsigned char>(utf8[0]);
    const unsigned char lowered = first < 0x80 ? std::tolower(first) : first;
    record.cUn = static_cast<int32_t>(static_cast<int8_t>(lowered));
    record.natCode = event->hardware_keycode;
    record.winCode = units[0];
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
