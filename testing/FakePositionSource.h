#pragma once

#include "sorrel/view/SxPositionSource.h"

namespace ZT {
namespace test {

// A view at a place a test chooses: its offset from the work area's origin and the work area.
// Without a screen it reports none, as a view in no window does.
class FakePositionSource : public SX_2_3::SxPositionSource {
  public:
    void getViewScreenOffset(int& x, int& y) override {
        x = offsetX;
        y = offsetY;
    }
    bool getViewScreenRect(int& x, int& y, int& width, int& height) override {
        x = hasScreen ? screenX : 0;
        y = hasScreen ? screenY : 0;
        width = hasScreen ? screenWidth : 0;
        height = hasScreen ? screenHeight : 0;
        return hasScreen;
    }
    float getViewResolutionScaleFactor() override { return scaleFactor; }

    int offsetX = 0;
    int offsetY = 0;
    bool hasScreen = true;
    int screenX = 0;
    int screenY = 0;
    int screenWidth = 1024;
    int screenHeight = 768;
    float scaleFactor = 1.0f;
};

}  // namespace test
}  // namespace ZT
