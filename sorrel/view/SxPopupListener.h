#pragma once

#include "sorrel/view/SxPopupDisplay.h"

namespace SX_2_3 {

class SxPaintListener;
class SxPositionSource;

// The popup side of a view that renders off screen: its display, where its host view lies, and
// where the popup's frames are painted. Pointers are not owned.
class SxPopupListener : public SxPopupDisplay {
  public:
    virtual SxPositionSource* getPositionSource() = 0;
    virtual SxPaintListener* getPaintListener() = 0;
};

}  // namespace SX_2_3
