/*
 * Recycles shared surfaces between frames, and tracks when each may be drawn into again. On the
 * sending side getIOSurface finds or creates a surface and returns a sender handle; releasing that
 * handle calls back into the pool, which stamps the time and starts the reuse delay. On the
 * receiving side a handle opened by id raises the surface's use count, which keeps _isAvailable
 * false until it is released. Purging has no timer: it runs when a surface is requested or sent.
 */
#include "sorrel/remote/SxSharedIOSurfacePool.h"

#include <vector>

#include "foundation/ResourceHolder.h"
#include "foundation/TaskClock.h"
#include "platform/surface/MemfdSurfaceProvider.h"
#include "platform/surface/SharedSurface.h"

namespace SX_2_3 {

// ---- handles -----------------------------------------------------------------------------------

SxSurfaceWrapper::SxSurfaceWrapper(const RefPtr<ZT::SharedSurface>& surface)
    : _width(surface->getWidth()),
      _height(surface->getHeight()),
      _surfaceId(surface->getId()),
      _surface(surface) {}

SxSurfaceWrapper::~SxSurfaceWrapper() = default;

SxSurfaceWrapperSender::SxSurfaceWrapperSender(
    const RefPtr<ZT::SharedSurface>& surface,
    const RefPtr<ZT::ResourceHolder<SxSharedIOSurfacePool>>& pool)
    : SxSurfaceWrapper(surface), _pool(pool) {}

SxSurfaceWrapperSender::~SxSurfaceWrapperSender() {
    // The handle may outlive the pool. The holder then yields null, and there is nothing left to
    // update.
    RefPtr<ZT::ResourceHolder<SxSharedIOSurfacePool>::ResourceWrapper> lease = _pool->getResource();
    if (SxSharedIOSurfacePool* pool = lease->get()) {
        pool->_onSurfaceSent(_surfaceId);
    }
}

SxSurfaceWrapperReceiever::SxSurfaceWrapperReceiever(const RefPtr<ZT::SharedSurface>& surface)
    : SxSurfaceWrapper(surface) {
    _surface->incrementUseCount();
}

SxSurfaceWrapperReceiever::~SxSurfaceWrapperReceiever() {
    _surface->decrementUseCount();
}

// ---- pool --------------------------------------------------------------------------------------

SxSharedIOSurfacePool::SxSharedIOSurfacePool(int64_t reuseDelayMs, int64_t expiryMs,
                                             std::shared_ptr<ZT::SurfaceProvider> provider)
    : _selfHolder(new ZT::ResourceHolder<SxSharedIOSurfacePool>(this)),
      _reuseDelayMs(reuseDelayMs),
      _expiryMs(expiryMs),
      _provider(provider != nullptr ? std::move(provider)
                                    : std::make_shared<ZT::MemfdSurfaceProvider>()) {}

SxSharedIOSurfacePool::~SxSharedIOSurfacePool() {
    // Comes first so that sender handles released from now on find no pool instead of one being
    // torn down.
    _selfHolder->remove();
    ZT::ScopedLock lock(_mutex);
    for (const auto& entry : _surfaces) {
        _provider->release(entry.first);
    }
    _surfaces.clear();
}

void SxSharedIOSurfacePool::setSurfaceLink(const RefPtr<ZT::SurfaceLink>& link) {
    _provider->setLink(link);
}

size_t SxSharedIOSurfacePool::getSurfaceCount() {
    ZT::ScopedLock lock(_mutex);
    return _surfaces.size();
}

RefPtr<SxSurfaceWrapper> SxSharedIOSurfacePool::getIOSurface(int width, int height) {
    ZT::ScopedLock lock(_mutex);
    // A width of 101 becomes 104, and 100 stays. Lookup uses the rounded width, so frames 101 and
    // 104 wide can share surfaces.
    if (width % 4 != 0) {
        width += 4 - width % 4;
    }
    RefPtr<SxSurfaceWrapper> found = _getAvailableSurface(width, height);
    if (found.isNull()) {
        found = _createSurface(width, height);
    }
    RefPtr<SxSurfaceWrapper> handle;
    if (!found.isNull()) {
        // Counted on the pool's own wrapper, not on the handle, and before the purge below. A new
        // surface counts as never sent, so with a zero count _isExpired would hold and the purge
        // would release it in this same call.
        ++found->_inFlight;
        handle = RefPtr<SxSurfaceWrapper>(new SxSurfaceWrapperSender(found->_surface, _selfHolder));
    }
    // The purge compares against this size, so it must be set first.
    _lastWidth = width;
    _lastHeight = height;
    _purgeExpiredSurfaces();
    return handle;
}

// Received surfaces are not entered in _surfaces, so this pool neither counts nor purges them, and
// _mutex is not needed.
RefPtr<SxSurfaceWrapper> SxSharedIOSurfacePool::getIOSurface(uint32_t id) {
    RefPtr<ZT::SharedSurface> surface = _provider->lookup(id);
    if (surface.isNull()) {
        return RefPtr<SxSurfaceWrapper>();
    }
    return RefPtr<SxSurfaceWrapper>(new SxSurfaceWrapperReceiever(surface));
}

// Expects the caller to hold _mutex, as do _createSurface and _purgeExpiredSurfaces.
RefPtr<SxSurfaceWrapper> SxSharedIOSurfacePool::_getAvailableSurface(int width, int height) {
    for (const auto& entry : _surfaces) {
        const SxSurfaceWrapper& wrapper = *entry.second;
        if (wrapper._width == width && wrapper._height == height && _isAvailable(wrapper)) {
            return entry.second;
        }
    }
    return RefPtr<SxSurfaceWrapper>();
}

RefPtr<SxSurfaceWrapper> SxSharedIOSurfacePool::_createSurface(int width, int height) {
    RefPtr<ZT::SharedSurface> surface = _provider->create(width, height);
    if (surface.isNull()) {
        return RefPtr<SxSurfaceWrapper>();
    }
    RefPtr<SxSurfaceWrapper> wrapper(new SxSurfaceWrapper(surface));
    _surfaces[wrapper->_surfaceId] = wrapper;
    return wrapper;
}

int64_t SxSharedIOSurfacePool::sinceSentMs(const SxSurfaceWrapper& wrapper) {
    // Subtracting the kNeverSent marker would overflow, so a surface never sent gets the greatest
    // age and passes each age test.
    if (wrapper._lastSentMs == SxSurfaceWrapper::kNeverSent) {
        return std::numeric_limits<int64_t>::max();
    }
    return ZT::TaskClock::current()->monotonicMilliseconds() - wrapper._lastSentMs;
}

bool SxSharedIOSurfacePool::_isAvailable(const SxSurfaceWrapper& wrapper) {
    // The delay must be exceeded: with 50 ms, a surface sent 50 ms ago is still held back and one
    // sent 51 ms ago is free.
    return wrapper._inFlight == 0 && !wrapper._surface->isInUse() &&
           sinceSentMs(wrapper) > _reuseDelayMs;
}

bool SxSharedIOSurfacePool::_isExpired(const SxSurfaceWrapper& wrapper) {
    // With 50 and 500 ms a surface expires once more than 550 ms have passed, but not while a
    // handle or the receiving side still uses it.
    return _isAvailable(wrapper) && sinceSentMs(wrapper) > _reuseDelayMs + _expiryMs;
}

void SxSharedIOSurfacePool::_purgeExpiredSurfaces() {
    std::vector<uint32_t> purged;
    for (const auto& entry : _surfaces) {
        const SxSurfaceWrapper& wrapper = *entry.second;
        // A surface that differs in only one dimension stays until it expires.
        const bool otherSize = wrapper._width != _lastWidth && wrapper._height != _lastHeight;
        if (_isExpired(wrapper) || (otherSize && _isAvailable(wrapper))) {
            purged.push_back(entry.first);
        }
    }
    // Ids are collected first because erasing inside the loop over the map would invalidate its
    // iterator.
    for (uint32_t id : purged) {
        _surfaces.erase(id);
        _provider->release(id);
    }
}

void SxSharedIOSurfacePool::_onSurfaceSent(uint32_t id) {
    ZT::ScopedLock lock(_mutex);
    auto found = _surfaces.find(id);
    if (found != _surfaces.end()) {
        // The stamp makes the surface's age start at zero, so the purge below cannot take it.
        found->second->_lastSentMs = ZT::TaskClock::current()->monotonicMilliseconds();
        --found->second->_inFlight;
    }
    _purgeExpiredSurfaces();
}

}  // namespace SX_2_3
