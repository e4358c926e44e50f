#pragma once

namespace SX_2_3 {

// Where a view lies on screen, for popups and context menus that place themselves beside it.
// Offsets and rectangles are in pixels with the origin at the top-left.
class SxPositionSource {
  public:
    virtual ~SxPositionSource() = default;

    // The view's top-left corner from the top-left of the screen's work area.
    virtual void getViewScreenOffset(int& x, int& y) = 0;
    // The work area of the view's screen; false (and zeros) when there is none to report.
    virtual bool getViewScreenRect(int& x, int& y, int& width, int& height) = 0;
    virtual float getViewResolutionScaleFactor() { return 1.0f; }
};

}  // namespace SX_2_3
