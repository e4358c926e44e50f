#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ZT {

// What the pointer reports to a monitor: where it is now and how far the device moved (the
// movement is also reported while the pointer is held in place, see setCoupled).
struct PointerEvent {
    double x = 0;
    double y = 0;
    double dx = 0;
    double dy = 0;
};

// The mouse pointer of the desktop, in the desktop's coordinates: points from the top-left
// corner of the screen, y growing downwards. Any thread may call it; monitors' handlers run on
// the main thread. Without a pointer (no display, or a Wayland session) nothing moves and every
// query answers false.
class PointerDevice {
  public:
    enum class Monitor { kLeftMouseUp, kMouseMoved, kLeftMouseDragged };
    enum class StandardCursor { kArrow, kCrosshair };
    static constexpr uint32_t kLeftButton = 1u << 0;

    using Handler = std::function<void(const PointerEvent& event)>;

    virtual ~PointerDevice() = default;

    virtual bool isAvailable() = 0;
    virtual bool getLocation(double& x, double& y) = 0;
    virtual uint32_t getPressedButtons() = 0;
    virtual void warp(double x, double y) = 0;
    virtual void hideCursor() = 0;
    virtual void showCursor() = 0;
    // Uncoupled, the pointer stays where it is while the device keeps reporting movement.
    virtual void setCoupled(bool coupled) = 0;
    // The colour of the screen pixel, each component from 0 to 1.
    virtual bool samplePixel(double x, double y, double& red, double& green, double& blue) = 0;
    // A monitor of the whole desktop; 0 when none could be installed.
    virtual int addMonitor(Monitor kind, Handler handler) = 0;
    virtual void removeMonitor(int id) = 0;

    // The cursor over the program's own windows; main thread only.
    virtual void setStandardCursor(StandardCursor cursor) = 0;
    // An image file with its hot spot; false when the image does not load.
    virtual bool setCustomCursor(const std::string& imagePath, int hotSpotX, int hotSpotY) = 0;

    static PointerDevice& current();
    // Replaces the current one for the rest of the process.
    static void install(std::unique_ptr<PointerDevice> device);
};

// A process without a pointer.
class NoPointerDevice : public PointerDevice {
  public:
    bool isAvailable() override { return false; }
    bool getLocation(double&, double&) override { return false; }
    uint32_t getPressedButtons() override { return 0; }
    void warp(double, double) override {}
    void hideCursor() override {}
    void showCursor() override {}
    void setCoupled(bool) override {}
    bool samplePixel(double, double, double&, double&, double&) override { return false; }
    int addMonitor(Monitor, Handler) override { return 0; }
    void removeMonitor(int) override {}
    void setStandardCursor(StandardCursor) override {}
    bool setCustomCursor(const std::string&, int, int) override { return false; }
};

}  // namespace ZT
