/*
 * Makes surfaces in sealed memory files, and checks those that another process made before
 * accepting them. Both ways end in the private constructor, which takes over an open descriptor
 * and a live mapping, so the destructor can release both unconditionally. From then on the sizes
 * come from members, and the use count is the only header field still read or written here.
 */
#include "platform/surface/MemfdSurface.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZT {

// Both processes read this layout at the start of the file, so they must agree on field order and
// sizes. Seven 4-byte fields take 28 bytes, well short of the pixels at 4096.
struct MemfdSurface::Header {
    uint32_t magic;
    uint32_t id;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t format;
    uint32_t useCount;  // only through __atomic builtins, from both processes
};

static_assert(__atomic_always_lock_free(sizeof(uint32_t), nullptr),
              "the shared use count must be lock-free to work across processes");

namespace {

constexpr unsigned kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW;

// Must pass before fileSize is called, whose casts would turn a negative size into a huge one. The
// limit also keeps the stride within int: 16384 * 4 = 65536.
bool validSize(int width, int height) {
    return width > 0 && height > 0 && width <= MemfdSurface::kMaxSurfaceDimension &&
           height <= MemfdSurface::kMaxSurfaceDimension;
}

}  // namespace

// For example, 100 x 50 gives 4096 + 100 * 4 * 50 = 24096 bytes.
size_t MemfdSurface::fileSize(int width, int height) {
    return kPixelOffset + static_cast<size_t>(width) * kBytesPerPixel * static_cast<size_t>(height);
}

MemfdSurface::MemfdSurface(int fd, void* mapping, size_t size, uint32_t id, int width, int height)
    : _fd(fd), _mapping(mapping), _size(size), _id(id), _width(width), _height(height) {}

MemfdSurface::~MemfdSurface() {
    munmap(_mapping, _size);
    close(_fd);
}

RefPtr<MemfdSurface> MemfdSurface::create(uint32_t id, int width, int height) {
    if (!validSize(width, height)) {
        return RefPtr<MemfdSurface>();
    }
    const int fd = memfd_create("sx-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd == -1) {
        return RefPtr<MemfdSurface>();
    }
    const size_t size = fileSize(width, height);
    void* mapping = MAP_FAILED;
    // The size comes before the seals, since a file sealed against growing could not be extended
    // from 0. F_SEAL_SEAL then makes the set of seals final.
    if (ftruncate(fd, static_cast<off_t>(size)) == 0 &&
        fcntl(fd, F_ADD_SEALS, kRequiredSeals | F_SEAL_SEAL) == 0) {
        mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (mapping == MAP_FAILED) {
        close(fd);
        return RefPtr<MemfdSurface>();
    }
    // The extended file reads as zeros, so the pixels start out transparent black and need no
    // clearing.
    Header* header = static_cast<Header*>(mapping);
    header->magic = kMagic;
    header->id = id;
    header->width = static_cast<uint32_t>(width);
    header->height = static_cast<uint32_t>(height);
    header->stride = static_cast<uint32_t>(width * kBytesPerPixel);
    header->format = kFormatBGRA;
    __atomic_store_n(&header->useCount, 0u, __ATOMIC_SEQ_CST);
    return RefPtr<MemfdSurface>(new MemfdSurface(fd, mapping, size, id, width, height));
}

RefPtr<MemfdSurface> MemfdSurface::adopt(int fd, uint32_t id, int width, int height) {
    const auto refuse = [fd] {
        close(fd);
        return RefPtr<MemfdSurface>();
    };
    if (!validSize(width, height)) {
        return refuse();
    }
    const int seals = fcntl(fd, F_GET_SEALS);  // fails for anything but a sealable memory file
    struct stat status {};
    const size_t size = fileSize(width, height);
    // The size is compared before mapping, because touching the header of a shorter file could
    // fault. F_SEAL_SEAL need not be present: seals can be added but not taken off.
    if (seals == -1 || (static_cast<unsigned>(seals) & kRequiredSeals) != kRequiredSeals ||
        fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<uint64_t>(status.st_size) != size) {
        return refuse();
    }
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
        return refuse();
    }
    // The use count is left out of the comparison, as it may change at any time.
    const Header* header = static_cast<const Header*>(mapping);
    if (header->magic != kMagic || header->id != id ||
        header->width != static_cast<uint32_t>(width) ||
        header->height != static_cast<uint32_t>(height) ||
        header->stride != static_cast<uint32_t>(width * kBytesPerPixel) ||
        header->format != kFormatBGRA) {
        munmap(mapping, size);
        return refuse();
    }
    return RefPtr<MemfdSurface>(new MemfdSurface(fd, mapping, size, id, width, height));
}

MemfdSurface::Header* MemfdSurface::header() const {
    return static_cast<Header*>(_mapping);
}

uint8_t* MemfdSurface::getPixels() {
    return static_cast<uint8_t*>(_mapping) + kPixelOffset;
}

uint32_t MemfdSurface::getUseCount() const {
    return __atomic_load_n(&header()->useCount, __ATOMIC_SEQ_CST);
}

void MemfdSurface::incrementUseCount() {
    __atomic_add_fetch(&header()->useCount, 1u, __ATOMIC_SEQ_CST);
}

void MemfdSurface::decrementUseCount() {
    // Never below 0, whatever the other process did to the count.
    uint32_t count = __atomic_load_n(&header()->useCount, __ATOMIC_SEQ_CST);
    // A failed exchange loads the current value into count. If 1 was read but the other process
    // has since stored 0, the exchange fails, count becomes 0 and the loop ends without wrapping
    // below it.
    while (count != 0 && !__atomic_compare_exchange_n(&header()->useCount, &count, count - 1,
                                                      false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
}

}  // namespace ZT
