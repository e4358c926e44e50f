#pragma once

namespace SX_2_3 {

// Where a view's size, screen or position changed; the listener asks the view for the values.
class SxDisplayListener {
  public:
    virtual ~SxDisplayListener() = default;

    virtual void onScreenInfoChanged() {}
    virtual void onViewSizeChanged() {}
    virtual void onViewInvalidated() {}
    virtual void onViewScreenPositionChanged() {}
};

}  // namespace SX_2_3
