#pragma once

#include "companions/installer/ZTThemeUtils.h"

typedef struct _GtkButton GtkButton;

namespace ZT {

// Whether a flat button leads on to the next page (drawn in the action colours). The flag is
// object data of the button; a button starts as a normal one.
class FlatButtonCell {
  public:
    static void makeActionButton(GtkButton* button);
    static void makeNormalButton(GtkButton* button);
    static bool isActionButton(GtkButton* button);
};

// A GtkButton of a window layout drawn flat: a rounded background from the state table and a
// centred title in the palette's text colours, in place of the theme's button.
class FlatButton {
  public:
    static constexpr double kCornerRadius = 2.0;
    // The ring drawn inside a button that has the keyboard focus (the theme's own is turned off).
    static constexpr double kFocusRingWidth = 2.0;
    static constexpr const char* kStyleClass = "ztflat";

    // Takes the button over as the layout makes it; its title, sensitivity and font stay.
    static void adopt(GtkButton* button);
    static bool isFlat(GtkButton* button);

    // Colours the title for the state, then sets the sensitivity.
    static void setEnabled(GtkButton* button, bool enabled);
    // As setEnabled, and shows a hidden button that is enabled.
    static void customSetEnabled(GtkButton* button, bool enabled);
    // The title in textColor (enabled) or disabledTextColor, centred.
    static void colourTitle(GtkButton* button, bool enabled);

    // The background of the state table.
    static ZTColor backgroundColor(bool enabled, bool actionButton, bool highlighted);
};

}  // namespace ZT
