#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/PointerDevice.h"

namespace ZT {
namespace test {

// A pointer a test moves and clicks by hand: handlers of the monitors run at once on the test's
// thread when it fires an event, and everything asked of the pointer is kept.
class FakePointerDevice : public PointerDevice {
  public:
    double x = 100;
    double y = 200;
    uint32_t buttons = 0;
    double red = 0.2;
    double green = 0.4;
    double blue = 1.0;
    bool available = true;
    std::set<std::string> loadableImages;  // paths setCustomCursor accepts

    std::vector<std::pair<double, double>> warps;
    int hidden = 0;  // hide calls less show calls
    int shows = 0;
    bool coupled = true;
    std::vector<std::string> cursors;  // "arrow", "crosshair", or an image path

    // Runs the handlers of every monitor of that kind; answers how many ran.
    size_t fire(Monitor kind, const PointerEvent& event = PointerEvent()) {
        std::vector<Handler> handlers;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            for (const auto& entry : _monitors) {
                if (entry.second.first == kind) {
                    handlers.push_back(entry.second.second);
                }
            }
        }
        for (const Handler& handler : handlers) {
            handler(event);
        }
        return handlers.size();
    }
    size_t monitorCount() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _monitors.size();
    }

    bool isAvailable() override { return available; }
    bool getLocation(double& outX, double& outY) override {
        outX = x;
        outY = y;
        return available;
    }
    uint32_t getPressedButtons() override { return buttons; }
    void warp(double toX, double toY) override {
        warps.emplace_back(toX, toY);
        x = toX;
        y = toY;
    }
    void hideCursor() override { ++hidden; }
    void showCursor() override {
        --hidden;
        ++shows;
    }
    void setCoupled(bool value) override { coupled = value; }
    bool samplePixel(double, double, double& r, double& g, double& b) override {
        r = red;
        g = green;
        b = blue;
        return available;
    }
    int addMonitor(Monitor kind, Handler handler) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _monitors[++_lastId] = {kind, std::move(handler)};
        return _lastId;
    }
    void removeMonitor(int id) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _monitors.erase(id);
    }
    void setStandardCursor(StandardCursor cursor) override {
        cursors.push_back(cursor == StandardCursor::kArrow ? "arrow" : "crosshair");
    }
    bool setCustomCursor(const std::string& path, int, int) override {
        if (loadableImages.count(path) == 0) {
            return false;
        }
        cursors.push_back(path);
        return true;
    }

  private:
    std::mutex _mutex;
    std::map<int, std::pair<Monitor, Handler>> _monitors;
    int _lastId = 0;
};

}  // namespace test
}  // namespace ZT
