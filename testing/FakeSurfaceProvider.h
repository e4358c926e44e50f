/*
 * Keeps surfaces in ordinary vectors and finds them by id, so both sides of a shared surface can
 * be played in one process. create() puts a surface in the live map, lookup() hands out the same
 * object rather than a copy, and release() takes it out again. One mutex guards these three calls.
 */
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/surface/SharedSurface.h"

namespace ZT {
namespace test {

// Surfaces in plain memory with ids 1, 2, 3, ...; the test plays the other process by raising a
// surface's use count, and reads what was created and released.
class FakeSurfaceProvider : public SurfaceProvider {
  public:
    class Surface : public SharedSurface {
      public:
        // The width is widened to size_t first, so the whole product is computed in that type
        // instead of int. The vector starts zero-filled.
        Surface(uint32_t id, int width, int height)
            : _id(id), _width(width), _height(height),
              _pixels(static_cast<size_t>(width) * kBytesPerPixel * height) {}
        uint32_t getId() const override { return _id; }
        int getWidth() const override { return _width; }
        int getHeight() const override { return _height; }
        int getStride() const override { return _width * kBytesPerPixel; }
        uint8_t* getPixels() override { return _pixels.data(); }
        uint32_t getUseCount() const override { return _useCount; }
        void incrementUseCount() override { ++_useCount; }
        void decrementUseCount() override { --_useCount; }

      private:
        uint32_t _id;
        int _width;
        int _height;
        std::vector<uint8_t> _pixels;
        uint32_t _useCount = 0;
    };

    RefPtr<SharedSurface> create(int width, int height) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // A refused create uses up no id and adds nothing to `created`: after surface 1 and one
        // refusal, the next success is 2.
        if (failCreates) {
            return RefPtr<SharedSurface>();
        }
        RefPtr<SharedSurface> surface(new Surface(++_nextId, width, height));
        _live[surface->getId()] = surface;
        created.push_back(surface->getId());
        return surface;
    }
    RefPtr<SharedSurface> lookup(uint32_t id) override {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _live.find(id);
        return found != _live.end() ? found->second : RefPtr<SharedSurface>();
    }
    void release(uint32_t id) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // Drops only the map's reference, so a holder of the RefPtr keeps its pixels. An id that
        // is not live erases nothing but is still recorded, and a repeated release is recorded
        // twice.
        _live.erase(id);
        released.push_back(id);
    }
    void setLink(const RefPtr<SurfaceLink>&) override {}

    // The surface as the other process would hold it.
    RefPtr<SharedSurface> surface(uint32_t id) { return lookup(id); }

    bool failCreates = false;
    std::vector<uint32_t> created;
    std::vector<uint32_t> released;

  private:
    std::mutex _mutex;
    uint32_t _nextId = 0;
    std::map<uint32_t, RefPtr<SharedSurface>> _live;
};

}  // namespace test
}  // namespace ZT
