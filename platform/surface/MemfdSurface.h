#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/surface/SharedSurface.h"

namespace ZT {

// A shared surface in an anonymous memory file: a header (magic, id, sizes, stride, format and
// the use count, a lock-free atomic both processes update), then the pixels at a page boundary.
// The file is sealed against shrinking and growing, so a mapping of it can never fault.
class MemfdSurface : public SharedSurface {
  public:
    static constexpr uint32_t kMagic = 0x53785366;  // 'SxSf'
    // Pixels start here, a page into the file.
    static constexpr size_t kPixelOffset = 4096;
    // Larger surfaces are neither made nor accepted.
    static constexpr int kMaxSurfaceDimension = 16384;

    // A new surface; empty when the size is out of range or the memory is not there.
    static RefPtr<MemfdSurface> create(uint32_t id, int width, int height);
    // Takes the descriptor that the other process announced for (id, width, height). Accepted
    // only as a sealed memfd holding header and stride × height, stride = width × 4, whose
    // header says the same; otherwise the descriptor is closed and the result is empty.
    static RefPtr<MemfdSurface> adopt(int fd, uint32_t id, int width, int height);

    ~MemfdSurface() override;
    MemfdSurface(const MemfdSurface&) = delete;
    MemfdSurface& operator=(const MemfdSurface&) = delete;

    uint32_t getId() const override { return _id; }
    int getWidth() const override { return _width; }
    int getHeight() const override { return _height; }
    int getStride() const override { return _width * kBytesPerPixel; }
    uint8_t* getPixels() override;
    uint32_t getUseCount() const override;
    void incrementUseCount() override;
    void decrementUseCount() override;

    // The file, for handing to the other process.
    int fd() const { return _fd; }

    static size_t fileSize(int width, int height);

  private:
    struct Header;

    MemfdSurface(int fd, void* mapping, size_t size, uint32_t id, int width, int height);
    Header* header() const;

    int _fd;
    void* _mapping;
    size_t _size;
    // Kept from the time the surface was accepted: the other process can still write the header.
    uint32_t _id;
    int _width;
    int _height;
};

}  // namespace ZT
