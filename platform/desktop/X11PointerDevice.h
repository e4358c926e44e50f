#pragma once

#include <memory>

#include "platform/desktop/PointerDevice.h"

namespace ZT {

// The pointer of an X display, through a connection of its own: XQueryPointer, XWarpPointer,
// XFixes to hide the cursor, a 1x1 XGetImage of the root window to sample a pixel, and XInput2
// raw events of the root window for the monitors (read on a thread of its own, handled on the
// main thread). While uncoupled, the pointer is warped back after each movement, so it stays put
// while the movement is still reported. Cursors over the program's windows go through GDK.
class X11PointerDevice : public PointerDevice {
  public:
    // Opens the display that DISPLAY names; isAvailable() tells whether that worked.
    X11PointerDevice();
    ~X11PointerDevice() override;

    bool isAvailable() override;
    bool getLocation(double& x, double& y) override;
    uint32_t getPressedButtons() override;
    void warp(double x, double y) override;
    void hideCursor() override;
    void showCursor() override;
    void setCoupled(bool coupled) override;
    bool samplePixel(double x, double y, double& red, double& green, double& blue) override;
    int addMonitor(Monitor kind, Handler handler) override;
    void removeMonitor(int id) override;
    void setStandardCursor(StandardCursor cursor) override;
    bool setCustomCursor(const std::string& imagePath, int hotSpotX, int hotSpotY) override;

  private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace ZT
