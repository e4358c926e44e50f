#pragma once

#include <cstdint>
#include <map>

#include "foundation/Mutex.h"
#include "platform/surface/SharedSurface.h"

namespace ZT {

class MemfdSurface;

// Surfaces in memory files. With a link, each new surface is published to the link's peer and
// ids are looked up among those the peer published; without one, only this process's own
// surfaces are found.
class MemfdSurfaceProvider : public SurfaceProvider {
  public:
    MemfdSurfaceProvider();
    ~MemfdSurfaceProvider() override;

    RefPtr<SharedSurface> create(int width, int height) override;
    RefPtr<SharedSurface> lookup(uint32_t id) override;
    void release(uint32_t id) override;
    void setLink(const RefPtr<SurfaceLink>& link) override;

  private:
    Mutex _mutex{true};
    RefPtr<SurfaceLink> _link;
    uint32_t _nextId = 0;
    std::map<uint32_t, RefPtr<MemfdSurface>> _own;  // made here and not released
};

}  // namespace ZT
