/*
 * Numbers, keeps and finds memory-file surfaces, with one mutex over the link, the counter and the
 * map. A new surface enters the map only after any link has published it, and its entry holds a
 * reference until release.
 */
#include "platform/surface/MemfdSurfaceProvider.h"

#include "platform/surface/MemfdSurface.h"
#include "platform/surface/SurfaceLink.h"

namespace ZT {

MemfdSurfaceProvider::MemfdSurfaceProvider() = default;

MemfdSurfaceProvider::~MemfdSurfaceProvider() = default;

// Surfaces made earlier are not published here, so the link has to be set before creating those
// the peer must find.
void MemfdSurfaceProvider::setLink(const RefPtr<SurfaceLink>& link) {
    ScopedLock lock(_mutex);
    _link = link;
}

RefPtr<SharedSurface> MemfdSurfaceProvider::create(int width, int height) {
    ScopedLock lock(_mutex);
    // After 4294967295 the counter wraps to 0, and ids still in the map are passed over.
    do {
        ++_nextId;  // 0 names no surface
    } while (_nextId == 0 || _own.count(_nextId) != 0);
    RefPtr<MemfdSurface> surface = MemfdSurface::create(_nextId, width, height);
    if (surface.isNull()) {
        return RefPtr<SharedSurface>();
    }
    // Published before the id can travel: the peer finds it when the id reaches it.
    if (!_link.isNull() && !_link->publish(*surface)) {
        return RefPtr<SharedSurface>();
    }
    _own[surface->getId()] = surface;
    return surface;
}

RefPtr<SharedSurface> MemfdSurfaceProvider::lookup(uint32_t id) {
    ScopedLock lock(_mutex);
    if (!_link.isNull()) {
        return _link->find(id);
    }
    auto found = _own.find(id);
    return found != _own.end() ? RefPtr<SharedSurface>(found->second) : RefPtr<SharedSurface>();
}

void MemfdSurfaceProvider::release(uint32_t id) {
    ScopedLock lock(_mutex);
    // A second release of an id erases nothing and so sends nothing.
    if (_own.erase(id) != 0 && !_link.isNull()) {
        _link->publishRelease(id);
    }
}

}  // namespace ZT
