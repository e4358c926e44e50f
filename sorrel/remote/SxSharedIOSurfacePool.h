#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"

namespace ZT {
class SharedSurface;
class SurfaceLink;
class SurfaceProvider;
template <class T>
class ResourceHolder;
}  // namespace ZT

namespace SX_2_3 {

class SxSharedIOSurfacePool;

// A handle on a shared surface. The pool keeps one per surface; senders and receivers get their
// own kinds, whose release is what moves the surface on.
class SxSurfaceWrapper {
  public:
    explicit SxSurfaceWrapper(const RefPtr<ZT::SharedSurface>& surface);
    virtual ~SxSurfaceWrapper();
    SxSurfaceWrapper(const SxSurfaceWrapper&) = delete;
    SxSurfaceWrapper& operator=(const SxSurfaceWrapper&) = delete;

    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    uint32_t getSurfaceId() const { return _surfaceId; }
    const RefPtr<ZT::SharedSurface>& getSurface() const { return _surface; }

  protected:
    friend class SxSharedIOSurfacePool;

    static constexpr int64_t kNeverSent = std::numeric_limits<int64_t>::min();

    int _width;
    int _height;
    uint32_t _surfaceId;
    RefPtr<ZT::SharedSurface> _surface;
    int64_t _lastSentMs = kNeverSent;  // on the task clock's monotonic milliseconds
    int _inFlight = 0;                 // sender handles alive for this surface
};

// The sending side's handle: its release marks the surface sent.
class SxSurfaceWrapperSender : public SxSurfaceWrapper {
  public:
    SxSurfaceWrapperSender(const RefPtr<ZT::SharedSurface>& surface,
                           const RefPtr<ZT::ResourceHolder<SxSharedIOSurfacePool>>& pool);
    ~SxSurfaceWrapperSender() override;

  private:
    RefPtr<ZT::ResourceHolder<SxSharedIOSurfacePool>> _pool;
};

// The receiving side's handle: the surface counts as in use (in both processes) while it lives.
class SxSurfaceWrapperReceiever : public SxSurfaceWrapper {
  public:
    explicit SxSurfaceWrapperReceiever(const RefPtr<ZT::SharedSurface>& surface);
    ~SxSurfaceWrapperReceiever() override;
};

// The surfaces that painted frames travel in. The sending side draws into a surface nobody is
// using and reuses it for later frames of the same size once the receiving side is done with it
// and a short delay has passed; surfaces idle for longer expire. The receiving side opens a
// surface by the id that came with a frame. Ages are measured on the monotonic milliseconds of
// the task clock, so tests drive them.
class SxSharedIOSurfacePool {
  public:
    // What both users of the pool pass.
    static constexpr int64_t kReuseDelayMs = 50;
    static constexpr int64_t kExpiryMs = 500;

    // Surfaces from memory files unless a provider is given.
    SxSharedIOSurfacePool(int64_t reuseDelayMs, int64_t expiryMs,
                          std::shared_ptr<ZT::SurfaceProvider> provider = nullptr);
    virtual ~SxSharedIOSurfacePool();
    SxSharedIOSurfacePool(const SxSharedIOSurfacePool&) = delete;
    SxSharedIOSurfacePool& operator=(const SxSharedIOSurfacePool&) = delete;

    // The link to the process that surfaces are shared with.
    void setSurfaceLink(const RefPtr<ZT::SurfaceLink>& link);

    // Sending side: a surface of that size (width rounded up to a multiple of 4) that nobody
    // else uses, or empty when none can be made.
    RefPtr<SxSurfaceWrapper> getIOSurface(int width, int height);
    // Receiving side: the surface with that id, or empty.
    RefPtr<SxSurfaceWrapper> getIOSurface(uint32_t id);

    size_t getSurfaceCount();

  protected:
    RefPtr<SxSurfaceWrapper> _getAvailableSurface(int width, int height);
    RefPtr<SxSurfaceWrapper> _createSurface(int width, int height);
    void _purgeExpiredSurfaces();
    bool _isAvailable(const SxSurfaceWrapper& wrapper);
    bool _isExpired(const SxSurfaceWrapper& wrapper);
    void _onSurfaceSent(uint32_t id);

  private:
    friend class SxSurfaceWrapperSender;

    int64_t sinceSentMs(const SxSurfaceWrapper& wrapper);

    RefPtr<ZT::ResourceHolder<SxSharedIOSurfacePool>> _selfHolder;
    int64_t _reuseDelayMs;
    int64_t _expiryMs;
    int _lastWidth = 0;
    int _lastHeight = 0;
    ZT::Mutex _mutex{true};
    std::map<uint32_t, RefPtr<SxSurfaceWrapper>> _surfaces;
    std::shared_ptr<ZT::SurfaceProvider> _provider;
};

}  // namespace SX_2_3
