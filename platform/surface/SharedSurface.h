#pragma once

#include <cstdint>

#include "foundation/RefPtr.h"

typedef struct _cairo_surface cairo_surface_t;

namespace ZT {

class SurfaceLink;

// Pixels that two processes share: BGRA, 4 bytes a pixel, rows of getStride() bytes, and a use
// count that both processes see. A surface is in use while its use count is not 0.
class SharedSurface {
  public:
    static constexpr uint32_t kFormatBGRA = 0x42475241;  // 'BGRA'
    static constexpr int kBytesPerPixel = 4;

    virtual ~SharedSurface() = default;
    virtual uint32_t getId() const = 0;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    virtual int getStride() const = 0;
    virtual uint8_t* getPixels() = 0;
    virtual uint32_t getUseCount() const = 0;
    virtual void incrementUseCount() = 0;
    virtual void decrementUseCount() = 0;
    bool isInUse() const { return getUseCount() != 0; }

    // A cairo ARGB32 image surface over the pixels (BGRA in memory on this little-endian
    // machine). The caller destroys it, and keeps this surface alive while it is used.
    cairo_surface_t* createCairoSurface();
};

// Where surfaces come from: made here for another process, or looked up by the id that came
// from it. One implementation shares memfd surfaces over a SurfaceLink; tests use a fake.
class SurfaceProvider {
  public:
    virtual ~SurfaceProvider() = default;
    // A new surface of exactly that size, or empty.
    virtual RefPtr<SharedSurface> create(int width, int height) = 0;
    // The surface with that id, or empty.
    virtual RefPtr<SharedSurface> lookup(uint32_t id) = 0;
    // This side no longer offers the surface; the other side forgets the id.
    virtual void release(uint32_t id) = 0;
    // The link to the one process that surfaces are shared with.
    virtual void setLink(const RefPtr<SurfaceLink>& link) = 0;
};

}  // namespace ZT
