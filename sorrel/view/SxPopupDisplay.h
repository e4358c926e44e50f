#pragma once

#include "sorrel/view/SxRect.h"

namespace SX_2_3 {

// What a renderer asks of the window that shows one of its popups (a menu, a drop-down list, a
// tooltip). Main thread only.
class SxPopupDisplay {
  public:
    virtual ~SxPopupDisplay() = default;

    virtual void showPopup() = 0;
    virtual void hidePopup() = 0;
    // The popup's rectangle in the host view, origin top-left.
    virtual void sizePopup(const SxRect& rect) = 0;
    virtual void popupShouldBeKeyWindow(bool shouldBeKey) {}
    virtual void popupHasTransparency(bool hasTransparency) {}
};

}  // namespace SX_2_3
