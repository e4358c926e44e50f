#pragma once

#include <cstdint>

#include "sorrel/view/menu/ContextMenuDisplay.h"

namespace SX_2_3 {

class SxPositionSourceNative;

// Shows context menus at points given in a native view's own coordinates: the window and the
// view's place in it come from the view's position source (not owned; the native view owns both).
// Without a source, or before the view is in a window, nothing is shown.
class SxContextMenuDisplayNative : public ZT::ContextMenuDisplay {
  public:
    explicit SxContextMenuDisplayNative(SxPositionSourceNative* positionSource);
    ~SxContextMenuDisplayNative() override;

    GtkWindow* _getWindow() override;
    void _getViewOffsetFromWindow(int64_t& x, int64_t& y) override;

    virtual void setPositionSource(SxPositionSourceNative* positionSource);
    virtual SxPositionSourceNative* getPositionSource() const { return _positionSource; }

  private:
    SxPositionSourceNative* _positionSource;
};

}  // namespace SX_2_3
